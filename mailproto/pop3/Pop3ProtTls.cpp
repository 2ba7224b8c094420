// POP3 over TLS: implicit TLS on connect, STLS (RFC 2595) as a chain step, the handshake verdict.
#include "Pop3Prot.h"

using namespace Qt::Literals::StringLiterals;

void TCustomPop3Cli::tlsStartFailed(const QString &failure, bool)
{
    // The TLS failure text is kept after a "-ERR SslHandshake " prefix; the second argument is not
    // used.
    m_errorMessage = u"-ERR SslHandshake "_s + failure;
    endTlsFailure();
}

TSslPop3Cli::TSslPop3Cli(QObject *owner) : TSyncPop3Cli(owner) {}

std::unique_ptr<TWSocket> TSslPop3Cli::CreateCtrlSocket() { return newTlsSocket(); }

TSslWSocket &TSslPop3Cli::SslSocket() { return tlsSocket(); }

void TSslPop3Cli::Connect()
{
    // The socket connects in plain text; TLS begins only when WSocketSessionConnected or STLS
    // starts it.
    SslSocket().SslEnable = false;
    TSyncPop3Cli::Connect();
}

void TSslPop3Cli::Open()
{
    // Explicit TLS puts the STLS step between the connection and the login.
    if (SslType == pop3TlsExplicit)
        HighLevelAsync(pop3Open, {pop3FctConnect, pop3FctStartTls, pop3FctUser, pop3FctPass});
    else
        TSyncPop3Cli::Open();
}

void TSslPop3Cli::OpenEx()
{
    if (SslType == pop3TlsExplicit)
        HighLevelAsync(pop3OpenEx, {pop3FctConnect, pop3FctStartTls, pop3FctLogin});
    else
        TSyncPop3Cli::OpenEx();
}

void TSslPop3Cli::StartTlsStep() { Stls(); }

void TSslPop3Cli::WSocketSessionConnected(int error)
{
    // A failed connection, or any mode other than implicit TLS, takes the plain path; implicit TLS
    // starts its handshake against Host.
    if (error != 0 || SslType != pop3TlsImplicit)
        TSyncPop3Cli::WSocketSessionConnected(error);
    else
        implicitTlsConnected(Host);
}

void TSslPop3Cli::Stls()
{
    // Refused under implicit TLS, where the link is already encrypted, and after login.
    if (SslType == pop3TlsImplicit || m_protocolState == pop3Transaction)
        raiseGuard(u"-ERR STLS command invalid now"_s);
    m_fctPrv = pop3FctStartTls;
    ExecAsync(pop3StartTls, "STLS", [this] {
        Display(u"! Starting SSL handshake"_s);
        // The handshake starts only from the STLS reply's completion, after the server has
        // accepted the command.
        startTls(Host, false);
    }, pop3WaitingUser);
}

void TSslPop3Cli::TransferSslHandshakeDone(QObject *sender, quint16 errCode, TX509Base *peerCert, bool &disconnect)
{
    tlsHandshakeDone(OnSslHandshakeDone, sender, errCode, peerCert, disconnect, SslType == pop3TlsImplicit);
}
