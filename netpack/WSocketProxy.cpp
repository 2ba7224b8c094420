/*
 * Runs the client side of a proxy handshake (SOCKS4, SOCKS4A, SOCKS5 or an HTTP CONNECT tunnel) as
 * a state machine that does no I/O of its own. The owner sends what Start returns, then passes
 * each received chunk to Feed and sends whatever non-empty bytes Feed returns; m_step picks which
 * parser reads the bytes gathered in m_buf. Success ends in Step::Finished with m_done set, and
 * any bytes after the proxy's answer stay in m_buf as the session's first data. Failure ends in
 * Step::Finished with a code and a text, and Closed and TimedOut turn a lost connection or an
 * expired deadline into such a failure. In Step::Reconnect input is ignored until Start is called
 * again over a new connection.
 */
#include "WSocketProxy.h"

#include "NetNtlm.h"

#include <QHostAddress>
#include <QtEndian>

using namespace Qt::Literals::StringLiterals;

namespace {

// An HTTP answer whose blank line has not come within this many bytes fails the handshake, so a
// proxy cannot make m_buf grow without end.
constexpr qsizetype kMaxHttpReply = 16 * 1024;   // status line and header fields of one answer
// Largest body of a refusal that is read and skipped so the same connection can carry the next
// CONNECT; a larger one makes the connection unusable.
constexpr qsizetype kMaxSkippedBody = 64 * 1024;
constexpr int kMaxReasonText = 200;
constexpr quint32 kNtlmLevel = 3;   // NTLMv2 answers only

// RFC 1928 6: the replies 1 to 8.
constexpr const char *kSocks5Replies[] = {
    "general SOCKS server failure", "connection not allowed by ruleset", "network unreachable",
    "host unreachable", "connection refused", "TTL expired", "command not supported",
    "address type not supported",
};
// SOCKS4: the replies 91 to 93.
constexpr const char *kSocks4Replies[] = {
    "request rejected or failed",
    "request rejected because the SOCKS server cannot connect to identd on the client",
    "request rejected because identd and the client report different user codes",
};

// Writes v in network order, high byte first: port 1080 (0x0438) gives the bytes 0x04 then 0x38.
void put16(QByteArray &out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xff));
}

// A text from the proxy as it may be shown: printable ASCII only, capped.
QString shownText(QByteArrayView raw)
{
    // Each byte outside 32..126 becomes a space, so control characters from the proxy cannot break
    // a shown line; the result is then trimmed.
    QString out;
    for (const char c : raw.first(std::min<qsizetype>(raw.size(), kMaxReasonText)))
        out.append(uchar(c) >= 32 && uchar(c) < 127 ? QChar(char16_t(uchar(c))) : QChar(u' '));
    return out.trimmed();
}

// RFC 9110 11.6.1: one Proxy-Authenticate value lists challenges, each a scheme name first.
bool offersBasic(QByteArrayView value)
{
    // Splitting on commas puts parameters such as realm="p" in pieces of their own; "NTLM, Basic
    // realm=p" gives "ntlm" and "basic realm=p", and the second matches.
    for (const QByteArray &piece : value.toByteArray().split(',')) {
        const QByteArray c = piece.trimmed().toLower();
        if (c == "basic" || c.startsWith("basic "))
            return true;
    }
    return false;
}

} // namespace

bool IsProxyErrorCode(int code)
{
    return (code >= socksProtocolError && code <= socksBadAddress) || (code >= httpTunnelBase && code <= 21599);
}

TProxyHandshake::TProxyHandshake(Settings settings) : m_s(std::move(settings)) {}

// The first failure wins: a later call keeps its code and text. Clearing m_buf means no half-read
// answer can be taken as session data.
void TProxyHandshake::fail(int code, const QString &text)
{
    if (m_step == Step::Finished)
        return;
    m_step = Step::Finished;
    m_error = code;
    m_errorText = text;
    m_buf.clear();
}

// used is the length of the proxy's answer; whatever follows it stays in m_buf as the first bytes
// of the session.
void TProxyHandshake::succeed(qsizetype used)
{
    m_buf.remove(0, used);
    m_step = Step::Finished;
    m_done = true;
}

void TProxyHandshake::Closed()
{
    if (IsSocks())
        fail(socksProtocolError, u"SOCKS proxy closed the connection during the handshake"_s);
    else
        fail(httpTunnelClosed, u"HTTP proxy closed the connection before the tunnel was open"_s);
}

void TProxyHandshake::TimedOut()
{
    if (IsSocks())
        fail(socksTimeout, u"SOCKS proxy did not answer in time"_s);
    else
        fail(httpTunnelTimeout, u"HTTP proxy did not answer in time"_s);
}

