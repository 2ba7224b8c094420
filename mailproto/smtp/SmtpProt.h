// SmtpProt: the asynchronous SMTP client and its descendants, the whole chain: the engine
// (SmtpProtClient.h), the composer (compose/SmtpProtCompose.h), the blocking and TLS clients (here)
// and the HTML mail builder (compose/SmtpProtHtml.h).
#pragma once

#include "SmtpProtCompose.h"

// Adds a time-out and blocking variants of the requests. A blocking call pumps events while it
// waits, so other handlers (and OnRequestDone) still run.
class TSyncSmtpCli : public TSmtpCli {
    Q_OBJECT
public:
    explicit TSyncSmtpCli(QObject *owner = nullptr);

    // The longest a blocking call waits without progress, in seconds; 0 or less: no limit.
    int Timeout = 15;
    // The longest wait for the reply to the final "." of a message (RFC 5321 4.5.3.2), in seconds.
    int DataEndTimeout = 600;

    virtual bool WaitUntilReady() { return waitUntilReady(Timeout); }
    bool ConnectSync() { return sync([this] { Connect(); }); }
    bool HeloSync() { return sync([this] { Helo(); }); }
    bool EhloSync() { return sync([this] { Ehlo(); }); }
    bool AuthSync() { return sync([this] { Auth(); }); }
    bool VrfySync() { return sync([this] { Vrfy(); }); }
    bool MailFromSync() { return sync([this] { MailFrom(); }); }
    bool RcptToSync() { return sync([this] { RcptTo(); }); }
    bool DataSync() { return sync([this] { Data(); }); }
    bool QuitSync() { return sync([this] { Quit(); }); }
    bool RsetSync() { return sync([this] { Rset(); }); }
    bool AbortSync() { return sync([this] { Abort(); }); }
    bool OpenSync() { return sync([this] { Open(); }); }
    bool MailSync() { return sync([this] { Mail(); }); }
    bool CalcMsgSizeSync() { return sync([this] { CalcMsgSize(); }); }
    bool SendToFileSync(const QString &FileName);

protected:
    void TriggerGetData(int lineNum, QByteArray &msgLine, int maxLen, bool &more) override;
    void SendCommand(const QByteArray &cmd, bool credential = false) override;
    [[nodiscard]] int BlockingTimeout() const override { return Timeout; }

private:
    bool sync(const std::function<void()> &request) { return runSync(request, Timeout); }
};

// Runs the session over TLS: from the first byte (implicit TLS) or after STARTTLS (RFC 3207),
// and lets its owner judge the server's certificate in OnSslHandshakeDone.
class TCustomSslSmtpCli : public TSyncSmtpCli {
    Q_OBJECT
public:
    explicit TCustomSslSmtpCli(QObject *owner = nullptr);

    TSmtpSslType SslType = smtpTlsNone;
    [[nodiscard]] bool SmtpTlsSupported() const { return m_tlsSupported; }
    // Fired with the socket as sender; the handler may set `disconnect` to refuse the certificate.
    TSslWSocket::THandshakeDoneEvent OnSslHandshakeDone;

    // The TLS settings live in the socket itself: SslContext, SslAcceptableHosts and the events
    // OnSslVerifyPeer, OnSslCliGetSession, OnSslCliNewSession, OnSslCliCertRequest.
    [[nodiscard]] TSslWSocket &SslSocket();

    void Connect() override;
    void Ehlo() override;
    void Open() override;
    virtual void StartTls();

protected:
    std::unique_ptr<TWSocket> CreateSocket() override;
    void TriggerResponse(const QByteArray &msg) override;
    void WSocketSessionConnected(int error) override;
    void StartTlsStep() override;
    void TransferSslHandshakeDone(QObject *sender, quint16 errCode, TX509Base *peerCert, bool &disconnect) override;

private:
    bool m_tlsSupported = false;
};

// Publishes the TLS properties; adds nothing.
class TSslSmtpCli : public TCustomSslSmtpCli {
    Q_OBJECT
public:
    using TCustomSslSmtpCli::TCustomSslSmtpCli;
};

// The number at the start of a line (after blanks, TAB, CR, LF; no sign) and the position after
// its digits; 0 when there are no digits, INT_MAX when the digits go beyond it.
[[nodiscard]] int GetInteger(const QByteArray &line, qsizetype &pos);
// The reply code of a line as GetInteger reads it, 0 (a malformed reply) unless it has exactly
// three digits.
[[nodiscard]] int SmtpReplyCode(const QByteArray &line, qsizetype &pos);
// Cuts a line handed to the pump at each CR LF, bare CR and bare LF (no trailing empty piece).
void SmtpSplitLine(const QByteArray &text, QByteArrayList &out);
// "SMTP Protocol Error" for 20600, the socket layer's text for any other code.
[[nodiscard]] QString SmtpCliErrorMsgFromErrorCode(int errCode);

// Login payloads and digests (exposed for known-answer tests).
// RFC 4616: empty authorisation identity, NUL, user, NUL, password; in Base64.
[[nodiscard]] QByteArray SmtpPlainPayload(const QByteArray &user, const QByteArray &password);

// The message header routines.
[[nodiscard]] QString Rfc822DateTime(const QDateTime &t);
[[nodiscard]] QString TimeZoneBias();
[[nodiscard]] QByteArray GenerateMessageID();

#include "SmtpProtHtml.h"
