// SMTP over TLS: implicit TLS on connect, STARTTLS (RFC 3207) as a chain step, the handshake
// verdict.
#include "SmtpProt.h"

using namespace Qt::Literals::StringLiterals;

// Makes the sync SMTP client TLS-capable: its socket comes from newTlsSocket with TLS switched off
// at each connect, and SslType picks implicit TLS at connect or explicit STARTTLS as a chain step.
// During EHLO each response line is checked for the STARTTLS keyword, which sets m_tlsSupported;
// StartTls then refuses unless ESMTP and that keyword were both seen. After a 220 reply the
// handshake starts, and the queued second EHLO greets the server over the encrypted session before
// AUTH.
TCustomSslSmtpCli::TCustomSslSmtpCli(QObject *owner) : TSyncSmtpCli(owner) {}

std::unique_ptr<TWSocket> TCustomSslSmtpCli::CreateSocket() { return newTlsSocket(); }

TSslWSocket &TCustomSslSmtpCli::SslSocket() { return tlsSocket(); }

void TCustomSslSmtpCli::Connect()
{
    // Connect and Ehlo both clear the flag, so a STARTTLS seen on an earlier connection or
    // greeting never carries over.
    m_tlsSupported = false;
    SslSocket().SslEnable = false;
    TSyncSmtpCli::Connect();
}

void TCustomSslSmtpCli::Ehlo()
{
    m_tlsSupported = false;
    TSyncSmtpCli::Ehlo();
}

void TCustomSslSmtpCli::Open()
{
    if (SslType != smtpTlsExplicit) {
        TSyncSmtpCli::Open();
        return;
    }
    // In explicit mode the STARTTLS step follows EHLO and comes before AUTH.
    TSmtpFctSet fcts{smtpFctConnect, smtpFctEhlo, smtpFctStartTls};
    if (AuthType != smtpAuthNone)
        fcts.add(smtpFctAuth);
    HighLevelAsync(smtpOpen, fcts);
}

void TCustomSslSmtpCli::TriggerResponse(const QByteArray &msg)
{
    // "250-STARTTLS", "250 starttls": the keyword alone after the code, read without a copy.
    const QByteArrayView line = QByteArrayView(msg).trimmed();
    // A length of 12 is the code, its separator and the eight letters: "250-STARTTLS" matches, a
    // line with more after the keyword does not.
    if (m_fctPrv == smtpFctEhlo && line.size() == 12 && line.sliced(4).compare("STARTTLS", Qt::CaseInsensitive) == 0)
        m_tlsSupported = true;
    TSyncSmtpCli::TriggerResponse(msg);
}

void TCustomSslSmtpCli::StartTlsStep()
{
    addStep(smtpFctEhlo);   // EHLO again over the encrypted session, before AUTH
    StartTls();
}

void TCustomSslSmtpCli::StartTls()
{
    QByteArray failure;
    if (!m_esmtpSupported)
        failure = "500 ESMTP not supported.";
    else if (!m_tlsSupported)
        failure = "500 STARTTLS is not available.";
    else if (SslType == smtpTlsImplicit)
        failure = "500 STARTTLS is not supported with a implicite SSL connection";
    // Refused without sending anything, reported as a 500 reply; outside a chain the request type
    // becomes smtpStartTls, and clearing m_nextRequest stops further steps.
    if (!failure.isEmpty()) {
        if (!m_highLevelFlag)
            m_requestType = smtpStartTls;
        m_lastResponse = failure;
        m_errorMessage = QString::fromUtf8(failure);
        m_statusCode = 500;
        m_requestResult = 500;
        m_requestDoneFlag = false;
        m_nextRequest = nullptr;
        TriggerRequestDone(500);
        return;
    }
    m_fctPrv = smtpFctStartTls;
    ExecAsync(smtpStartTls, "STARTTLS", {220}, [this] {
        // No 220 reply: the request ends before any handshake.
        if (m_requestResult != 0) {
            TriggerRequestDone(m_requestResult);
            return;
        }
        Display(u"Starting SSL handshake"_s);
        startTls(Host, false);
    });
}

void TCustomSslSmtpCli::WSocketSessionConnected(int error)
{
    // Errors and the explicit modes take the plain path; implicit mode hands the new session to
    // implicitTlsConnected with the host.
    if (error != 0 || SslType != smtpTlsImplicit)
        TSyncSmtpCli::WSocketSessionConnected(error);
    else
        implicitTlsConnected(Host);
}

void TCustomSmtpClient::tlsStartFailed(const QString &failure, bool implicit)
{
    // Implicit failure has no server reply, so the message is set directly; for STARTTLS the
    // failure text becomes the last response and SetErrorMessage builds the message from it.
    if (implicit) {
        m_errorMessage = u"SSL Handshake failed "_s + failure;
    } else {
        m_lastResponse = failure.toUtf8();
        SetErrorMessage();
    }
    endTlsFailure();
}

void TCustomSslSmtpCli::TransferSslHandshakeDone(QObject *sender, quint16 errCode, TX509Base *peerCert,
                                                 bool &disconnect)
{
    tlsHandshakeDone(OnSslHandshakeDone, sender, errCode, peerCert, disconnect, SslType == smtpTlsImplicit);
}
