// The POP3 engine: connection life, line reader, single- and multi-line replies, completion.
#include "Pop3Prot.h"

using namespace Qt::Literals::StringLiterals;

namespace {

QString fromWire(QByteArrayView b) { return QString::fromUtf8(b); }

} // namespace

// Used to build the "-ERR" text when connecting throws; any exception other than the two named
// ones reads as "Exception".
QString ExceptionClassName(const std::exception &e)
{
    if (dynamic_cast<const Pop3Exception *>(&e))
        return u"Pop3Exception"_s;
    if (dynamic_cast<const ESocketException *>(&e))
        return u"ESocketException"_s;
    return u"Exception"_s;
}

QString ExceptionMessage(const std::exception &e)
{
    if (const auto *p = dynamic_cast<const Pop3Exception *>(&e))
        return p->Message();
    return QString::fromUtf8(e.what());
}

TCustomPop3Cli::TCustomPop3Cli(QObject *owner) : TCustomLineCli(owner) {}

TCustomPop3Cli::~TCustomPop3Cli() = default;

std::unique_ptr<TWSocket> TCustomPop3Cli::CreateCtrlSocket()
{
    return std::make_unique<TWSocket>();
}

void TCustomPop3Cli::CheckReady() const
{
    // pop3InternalReady is set by TriggerRequestDone while a chain runs its next step, so each
    // step's command passes this check.
    if (m_state != pop3Ready && m_state != pop3InternalReady)
        throw Pop3Exception(u"POP3 component not ready"_s);
}

void TCustomPop3Cli::StateChange(TPop3State newState)
{
    // Setting the same state again fires no OnStateChange.
    if (m_state == newState)
        return;
    m_state = newState;
    TriggerStateChange();
}

void TCustomPop3Cli::TriggerStateChange()
{
    if (OnStateChange)
        OnStateChange(this);
}

void TCustomPop3Cli::TriggerSessionConnected(int error)
{
    if (OnSessionConnected)
        OnSessionConnected(this, quint16(error));
}

void TCustomPop3Cli::TriggerSessionClosed(int error)
{
    if (OnSessionClosed)
        OnSessionClosed(this, quint16(error));
}

void TCustomPop3Cli::TriggerMultiLineBegin(TPop3Notify *event)
{
    // The events are passed as pointers to handler members; a null pointer or an empty handler is
    // skipped.
    if (event && *event)
        (*event)(this);
}

void TCustomPop3Cli::TriggerMultiLineLine(TPop3Notify *event)
{
    if (event && *event)
        (*event)(this);
}

void TCustomPop3Cli::TriggerMultiLineEnd(TPop3Notify *event)
{
    if (event && *event)
        (*event)(this);
}

void TCustomPop3Cli::Display(const QString &msg, bool credential)
{
    traceDisplay(msg, credential);
}

void TCustomPop3Cli::DisplayLine(const QByteArray &prefix, const QByteArray &line, bool credential)
{
    // The wire bytes are converted only when a display handler is set.
    if (OnDisplay)
        Display(fromWire(prefix) + fromWire(line), credential);
}

void TCustomPop3Cli::raiseGuard(const QString &text)
{
    // Stores and shows the text, then throws, so a command that is invalid in the current protocol
    // state sends nothing.
    m_errorMessage = text;
    Display(text);
    throw Pop3Exception(text);
}

bool TCustomPop3Cli::OkResponse()
{
    const bool ok = Pop3Wire::IsPositive(m_lastResponse);
    m_statusCode = ok ? 0 : 500;
    return ok;
}

void TCustomPop3Cli::SetErrorMessage()
{
    // The first message of a request is kept, so a specific failure is not replaced by the last
    // server line.
    if (m_errorMessage.isEmpty())
        m_errorMessage = fromWire(m_lastResponse);
}

// Connection ----------------------------------------------------------------------------------

