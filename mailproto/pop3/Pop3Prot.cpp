// The POP3 side of the engine: greeting, single- and multi-line replies, header capture, events.
#include "Pop3Prot.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The order in which a chain runs its pending steps (STLS only ever pending in the TLS client).
constexpr int kChainOrder[] = {
    pop3FctConnect, pop3FctStartTls, pop3FctUser, pop3FctPass, pop3FctRPop, pop3FctDele,
    pop3FctNoop, pop3FctList, pop3FctRSet, pop3FctAPop, pop3FctRetr, pop3FctTop, pop3FctStat,
    pop3FctUidl, pop3FctLast, pop3FctQuit, pop3FctLogin, pop3FctUserPass,
};

// A failed name lookup is no session; an aborted chain reports the code its step failed with.
const TLineProtocol kPop3 = {"POP3", "-ERR ", false, true, pop3FctQuit, kChainOrder, "ERR SSL handshake failed - ",
                             "pop3", sfAny};

} // namespace

// Hands the shared line engine the kPop3 table above, so the chain order used by every high-level
// request comes from kChainOrder.
TCustomPop3Cli::TCustomPop3Cli(QObject *owner) : TCustomLineCli(kPop3, owner) {}

TCustomPop3Cli::~TCustomPop3Cli() = default;

// Reached through newSocket; the TLS client overrides it, so the base engine never builds a socket
// type itself.
std::unique_ptr<TWSocket> TCustomPop3Cli::CreateCtrlSocket()
{
    return std::make_unique<TWSocket>();
}

