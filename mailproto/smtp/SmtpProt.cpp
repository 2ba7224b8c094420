// The SMTP side of the engine: greeting, reply evaluation, connection texts, triggers and properties.
#include "SmtpProt.h"

#include "NetCharset.h"

#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// The order in which a chain runs its pending steps (STARTTLS only ever pending in the TLS client).
constexpr int kChainOrder[] = {
    smtpFctConnect, smtpFctHelo, smtpFctEhlo, smtpFctStartTls, smtpFctAuth, smtpFctVrfy, smtpFctMailFrom,
    smtpFctRcptTo, smtpFctData, smtpFctQuit, smtpFctCalcMsgSize, smtpFctMailFromSIZE,
};

// A failed name lookup fires the session events; an aborted chain always reports 426.
const TLineProtocol kSmtp = {"SMTP", "500 ", true, false, smtpFctQuit, kChainOrder, "SSL handshake failed - ",
                             "smtp", sfIPv4};

} // namespace

// Skips leading blanks, TAB, CR and LF, then reads decimal digits; the scan always starts at index
// 0, and pos is only written, never read. For "250 OK" it returns 250 with pos 3. Once the value
// saturates at INT_MAX it stays there for every further digit. For "  x" it returns 0 with pos at
// the 'x'.
int GetInteger(const QByteArray &line, qsizetype &pos)
{
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
        ++i;
    // A hostile run of digits saturates: a value that wrapped could read as a success code.
    int value = 0;
    while (i < n && line[i] >= '0' && line[i] <= '9') {
        const int digit = line[i] - '0';
        // Checks before multiplying so that value * 10 + digit cannot overflow. When value exceeds
        // (INT_MAX - digit) / 10, value * 10 + digit would pass INT_MAX.
        value = value > (std::numeric_limits<int>::max() - digit) / 10 ? std::numeric_limits<int>::max()
                                                                        : value * 10 + digit;
        ++i;
    }
    pos = i;
    return value;
}

// Counts the digits backwards from pos to check the length. "250-ok" gives 250 with pos 3. "2500
// ok" has four digits and "25 ok" has two, so both give 0. Leading blanks stop the backward count,
// so they are allowed.
int SmtpReplyCode(const QByteArray &line, qsizetype &pos)
{
    const int code = GetInteger(line, pos);
    // RFC 5321 4.2: the code is exactly three digits; anything else is a malformed reply.
    qsizetype digits = 0;
    // The digits < pos bound keeps the backward walk from reading before index 0.
    while (digits < pos && line[pos - 1 - digits] >= '0' && line[pos - 1 - digits] <= '9')
        ++digits;
    return digits == 3 ? code : 0;
}

QString SmtpCliErrorMsgFromErrorCode(int errCode)
{
    if (errCode == smtpProtocolError)
        return u"SMTP Protocol Error"_s;
    // Any code other than smtpProtocolError gets its text from the socket layer, at its technical
    // detail level.
    return WSocketErrorDescEx(errCode, wsErrTech);
}

TCustomSmtpClient::TCustomSmtpClient(QObject *owner) : TCustomLineCli(kSmtp, owner)
{
    // The handler allocated here is released in the destructor, so the two must stay paired.
    m_msgDataNext = TNetWndHandler::AllocateMsgHandler();
    // The charset starts from the system code page, the same fallback SetCharSet uses for an empty
    // or unknown name.
    m_codePage = int(NetSystemCodePage());
    m_charSet = QString::fromLatin1(CodePageToMimeCharset(uint(m_codePage)));
}

TCustomSmtpClient::~TCustomSmtpClient()
{
    UnregisterMessage(m_msgDataNext);
}

std::unique_ptr<TWSocket> TCustomSmtpClient::CreateSocket()
{
    return std::make_unique<TWSocket>();
}

// Properties ----------------------------------------------------------------------------------