QByteArray TProxyHandshake::Start()
{
    // Checked before anything is built, so no request without a target is ever sent; the empty
    // return comes with the failure already set.
    if (m_s.targetHost.isEmpty() || m_s.targetPort == 0) {
        fail(IsSocks() ? socksBadAddress : httpTunnelProtocolError, u"No destination for the proxy"_s);
        return {};
    }
    switch (m_s.kind) {
    case Kind::Socks4:
    case Kind::Socks4A:
        return socks4Request();
    case Kind::Socks5: {
        m_step = Step::Socks5Method;
        // RFC 1928 3: offer no login, and user/password (RFC 1929) when we have a user code.
        const bool login = m_s.login && !m_s.userCode.isEmpty();
        return login ? QByteArray("\x05\x02\x00\x02", 4) : QByteArray("\x05\x01\x00", 3);
    }
    case Kind::Http:
        // A fresh start: nothing from an answer read on an earlier connection is parsed or skipped
        // on this one.
        m_buf.clear();
        m_skipBody = 0;
        // NTLM is tried at once, without waiting for the proxy to ask.
        if (m_s.login && !m_s.userCode.isEmpty() && m_s.httpAuth == htatNtlm) {
            m_ntlmSent = true;   // the negotiate message carries no secret
            return httpConnect("NTLM " + NtlmGetMessage1({}, {}, kNtlmLevel));
        }
        // m_basicAsked is set only when a 407 offered Basic over a connection that could not be
        // reused.
        if (m_basicAsked)
            return basicConnect();   // a new connection after the proxy asked and closed
        return httpConnect({});
    }
    return {};
}

QByteArray TProxyHandshake::Feed(QByteArrayView bytes)
{
    if (m_step == Step::Reconnect)
        return {};   // the rest of a connection that is being given up
    if (m_step == Step::Finished) {
        if (m_done)
            m_buf.append(bytes);   // session data; the owner takes it with TakeLeftover
        return {};
    }
    // The rest of a refusal's body that arrived after its header: with m_skipBody 100 and a chunk
    // of 150 bytes, 100 are dropped and 50 are parsed.
    if (m_skipBody > 0) {
        const qsizetype n = std::min(m_skipBody, bytes.size());
        m_skipBody -= n;
        bytes = bytes.sliced(n);
    }
    m_buf.append(bytes);
    switch (m_step) {
    case Step::Socks4Reply: return onSocks4Reply();
    case Step::Socks5Method: return onSocks5Method();
    case Step::Socks5Login: return onSocks5Login();
    case Step::Socks5Reply: return onSocks5Reply();
    // While body bytes are still owed, the next answer cannot have begun yet.
    case Step::HttpReply: return m_skipBody > 0 ? QByteArray() : onHttpReply();
    case Step::Idle:
    case Step::Reconnect:
    case Step::Finished: break;
    }
    return {};
}

// ---- SOCKS4 and SOCKS4A ---------------------------------------------------------------------

QByteArray TProxyHandshake::socks4Request()
{
    QHostAddress ip;
    const bool literal = ip.setAddress(m_s.targetHost);
    if (literal && ip.protocol() != QAbstractSocket::IPv4Protocol) {
        fail(socksBadAddress, u"SOCKS4 carries IPv4 addresses only"_s);
        return {};
    }
    if (!literal && m_s.kind == Kind::Socks4) {
        fail(socksBadAddress, u"SOCKS4 needs an IPv4 address, not a host name"_s);
        return {};
    }
    const QByteArray user = m_s.login ? m_s.userCode.toUtf8() : QByteArray();
    const QByteArray host = m_s.targetHost.toUtf8();
    // The fields end in NUL bytes in the request, so a NUL inside one, or a field longer than 255
    // bytes, is refused before anything is sent.
    if (user.contains('\0') || host.contains('\0') || user.size() > 255 || host.size() > 255) {
        fail(socksBadAddress, u"User code or host name too long for SOCKS4"_s);
        return {};
    }
    QByteArray out("\x04\x01", 2);
    put16(out, m_s.targetPort);
    if (literal) {
        const quint32 a = ip.toIPv4Address();
        // The IPv4 address goes out as two 16-bit halves in network order, which gives its four
        // bytes in order.
        put16(out, quint16(a >> 16));
        put16(out, quint16(a & 0xffff));
    } else {
        out.append("\x00\x00\x00\x01", 4);   // SOCKS4A: 0.0.0.x asks the proxy to resolve the name
    }
    out.append(user);
    out.append('\0');
    // The host name follows the user code's terminator only for names, never for a literal
    // address.
    if (!literal) {
        out.append(host);
        out.append('\0');
    }
    m_step = Step::Socks4Reply;
    return out;
}

