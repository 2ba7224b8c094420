// The request machinery shared by the POP3 and SMTP clients.
#include "LineCli.h"

#include <QCoreApplication>
#include <QMessageAuthenticationCode>
#include <QTimer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

// Port and family start from the protocol's defaults. The message id allocated here is the one
// WndProc matches for posted completions and the destructor unregisters.
TCustomLineCli::TCustomLineCli(const TLineProtocol &protocol, QObject *owner)
    : TNetWndControl(owner), Port(QLatin1StringView(protocol.defaultPort)), SocketFamily(protocol.defaultFamily),
      m_protocol(protocol)
{
    m_msgRequestDone = TNetWndHandler::AllocateMsgHandler();
}

TCustomLineCli::~TCustomLineCli()
{
    // Every callback is cleared before the abort, so closing the socket cannot call back into an
    // object that is being destroyed.
    if (m_socket) {
        // Nothing of ours may run while the socket goes.
        m_socket->OnSessionClosed = nullptr;
        m_socket->OnDataAvailable = nullptr;
        m_socket->OnDataSent = nullptr;
        m_socket->OnSessionConnected = nullptr;
        m_socket->OnDnsLookupDone = nullptr;
        m_socket->ComponentAbortProc = nullptr;
        m_socket->OnBgException = nullptr;
        if (auto *ssl = dynamic_cast<TSslWSocket *>(m_socket.get()))
            ssl->OnSslHandshakeDone = nullptr;
        m_socket->Abort();
    }
    UnregisterMessage(m_msgRequestDone);
}