void TCustomPop3Cli::Connect()
{
    CheckReady();
    if (m_connected)
        throw Pop3Exception(u"POP3 component already connected"_s);
    // Inside a high-level chain the request type stays the chain's, so the final OnRequestDone
    // reports the whole chain.
    if (!m_highLevelFlag)
        m_requestType = pop3Connect;
    m_requestDoneFlag = false;
    m_requestResult = 0;
    m_timeStamp.clear();
    m_lastResponse.clear();
    m_lastError = 0;
    m_errorMessage.clear();

    sock().OnDataSent = nullptr;
    sock().OnDnsLookupDone = [this](QObject *, quint16 err) { dnsLookupDone(err); };
    sock().SocketFamily = SocketFamily;
    sock().SocketErrs = SocketErrs;

    // A missing or expired token asks OnGetNewToken for a new one, then rechecks the error code,
    // the token and its expiry; any failure throws before DNS starts and leaves the state
    // unchanged.
    if ((AuthType == popAuthXOAuth2 || AuthType == popAuthOAuthBearer)
        && (OAuthToken.isEmpty() || QDateTime::currentDateTime() > TokenExpireDT)) {
        if (OnGetNewToken)
            OnGetNewToken(this);
        if (OALastErrCode > 0)
            throw Pop3Exception(OALastError);
        if (OAuthToken.isEmpty())
            throw Pop3Exception(u"POP3 needs OAuth2 authentication token"_s);
        if (QDateTime::currentDateTime() > TokenExpireDT)
            throw Pop3Exception(u"OAuth2 authentication token has expired and must be refreshed"_s);
    }

    StateChange(pop3DnsLookup);
    try {
        sock().Addr = Host;
        sock().DnsLookup(Host);
    } catch (...) {
        // Abort cancels the lookup and returns the state to pop3Ready before the exception goes on
        // to the caller.
        Abort();
        throw;
    }
}

void TCustomPop3Cli::dnsLookupDone(int error)
{
    if (error != 0) {
        // A lookup failure is given the shape of a server "-ERR" reply, so LastResponse reads the
        // same way as a refused command; the request ends with the socket's error code.
        m_lastResponse = "-ERR " + sock().SocketErrorDesc(error).toUtf8() + " (Winsock error #"
                         + QByteArray::number(error) + ')';
        m_statusCode = 500;
        m_requestResult = error;
        SetErrorMessage();
        TriggerRequestDone(error);
        return;
    }
    TWSocket &s = sock();
    // The resolved address replaces the host name, and the data handlers are installed only now,
    // before the connect.
    s.Addr = s.DnsResult();
    s.Proto = u"tcp"_s;
    s.Port = Port;
    s.LocalAddr = LocalAddr;
    s.LocalAddr6 = LocalAddr6;
    s.OnSessionConnected = [this](QObject *, quint16 err) { WSocketSessionConnected(err); };
    s.OnDataAvailable = [this](QObject *, quint16 err) { dataAvailable(err); };
    StateChange(pop3Connecting);
    try {
        sock().Connect();
    } catch (const std::exception &e) {
        // This runs from a socket event, so a failing Connect is reported as a failed request with
        // 500 rather than thrown.
        m_lastResponse = "-ERR " + ExceptionClassName(e).toUtf8() + ": " + ExceptionMessage(e).toUtf8();
        m_statusCode = 500;
        m_requestResult = 500;
        SetErrorMessage();
        TriggerRequestDone(500);
    }
}

void TCustomPop3Cli::WSocketSessionConnected(int error)
{
    if (error == 0) {
        m_connected = true;
        // Connecting alone does not finish the request: greeting completes it once the server's
        // banner arrives.
        StateChange(pop3WaitingBanner);
        return;
    }
    m_lastResponse = "-ERR " + sock().SocketErrorDesc(error).toUtf8() + " (Winsock error #"
                     + QByteArray::number(error) + ')';
    m_statusCode = 500;
    m_connected = false;
    m_requestResult = error;
    SetErrorMessage();
    // The failure is reported first; then the socket is closed and the client becomes ready again.
    TriggerRequestDone(error);
    sock().Close();
    StateChange(pop3Ready);
}

void TCustomPop3Cli::TriggerResponse()
{
    if (OnResponse)
        OnResponse(this, m_lastResponse);
}