// Every engine-level refusal surfaces as a Pop3Exception, so callers catch one type for misuse of
// this client.
void TCustomPop3Cli::raise(const QString &text) const
{
    throw Pop3Exception(text);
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

// The event arrives as a pointer to one of the On*Begin members, so a null pointer and an unset
// handler are both skipped.
void TCustomPop3Cli::TriggerMultiLineBegin(TPop3Notify *event)
{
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

// The texts are joined only when OnDisplay is set; credential goes on to Display unchanged.
void TCustomPop3Cli::DisplayLine(const QByteArray &prefix, const QByteArray &line, bool credential)
{
    if (OnDisplay)
        Display(wireText(prefix) + wireText(line), credential);
}

void TCustomPop3Cli::raiseGuard(const QString &text)
{
    // Stored before the throw so ErrorMessage still holds the refusal after the caller catches it.
    m_errorMessage = text;
    Display(text);
    throw Pop3Exception(text);
}

bool TCustomPop3Cli::OkResponse()
{
    const bool ok = Pop3Wire::IsPositive(m_lastResponse);
    // Maps the reply to the engine's status code: 0 on a positive reply, 500 otherwise.
    m_statusCode = ok ? 0 : 500;
    return ok;
}

// Connection ----------------------------------------------------------------------------------

void TCustomPop3Cli::Connect()
{
    beginConnect(pop3Connect);
    // Clearing the stamp makes IsServerAPOP false until the new greeting supplies one.
    m_timeStamp.clear();
    m_foreignGreeting.reset();

    // When the auth type needs a token that is empty or expired, OnGetNewToken gets one chance to
    // refresh it; a handler error code above 0, a still-empty token or a still-past expiry each
    // throw before any lookup starts.
    if (Pop3AuthNeedsToken(AuthType)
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
    lookUp(Host);
}

QByteArray TCustomPop3Cli::connectFailureLine(int error)
{
    // Error 42 becomes "-ERR <description> (Winsock error #42)", shaped like a server refusal.
    return "-ERR " + sock().SocketErrorDesc(error).toUtf8() + " (Winsock error #" + QByteArray::number(error) + ')';
}

void TCustomPop3Cli::TriggerResponse()
{
    if (OnResponse)
        OnResponse(this, m_lastResponse);
}

void TCustomPop3Cli::greeting()
{
    DisplayLine("< ", m_lastResponse);
    if (!OkResponse()) {
        // A first line that is not even a status reply is kept, so ForeignGreeting can show what
        // else answered on that port.
        if (!Pop3Wire::IsStatusReply(m_lastResponse))
            m_foreignGreeting = m_lastResponse;
        greetingRefused(500);
        return;
    }
    m_timeStamp = Pop3Wire::GreetingStamp(m_lastResponse);
    m_protocolState = pop3WaitingUser;
    // UTF8 negotiation is per session, so each accepted greeting resets all three flags.
    m_utf8Asked = m_utf8Listed = m_utf8Enabled = false;
    greetingAccepted();
}

// Sending and replies -------------------------------------------------------------------------

void TCustomPop3Cli::ExecAsync(TPop3Request rqType, const QByteArray &cmd, TPop3NextProc doneAsync,
                               TPop3ProtocolState nextProtocolState, bool credential)
{
    checkCanSend();
    beginRequest(rqType);
    // On a refused command this returns after beginRequest but before m_next or the state change.
    if (refuseLineBreak(cmd))
        return;
    // Routes the next reply line to singleLineReply.
    m_next = [this] { singleLineReply(); };
    m_nextProtocolState = nextProtocolState;
    m_doneAsync = std::move(doneAsync);
    StateChange(pop3WaitingResponse);
    DisplayLine("> ", cmd, credential);
    sendCommand(cmd + "\r\n");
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
        if (m_doneAsync) {
            // The copy keeps the callable alive while it runs, since done may start another
            // ExecAsync that replaces m_doneAsync.
            const TPop3NextProc done = m_doneAsync;
            done();
        } else {
            TriggerRequestDone(0);
        }
        return;
    }
    // On failure the continuation is skipped; only the request-done event reports 500.
    m_requestResult = 500;
    SetErrorMessage();
    TriggerRequestDone(500);
}

void TCustomPop3Cli::StartTransaction(const QByteArray &opCode, const QByteArray &params,
                                      TPop3NextProc doneAsync, TPop3ProtocolState nextProtocolState,
                                      TPop3Request rqType)
{
    if (m_protocolState != pop3Transaction)
        raiseGuard(u"-ERR "_s + wireText(opCode) + u" command invalid now"_s);
    // Restarted per command so the Header* accessors describe only this reply's message.
    m_header.start();
    // "RETR" with "3" sends "RETR 3"; empty params send the opcode alone.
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
    // From here every line goes to multiLineLine until the terminator.
    m_next = [this] { multiLineLine(); };
}

void TCustomPop3Cli::multiLineLine()
{
    // Losing the connection mid-list ends the request with 500 instead of waiting for a
    // terminator.
    if (!m_connected) {
        m_errorMessage = u"-ERR Disconnected unexpectedly"_s;
        m_requestResult = 500;
        Display(m_errorMessage);
        TriggerRequestDone(500);
        return;
    }
    // A lone "." ends the reply; it is cleared so later readers never take it for data, and m_next
    // is dropped so no further line is routed here.
    if (m_lastResponse == ".") {
        TriggerMultiLineEnd(m_multiLineEnd);
        m_lastResponse.clear();
        m_next = nullptr;
        TriggerRequestDone(0);
        return;
    }
    const QByteArrayView unstuffed = Pop3Wire::Unstuff(m_lastResponse);
    // A copy is made only when Unstuff shortened the line.
    if (unstuffed.size() != m_lastResponse.size())
        m_lastResponse = unstuffed.toByteArray();
    if (m_header.feed(m_lastResponse) && OnHeaderEnd)
        OnHeaderEnd(this);
    // Runs before the line event, so a handler sees whatever the process step took from this line.
    if (m_multiLineProcess)
        m_multiLineProcess();
    TriggerMultiLineLine(m_multiLineLine);
}

// Completion ----------------------------------------------------------------------------------

void TCustomPop3Cli::requestDoneMessage(int error, int requestType)
{
    // The engine's int request type is cast back to TPop3Request and the error narrowed to
    // quint16.
    if (OnRequestDone)
        OnRequestDone(this, static_cast<TPop3Request>(requestType), quint16(error));
}
