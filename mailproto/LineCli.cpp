// The socket side shared by the POP3 and SMTP clients.
#include "LineCli.h"

#include <QCoreApplication>
#include <QMessageAuthenticationCode>
#include <QTimer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

// Allocates the message id that postRequestDone posts and WndProc claims; the destructor
// unregisters it.
TCustomLineCli::TCustomLineCli(QObject *owner) : TNetWndControl(owner)
{
    m_msgRequestDone = TNetWndHandler::AllocateMsgHandler();
}

TCustomLineCli::~TCustomLineCli()
{
    if (m_socket) {
        // Nothing of ours may run while the socket goes.
        m_socket->OnSessionClosed = nullptr;
        m_socket->OnDataAvailable = nullptr;
        m_socket->OnDataSent = nullptr;
        m_socket->OnSessionConnected = nullptr;
        m_socket->OnDnsLookupDone = nullptr;
        m_socket->ComponentAbortProc = nullptr;
        m_socket->OnBgException = nullptr;
        // Only an SSL socket has a handshake callback, so it is cleared through a cast; Abort
        // comes after every callback is cleared.
        if (auto *ssl = dynamic_cast<TSslWSocket *>(m_socket.get()))
            ssl->OnSslHandshakeDone = nullptr;
        m_socket->Abort();
    }
    UnregisterMessage(m_msgRequestDone);
}

TWSocket &TCustomLineCli::sock()
{
    // The socket is made on first use, in line mode, and takes the multithreading, terminated and
    // message-pump settings current at that moment; the setters below forward later changes only
    // to a socket that already exists.
    if (!m_socket) {
        m_socket = newSocket();
        TWSocket &s = *m_socket;
        s.LineMode = true;
        s.OnSessionClosed = [this](QObject *, quint16 err) { socketClosed(err); };
        s.OnBgException = [this](QObject *, const std::exception &e, bool &canClose) {
            if (OnBgException)
                OnBgException(this, e, canClose);
        };
        s.ComponentAbortProc = [this](const std::exception &e) { AbortComponent(e); };
        s.SetMultiThreaded(MultiThreaded());
        s.SetTerminated(Terminated());
        s.SetOnMessagePump(OnMessagePump());
    }
    return *m_socket;
}

void TCustomLineCli::SetMultiThreaded(bool value)
{
    TNetWndControl::SetMultiThreaded(value);
    if (m_socket)
        m_socket->SetMultiThreaded(value);
}

void TCustomLineCli::SetTerminated(bool value)
{
    TNetWndControl::SetTerminated(value);
    if (m_socket)
        m_socket->SetTerminated(value);
}

void TCustomLineCli::SetOnMessagePump(TMessagePumpEvent ev)
{
    TNetWndControl::SetOnMessagePump(ev);
    if (m_socket)
        m_socket->SetOnMessagePump(std::move(ev));
}

void TCustomLineCli::ThreadAttach()
{
    TNetWndControl::ThreadAttach();
    if (m_socket)
        m_socket->ThreadAttach();
}

void TCustomLineCli::ThreadDetach()
{
    TNetWndControl::ThreadDetach();
    if (m_socket)
        m_socket->ThreadDetach();
}

void TCustomLineCli::DebugLog(TLogOption option, const QString &msg)
{
    if (const TNetLogger *logger = NetLogger())
        logger->DoDebugLog(this, option, msg);
}

bool TCustomLineCli::CheckLogOptions(TLogOption option) const
{
    const TNetLogger *logger = NetLogger();
    return logger && logger->HasOption(option);
}