QByteArray TProxyHandshake::onSocks4Reply()
{
    // Two bytes are enough to judge version and code; success waits until all 8 bytes of the reply
    // are in.
    if (m_buf.size() < 2)
        return {};
    if (m_buf[0] != 0) {
        fail(socksVersionError, u"SOCKS4 proxy answered with version %1"_s.arg(uchar(m_buf[0])));
        return {};
    }
    const uchar cd = uchar(m_buf[1]);
    if (cd >= 91 && cd <= 93) {
        // The codes 91 to 93 map onto consecutive errors: 92 gives socksRequestRejected + 1 with
        // the second text.
        fail(socksRequestRejected + (cd - 91), u"SOCKS4 proxy: "_s + QString::fromLatin1(kSocks4Replies[cd - 91]));
        return {};
    }
    if (cd != 90) {
        fail(socksProtocolError, u"SOCKS4 proxy answered with the unknown code %1"_s.arg(cd));
        return {};
    }
    if (m_buf.size() >= 8)
        succeed(8);
    return {};
}

// ---- SOCKS5 ---------------------------------------------------------------------------------

QByteArray TProxyHandshake::onSocks5Method()
{
    if (m_buf.size() < 2)
        return {};
    if (m_buf[0] != 5) {
        fail(socksVersionError, u"SOCKS5 proxy answered with version %1"_s.arg(uchar(m_buf[0])));
        return {};
    }
    const uchar method = uchar(m_buf[1]);
    // The two-byte method answer is consumed so the next step reads its reply from the start of
    // m_buf.
    m_buf.remove(0, 2);
    const bool login = m_s.login && !m_s.userCode.isEmpty();
    // Method 0 is offered in both greetings, so the request follows at once.
    if (method == 0)
        return socks5Request();
    if (method == 2 && login) {
        // RFC 1929 2: version 1, then the user and the password, each with its length.
        const QByteArray user = m_s.userCode.toUtf8();
        const QByteArray pass = m_s.password.toUtf8();
        // Each length travels in one byte, so a field over 255 bytes cannot be sent.
        if (user.size() > 255 || pass.size() > 255) {
            fail(socksAuthenticationFailed, u"SOCKS5 user code or password longer than 255 bytes"_s);
            return {};
        }
        m_step = Step::Socks5Login;
        QByteArray out(1, '\x01');
        out.append(char(user.size()));
        out.append(user);
        out.append(char(pass.size()));
        out.append(pass);
        return out;
    }
    if (method == 0xff)
        fail(socksAuthMethodError, u"SOCKS5 proxy accepts none of the login methods offered"_s);
    else
        fail(socksAuthMethodError, u"SOCKS5 proxy chose a login method that was not offered (%1)"_s.arg(method));
    return {};
}

QByteArray TProxyHandshake::onSocks5Login()
{
    if (m_buf.size() < 2)
        return {};
    if (m_buf[0] != 1) {
        fail(socksVersionError, u"SOCKS5 proxy answered the login with version %1"_s.arg(uchar(m_buf[0])));
        return {};
    }
    // Any status other than 0 is a refusal of the credentials.
    if (m_buf[1] != 0) {
        fail(socksAuthenticationFailed, u"SOCKS5 proxy refused the user code and password"_s);
        return {};
    }
    m_buf.remove(0, 2);
    return socks5Request();
}

QByteArray TProxyHandshake::socks5Request()
{
    QByteArray out("\x05\x01\x00", 3);
    QHostAddress ip;
    // The address-type byte tells the proxy how to read what follows: four bytes, sixteen bytes,
    // or a name with a length byte in front.
    if (ip.setAddress(m_s.targetHost) && ip.protocol() == QAbstractSocket::IPv4Protocol) {
        out.append('\x01');
        const quint32 a = ip.toIPv4Address();
        put16(out, quint16(a >> 16));
        put16(out, quint16(a & 0xffff));
    } else if (ip.protocol() == QAbstractSocket::IPv6Protocol) {
        out.append('\x04');
        const Q_IPV6ADDR a = ip.toIPv6Address();
        out.append(reinterpret_cast<const char *>(a.c), 16);
    } else {
        const QByteArray host = m_s.targetHost.toUtf8();
        if (host.size() > 255) {
            fail(socksBadAddress, u"Host name longer than 255 bytes for SOCKS5"_s);
            return {};
        }
        out.append('\x03');
        out.append(char(host.size()));
        out.append(host);
    }
    put16(out, m_s.targetPort);
    m_step = Step::Socks5Reply;
    return out;
}