void TCustomPop3Cli::dataAvailable(int error)
{
    if (error != 0) {
        m_statusCode = 500;
        SetErrorMessage();
        m_requestResult = 500;
        sock().Close();
        return;
    }
    QByteArray line;
    // readReplyLine gives one complete reply line, or false when the line grew too long.
    if (!readReplyLine(line)) {
        // A server that never ends its line cannot make us hold it: fail the request and drop it.
        m_lastResponse = "-ERR Line from server too long";
        m_statusCode = 500;
        m_requestResult = 500;
        m_errorMessage = fromWire(m_lastResponse);
        Display(m_errorMessage);
        TriggerRequestDone(500);
        sock().Abort();
        return;
    }
    m_lastResponse = line;
    TriggerResponse();
    switch (m_state) {
    case pop3WaitingBanner:
        greeting();
        break;
    case pop3WaitingResponse:
        // m_next is set by ExecAsync (one reply line) or StartMultiLine (list lines); a line that
        // arrives while waiting with no continuation set throws from this event.
        if (!m_next)
            throw Pop3Exception(u"Program error: FNext is nil"_s);
        {
            const TPop3NextProc next = m_next;   // the continuation may replace itself
            next();
        }
        break;
    default:
        // Lines that arrive in any other state are only shown.
        DisplayLine("< ", m_lastResponse);
        break;
    }
}

void TCustomPop3Cli::greeting()
{
    DisplayLine("< ", m_lastResponse);
    if (OkResponse()) {
        // The greeting's stamp is kept for the session, and the UTF-8 flags start clear on each
        // new connection.
        m_timeStamp = Pop3Wire::GreetingStamp(m_lastResponse);
        m_protocolState = pop3WaitingUser;
        m_utf8Asked = m_utf8Listed = m_utf8Enabled = false;
        StateChange(pop3Connected);
        TriggerSessionConnected(0);
        TriggerRequestDone(0);
        return;
    }
    // A refused greeting is not completed here: the close that follows reaches socketClosed, which
    // ends the request and keeps the 500 set here.
    SetErrorMessage();
    m_requestResult = 500;
    sock().Close();
}

void TCustomPop3Cli::socketClosed(int error)
{
    m_connected = false;
    TriggerSessionClosed(error);
    // The flag keeps a request that is already complete from being reported a second time by the
    // close.
    if (!m_requestDoneFlag) {
        // A request cut off by the close has failed, whatever its last reply said; an abort keeps
        // its own report (426 for a chain).
        if (m_requestResult == 0 && m_state != pop3Abort)
            m_requestResult = 10004;
        TriggerRequestDone(10004);
    }
    m_protocolState = pop3Disconnected;
}

void TCustomPop3Cli::Abort()
{
    // pop3Abort is held while the socket is torn down, so a close reported during the abort does
    // not overwrite the request's result; afterwards the client is ready.
    StateChange(pop3Abort);
    sock().CancelDnsLookup();
    sock().Abort();
    StateChange(pop3Ready);
}

void TCustomPop3Cli::AbortComponent(const std::exception &e)
{
    // Exceptions from the abort are swallowed, so this can be called from an exception handler.
    try {
        Abort();
        m_lastResponse = "-ERR Abort on Exception: " + ExceptionMessage(e).toUtf8();
    } catch (...) {   // the abort itself failed: nothing more can be done here
    }
}

// Sending and replies -------------------------------------------------------------------------

void TCustomPop3Cli::ExecAsync(TPop3Request rqType, const QByteArray &cmd, TPop3NextProc doneAsync,
                               TPop3ProtocolState nextProtocolState, bool credential)
{
    CheckReady();
    if (!m_connected)
        throw Pop3Exception(u"POP3 component not connected"_s);
    if (!m_highLevelFlag) {
        m_requestType = rqType;
        m_lastError = 0;
    }
    m_requestDoneFlag = false;
    // The reply handler is set before the command is sent, so the first reply line goes to
    // singleLineReply.
    m_next = [this] { singleLineReply(); };
    m_nextProtocolState = nextProtocolState;
    m_doneAsync = std::move(doneAsync);
    StateChange(pop3WaitingResponse);
    // The credential flag is passed to the trace so that password lines can be treated apart.
    DisplayLine("> ", cmd, credential);
    sock().SendStr(cmd + "\r\n");
}

