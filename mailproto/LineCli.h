// LineCli: what the POP3 and SMTP clients share: the control socket, reply-line reading, the
// posted completion, the trace with its credential mark, the TLS start and the blocking wait.
#pragma once

#include "NetLogger.h"
#include "NetWndControl.h"
#include "SslWSocket.h"
#include "WSocket.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <memory>

// Base of the line-oriented protocol clients: one socket in line mode, one posted completion
// message, and the hand-on of the thread settings to the socket.
class TCustomLineCli : public TNetWndControl {
    Q_OBJECT
public:
    explicit TCustomLineCli(QObject *owner = nullptr);
    ~TCustomLineCli() override;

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
    [[nodiscard]] bool hasSocket() const { return m_socket != nullptr; }
    virtual std::unique_ptr<TWSocket> newSocket() = 0;
    // The socket closed (its OnSessionClosed).
    virtual void socketClosed(int error) = 0;

    // One reply line from the socket with its LF and a CR before it removed. False when the
    // server sent more than the socket's line limit without an end of line: the caller fails.
    [[nodiscard]] bool readReplyLine(QByteArray &line);

    // Posts the one completion of a request; WndProc hands it to requestDoneMessage with the
    // request that finished, even when another request has started before the dispatch.
    void postRequestDone(int error, int requestType);
    virtual void requestDoneMessage(int error, int requestType) = 0;
    bool WndProc(TNetWndMessage &msg) override;

    // The trace: fires the descendant's OnDisplay with the credential mark set while it runs.
    void traceDisplay(const QString &msg, bool credential = false);
    virtual void fireDisplay(const QString &msg) = 0;
    [[nodiscard]] virtual bool hasDisplay() const = 0;

    // Switches the socket to TLS and starts the client handshake (SNI and expected host: `host`).
    // An exception from the start turns TLS off, aborts the socket without a completion (the
    // caller reports the failure once) and is returned as "Class message"; empty on success.
    QString startTlsHandshake(const QString &host, TSslWSocket::THandshakeDoneEvent onDone,
                              bool &requestDoneFlag);

private:
    std::unique_ptr<TWSocket> m_socket;
    int m_msgRequestDone = 0;
    bool m_displayCredential = false;
};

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

// Login payloads both clients send, in Base64: the CRAM answer (RFC 2195: user, blank, HMAC
// digest in lower-case hex), XOAUTH2, and OAUTHBEARER (RFC 7628, "," and "=" of the user escaped).
[[nodiscard]] QByteArray SaslCramResponse(const QByteArray &user, const QByteArray &password,
                                          const QByteArray &challenge, bool sha1);
[[nodiscard]] QByteArray SaslXOAuth2Payload(const QByteArray &user, const QByteArray &token);
[[nodiscard]] QByteArray SaslOAuthBearerPayload(const QByteArray &user, const QByteArray &host,
                                                const QByteArray &port, const QByteArray &token);