bool TCustomLineCli::readReplyLine(QByteArray &line)
{
    // A piece that fills LineLimit without a LF is refused; a shorter piece without one is kept as
    // it came. With LineLimit 4, "abcd" gives false and "ab\r\n" gives "ab" and true.
    line = sock().ReceiveStrA();
    if (!line.endsWith('\n') && line.size() >= sock().LineLimit)
        return false;   // a server that never ends its line cannot make us hold it
    if (line.endsWith('\n')) {
        line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return true;
}

void TCustomLineCli::postRequestDone(int error, int requestType)
{
    PostCompletion(m_msgRequestDone, error, requestType);
}

// Every message but the request-done one goes to the base class; an exception from
// requestDoneMessage goes to HandleBackGroundException and does not leave the message handler.
bool TCustomLineCli::WndProc(TNetWndMessage &msg)
{
    if (msg.Msg != m_msgRequestDone)
        return TNetWndControl::WndProc(msg);
    try {
        requestDoneMessage(int(msg.WParam), int(msg.LParam));
    } catch (const std::exception &ex) {
        HandleBackGroundException(ex, u"Unknown"_s);
    }
    return true;
}

void TCustomLineCli::traceDisplay(const QString &msg, bool credential)
{
    if (!hasDisplay())
        return;
    // The credential flag holds only while fireDisplay runs, so display handlers can tell a
    // credential line from others; without a display nothing is traced.
    m_displayCredential = credential;
    fireDisplay(msg);
    m_displayCredential = false;
}

QString TCustomLineCli::startTlsHandshake(const QString &host, TSslWSocket::THandshakeDoneEvent onDone,
                                          bool &requestDoneFlag)
{
    // The socket must be a TSslWSocket. An empty result means the handshake started; on a throw,
    // SSL is switched off again and the result is the exception's class name and text.
    auto &s = static_cast<TSslWSocket &>(sock());
    s.OnSslHandshakeDone = std::move(onDone);
    s.SslEnable = true;
    s.SslServerName = host;
    try {
        s.StartSslHandshake();
        return {};
    } catch (const std::exception &e) {
        s.SslEnable = false;
        const QString text = NetExceptionClassName(e) + u' ' + QString::fromUtf8(e.what());
        // The close this abort causes must complete nothing: the caller reports the failure once.
        requestDoneFlag = true;
        s.Abort();
        requestDoneFlag = false;
        return text;
    }
}

void TSyncWait::rearm(int seconds)
{
    m_armedSeconds = seconds;
    // Zero or fewer seconds means no deadline; 30 arms 30000 ms.
    m_timeStop = seconds > 0 ? QDeadlineTimer(qint64(seconds) * 1000) : QDeadlineTimer(QDeadlineTimer::Forever);
}

// Keeps the time left, and on destruction sets a fresh deadline with that amount, so the time
// spent inside the Pause does not count; -1 left restores no limit.
TSyncWait::Pause::Pause(TSyncWait &w) : m_w(w), m_left(w.m_timeStop.remainingTime()) {}

TSyncWait::Pause::~Pause()
{
    m_w.m_timeStop = m_left < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(m_left);
}

bool TSyncWait::wait(TNetWndControl &owner, int seconds, const std::function<bool()> &ready)
{
    rearm(seconds);
    quint64 seen = m_progress;
    // Wakes the wait at least once a second to look at the clock; restarted only when the
    // interval it needs changes (near the deadline), not for every event handled.
    QTimer wake;
    int interval = -1;
    for (;;) {
        if (ready())
            return true;
        // Any progress since the last pass starts the full timeout again, so a slow but moving
        // exchange does not time out.
        if (m_progress != seen) {
            seen = m_progress;
            rearm(m_armedSeconds);
        }
        // Only an armed wait expires; an unlimited one ends on ready or on termination.
        if (owner.Terminated() || (m_armedSeconds > 0 && m_timeStop.hasExpired()))
            return false;
        const qint64 left = m_timeStop.remainingTime();   // -1: no limit
        // The wake interval is the time left, kept between 1 and 1000 ms: 350 ms left gives 350,
        // no limit gives 1000.
        const int want = int(left < 0 ? 1000 : std::clamp<qint64>(left, 1, 1000));
        if (want != interval || !wake.isActive()) {
            wake.start(want);
            interval = want;
        }
        if (owner.OnMessagePump())
            owner.MessagePump();
        else
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

QByteArray SaslCramResponse(const QByteArray &user, const QByteArray &password, const QByteArray &challenge,
                            bool sha1)
{
    // The HMAC keys the challenge with the password; its hex digest follows the user and a blank,
    // and the whole is Base64.
    const auto algo = sha1 ? QCryptographicHash::Sha1 : QCryptographicHash::Md5;
    return (user + ' ' + QMessageAuthenticationCode::hash(challenge, password, algo).toHex()).toBase64();
}

QByteArray SaslXOAuth2Payload(const QByteArray &user, const QByteArray &token)
{
    // Fields end with \x01 and the message with a second \x01.
    return ("user=" + user + "\x01" "auth=Bearer " + token + "\x01\x01").toBase64();
}

QByteArray SaslOAuthBearerPayload(const QByteArray &user, const QByteArray &host, const QByteArray &port,
                                  const QByteArray &token)
{
    // RFC 7628 3.1 (RFC 5801 5.1): "," and "=" inside the authorisation identity are escaped.
    QByteArray name = user;
    // "=" goes first so the "=" that "=2C" brings in is not escaped again: "a,b=c" becomes
    // "a,b=3Dc", then "a=2Cb=3Dc".
    name.replace("=", "=3D").replace(",", "=2C");
    return ("n,a=" + name + ",\x01" "host=" + host + "\x01" "port=" + port + "\x01"
            "auth=Bearer " + token + "\x01\x01").toBase64();
}