void TCustomPop3Cli::singleLineReply()
{
    DisplayLine("< ", m_lastResponse);
    if (OkResponse()) {
        m_requestResult = 0;
        m_lastError = 0;
        // A "+" continuation inside a login is no login yet: only "+OK" opens the mailbox.
        if (m_nextProtocolState != pop3Transaction || m_lastResponse.startsWith("+OK"))
            m_protocolState = m_nextProtocolState;
        // A continuation set by the caller runs instead of the completion and reports it later, as
        // STLS does after its handshake; it is copied first because it may replace m_doneAsync.
        if (m_doneAsync) {
            const TPop3NextProc done = m_doneAsync;
            done();
        } else {
            TriggerRequestDone(0);
        }
        return;
    }
    // A negative reply ends the request with 500, and the server's line becomes the error message
    // unless one is already set.
    m_requestResult = 500;
    SetErrorMessage();
    TriggerRequestDone(500);
}

void TCustomPop3Cli::StartTransaction(const QByteArray &opCode, const QByteArray &params,
                                      TPop3NextProc doneAsync, TPop3ProtocolState nextProtocolState,
                                      TPop3Request rqType)
{
    if (m_protocolState != pop3Transaction)
        raiseGuard(u"-ERR "_s + fromWire(opCode) + u" command invalid now"_s);
    // Header tracking restarts for each message command, so the multi-line reader can report the
    // end of this message's header.
    m_header.start();
    // "RETR" with params "3" sends "RETR 3"; empty params send the bare opcode.
    ExecAsync(rqType, params.isEmpty() ? opCode : opCode + ' ' + params, std::move(doneAsync),
              nextProtocolState);
}

void TCustomPop3Cli::StartMultiLine(TPop3NextProc process, TPop3Notify *onEnd, TPop3Notify *onLine,
                                    TPop3Notify *onBegin)
{
    m_multiLineProcess = std::move(process);
    m_multiLineEnd = onEnd;
    m_multiLineLine = onLine;
    TriggerMultiLineBegin(onBegin);
    // Called after the positive first reply; from then on, every following line goes to
    // multiLineLine instead of singleLineReply.
    m_next = [this] { multiLineLine(); };
}

void TCustomPop3Cli::multiLineLine()
{
    if (!m_connected) {
        m_errorMessage = u"-ERR Disconnected unexpectedly"_s;
        m_requestResult = 500;
        Display(m_errorMessage);
        TriggerRequestDone(500);
        return;
    }
    // A line holding only "." ends the list; the continuation is cleared and the request completes
    // with 0.
    if (m_lastResponse == ".") {
        TriggerMultiLineEnd(m_multiLineEnd);
        m_lastResponse.clear();
        m_next = nullptr;
        TriggerRequestDone(0);
        return;
    }
    // Dot-stuffed lines lose their leading dot; the reply is copied only when Unstuff changed it.
    const QByteArrayView unstuffed = Pop3Wire::Unstuff(m_lastResponse);
    if (unstuffed.size() != m_lastResponse.size())
        m_lastResponse = unstuffed.toByteArray();
    // feed returns true once per message, at the line that ends the header.
    if (m_header.feed(m_lastResponse) && OnHeaderEnd)
        OnHeaderEnd(this);
    if (m_multiLineProcess)
        m_multiLineProcess();
    TriggerMultiLineLine(m_multiLineLine);
}

// Completion ----------------------------------------------------------------------------------

void TCustomPop3Cli::TriggerRequestDone(int error)
{
    // Only the first report of a request counts; socket events may report the same request again.
    if (m_requestDoneFlag)
        return;
    m_requestDoneFlag = true;
    // In a chain the next step runs at once in pop3InternalReady, so CheckReady accepts it; an
    // abort keeps its own state.
    if (m_nextRequest) {
        if (m_state != pop3Abort)
            StateChange(pop3InternalReady);
        const TPop3NextProc next = m_nextRequest;
        next();
        return;
    }
    // A handler of the state change may start the next request: post the one that finished.
    const TPop3Request finished = m_requestType;
    StateChange(pop3Ready);
    m_lastError = error;
    // The chain is over, so the next Connect or command sets its own request type again.
    m_highLevelFlag = false;
    postRequestDone(error, int(finished));
}

void TCustomPop3Cli::requestDoneMessage(int error, int requestType)
{
    // Receives the posted completion and turns the number back into the request type.
    if (OnRequestDone)
        OnRequestDone(this, static_cast<TPop3Request>(requestType), quint16(error));
}