QByteArray TProxyHandshake::onSocks5Reply()
{
    if (m_buf.size() < 2)
        return {};
    if (m_buf[0] != 5) {
        fail(socksVersionError, u"SOCKS5 proxy answered with version %1"_s.arg(uchar(m_buf[0])));
        return {};
    }
    const uchar rep = uchar(m_buf[1]);
    // The replies 1 to 8 map onto consecutive errors: reply 5 gives socksGeneralFailure + 4 with
    // the text "connection refused".
    if (rep >= 1 && rep <= 8) {
        fail(socksGeneralFailure + (rep - 1), u"SOCKS5 proxy: "_s + QString::fromLatin1(kSocks5Replies[rep - 1]));
        return {};
    }
    if (rep != 0) {
        fail(socksUnassignedError, u"SOCKS5 proxy answered with the unknown code %1"_s.arg(rep));
        return {};
    }
    // Byte 3 holds the address type and byte 4 the name length for type 3, so 5 bytes are needed
    // to know the full size.
    if (m_buf.size() < 5)
        return {};
    // The bound address: its length depends on its type.
    qsizetype addrLen = 0;
    switch (uchar(m_buf[3])) {
    case 1: addrLen = 4; break;
    case 4: addrLen = 16; break;
    case 3: addrLen = 1 + uchar(m_buf[4]); break;
    default:
        fail(socksProtocolError, u"SOCKS5 proxy answered with the unknown address type %1"_s.arg(uchar(m_buf[3])));
        return {};
    }
    // Header, address and two port bytes: an IPv4 reply totals 4+4+2 = 10, and an 11-byte name
    // totals 4+12+2 = 18.
    const qsizetype total = 4 + addrLen + 2;
    if (m_buf.size() >= total)
        succeed(total);
    return {};
}

// ---- HTTP tunnel ----------------------------------------------------------------------------

QByteArray TProxyHandshake::httpConnect(const QByteArray &authorization)
{
    QHostAddress ip;
    QByteArray authority = m_s.targetHost.toUtf8();
    // An IPv6 literal goes in brackets so the colon before the port is unambiguous: "::1" with
    // port 443 gives "[::1]:443".
    if (ip.setAddress(m_s.targetHost) && ip.protocol() == QAbstractSocket::IPv6Protocol)
        authority = '[' + authority + ']';
    // A CR, LF or space would end the request line or a header early, so such a target is refused.
    if (authority.contains('\r') || authority.contains('\n') || authority.contains(' ')) {
        fail(httpTunnelProtocolError, u"Host name not fit for an HTTP request"_s);
        return {};
    }
    authority += ':' + QByteArray::number(m_s.targetPort);
    QByteArray out = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!authorization.isEmpty())
        out += "Proxy-Authorization: " + authorization + "\r\n";
    if (m_ntlmSent)
        out += "Proxy-Connection: Keep-Alive\r\n";   // NTLM logs in the connection, not the request
    out += "\r\n";
    m_step = Step::HttpReply;
    return out;
}

bool TProxyHandshake::canSendBasic() const
{
    // Basic credentials go out at most once per handshake: a 407 after they were sent reaches the
    // failure path in onHttpReply instead of looping.
    return m_s.login && !m_s.userCode.isEmpty() && m_s.httpAuth == htatBasic && !m_basicSent;
}

QByteArray TProxyHandshake::basicConnect()
{
    m_basicSent = true;
    return httpConnect("Basic " + (m_s.userCode + u':' + m_s.password).toUtf8().toBase64());
}

// Drops the answer just read, and its body, so that the next answer starts the buffer.
void TProxyHandshake::dropReply(qsizetype headerEnd, qint64 bodyLength)
{
    // With headerEnd 120, a body of 300 and 200 body bytes already buffered, those 200 are dropped
    // and m_skipBody becomes 100, which Feed drops from later chunks.
    m_buf.remove(0, headerEnd);
    const qsizetype inBuffer = std::min<qsizetype>(qsizetype(bodyLength), m_buf.size());
    m_buf.remove(0, inBuffer);
    m_skipBody = qsizetype(bodyLength) - inBuffer;
}

