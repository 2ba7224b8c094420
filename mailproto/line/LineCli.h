// LineCli: the request machinery the POP3 and SMTP clients share: the control socket, request
// state and completion, the connection's life, reply-line reading, request chains, the trace with
// its credential mark, the blocking wait and TLS.
#pragma once

#include "NetLogger.h"
#include "NetWndControl.h"
#include "SslWSocket.h"
#include "TextControls.h"
#include "WSocket.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>

// Base of the clients' exception classes: misuse found before anything is sent.
class TLineCliException : public std::exception {
public:
    explicit TLineCliException(QString msg) : m_msg(std::move(msg)), m_what(m_msg.toUtf8()) {}
    [[nodiscard]] const QString &Message() const { return m_msg; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.constData(); }
    // The class name the clients' texts give ("Pop3Exception").
    [[nodiscard]] virtual QString ClassName() const = 0;

private:
    QString m_msg;
    QByteArray m_what;
};

// The class name and the message of an exception as the clients report them.
[[nodiscard]] QString LineCliExceptionClass(const std::exception &e);
[[nodiscard]] QString LineCliExceptionMessage(const std::exception &e);

// The blocking wait of the ...Sync calls: pumps events until `ready` holds, the component is
// terminated or the deadline passes without progress (re-armed by rearm()).
class TSyncWait {
public:
    // A new deadline `seconds` from now; 0 or less: no limit.
    void rearm(int seconds);
    // Progress made: the wait re-arms its current limit when it next looks at the clock (cheaper
    // than reading the clock for every line of a message).
    void progress() { ++m_progress; }
    // Arms `seconds` and waits. True when `ready` held in time; false on time-out or termination.
    [[nodiscard]] bool wait(TNetWndControl &owner, int seconds, const std::function<bool()> &ready);

    // Stops the clock for its lifetime: time spent waiting on someone else than the server (the
    // owner's verdict on a certificate) is not the server's silence.
    class Pause {
    public:
        explicit Pause(TSyncWait &w);
        ~Pause();
        Pause(const Pause &) = delete;
        Pause &operator=(const Pause &) = delete;

    private:
        TSyncWait &m_w;
        qint64 m_left;   // -1: no limit
    };

private:
    QDeadlineTimer m_timeStop;
    int m_armedSeconds = 15;
    quint64 m_progress = 0;
};

// The engine states both protocols share, in the order their own state types declare them.
enum TLineState {
    lineReady, lineDnsLookup, lineConnecting, lineConnected, lineInternalReady, lineWaitingBanner,
    lineWaitingResponse, lineAbort
};

// A set of chain steps of one protocol (at most 32 steps).
template <typename Fct>
class TLineFctSet {
public:
    TLineFctSet() = default;
    TLineFctSet(std::initializer_list<Fct> fcts) { for (Fct f : fcts) m_bits |= bit(f); }
    [[nodiscard]] bool contains(Fct f) const { return (m_bits & bit(f)) != 0; }
    void add(Fct f) { m_bits |= bit(f); }
    void remove(Fct f) { m_bits &= ~bit(f); }
    [[nodiscard]] bool isEmpty() const { return m_bits == 0; }
    void clear() { m_bits = 0; }
    [[nodiscard]] quint32 bits() const { return m_bits; }

private:
    static constexpr quint32 bit(Fct f) { return quint32(1) << int(f); }
    quint32 m_bits = 0;
};

using TLineProc = std::function<void()>;

// What one protocol's engine does its own way where the request machinery meets the wire.
struct TLineProtocol {
    const char *name;                    // "POP3": "... component not ready"
    const char *failurePrefix;           // before the client's own failure lines: "-ERR ", "500 "
    bool lookupFailureIsSession;         // a failed name lookup fires OnSessionConnected and -Closed
    bool abortKeepsStepCode;             // an aborted chain reports the code its step failed with
    int quitStep;                        // the chain step that still runs after a failed one
    std::span<const int> chainOrder;     // the order in which pending chain steps run
    const char *handshakeFailure;        // ErrorMessage of a failed handshake, before the reason
    const char *defaultPort;             // the service name Port starts with
    TSocketFamily defaultFamily;         // the address family SocketFamily starts with
};

// Base of the line-oriented protocol clients: one socket in line mode, one request (or chain of
// requests) at a time, each ending in exactly one posted completion; the connection's life, the
// reply-line reader, the chain runner, the blocking wait and the TLS start and verdict. The
// descendant gives its protocol's steps, greeting, texts and events.
class TCustomLineCli : public TNetWndControl {
    Q_OBJECT
public:
    TCustomLineCli(const TLineProtocol &protocol, QObject *owner);
    ~TCustomLineCli() override;

    // Drops the connection at once; a request under way ends through the close (a chain: 426).
    virtual void Abort();

    // Where to connect: the server's name or address, its service or port, the local addresses
    // to bind, the address family of the name lookup.
    QString Host;
    QString Port;
    QString LocalAddr = QStringLiteral("0.0.0.0");
    QString LocalAddr6 = QStringLiteral("::");
    TSocketFamily SocketFamily;
    // The style of the socket's error texts, passed to the socket at each Connect.
    TSocketErrs SocketErrs = wsErrTech;
    int Tag = 0;   // free for the user