void TCustomSmtpClient::SetCharSet(const QString &value)
{
    // The name is trimmed and lower-cased, so " UTF-8 " and "utf-8" select the same charset and
    // the stored name is always lower case.
    const QString name = value.trimmed().toLower();
    uint cp = 0;
    if (!name.isEmpty() && MimeCharsetToCodePageEx(name.toLatin1(), cp)) {
        m_charSet = name;
        m_codePage = int(cp);
        m_isMultiByteCP = NetIsMultiByteCodePage(cp);
        return;
    }
    // An empty or unknown name falls back to the system code page. For an unknown name this
    // happens before the throw, so the client is left on a usable charset rather than a half-set
    // one.
    m_codePage = int(NetSystemCodePage());
    m_charSet = QString::fromLatin1(CodePageToMimeCharset(uint(m_codePage)));
    m_isMultiByteCP = NetIsMultiByteCodePage(uint(m_codePage));
    // An empty name quietly selects the system charset; only a non-empty unknown name raises.
    if (!name.isEmpty())
        throw SmtpException(u"Charset \""_s + value + u"\" is not supported"_s);
}

void TCustomSmtpClient::SetWrapMsgMaxLineLen(int value)
{
    // Out-of-range values are clamped rather than refused: 8 becomes 16 and 2000 becomes 1022.
    m_wrapMsgMaxLineLen = std::clamp(value, 16, 1022);
}

void TCustomSmtpClient::SetContentType(TSmtpContentType value)
{
    m_contentType = value;
    m_contentTypeText = value == smtpHtml ? "text/html" : "text/plain";
}

TSmtpShareMode TCustomSmtpClient::ShareMode() const
{
    // Reverses SetShareMode's table. A stored 16, or any value outside the table, reads as
    // smtpShareExclusive.
    switch (m_shareMode) {
    case 0: return smtpShareCompat;
    case 32: return smtpShareDenyWrite;
    case 48: return smtpShareDenyRead;
    case 64: return smtpShareDenyNone;
    default: return smtpShareExclusive;
    }
}

void TCustomSmtpClient::SetShareMode(TSmtpShareMode value)
{
    // Indexed by the enum's position, so this table must follow the order of the TSmtpShareMode
    // values.
    static constexpr int flags[] = {0, 16, 32, 48, 64};
    m_shareMode = flags[int(value)];
}

QString TCustomSmtpClient::GetXMailerValue() const
{
    QString v = XMailer;
    // Replaces every "%VER%", in any letter case, with the version text; the XMailer property
    // itself is left unchanged.
    v.replace(u"%VER%"_s, QString::fromLatin1(SmtpCliVersion), Qt::CaseInsensitive);
    return v;
}

void TCustomSmtpClient::SetOutStream(std::unique_ptr<QIODevice> stream)
{
    // The client takes ownership, and assigning destroys any stream it held before.
    m_outStream = std::move(stream);
}

// Triggers ------------------------------------------------------------------------------------

void TCustomSmtpClient::TriggerDisplay(const QString &msg)
{
    if (OnDisplay)
        OnDisplay(this, msg);
}

void TCustomSmtpClient::TriggerCommandLine(const QByteArray &cmd)
{
    // The bytes are converted to text only when a handler exists, so an unhandled command costs
    // nothing here.
    if (OnCommand)
        TriggerCommand(wireText(cmd));
}

void TCustomSmtpClient::TriggerCommand(const QString &msg)
{
    if (OnCommand)
        OnCommand(this, msg);
}

void TCustomSmtpClient::TriggerResponse(const QByteArray &msg)
{
    // The EHLO reply is scanned before OnResponse runs, so that handler already sees the updated
    // extension data.
    if (m_fctPrv == smtpFctEhlo)
        ehloScan();
    if (OnResponse)
        OnResponse(this, msg);
}

void TCustomSmtpClient::TriggerStateChange()
{
    if (OnStateChange)
        OnStateChange(this);
}

void TCustomSmtpClient::TriggerGetData(int lineNum, QByteArray &msgLine, int maxLen, bool &more)
{
    // With no handler, more = false ends the message data at once.
    if (!OnGetData) {
        more = false;
        return;
    }
    OnGetData(this, lineNum, msgLine, maxLen, more);
}

void TCustomSmtpClient::TriggerHeaderLine(QByteArray &msg)
{
    if (OnHeaderLine)
        OnHeaderLine(this, msg);
}