// The socket is made on first use. The thread, termination and pump settings stored on the control
// are copied into it then, so setters called before it exists still take effect.
TWSocket &TCustomLineCli::sock()
{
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

// Each of these setters updates the control and, if the socket exists already, the socket too;
// sock() copies them into a later socket.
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
    // Without a logger nothing is logged.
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
    // A piece without LF that has reached LineLimit is refused, and the caller drops the
    // connection. Otherwise LF and an optional CR are stripped: "250 OK\r\n" becomes "250 OK", and
    // a short piece without LF is returned as it is.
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

std::unique_ptr<TWSocket> TCustomLineCli::newTlsSocket()
{
    // TLS sockets are always created in client mode.
    auto s = std::make_unique<TSslWSocket>();
    s->SslMode = sslModeClient;
    return s;
}

QString LineCliExceptionClass(const std::exception &e)
{
    // Own exceptions report their own class and message; any other std::exception falls back to
    // the generic name and what().
    if (const auto *l = dynamic_cast<const TLineCliException *>(&e))
        return l->ClassName();
    return NetExceptionClassName(e);
}

QString LineCliExceptionMessage(const std::exception &e)
{
    if (const auto *l = dynamic_cast<const TLineCliException *>(&e))
        return l->Message();
    return QString::fromUtf8(e.what());
}

// Misuse, state and trace ---------------------------------------------------------------------

void TCustomLineCli::CheckReady() const
{
    // The internal ready state counts as ready, so each step of a chain can issue its request
    // between steps.
    if (m_state != lineReady && m_state != lineInternalReady)
        raise(QLatin1StringView(m_protocol.name) + u" component not ready"_s);
}

void TCustomLineCli::checkCanSend() const
{
    CheckReady();
    if (!m_connected)
        raise(QLatin1StringView(m_protocol.name) + u" component not connected"_s);
}

void TCustomLineCli::StateChange(int newState)
{
    // Repeating the current state fires no state-change event.
    if (m_state == newState)
        return;
    m_state = newState;
    TriggerStateChange();
}

void TCustomLineCli::Display(const QString &msg, bool credential)
{
    if (!hasDisplay())
        return;
    // The credential flag is set only while the display event runs, so handlers can tell
    // credential lines apart.
    m_displayCredential = credential;
    fireDisplay(BlankControls(msg));   // every trace line, whatever made it
    m_displayCredential = false;
}

void TCustomLineCli::displayReply()
{
    if (hasDisplay())
        Display(u"< "_s + wireText(m_lastResponse));
}

void TCustomLineCli::unexpectedLine(const QByteArray &line)
{
    if (hasDisplay())
        Display(u"! Unexpected line from server: "_s + wireText(line));
}

void TCustomLineCli::SetErrorMessage()
{
    // The first error message of a request is kept; beginConnect and startChain clear it.
    if (m_errorMessage.isEmpty())
        m_errorMessage = wireText(m_lastResponse);
}

// Requests and completion ---------------------------------------------------------------------

void TCustomLineCli::sendCommand(QByteArrayView bytes)
{
    // The byte count is taken before sending, so dataAvailable only takes lines at or after this
    // offset as the reply.
    m_replyFrom = sock().ReceivedBytes();
    sock().Send(bytes);
}

void TCustomLineCli::beginRequest(int requestType)
{
    // Inside a chain, the chain's request type and last error are left alone.
    if (!m_highLevelFlag) {
        m_requestType = requestType;
        m_lastError = 0;
    }
    m_requestDoneFlag = false;
}

// Completes a request that needs no exchange with the server, with result 0.
void TCustomLineCli::completeAtOnce(int requestType)
{
    beginRequest(requestType);
    m_requestResult = 0;
    TriggerRequestDone(0);
}

bool TCustomLineCli::refuseLineBreak(const QByteArray &cmd)
{
    // For "MAIL FROM:<a\nb>" the break is at 12 and the blank at 4, so the name is "MAIL". For
    // "X:a\nb", with no blank, the colon at 1 gives "X".
    const qsizetype cr = cmd.indexOf('\r');
    const qsizetype lf = cmd.indexOf('\n');
    if (cr < 0 && lf < 0)
        return false;
    const qsizetype brk = cr < 0 ? lf : lf < 0 ? cr : std::min(cr, lf);
    const qsizetype colon = cmd.indexOf(':');
    const qsizetype blank = cmd.indexOf(' ');
    qsizetype end = blank < 0 || blank > brk ? brk : blank;
    if (colon >= 0 && colon < brk)
        end = std::min(end, colon);   // "MAIL FROM", "RCPT TO"
    // Clearing the flag lets FailRequest's completion fire even if the previous request had
    // completed. Returning true tells the caller nothing was sent.
    m_requestDoneFlag = false;
    FailRequest(m_protocol.failurePrefix + ("Line break in the argument of " + cmd.left(end) + ", command not sent"));
    return true;
}

void TCustomLineCli::FailRequest(const QByteArray &lastResponse, int code)
{
    m_lastResponse = lastResponse;
    m_statusCode = code;
    m_requestResult = code;
    SetErrorMessage();
    TriggerRequestDone(code);
}

void TCustomLineCli::FailRequestAndDrop(const QByteArray &lastResponse)
{
    m_lastResponse = lastResponse;
    m_statusCode = 500;
    m_requestResult = 500;
    SetErrorMessage();
    Display(wireText(m_lastResponse));
    const bool done = m_requestDoneFlag;
    m_requestDoneFlag = true;   // the close completes nothing; the failure is reported below
    sock().Abort();
    m_requestDoneFlag = done;
    TriggerRequestDone(500);
}

void TCustomLineCli::TriggerRequestDone(int error)
{
    // Each request completes once; later calls are ignored until beginRequest or a chain step
    // clears the flag.
    if (m_requestDoneFlag)
        return;
    m_requestDoneFlag = true;
    if (m_nextRequest) {
        // Between chain steps the state is internal ready unless an abort is in progress, and the
        // next step runs at once.
        if (m_state != lineAbort)
            StateChange(lineInternalReady);
        // The continuation is copied because running it may replace m_nextRequest while it
        // executes.
        const TLineProc next = m_nextRequest;
        next();
        return;
    }
    // A handler of the state change may start the next request: post the one that finished.
    const int finished = m_requestType;
    StateChange(lineReady);
    m_lastError = error;
    m_highLevelFlag = false;
    // Completion is posted, so OnRequestDone runs later from the message loop rather than nested
    // inside this call.
    postRequestDone(error, finished);
}

void TCustomLineCli::postRequestDone(int error, int requestType)
{
    PostCompletion(m_msgRequestDone, error, requestType);
}

bool TCustomLineCli::WndProc(TNetWndMessage &msg)
{
    if (msg.Msg != m_msgRequestDone)
        return TNetWndControl::WndProc(msg);
    try {
        // WParam carries the error and LParam the request type, as posted by postRequestDone. An
        // exception from the handler goes to the background-exception path.
        requestDoneMessage(int(msg.WParam), int(msg.LParam));
    } catch (const std::exception &ex) {
        HandleBackGroundException(ex, u"Unknown"_s);
    }
    return true;
}

// Connection ----------------------------------------------------------------------------------

void TCustomLineCli::beginConnect(int requestType)
{
    // Resets the request's outcome and error text before the lookup starts.
    CheckReady();
    if (m_connected)
        raise(QLatin1StringView(m_protocol.name) + u" component already connected"_s);
    if (!m_highLevelFlag)
        m_requestType = requestType;
    m_requestDoneFlag = false;
    m_requestResult = 0;
    m_lastResponse.clear();
    m_lastError = 0;
    m_errorMessage.clear();
    m_replyFrom = sock().ReceivedBytes();   // nothing of an earlier connection greets this one
    sock().SocketFamily = SocketFamily;
    sock().SocketErrs = SocketErrs;
}

void TCustomLineCli::lookUp(const QString &host)
{
    TWSocket &s = sock();
    StateChange(lineDnsLookup);
    s.OnDataSent = nullptr;
    s.OnDnsLookupDone = [this](QObject *, quint16 err) { dnsLookupDone(err); };
    // If the lookup throws synchronously the component is aborted and the exception passes on to
    // the caller.
    try {
        s.Addr = host;
        s.DnsLookup(host);
    } catch (...) {
        Abort();
        throw;
    }
}

void TCustomLineCli::dnsLookupDone(int error)
{
    TWSocket &s = sock();
    if (error == 0) {
        connectTo(s.DnsResult());
        return;
    }
    // The failure line carries the socket's error text and number.
    m_lastResponse = m_protocol.failurePrefix + s.SocketErrorDesc(error).toUtf8() + " (Winsock error #"
                     + QByteArray::number(error) + ')';
    m_statusCode = 500;
    m_requestResult = error;
    SetErrorMessage();
    // For protocols that treat a failed lookup as a session, the connected and closed events fire
    // with the error before completion.
    if (m_protocol.lookupFailureIsSession) {
        TriggerSessionConnected(error);
        TriggerSessionClosed(error);
    }
    TriggerRequestDone(error);
}

void TCustomLineCli::connectTo(const QString &addr)
{
    TWSocket &s = sock();
    s.Addr = addr;
    s.Proto = u"tcp"_s;
    s.Port = Port;
    s.LocalAddr = LocalAddr;
    s.LocalAddr6 = LocalAddr6;
    s.OnSessionConnected = [this](QObject *, quint16 err) { WSocketSessionConnected(err); };
    s.OnDataAvailable = [this](QObject *, quint16 err) { dataAvailable(err); };
    StateChange(lineConnecting);
    // A synchronous throw from Connect is reported as a failed request with "class: message"; the
    // result code comes from connectRaisedResult.
    try {
        s.Connect();
    } catch (const std::exception &e) {
        m_lastResponse = m_protocol.failurePrefix + LineCliExceptionClass(e).toUtf8() + ": " + LineCliExceptionMessage(e).toUtf8();
        m_statusCode = 500;
        m_requestResult = 500;
        SetErrorMessage();
        TriggerRequestDone(connectRaisedResult());
    }
}

void TCustomLineCli::WSocketSessionConnected(int error)
{
    // On success the request stays open until the server's banner arrives.
    if (error == 0) {
        m_connected = true;
        StateChange(lineWaitingBanner);
        return;
    }
    m_lastResponse = connectFailureLine(error);
    m_statusCode = 500;
    m_connected = false;
    m_requestResult = connectFailureResult(error);
    SetErrorMessage();
    // The request completes before Close, so the close that follows finds the flag set and
    // completes nothing.
    TriggerRequestDone(error);
    sock().Close();
    StateChange(lineReady);
}

void TCustomLineCli::dataAvailable(int error)
{
    // No completion here: closing the socket lets socketClosed complete the request with the 500
    // set above.
    if (error != 0) {
        m_statusCode = 500;
        SetErrorMessage();
        m_requestResult = 500;
        sock().Close();   // the close completes the request
        return;
    }
    QByteArray line;
    if (!readReplyLine(line)) {
        // A server that never ends its line cannot make us hold it: fail the request and drop it.
        FailRequestAndDrop(m_protocol.failurePrefix + QByteArray("Line from server too long"));
        return;
    }
    // A line no request waits for (a second answer to the message, words nobody asked for) is
    // only shown: it is no reply, so it changes neither LastResponse nor any request's outcome.
    // So is a line that arrived before the last command went out, even one read with the reply
    // before it: the server sent it before it could know that command.
    const bool awaited = (m_state == lineWaitingBanner || m_state == lineWaitingResponse
                          || (m_state != lineReady && !m_requestDoneFlag))
        && sock().LineOffset() >= m_replyFrom;
    if (!awaited) {
        unexpectedLine(line);
        return;
    }
    m_lastResponse = line;
    responseReceived();
    // The banner goes to greeting(), a reply goes to the request's continuation, and anything else
    // is only displayed.
    switch (m_state) {
    case lineWaitingBanner:
        greeting();
        break;
    case lineWaitingResponse:
        if (!m_next)
            raise(u"Program error: FNext is nil"_s);
        {
            const TLineProc next = m_next;   // the continuation may replace itself
            next();
        }
        break;
    default:
        displayReply();
        break;
    }
}

void TCustomLineCli::greetingAccepted()
{
    // Completes the connect request with 0 after the session-connected event.
    StateChange(lineConnected);
    TriggerSessionConnected(0);
    TriggerRequestDone(0);
}

void TCustomLineCli::greetingRefused(int result)
{
    // The request completes through socketClosed, with the result already set here.
    SetErrorMessage();
    m_requestResult = result;
    sock().Close();
}

void TCustomLineCli::socketClosed(int error)
{
    m_connected = false;
    TriggerSessionClosed(error);
    // If the close ends a request still open, either closeEndsRequest lets it succeed or it fails
    // with 10004. sessionGone then runs in both cases.
    if (!m_requestDoneFlag) {
        if (closeEndsRequest()) {
            TriggerRequestDone(0);
        } else {
            // A request cut off by the close has failed, whatever its last reply said, an aborted
            // one too, so a blocking call says what OnRequestDone says; an aborted chain keeps
            // its own report (426).
            if (m_requestResult == 0 && !(m_state == lineAbort && m_nextRequest))
                m_requestResult = 10004;
            TriggerRequestDone(10004);
        }
    }
    sessionGone();
}

void TCustomLineCli::Abort()
{
    // The state passes through lineAbort so handlers and DoHighLevelAsync can see it, and ends at
    // ready.
    StateChange(lineAbort);
    sock().CancelDnsLookup();
    sock().Abort();
    StateChange(lineReady);
}

void TCustomLineCli::AbortComponent(const std::exception &e)
{
    // Any exception from the abort is swallowed, since this already runs on an exception path.
    try {
        Abort();
        m_lastResponse = m_protocol.failurePrefix + ("Abort on Exception: " + LineCliExceptionMessage(e).toUtf8());
    } catch (...) {   // the abort itself failed: nothing more can be done here
    }
}

// Chains --------------------------------------------------------------------------------------

void TCustomLineCli::startChain(int requestType, quint32 fcts)
{
    // fcts is a bit set of step numbers. m_chainStarting is true only while the first step is
    // dispatched and is reset even when it throws.
    CheckReady();
    m_requestType = requestType;
    m_requestResult = 0;
    m_lastError = 0;
    m_highLevelResult = 0;
    m_fctSet = fcts;
    m_fctPrv = 0;
    m_highLevelFlag = true;
    m_lastResponse.clear();
    m_errorMessage.clear();
    m_chainStarting = true;
    try {
        DoHighLevelAsync();
    } catch (...) {
        m_chainStarting = false;
        throw;
    }
    m_chainStarting = false;
}

void TCustomLineCli::DoHighLevelAsync()
{
    // On abort the remaining steps are dropped and 426 is reported. Whether the step's own code is
    // replaced depends on abortKeepsStepCode.
    const bool aborted = m_state == lineAbort;
    if (aborted) {
        m_fctSet = 0;
        m_highLevelResult = 426;
        m_lastError = 426;
        m_errorMessage = u"426 Operation aborted."_s;
        if (!m_protocol.abortKeepsStepCode)
            m_requestResult = 426;
    }
    // Each step completes by calling back into this function through TriggerRequestDone.
    m_nextRequest = [this] { DoHighLevelAsync(); };
    // A failed step that rerouteFailedStep does not take over drops the other steps but keeps a
    // pending quit. For example, with connect, helo and quit, a 550 on helo runs quit next, then
    // ends with 550.
    if (m_requestResult != 0 && (!aborted || m_protocol.abortKeepsStepCode) && !rerouteFailedStep()) {
        m_highLevelResult = m_requestResult;
        const bool quitLeft = stepPending(m_protocol.quitStep) && m_fctPrv != m_protocol.quitStep;
        m_fctSet = 0;
        if (quitLeft)
            addStep(m_protocol.quitStep);
    }
    // Runs the first pending step in the protocol's order and clears its bit. A throw from that
    // step goes to stepRaised.
    for (const int f : m_protocol.chainOrder) {
        if (!stepPending(f))
            continue;
        m_fctSet &= ~(quint32(1) << f);
        m_fctPrv = f;
        try {
            callStep(f);
        } catch (const std::exception &e) {
            stepRaised(e);
        }
        return;
    }
    m_fctSet = 0;
    m_nextRequest = nullptr;
    // The last step's completion set the flag, so it is cleared for the chain's own report.
    m_requestDoneFlag = false;
    TriggerRequestDone(m_highLevelResult);
}

void TCustomLineCli::endChain(int code)
{
    // Drops the remaining steps and reports the chain once with the given code.
    m_fctSet = 0;
    m_nextRequest = nullptr;
    m_requestDoneFlag = false;
    TriggerRequestDone(code);
}

// Blocking calls ------------------------------------------------------------------------------

bool TCustomLineCli::runSync(const std::function<void()> &request, int timeout)
{
    try {
        request();
    } catch (const std::exception &) {
        // The wait is only entered when the request started.
        return false;   // the request's own exception: nothing was started
    }
    return waitUntilReady(timeout);
}

bool TCustomLineCli::waitUntilReady(int timeout)
{
    // Ready with result 0 is success. A timeout aborts, and the 426 set afterwards overwrites what
    // the abort left.
    if (m_wait.wait(*this, timeout, [this] { return m_state == lineReady; }))
        return m_requestResult == 0;
    Abort();
    m_errorMessage = u"426 Timeout"_s;
    m_statusCode = 426;
    m_lastError = 426;
    return false;
}

// TLS -----------------------------------------------------------------------------------------

QString TCustomLineCli::startTlsHandshake(const QString &host)
{
    // Returns an empty string when the handshake started; otherwise it returns the class and
    // message of what was thrown.
    TSslWSocket &s = tlsSocket();
    s.OnSslHandshakeDone = [this](QObject *sender, quint16 errCode, TX509Base *peerCert, bool &disconnect) {
        TransferSslHandshakeDone(sender, errCode, peerCert, disconnect);
    };
    s.SslEnable = true;
    s.SslServerName = host;
    try {
        s.StartSslHandshake();
        return {};
    } catch (const std::exception &e) {
        s.SslEnable = false;
        const QString text = LineCliExceptionClass(e) + u' ' + LineCliExceptionMessage(e);
        // The close this abort causes must complete nothing: the caller reports the failure once.
        m_requestDoneFlag = true;
        s.Abort();
        m_requestDoneFlag = false;
        return text;
    }
}

void TCustomLineCli::startTls(const QString &host, bool implicit)
{
    // On failure the error is logged and tlsStartFailed decides the outcome for the implicit or
    // the explicit case.
    const QString failure = startTlsHandshake(host);
    if (failure.isEmpty())
        return;
    DebugLog(loSslErr, host + u" SSL handshake not started: "_s + failure);
    tlsStartFailed(failure, implicit);
}

// The default verdict hook accepts everything.
void TCustomLineCli::TransferSslHandshakeDone(QObject *, quint16, TX509Base *, bool &) {}

void TCustomLineCli::implicitTlsConnected(const QString &host)
{
    // The TCP connection is up, but the banner is awaited only after the handshake.
    m_connected = true;
    Display(u"! Starting SSL handshake"_s);
    startTls(host, true);   // the state stays Connecting until the handshake is done
}

void TCustomLineCli::tlsHandshakeDone(const TSslWSocket::THandshakeDoneEvent &verdict, QObject *sender,
                                      quint16 errCode, TX509Base *peerCert, bool &disconnect, bool implicit)
{
    if (verdict) {
        // The pause keeps the time the owner's handler spends from counting against the blocking
        // call's time-out.
        const TSyncWait::Pause pause(m_wait);   // the owner's verdict is not the server's silence
        verdict(sender, errCode, peerCert, disconnect);
    }
    TSslWSocket &s = tlsSocket();
    // Success needs error code 0, no disconnect request and a socket that is still connected.
    // Implicit TLS then waits for the banner, while STARTTLS completes its request.
    if (errCode == 0 && !disconnect && s.State() == wsConnected) {
        Display(s.SslHandshakeRespMsg());
        if (implicit) {
            StateChange(lineWaitingBanner);
        } else {
            explicitTlsDone();
            TriggerRequestDone(0);
        }
        return;
    }
    // Refused or failed: the socket aborts when this handler returns; that close completes
    // nothing, as the failure is reported here.
    disconnect = true;
    // A certificate refusal is preferred over the handshake's own message as the reason.
    const QString reason = s.SslCertRefusal.isEmpty() ? s.SslHandshakeRespMsg() : s.SslCertRefusal;
    m_errorMessage = QLatin1StringView(m_protocol.handshakeFailure) + reason;
    Display(m_errorMessage);
    DebugLog(loSslErr, s.SslServerName + u" SSL handshake failed: "_s + reason);
    endTlsFailure();
}

void TCustomLineCli::endTlsFailure()
{
    m_statusCode = 500;
    m_requestResult = 500;
    // Clearing the continuation stops a chain from running further steps after the failure.
    m_nextRequest = nullptr;
    TriggerRequestDone(500);
}

void TSyncWait::rearm(int seconds)
{
    m_armedSeconds = seconds;
    // A time-out of 0 or less means no deadline.
    m_timeStop = seconds > 0 ? QDeadlineTimer(qint64(seconds) * 1000) : QDeadlineTimer(QDeadlineTimer::Forever);
}

// The time remaining is saved and restored on destruction, so time spent inside the pause is not
// counted. A saved -1 (no limit) restores an unlimited deadline.
TSyncWait::Pause::Pause(TSyncWait &w) : m_w(w), m_left(w.m_timeStop.remainingTime()) {}

TSyncWait::Pause::~Pause()
{
    m_w.m_timeStop = m_left < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(m_left);
}

bool TSyncWait::wait(TNetWndControl &owner, int seconds, const std::function<bool()> &ready)
{
    rearm(seconds);
    // Each progress tick restarts the full time-out, so the limit measures silence rather than
    // total duration.
    quint64 seen = m_progress;
    // Wakes the wait at least once a second to look at the clock; restarted only when the
    // interval it needs changes (near the deadline), not for every event handled.
    QTimer wake;
    int interval = -1;
    for (;;) {
        if (ready())
            return true;
        if (m_progress != seen) {
            seen = m_progress;
            rearm(m_armedSeconds);
        }
        // Termination of the owner also ends the wait with false.
        if (owner.Terminated() || (m_armedSeconds > 0 && m_timeStop.hasExpired()))
            return false;
        const qint64 left = m_timeStop.remainingTime();   // -1: no limit
        // The timer interval is the time left, clamped to 1..1000 ms. With 400 ms left, the wake
        // comes at the deadline rather than a second later.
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
    const auto algo = sha1 ? QCryptographicHash::Sha1 : QCryptographicHash::Md5;
    // HMAC of the challenge keyed with the password, as lower-case hex, then "user hex" encoded as
    // base64.
    return (user + ' ' + QMessageAuthenticationCode::hash(challenge, password, algo).toHex()).toBase64();
}

QByteArray SaslXOAuth2Payload(const QByteArray &user, const QByteArray &token)
{
    // The fields are separated by 0x01 and the payload ends with two.
    return ("user=" + user + "\x01" "auth=Bearer " + token + "\x01\x01").toBase64();
}

QByteArray SaslOAuthBearerPayload(const QByteArray &user, const QByteArray &host, const QByteArray &port,
                                  const QByteArray &token)
{
    // RFC 7628 3.1 (RFC 5801 5.1): "," and "=" inside the authorisation identity are escaped.
    QByteArray name = user;
    // "=" is escaped first, so the "=" inside "=2C" produced for commas is not escaped again.
    name.replace("=", "=3D").replace(",", "=2C");
    return ("n,a=" + name + ",\x01" "host=" + host + "\x01" "port=" + port + "\x01"
            "auth=Bearer " + token + "\x01\x01").toBase64();
}