    // True while OnDisplay shows a line that carries a credential (password, login payload).
    [[nodiscard]] bool DisplayIsCredential() const { return m_displayCredential; }

    // The thread settings go to the socket as well, so both serve the same thread.
    void SetMultiThreaded(bool value) override;
    void SetTerminated(bool value) override;
    void SetOnMessagePump(TMessagePumpEvent ev) override;
    void ThreadAttach() override;
    void ThreadDetach() override;

    // A line for the platform logger, when one is set; whether it has the option.
    virtual void DebugLog(TLogOption option, const QString &msg);
    [[nodiscard]] virtual bool CheckLogOptions(TLogOption option) const;

protected:
    // The socket, made on first use so the descendant's factory is the one called.
    TWSocket &sock();
    virtual std::unique_ptr<TWSocket> newSocket() = 0;
    // A client socket for TLS, and the socket as one.
    [[nodiscard]] static std::unique_ptr<TWSocket> newTlsSocket();
    [[nodiscard]] TSslWSocket &tlsSocket() { return static_cast<TSslWSocket &>(sock()); }

    // ---- Misuse, state and events ----
    // Raises the protocol's exception class with `text`.
    [[noreturn]] virtual void raise(const QString &text) const = 0;
    // Raises "... component not ready" unless a request may start now.
    void CheckReady() const;
    // CheckReady, then "... component not connected" without a session.
    void checkCanSend() const;
    void StateChange(int newState);
    virtual void TriggerStateChange() = 0;
    virtual void TriggerSessionConnected(int error) = 0;
    virtual void TriggerSessionClosed(int error) = 0;
    // OnResponse of the line just read into m_lastResponse.
    virtual void responseReceived() = 0;
    // The greeting line (m_lastResponse) while the banner is awaited.
    virtual void greeting() = 0;

    // ---- Requests ----
    // Takes the request type (outside a chain) and arms the completion of a request under way.
    void beginRequest(int requestType);
    // A request that has nothing to do (QUIT without a session) completes at once, still posted.
    void completeAtOnce(int requestType);
    // A line break inside an argument would smuggle a second command: the request ends with 500
    // and nothing is sent. True when `cmd` was refused.
    bool refuseLineBreak(const QByteArray &cmd);
    // Ends the request with a failure the client found: LastResponse, ErrorMessage, result.
    void FailRequest(const QByteArray &lastResponse, int code = 500);
    // The same for a server that broke the protocol (a line or a reply without end), shown in the
    // trace; the connection goes first, so that nothing more is sent on it (a chain's next step, a
    // retry), and the rest of what the server sends is never read as a reply.
    void FailRequestAndDrop(const QByteArray &lastResponse);
    void SetErrorMessage();
    // Sends a command (with its line end). Only a line the server sends after it can answer it:
    // what arrived before, even in the packet of the reply just read, is shown as unexpected.
    void sendCommand(QByteArrayView bytes);
    // Completes the current request or chain step once (Error: the reported code).
    virtual void TriggerRequestDone(int error);

    // ---- Connection ----
    // Clears what a new connection starts without; raises when a request runs or a session is up.
    void beginConnect(int requestType);
    // Looks `host` up, then connects (dnsLookupDone); an exception from the start aborts.
    void lookUp(const QString &host);
    // Connects the socket to `addr` (the lookup's result, or the name a proxy looks up itself).
    void connectTo(const QString &addr);
    virtual void WSocketSessionConnected(int error);
    // The client's texts and result of a connection that failed with a socket `error`.
    [[nodiscard]] virtual QByteArray connectFailureLine(int error) = 0;
    [[nodiscard]] virtual int connectFailureResult(int error) const = 0;
    // The result of a socket Connect that raised.
    [[nodiscard]] virtual int connectRaisedResult() { return 500; }
    // The greeting accepted: Connected state, OnSessionConnected, completion. Refused: the close
    // completes the request; `result` is what a chain reports.
    void greetingAccepted();
    void greetingRefused(int result);
    // A close that ends the request under way as a success (SMTP's QUIT), and what the protocol
    // resets once the session is gone.
    [[nodiscard]] virtual bool closeEndsRequest() const { return false; }
    virtual void sessionGone() {}
    void AbortComponent(const std::exception &e) override;

    // ---- Trace ----
    // Fires the descendant's OnDisplay with the credential mark set while it runs.
    void Display(const QString &msg, bool credential = false);
    // "< " + the reply line, when a handler could see it.
    void displayReply();
    // A line that arrived while no request waited for one.
    void unexpectedLine(const QByteArray &line);
    virtual void fireDisplay(const QString &msg) = 0;
    [[nodiscard]] virtual bool hasDisplay() const = 0;
    // Bytes from the wire as text a person reads: a trace line, an error text. A server's control
    // characters (ESC, BEL, direction overrides) never reach a log or a status line.
    [[nodiscard]] static QString wireText(QByteArrayView b) { return BlankControls(QString::fromUtf8(b)); }

