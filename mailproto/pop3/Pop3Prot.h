// Pop3Prot: the asynchronous POP3 client (RFC 1939, 2449, 2595, 5034) and its descendants.
#pragma once

#include "LineCli.h"
#include "MailChoices.h"
#include "Pop3Wire.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// Misuse of the client before anything is sent.
class Pop3Exception : public TLineCliException {
public:
    using TLineCliException::TLineCliException;
    [[nodiscard]] QString ClassName() const override { return QStringLiteral("Pop3Exception"); }
};

// The line client's states under the names of this protocol.
enum TPop3State {
    pop3Ready = lineReady, pop3DnsLookup = lineDnsLookup, pop3Connecting = lineConnecting,
    pop3Connected = lineConnected, pop3InternalReady = lineInternalReady, pop3WaitingBanner = lineWaitingBanner,
    pop3WaitingResponse = lineWaitingResponse, pop3Abort = lineAbort
};

enum TPop3ProtocolState { pop3Disconnected, pop3WaitingUser, pop3WaitingPass, pop3Transaction };

enum TPop3Request {
    pop3Connect, pop3User, pop3Pass, pop3RPop, pop3Quit, pop3Stat, pop3List, pop3Retr, pop3Top,
    pop3Dele, pop3Noop, pop3Last, pop3RSet, pop3Uidl, pop3APop, pop3Open, pop3Auth, pop3OpenEx,
    pop3Login, pop3UserPass, pop3Capa, pop3StartTls, pop3Custom
};

enum TPop3Fct {
    pop3FctNone, pop3FctConnect, pop3FctUser, pop3FctPass, pop3FctRPop, pop3FctQuit, pop3FctAPop,
    pop3FctStat, pop3FctList, pop3FctUidl, pop3FctRetr, pop3FctTop, pop3FctDele, pop3FctNoop,
    pop3FctRSet, pop3FctLast, pop3FctLogin, pop3FctUserPass, pop3FctCapa, pop3FctStartTls
};

using TPop3FctSet = TLineFctSet<TPop3Fct>;

class TCustomPop3Cli;
using TPop3NextProc = TLineProc;
using TPop3Notify = std::function<void(TCustomPop3Cli *sender)>;
using TPop3Display = std::function<void(TCustomPop3Cli *sender, const QString &msg)>;
using TPop3Response = std::function<void(TCustomPop3Cli *sender, const QByteArray &msg)>;
using TPop3RequestDone = std::function<void(TCustomPop3Cli *sender, TPop3Request rqType, quint16 error)>;
using TPop3SessionEvent = std::function<void(TCustomPop3Cli *sender, quint16 errCode)>;

// The POP3 client engine: one socket, one request at a time, every request ending in exactly one
// posted OnRequestDone.
class TCustomPop3Cli : public TCustomLineCli {
    Q_OBJECT
public:
    explicit TCustomPop3Cli(QObject *owner = nullptr);
    ~TCustomPop3Cli() override;

    // Requests (each returns at once; the end arrives through OnRequestDone).
    virtual void Connect();
    virtual void Open();
    virtual void OpenEx();
    virtual void Login();
    virtual void UserPass();
    virtual void Capa();
    virtual void Auth();
    virtual void User();
    virtual void Pass();
    virtual void RPop();
    virtual void APop();
    virtual void Quit();
    virtual void Stat();
    virtual void List();
    virtual void Retr();
    virtual void Top();
    virtual void Dele();
    virtual void Noop();
    virtual void Last();
    virtual void RSet();
    virtual void Uidl();
    void HighLevelAsync(TPop3Request rqType, TPop3FctSet fcts);

    void ClearErrorMessage() { m_errorMessage.clear(); }
    [[nodiscard]] bool IsServerAPOP() const { return !m_timeStamp.isEmpty(); }
    // The connection's first line when it was no POP3 reply at all: another service answers on
    // that port. None otherwise; each Connect forgets it.
    [[nodiscard]] const std::optional<QByteArray> &ForeignGreeting() const { return m_foreignGreeting; }

    // Properties.
    QString UserName;
    QString PassWord;
    TPop3AuthType AuthType = popAuthNone;
    quint32 LmCompatLevel = 3;   // NTLM answers NTLMv2 only, at every level (NetNtlm.h)
    qint64 MsgNum = 0;
    int MsgLines = 0;
    QString OAuthToken;
    QDateTime TokenExpireDT;
    int OALastErrCode = 0;
    QString OALastError;
    // RFC 6856: Login first asks CAPA and, when it lists UTF8, sends UTF8, so that a server that
    // would hide 8-bit headers from a client that did not ask serves them as they are.
    bool RequestUtf8 = false;