void TCustomSmtpClient::TriggerMessageDataSent(int size)
{
    if (OnMessageDataSent)
        OnMessageDataSent(this, size);
}

void TCustomSmtpClient::TriggerProcessHeader(TSmtpHeaderLines &hdrLines)
{
    if (OnProcessHeader)
        OnProcessHeader(this, hdrLines);
}

void TCustomSmtpClient::TriggerSessionConnected(int errCode)
{
    // The error code is narrowed to 16 bits for the event.
    if (OnSessionConnected)
        OnSessionConnected(this, quint16(errCode));
}

void TCustomSmtpClient::TriggerSessionClosed(int errCode)
{
    if (OnSessionClosed)
        OnSessionClosed(this, quint16(errCode));
}

// Engine --------------------------------------------------------------------------------------

void TCustomSmtpClient::raise(const QString &text) const
{
    throw SmtpException(text);
}

void TCustomSmtpClient::SendCommand(const QByteArray &cmd, bool credential)
{
    // The command event fires and the "> " echo is shown even when the socket is not connected and
    // nothing is sent.
    TriggerCommandLine(cmd);
    if (hasDisplay())
        Display(u"> "_s + wireText(cmd), credential);
    // Bytes left in m_pumpTail go out first, in the same write as this command, and the tail is
    // emptied either way.
    QByteArray out = std::exchange(m_pumpTail, {});
    out += cmd;
    out += "\r\n";
    if (sock().State() == wsConnected)
        sendCommand(out);
}

void TCustomSmtpClient::ExecAsync(TSmtpRequest rqType, const QByteArray &cmd, std::initializer_list<int> okResponses,
                                  TSmtpNextProc doneAsync, bool credential)
{
    checkCanSend();
    beginRequest(rqType);
    // Keeps at most the first 16 accepted codes, with a 0 after the last one; NextExecAsync stops
    // at that 0. An empty list leaves 0 at the front, which selects the "below 500" test.
    int i = 0;
    for (int code : okResponses) {
        if (i < 16)
            m_okResponses[i++] = code;
    }
    m_okResponses[i] = 0;
    // When refuseLineBreak reports true, nothing is sent and no reply handler is installed.
    if (refuseLineBreak(cmd))
        return;
    // The reply handler and the continuation are set before the command goes out, so a reply that
    // arrives during the send is routed correctly.
    m_next = [this] { NextExecAsync(); };
    m_doneAsync = std::move(doneAsync);
    m_replyLines = 0;
    StateChange(smtpWaitingResponse);
    SendCommand(cmd, credential);
}

void TCustomSmtpClient::ExecStep(TSmtpRequest rqType, const QByteArray &cmd, std::initializer_list<int> okResponses,
                                 TSmtpNextProc doneAsync, bool credential)
{
    m_state = smtpInternalReady;   // directly: a step inside a request is no visible change
    ExecAsync(rqType, cmd, okResponses, std::move(doneAsync), credential);
}

void TCustomSmtpClient::responseReceived()
{
    qsizetype pos = 0;
    const int code = SmtpReplyCode(m_lastResponse, pos);
    // The first line of a reply fixes the expected code and keeps its text. Any later line with a
    // different code zeroes m_replyCode, which wholeReplyCode reads as a mixed reply.
    if (m_replyLines == 0) {
        m_replyCode = code;
        m_replyFirst = m_lastResponse;
    } else if (code != m_replyCode) {
        m_replyCode = 0;
    }
    TriggerResponse(m_lastResponse);
}

// Resets the line count for the next reply. It returns the code only when every line carried the
// same one. When the codes differ it keeps the text of the line with the higher code as the error,
// if none is set yet, and returns 0.
int TCustomSmtpClient::wholeReplyCode(int lastCode)
{
    m_replyLines = 0;
    if (lastCode == m_replyCode)
        return lastCode;
    // "554-refused" then "250 ok" is no success, whichever line comes last.
    qsizetype pos = 0;
    const int firstCode = SmtpReplyCode(m_replyFirst, pos);
    if (m_errorMessage.isEmpty())
        m_errorMessage = wireText(firstCode > lastCode ? m_replyFirst : m_lastResponse);
    return 0;
}