    // ---- Chains ----
    // Starts a chain of steps (bits of the protocol's step type) reported once as `requestType`.
    void startChain(int requestType, quint32 fcts);
    // Runs the next pending step, or reports the chain.
    virtual void DoHighLevelAsync();
    // Calls the request of step `f`.
    virtual void callStep(int f) = 0;
    // A failed step the protocol continues its own way (SMTP: HELO after a refused EHLO).
    [[nodiscard]] virtual bool rerouteFailedStep() { return false; }
    // A step's request raised `e` (the exception is being handled): report or rethrow.
    virtual void stepRaised(const std::exception &e) = 0;
    // Ends a chain whose step cannot complete, with `code`.
    void endChain(int code);
    [[nodiscard]] bool stepPending(int f) const { return (m_fctSet & (quint32(1) << f)) != 0; }
    void addStep(int f) { m_fctSet |= quint32(1) << f; }

    // ---- Blocking calls ----
    // Runs `request` and waits until the client is ready again, at most `timeout` seconds of
    // silence; true when the request's result is 0. The request's exception gives false.
    bool runSync(const std::function<void()> &request, int timeout);
    bool waitUntilReady(int timeout);
    [[nodiscard]] TSyncWait &syncWait() { return m_wait; }

    // ---- TLS ----
    // Starts the client handshake (SNI and expected host: `host`), reporting a failure to start.
    void startTls(const QString &host, bool implicit);
    // The TCP session is up and TLS starts at once.
    void implicitTlsConnected(const QString &host);
    // The handshake ended: the owner's verdict through `verdict`, then the request goes on or fails.
    void tlsHandshakeDone(const TSslWSocket::THandshakeDoneEvent &verdict, QObject *sender, quint16 errCode,
                          TX509Base *peerCert, bool &disconnect, bool implicit);
    // The socket's handshake ended (the TLS clients hand it to tlsHandshakeDone).
    virtual void TransferSslHandshakeDone(QObject *sender, quint16 errCode, TX509Base *peerCert, bool &disconnect);
    // The handshake could not start: the protocol's texts from "Class message".
    virtual void tlsStartFailed(const QString &failure, bool implicit) = 0;
    // The explicit handshake succeeded: the protocol's state before the completion.
    virtual void explicitTlsDone() {}
    // The protocol's texts are set: the TLS failure ends the request or chain with 500.
    void endTlsFailure();

    // Posts the one completion of a request; WndProc hands it to requestDoneMessage with the
    // request that finished, even when another request has started before the dispatch.
    void postRequestDone(int error, int requestType);
    virtual void requestDoneMessage(int error, int requestType) = 0;
    bool WndProc(TNetWndMessage &msg) override;

    // ---- Request state ----
    int m_state = lineReady;
    bool m_connected = false;
    int m_requestType = 0;
    bool m_requestDoneFlag = false;     // the current request has been reported
    int m_requestResult = 0;            // outcome of the last step: 0 or a failure code
    int m_statusCode = 0;               // code of the last reply (0 / 500 for POP3)
    int m_lastError = 0;                // code of the last completed request
    TLineProc m_next;                   // handles the next line while a reply is awaited
    TLineProc m_doneAsync;              // runs when a command's reply has been evaluated
    TLineProc m_nextRequest;            // a chain's next step, run in place of the report
    quint32 m_fctSet = 0;               // the chain steps still to run
    int m_fctPrv = 0;                   // the step started last (0: none)
    int m_highLevelResult = 0;          // the chain's result so far
    bool m_highLevelFlag = false;       // a chain runs
    bool m_chainStarting = false;       // the chain's first step is being called
    QByteArray m_lastResponse;
    QString m_errorMessage;

private:
    qint64 m_replyFrom = 0;             // where the data that may answer the last command begins
    // One reply line from the socket with its LF and a CR before it removed. False when the
    // server sent more than the socket's line limit without an end of line: the caller fails.
    [[nodiscard]] bool readReplyLine(QByteArray &line);
    void dnsLookupDone(int error);
    void dataAvailable(int error);
    void socketClosed(int error);
    // Switches the socket to TLS and starts the handshake. An exception from the start turns TLS
    // off, aborts the socket without a completion and is returned as "Class message".
    QString startTlsHandshake(const QString &host);

    const TLineProtocol &m_protocol;
    std::unique_ptr<TWSocket> m_socket;
    TSyncWait m_wait;
    int m_msgRequestDone = 0;
    bool m_displayCredential = false;
};

// Login payloads both clients send, in Base64: the CRAM answer (RFC 2195: user, blank, HMAC
// digest in lower-case hex), XOAUTH2, and OAUTHBEARER (RFC 7628, "," and "=" of the user escaped).
[[nodiscard]] QByteArray SaslCramResponse(const QByteArray &user, const QByteArray &password,
                                          const QByteArray &challenge, bool sha1);
[[nodiscard]] QByteArray SaslXOAuth2Payload(const QByteArray &user, const QByteArray &token);
[[nodiscard]] QByteArray SaslOAuthBearerPayload(const QByteArray &user, const QByteArray &host,
                                                const QByteArray &port, const QByteArray &token);