QByteArray TProxyHandshake::onHttpReply()
{
    // Bare LF line ends are accepted too; whichever terminator comes first ends the header, so one
    // answer is never merged with the next.
    qsizetype end = m_buf.indexOf("\r\n\r\n");
    qsizetype sepLen = 4;
    const qsizetype lfEnd = m_buf.indexOf("\n\n");
    if (lfEnd >= 0 && (end < 0 || lfEnd < end)) {
        end = lfEnd;
        sepLen = 2;
    }
    // No blank line yet: keep waiting, unless the header has already passed kMaxHttpReply.
    if (end < 0) {
        if (m_buf.size() > kMaxHttpReply)
            fail(httpTunnelProtocolError, u"HTTP proxy answer too long"_s);
        return {};
    }
    const QByteArrayList lines = m_buf.first(end).split('\n');
    const QByteArray status = lines.first().trimmed();
    // "HTTP/1.1 200 Connection established"
    const QByteArrayList parts = status.split(' ');
    bool ok = false;
    // The status code must be exactly three digits: "HTTP/1.1 407 Proxy Authentication Required"
    // gives 407.
    const int code = parts.size() >= 2 && parts[1].size() == 3 ? parts[1].toInt(&ok) : 0;
    if (!status.startsWith("HTTP/1.") || !ok || code < 100 || code > 599) {
        fail(httpTunnelProtocolError, u"HTTP proxy answered with no HTTP status: "_s + shownText(status));
        return {};
    }
    // mid(9) skips the version and its space ("HTTP/1.1 "), leaving the code and the reason.
    const QString refused = u"HTTP proxy refused the tunnel: "_s + shownText(status.mid(9));
    if (code >= 200 && code < 300) {
        // Any 2xx opens the tunnel; bytes after the blank line are the first tunnel data.
        succeed(end + sepLen);
        return {};
    }
    QByteArray challenge;
    bool basicOffered = false;
    qint64 bodyLength = 0;
    bool chunked = false;
    // An HTTP/1.0 answer counts as closing unless a header says keep-alive.
    bool closing = status.startsWith("HTTP/1.0");
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.first(colon).trimmed().toLower();
        const QByteArray value = line.sliced(colon + 1).trimmed();
        // Only a value longer than "NTLM " carries a challenge; a bare "NTLM" goes to the Basic
        // test and matches nothing.
        if (name == "proxy-authenticate" && value.size() > 5 && value.first(5).toUpper() == "NTLM ")
            challenge = value.sliced(5).trimmed();
        else if (name == "proxy-authenticate")
            basicOffered = basicOffered || offersBasic(value);
        else if (name == "content-length")
            bodyLength = value.toLongLong();
        else if (name == "transfer-encoding")
            chunked = true;   // a body of unknown length: the connection cannot carry another request
        else if ((name == "proxy-connection" || name == "connection"))
            closing = value.toLower() == "close" || (closing && value.toLower() != "keep-alive");
    }
    // The connection can take another CONNECT only when the body's end is known and small enough
    // to skip: a Content-Length of 70000 or a chunked body makes it unusable.
    const bool reusable = !closing && !chunked && bodyLength >= 0 && bodyLength <= kMaxSkippedBody;
    // RFC 9110 11.7.1: the proxy asked; the credentials go with the next CONNECT, over this
    // connection when it stays open, else over a new one.
    if (code == 407 && basicOffered && canSendBasic()) {
        m_basicAsked = true;
        // The credentials then go out through Start over a new connection, which checks
        // m_basicAsked.
        if (!reusable) {
            m_step = Step::Reconnect;
            m_buf.clear();
            return {};
        }
        dropReply(end + sepLen, bodyLength);
        return basicConnect();
    }
    // Any other answer, or a 407 with no NTLM exchange under way, fails with httpTunnelBase plus
    // the status: a 403 gives httpTunnelBase + 403.
    if (code != 407 || !m_ntlmSent || challenge.isEmpty()) {
        fail(httpTunnelBase + code, refused);
        return {};
    }
    // MS-NLMP: the challenge came back; the answer must go over this same connection.
    m_ntlmSent = false;
    const TNTLM_Msg2_Info info = NtlmGetMessage2(challenge);
    if (!info.Valid) {
        fail(httpTunnelAuthError, u"HTTP proxy sent an unreadable NTLM challenge"_s);
        return {};
    }
    // The NTLM answer must use the same connection, so a connection that cannot be reused fails
    // instead of reconnecting.
    if (!reusable) {
        fail(httpTunnelBase + code, refused);
        return {};
    }
    const QByteArray answer = NtlmGetMessage3({}, {}, m_s.userCode.toUtf8(), m_s.password.toUtf8(), info, 0,
                                              kNtlmLevel);
    // An empty answer from NtlmGetMessage3 ends the handshake; nothing is sent.
    if (answer.isEmpty()) {
        fail(httpTunnelAuthError, u"HTTP proxy sent an NTLM challenge too large to answer"_s);
        return {};
    }
    dropReply(end + sepLen, bodyLength);
    return httpConnect("NTLM " + answer);
}