    [[nodiscard]] const QString &ErrorMessage() const { return m_errorMessage; }
    [[nodiscard]] const QByteArray &LastResponse() const { return m_lastResponse; }
    [[nodiscard]] int LastError() const { return m_lastError; }
    [[nodiscard]] TPop3State State() const { return TPop3State(m_state); }
    [[nodiscard]] TPop3Request RequestType() const { return TPop3Request(m_requestType); }
    [[nodiscard]] bool Connected() const { return m_connected; }
    [[nodiscard]] TPop3ProtocolState ProtocolState() const { return m_protocolState; }
    [[nodiscard]] qint64 MsgCount() const { return m_msgCount; }
    [[nodiscard]] qint64 MsgSize() const { return m_msgSize; }
    [[nodiscard]] const QByteArray &MsgUidl() const { return m_msgUidl; }
    [[nodiscard]] QByteArray HeaderKeyword() const { return m_header.keyword(); }
    // The server took UTF8 in this session: header lines arrive as UTF-8.
    [[nodiscard]] bool Utf8Enabled() const { return m_utf8Enabled; }
    [[nodiscard]] QByteArray HeaderData() const { return m_header.data(); }
    [[nodiscard]] const QByteArray &HeaderFrom() const { return m_header.from; }
    [[nodiscard]] const QByteArray &HeaderTo() const { return m_header.to; }
    [[nodiscard]] const QByteArray &HeaderSubject() const { return m_header.subject; }
    [[nodiscard]] const QByteArray &HeaderReplyTo() const { return m_header.replyTo; }
    [[nodiscard]] const QByteArray &HeaderInReplyTo() const { return m_header.inReplyTo; }
    [[nodiscard]] const QByteArray &HeaderMessageId() const { return m_header.messageId; }
    [[nodiscard]] const QByteArray &HeaderDate() const { return m_header.date; }
    [[nodiscard]] const QByteArray &HeaderReturnPath() const { return m_header.returnPath; }
    [[nodiscard]] const QByteArray &HeaderCc() const { return m_header.cc; }
    [[nodiscard]] TWSocket *CtrlSocket() { return &sock(); }

    // Events.
    TPop3Display OnDisplay;
    TPop3Response OnResponse;
    TPop3Notify OnStateChange;
    TPop3RequestDone OnRequestDone;
    TPop3SessionEvent OnSessionConnected;
    TPop3SessionEvent OnSessionClosed;
    TPop3Notify OnHeaderEnd;
    TPop3Notify OnMessageBegin, OnMessageLine, OnMessageEnd;
    TPop3Notify OnListBegin, OnListLine, OnListEnd;
    TPop3Notify OnUidlBegin, OnUidlLine, OnUidlEnd;
    TPop3Notify OnCapaBegin, OnCapaLine, OnCapaEnd;
    TPop3Notify OnGetNewToken;

protected:
    // The engine's POP3 side: socket, events, greeting, texts, chain steps.
    virtual std::unique_ptr<TWSocket> CreateCtrlSocket();
    std::unique_ptr<TWSocket> newSocket() override { return CreateCtrlSocket(); }
    [[noreturn]] void raise(const QString &text) const override;
    void requestDoneMessage(int error, int requestType) override;
    void fireDisplay(const QString &msg) override { OnDisplay(this, msg); }
    [[nodiscard]] bool hasDisplay() const override { return bool(OnDisplay); }
    void responseReceived() override { TriggerResponse(); }
    void greeting() override;
    [[nodiscard]] QByteArray connectFailureLine(int error) override;
    [[nodiscard]] int connectFailureResult(int error) const override { return error; }
    void sessionGone() override { m_protocolState = pop3Disconnected; }
    void callStep(int f) override;
    void stepRaised(const std::exception &e) override;
    void tlsStartFailed(const QString &failure, bool implicit) override;
    void explicitTlsDone() override { m_protocolState = pop3WaitingUser; }
    virtual void TriggerResponse();
    virtual void ProcessList();
    void ExecAsync(TPop3Request rqType, const QByteArray &cmd, TPop3NextProc doneAsync,
                   TPop3ProtocolState nextProtocolState, bool credential = false);
    void StartTransaction(const QByteArray &opCode, const QByteArray &params, TPop3NextProc doneAsync,
                          TPop3ProtocolState nextProtocolState, TPop3Request rqType);
    void StartMultiLine(TPop3NextProc process, TPop3Notify *onEnd, TPop3Notify *onLine, TPop3Notify *onBegin);
    bool OkResponse();
    void TriggerStateChange() override;
    void TriggerSessionConnected(int error) override;
    void TriggerSessionClosed(int error) override;
    // The multi-line reply's begin, line and end events of the running request.
    virtual void TriggerMultiLineBegin(TPop3Notify *event);
    virtual void TriggerMultiLineLine(TPop3Notify *event);
    virtual void TriggerMultiLineEnd(TPop3Notify *event);
    void DisplayLine(const QByteArray &prefix, const QByteArray &line, bool credential = false);
    // Keeps `text` as ErrorMessage, shows it and raises it: a command refused before it is sent.
    void raiseGuard(const QString &text);
    // Chain steps: the TLS client adds STLS.
    virtual void StartTlsStep();

    TPop3ProtocolState m_protocolState = pop3Disconnected;
    TPop3ProtocolState m_nextProtocolState = pop3Disconnected;
    TPop3NextProc m_multiLineProcess;
    TPop3Notify *m_multiLineLine = nullptr;
    TPop3Notify *m_multiLineEnd = nullptr;
    QByteArray m_timeStamp;
    std::optional<QByteArray> m_foreignGreeting;
    qint64 m_msgCount = 0;
    qint64 m_msgSize = 0;
    QByteArray m_msgUidl;
    Pop3Wire::HeaderCapture m_header;