void TCustomSmtpClient::NextExecAsync()
{
    displayReply();
    qsizetype pos = 0;
    int code = SmtpReplyCode(m_lastResponse, pos);
    // A '-' right after a valid code marks a line that is not the last of its reply.
    if (code != 0 && pos < m_lastResponse.size() && m_lastResponse[pos] == '-') {
        takeContinuation();   // a continuation line of a multi-line reply
        return;
    }
    code = wholeReplyCode(code);
    // A malformed or mixed reply becomes smtpProtocolError, 20600. That value fails the default
    // "below 500" test.
    if (code == 0)
        code = smtpProtocolError;
    m_statusCode = code;
    bool ok = false;
    if (m_okResponses[0] == 0) {
        // With no codes listed, any code below 500 counts as success, 4xx replies included.
        ok = code < 500;
    } else {
        for (int i = 0; i < 16 && m_okResponses[i] != 0; ++i)
            ok = ok || m_okResponses[i] == code;
    }
    if (ok) {
        m_requestResult = 0;
    } else {
        m_requestResult = code;
        SetErrorMessage();
    }
    if (m_doneAsync) {
        // The continuation is taken out before it runs. It may call ExecStep, which installs a new
        // continuation that must survive, and calling m_doneAsync in place would destroy the
        // running lambda.
        const TSmtpNextProc done = std::exchange(m_doneAsync, {});
        done();
        return;
    }
    // A QUIT sent on its own, outside a high-level request, does not report here while the
    // connection is still up.
    if (m_requestType == smtpQuit && !m_highLevelFlag && m_connected)
        return;   // the request ends when the server closes the connection
    TriggerRequestDone(m_requestResult);
}

void TCustomSmtpClient::WMSmtpRequestDone(int error, TSmtpRequest request)
{
    if (OnRequestDone)
        OnRequestDone(this, request, quint16(error));
}

// Connection ----------------------------------------------------------------------------------

void TCustomSmtpClient::Connect()
{
    CheckReady();
    if (m_connected)
        throw SmtpException(u"SMTP component already connected"_s);
    // The OAuth token is checked only for mechanisms that need one. OnGetNewToken gets one chance
    // to refresh it, then both conditions are checked again and raise if they still fail.
    if (SmtpAuthNeedsToken(AuthType)) {
        // A token counts as valid up to and including its expiry time.
        if (OAuthToken.isEmpty() || TokenExpireDT < QDateTime::currentDateTime()) {
            if (OnGetNewToken)
                OnGetNewToken(this);
        }
        if (OAuthToken.isEmpty())
            throw SmtpException(u"SMTP needs OAuth2 authentication token"_s);
        if (TokenExpireDT < QDateTime::currentDateTime())
            throw SmtpException(u"OAuth2 authentication token has expired and must be refreshed"_s);
    }
    beginConnect(smtpConnect);
    // Session state from an earlier connection is cleared, so that EHLO data, a half-counted reply
    // or pump bytes cannot leak into the new session.
    m_esmtpSupported = false;
    m_replyLines = 0;
    m_pumpTail.clear();
    TWSocket &s = sock();
    setProxy(s);
    // SOCKS4 and direct connections go through the local lookUp first.
    if (ProxyType == smtpSocks4A || ProxyType == smtpSocks5 || ProxyType == smtpHttpProxy) {
        // These proxies take the name and look it up themselves: this computer may not be able to.
        StateChange(smtpDnsLookup);
        s.OnDataSent = nullptr;
        connectTo(Host);
        return;
    }
    lookUp(Host);
}

void TCustomSmtpClient::setProxy(TWSocket &s)
{
    // Every proxy setting is cleared first, so that switching ProxyType, for example to
    // smtpNoProxy, leaves no stale server or credentials on the socket.
    m_proxyMessage.clear();
    s.HttpTunnelServer.clear();
    s.SocksServer.clear();
    s.SocksAuthentication = socksNoAuthentication;
    // Keeps the proxy's error text both for connectFailureLine and as the last response.
    const auto stored = [this](QObject *, int, const QString &msg) {
        m_proxyMessage = msg.toUtf8();
        m_lastResponse = m_proxyMessage;
    };
    // A proxy's handshake ends inside the blocking call's time-out, so that a stalled proxy is
    // reported with its own code rather than the call's "426 Timeout".
    const int limit = BlockingTimeout();
    // For example, a limit of 15 gives 14 and a limit of 1 stays 1. With no proxy, or a limit of 0
    // or less, the socket's default time-out is used.
    s.ConnectTimeout = ProxyType != smtpNoProxy && limit > 0 ? std::max(1, limit - 1) : TWSocket::DefaultConnectTimeout;
    switch (ProxyType) {
    case smtpNoProxy:
        break;
    case smtpSocks4:
    case smtpSocks4A:
    case smtpSocks5:
        s.SocksLevel = ProxyType == smtpSocks4 ? u"4"_s : ProxyType == smtpSocks4A ? u"4A"_s : u"5"_s;
        s.SocksAuthentication = socksAuthenticateUsercode;
        s.SocksServer = ProxyServer;
        s.SocksPort = ProxyPort;
        s.SocksUsercode = ProxyUserCode;
        s.SocksPassword = ProxyPassword;
        s.OnSocksError = stored;
        break;
    case smtpHttpProxy:
        s.HttpTunnelAuthType = ProxyHttpAuthType;
        s.HttpTunnelServer = ProxyServer;
        s.HttpTunnelPort = ProxyPort;
        s.HttpTunnelUsercode = ProxyUserCode;
        s.HttpTunnelPassword = ProxyPassword;
        s.OnHttpTunnelError = stored;
        break;
    }
}

int TCustomSmtpClient::connectRaisedResult()
{
    // Falls back to 500 when the socket recorded no error code.
    return sock().LastError() ? sock().LastError() : 500;
}

QByteArray TCustomSmtpClient::connectFailureLine(int error)
{
    // The proxy's own text is used only for proxy error codes, and only when the proxy sent one.
    // For example, a proxy failure that stored "denied" gives "500 Connect error - denied
    // (#code)".
    const QByteArray text = IsProxyErrorCode(error) && !m_proxyMessage.isEmpty()
                                ? m_proxyMessage
                                : SmtpCliErrorMsgFromErrorCode(error).toUtf8();
    return "500 Connect error - " + text + " (#" + QByteArray::number(error) + ')';
}

void TCustomSmtpClient::greeting()
{
    displayReply();
    qsizetype pos = 0;
    int code = SmtpReplyCode(m_lastResponse, pos);
    if (code != 0 && pos < m_lastResponse.size() && m_lastResponse[pos] == '-') {
        takeContinuation();
        return;
    }
    code = wholeReplyCode(code);
    m_statusCode = code;
    // Only 220 accepts the greeting. A malformed or mixed greeting, code 0, is refused as 10004.
    if (code == 220)
        greetingAccepted();
    else
        greetingRefused(code == 0 ? 10004 : code);
}

void TCustomSmtpClient::takeContinuation()
{
    // Counts continuation lines; a reply is accepted until it reaches SmtpMaxReplyLines lines.
    if (++m_replyLines < SmtpMaxReplyLines)
        return;
    // The rest of such a reply would be read as the replies to the commands that follow.
    m_replyLines = 0;
    FailRequestAndDrop("500 Reply from server has too many lines");
}

void TCustomSmtpClient::Abort()
{
    // Only an abort during busy message output that is neither a size count nor a finished request
    // is recorded as a 426 failure.
    if (m_state == smtpInternalBusy && !m_msgSizeFlag && !m_requestDoneFlag) {
        // A file cut off here is no message: never report it as written, never keep it.
        m_lastResponse = "426 Operation aborted.";
        m_statusCode = 426;
        m_requestResult = 10004;
    }
    // The output stream is closed whenever one is open, even when the client is not busy.
    if (m_state == smtpInternalBusy || m_outStream)
        EndSendToStream();
    TCustomLineCli::Abort();
}