    // Login helpers shared with the TLS client.
    void authSend(TPop3Request rqType, const QByteArray &line, TPop3NextProc done,
                  TPop3ProtocolState next, bool credential);
    bool challenge(QByteArray &out, const char *malformedPrefix);
    void oauthStep();
    bool m_oauthPayloadSent = false;
    bool m_utf8Asked = false;     // the login's CAPA has been asked in this session
    bool m_utf8Listed = false;    // ... and listed UTF8
    bool m_utf8Enabled = false;

private:
    void singleLineReply();
    void multiLineLine();
    void processUidl();
    void askUtf8();
    void loginStep(const QByteArray &cmd, bool multiLine, std::function<void(bool ok)> after);
};

// Login payloads and digests (exposed for known-answer tests).
[[nodiscard]] QByteArray Pop3ApopDigest(const QByteArray &timeStamp, const QByteArray &password);
[[nodiscard]] inline QByteArray Pop3CramResponse(const QByteArray &user, const QByteArray &password,
                                                 const QByteArray &challenge, bool sha1)
{
    return SaslCramResponse(user, password, challenge, sha1);
}
[[nodiscard]] inline QByteArray Pop3XOAuth2Line(const QByteArray &user, const QByteArray &token)
{
    return SaslXOAuth2Payload(user, token);
}
[[nodiscard]] inline QByteArray Pop3OAuthBearerLine(const QByteArray &user, const QByteArray &host,
                                                    const QByteArray &port, const QByteArray &token)
{
    return SaslOAuthBearerPayload(user, host, port, token);
}

// Publishes the properties and events; adds nothing.
class TPop3Cli : public TCustomPop3Cli {
    Q_OBJECT
public:
    using TCustomPop3Cli::TCustomPop3Cli;
};

// Adds a time-out and a blocking variant of every request. A blocking call pumps events while it
// waits, so other handlers (and OnRequestDone) still run.
class TSyncPop3Cli : public TPop3Cli {
    Q_OBJECT
public:
    explicit TSyncPop3Cli(QObject *owner = nullptr);

    // The longest silence a blocking call waits for, in seconds; 0 or less: no limit.
    int Timeout = 15;

    virtual bool WaitUntilReady() { return waitUntilReady(Timeout); }
    bool ConnectSync() { return sync([this] { Connect(); }); }
    bool OpenSync() { return sync([this] { Open(); }); }
    bool OpenExSync() { return sync([this] { OpenEx(); }); }
    bool LoginSync() { return sync([this] { Login(); }); }
    bool UserPassSync() { return sync([this] { UserPass(); }); }
    bool CapaSync() { return sync([this] { Capa(); }); }
    bool UserSync() { return sync([this] { User(); }); }
    bool PassSync() { return sync([this] { Pass(); }); }
    bool RPopSync() { return sync([this] { RPop(); }); }
    bool APopSync() { return sync([this] { APop(); }); }
    bool QuitSync() { return sync([this] { Quit(); }); }
    bool StatSync() { return sync([this] { Stat(); }); }
    bool ListSync() { return sync([this] { List(); }); }
    bool RetrSync() { return sync([this] { Retr(); }); }
    bool TopSync() { return sync([this] { Top(); }); }
    bool DeleSync() { return sync([this] { Dele(); }); }
    bool NoopSync() { return sync([this] { Noop(); }); }
    bool LastSync() { return sync([this] { Last(); }); }
    bool RSetSync() { return sync([this] { RSet(); }); }
    bool UidlSync() { return sync([this] { Uidl(); }); }
    bool AbortSync() { return sync([this] { Abort(); }); }

protected:
    void TriggerResponse() override;

private:
    bool sync(const std::function<void()> &request) { return runSync(request, Timeout); }
};

// Runs the session over TLS: from the first byte (implicit TLS) or after STLS (RFC 2595), and
// lets its owner judge the server's certificate in OnSslHandshakeDone.
class TSslPop3Cli : public TSyncPop3Cli {
    Q_OBJECT
public:
    explicit TSslPop3Cli(QObject *owner = nullptr);

    TPop3SslType SslType = pop3TlsNone;
    // Fired with the socket as sender; the handler may set `disconnect` to refuse the certificate.
    TSslWSocket::THandshakeDoneEvent OnSslHandshakeDone;

    // The TLS settings live in the socket itself: SslContext, SslAcceptableHosts and the events
    // OnSslVerifyPeer, OnSslCliGetSession, OnSslCliNewSession, OnSslCliCertRequest.
    [[nodiscard]] TSslWSocket &SslSocket();

    void Connect() override;
    void Open() override;
    void OpenEx() override;
    void Stls();

protected:
    std::unique_ptr<TWSocket> CreateCtrlSocket() override;
    void WSocketSessionConnected(int error) override;
    void StartTlsStep() override;
    void TransferSslHandshakeDone(QObject *sender, quint16 errCode, TX509Base *peerCert, bool &disconnect) override;
};
