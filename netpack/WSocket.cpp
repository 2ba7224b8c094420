/*
 * Drives one non-blocking TCP session over a raw POSIX socket inside the Qt event loop. Connect
 * resolves the port and, through QHostInfo, the host, and may put a SOCKS or HTTP tunnel handshake
 * in front of the target. startTcpConnect then opens the socket and waits for it to become
 * writable. Read and write QSocketNotifiers call onReadable and onWritable, and received bytes
 * pass through fromWire: to the proxy while the handshake runs, afterwards into m_rcvBuf. From
 * there DeliverData hands them to OnDataAvailable as a whole buffer or, in LineMode, one line at a
 * time. closeFd bumps m_serial, so posted calls and look-up callbacks from an earlier connection
 * drop themselves, and every event goes through Fire, which notices when a handler destroyed the
 * socket.
 */
#include "WSocket.h"

#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Size of one recv call; a read shorter than this means the system buffer was emptied, which
// readFromFd records in m_rcvDrained.
constexpr qsizetype kReadChunk = 16 * 1024;
// Upper bound on bytes read per notifier wake, so one busy connection cannot hold the event loop;
// it is also the slack added to LineLimit in the read-throttling condition.
constexpr qsizetype kReadPerWake = 256 * 1024;

// Service names the mail program uses; /etc/services may be missing on a small system.
struct Service { const char *name; quint16 port; };
// Matched exactly against the trimmed, lower-cased name in resolvePort before the system service
// database is asked.
constexpr Service kServices[] = {
    {"pop3", 110}, {"pop3s", 995}, {"smtp", 25}, {"submission", 587}, {"smtps", 465},
    {"http", 80}, {"https", 443}, {"imap", 143}, {"imaps", 993}, {"domain", 53},
};

// One storage big enough for either address family, so bind, connect, getpeername and getsockname
// can all take &sa whatever the family.
union SockAddr {
    sockaddr sa;
    sockaddr_in v4;
    sockaddr_in6 v6;
    sockaddr_storage any;
};

// Returns the length of the family actually filled: IPv6 when the address is IPv6, otherwise IPv4,
// so a null QHostAddress becomes 0.0.0.0. The scope id is the address's scope text read as a
// number, 0 when it is not numeric.
socklen_t toSockAddr(const QHostAddress &addr, quint16 port, SockAddr &out)
{
    // Zeroes the whole union so sin6_flowinfo and any padding are 0.
    out = {};
    if (addr.protocol() == QAbstractSocket::IPv6Protocol) {
        out.v6.sin6_family = AF_INET6;
        out.v6.sin6_port = htons(port);
        const Q_IPV6ADDR a = addr.toIPv6Address();
        memcpy(&out.v6.sin6_addr, &a, sizeof a);
        out.v6.sin6_scope_id = addr.scopeId().toUInt();
        return sizeof out.v6;
    }
    out.v4.sin_family = AF_INET;
    out.v4.sin_port = htons(port);
    out.v4.sin_addr.s_addr = htonl(addr.toIPv4Address());
    return sizeof out.v4;
}

// Only AF_INET6 selects the IPv6 port field; every other family reads the IPv4 one.
void fromSockAddr(const SockAddr &in, QString &addr, QString &port)
{
    QHostAddress a;
    a.setAddress(&in.sa);
    addr = a.toString();
    const quint16 p = in.sa.sa_family == AF_INET6 ? ntohs(in.v6.sin6_port) : ntohs(in.v4.sin_port);
    port = QString::number(p);
}

} // namespace

// The timer fires once per Connect; exceptions from the timeout path go to the background handler
// instead of escaping the Qt slot.
TWSocket::TWSocket(QObject *owner) : TNetWndControl(owner), m_connectTimer(this)
{
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        try {
            onConnectTimeout();
        } catch (const std::exception &e) {
            HandleBackGroundException(e, u"ConnectTimeout"_s);
        }
    });
}

// Pending look-ups are aborted before the descriptor is closed without RST.
TWSocket::~TWSocket()
{
    if (m_dnsId >= 0)
        QHostInfo::abortHostLookup(m_dnsId);
    if (m_connectDnsId >= 0)
        QHostInfo::abortHostLookup(m_connectDnsId);
    releaseFd(false);
}

void TWSocket::postCall(std::function<void()> fn)
{
    // Snapshot of the connection serial; closeFd increments m_serial, so a call posted before a
    // close or reconnect sees a different value and does nothing.
    const quint64 serial = m_serial;
    QMetaObject::invokeMethod(this, [this, serial, fn = std::move(fn)] {
        if (serial != m_serial)
            return;   // belongs to a session that has been closed since
        try {
            fn();
        } catch (const std::exception &e) {
            HandleBackGroundException(e, u"PostedCall"_s);
        }
    }, Qt::QueuedConnection);
}

// Calls a handler and reports whether this socket still exists afterwards; callers must return at
// once on false. A missing handler counts as alive. EAbort is swallowed silently; other exceptions
// go to the background handler only if the object survived.
bool TWSocket::Fire(const TSessionEvent &ev, quint16 error, const char *source)
{
    if (!ev)
        return true;
    // Becomes null if the handler deletes this socket.
    QPointer<TWSocket> alive(this);
    try {
        ev(this, error);
    } catch (const EAbort &) {
    } catch (const std::exception &e) {
        if (alive)
            HandleBackGroundException(e, QString::fromLatin1(source));
    } catch (...) {
        if (alive)
            HandleBackGroundException(std::runtime_error("Unknown exception"), QString::fromLatin1(source));
    }
    return !alive.isNull();
}

void TWSocket::AbortComponent(const std::exception &)
{
    // Any background failure ends the socket: a pending plain look-up is cancelled, which fires
    // OnDnsLookupDone with WSAEINTR, and the session is reset.
    CancelDnsLookup();
    Abort();
}

// Accepts a number 1..65535 or a service name. For example, " 443 " gives 443 and "IMAPS" gives
// 993 from kServices, while "0", "70000" or an empty string throw. Names not in kServices are
// looked up for tcp in the system database.
quint16 TWSocket::resolvePort(const QString &port)
{
    const QString p = port.trimmed();
    bool ok = false;
    const uint n = p.toUInt(&ok);
    if (ok) {
        if (n == 0 || n > 65535)
            throw ESocketException(u"Invalid port number: "_s + p);
        return static_cast<quint16>(n);
    }
    const QByteArray name = p.toLower().toLatin1();
    for (const Service &s : kServices) {
        if (name == s.name)
            return s.port;
    }
    servent entry{};
    servent *found = nullptr;
    char buf[1024];
    if (!name.isEmpty() && getservbyname_r(name.constData(), "tcp", &entry, buf, sizeof buf, &found) == 0
        && found)
        return ntohs(static_cast<uint16_t>(found->s_port));
    throw ESocketException(u"Can't resolve port for service '"_s + p + u"'"_s);
}

// Splits the answers by family and orders them by SocketFamily; callers use only the first.
// Returns WSAHOST_NOT_FOUND when the resolver gave no address at all, and WSANO_DATA when it gave
// some but none of the wanted family (e.g. only IPv6 with sfIPv4). Otherwise it returns 0, and out
// is then non-empty.
int TWSocket::pickAddresses(const QList<QHostAddress> &all, QList<QHostAddress> &out) const
{
    QList<QHostAddress> v4, v6;
    for (const QHostAddress &a : all) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            v4.append(a);
        else if (a.protocol() == QAbstractSocket::IPv6Protocol)
            v6.append(a);
    }
    switch (SocketFamily) {
    case sfIPv4: out = v4; break;
    case sfIPv6: out = v6; break;
    case sfAnyIPv6: out = v6 + v4; break;
    case sfAny:
    // sfAny prefers IPv4, like sfAnyIPv4.
    case sfAnyIPv4: out = v4 + v6; break;
    }
    return out.isEmpty() ? (all.isEmpty() ? WSAHOST_NOT_FOUND : WSANO_DATA) : 0;
}

// ---- name look-up -------------------------------------------------------------------------

void TWSocket::DnsLookup(const QString &host)
{
    CancelDnsLookup();   // one look-up at a time; an earlier one ends with 10004
    m_dnsResult.clear();
    const QString name = host.trimmed();
    if (name.isEmpty())
        throw ESocketException(u"DNS lookup: no host name"_s);
    // Identifies this look-up; CancelDnsLookup and every later DnsLookup increment m_dnsSerial, so
    // a late result of an older look-up is ignored.
    const int serial = ++m_dnsSerial;
    QHostAddress literal;
    // A literal address needs no resolver, but its result is still reported from the event loop,
    // so OnDnsLookupDone never runs inside DnsLookup.
    if (literal.setAddress(name)) {
        QHostInfo info;
        info.setAddresses({literal});
        // 0 rather than a real id: CancelDnsLookup treats it as pending but skips abortHostLookup
        // for it.
        m_dnsId = 0;   // a pending report, cancellable like a real look-up
        QMetaObject::invokeMethod(this, [this, info, serial] {
            if (serial == m_dnsSerial && m_dnsId == 0)
                onLookupResult(info, false);
        }, Qt::QueuedConnection);
        return;
    }
    m_dnsId = QHostInfo::lookupHost(name, this, [this, serial](const QHostInfo &info) {
        if (serial == m_dnsSerial && m_dnsId >= 0)
            onLookupResult(info, false);
    });
}

// Does nothing when no look-up is pending; otherwise marks it cancelled, bumps the serial so its
// result is dropped, and reports WSAEINTR through OnDnsLookupDone.
void TWSocket::CancelDnsLookup()
{
    if (m_dnsId < 0)
        return;
    if (m_dnsId > 0)
        QHostInfo::abortHostLookup(m_dnsId);
    m_dnsId = -1;
    ++m_dnsSerial;
    m_lastError = WSAEINTR;
    Fire(OnDnsLookupDone, WSAEINTR, "OnDnsLookupDone");
}

// Shared by DnsLookup (forConnect false) and Connect (true); resolver errors other than
// HostNotFound become WSATRY_AGAIN. For a connect the first picked address is dialled; for a plain
// look-up the first picked address is kept in m_dnsResult, which stays empty on error.
void TWSocket::onLookupResult(const QHostInfo &info, bool forConnect)
{
    int err = 0;
    QList<QHostAddress> picked;
    switch (info.error()) {
    case QHostInfo::NoError: err = pickAddresses(info.addresses(), picked); break;
    case QHostInfo::HostNotFound: err = WSAHOST_NOT_FOUND; break;
    default: err = WSATRY_AGAIN; break;
    }
    if (forConnect) {
        m_connectDnsId = -1;
        if (err)
            onConnectDone(err);
        else
            startTcpConnect(picked.first());
        return;
    }
    m_dnsId = -1;
    m_dnsResult = picked.isEmpty() ? QString() : picked.first().toString();
    m_lastError = err;
    Fire(OnDnsLookupDone, static_cast<quint16>(err), "OnDnsLookupDone");
}

// ---- connecting ---------------------------------------------------------------------------

void TWSocket::Connect()
{
    if (m_state != wsClosed)
        throw ESocketException(u"Connect: socket is already in use"_s);
    if (Proto.compare(u"tcp"_s, Qt::CaseInsensitive) != 0)
        throw ESocketException(u"Connect: unsupported protocol '"_s + Proto + u"'"_s);
    QString host = Addr.trimmed();
    if (host.isEmpty())
        throw ESocketException(u"Connect: no address"_s);
    m_connectPort = resolvePort(Port);
    m_proxyActive = false;
    // With a proxy configured, host and m_connectPort are rewritten to the proxy's and the real
    // target travels in the handshake settings, so the resolution below finds the proxy.
    m_proxy = makeProxy(host, m_connectPort);
    m_lastError = 0;
    m_eof = false;
    m_rcvError = 0;
    dropReceived();
    m_sndBuf.clear();
    m_line.clear();
    m_lineValid = false;
    // ConnectTimeout is in seconds and covers look-up, TCP connect and any proxy handshake
    // together; 0 or less means no deadline.
    if (ConnectTimeout > 0)
        m_connectTimer.start(ConnectTimeout * 1000);
    QHostAddress literal;
    if (literal.setAddress(host)) {
        m_state = wsConnecting;
        startTcpConnect(literal);
        return;
    }
    m_state = wsDnsLookup;
    const quint64 serial = m_serial;
    // The callback acts only if the connection serial is unchanged and the look-up was not aborted
    // (m_connectDnsId reset to -1).
    m_connectDnsId = QHostInfo::lookupHost(host, this, [this, serial](const QHostInfo &info) {
        if (serial != m_serial || m_connectDnsId < 0)
            return;
        try {
            onLookupResult(info, true);
        } catch (const std::exception &e) {
            HandleBackGroundException(e, u"DnsLookupDone"_s);
        }
    });
}

// The proxy handshake of the settings, if any; host and port become the proxy's.
std::unique_ptr<TProxyHandshake> TWSocket::makeProxy(QString &host, quint16 &port) const
{
    TProxyHandshake::Settings ps;
    ps.targetHost = host;
    ps.targetPort = port;
    QString server, proxyPort;
    // SOCKS is chosen whenever SocksServer is set, even if an HTTP tunnel is configured too; the
    // level must be 4, 4A or 5 in any case, or Connect throws.
    if (!SocksServer.trimmed().isEmpty()) {
        const QString level = SocksLevel.trimmed().toUpper();
        if (level == u"4"_s)
            ps.kind = TProxyHandshake::Kind::Socks4;
        else if (level == u"4A"_s)
            ps.kind = TProxyHandshake::Kind::Socks4A;
        else if (level == u"5"_s)
            ps.kind = TProxyHandshake::Kind::Socks5;
        else
            throw ESocketException(u"Invalid SOCKS level: "_s + SocksLevel);
        ps.login = SocksAuthentication == socksAuthenticateUsercode;
        ps.userCode = SocksUsercode;
        ps.password = SocksPassword;
        server = SocksServer;
        // Default ports are 1080 for SOCKS and 8080 for the HTTP tunnel.
        proxyPort = SocksPort.trimmed().isEmpty() ? u"1080"_s : SocksPort;
    } else if (!HttpTunnelServer.trimmed().isEmpty()) {
        ps.kind = TProxyHandshake::Kind::Http;
        ps.login = true;
        ps.userCode = HttpTunnelUsercode;
        ps.password = HttpTunnelPassword;
        ps.httpAuth = HttpTunnelAuthType;
        server = HttpTunnelServer;
        proxyPort = HttpTunnelPort.trimmed().isEmpty() ? u"8080"_s : HttpTunnelPort;
    } else {
        // No proxy: host and port stay as given.
        return {};
    }
    // The port is resolved before host is changed, so a bad proxy port throws with the caller's
    // host and port untouched.
    port = resolvePort(proxyPort);
    host = server.trimmed();
    return std::make_unique<TProxyHandshake>(std::move(ps));
}

// Opens a non-blocking, close-on-exec socket of the address's family and starts connecting. Each
// failure here is reported through postCall, so onConnectDone runs from the event loop and never
// inside Connect or the look-up callback.
void TWSocket::startTcpConnect(const QHostAddress &addr)
{
    m_state = wsConnecting;
    m_connectAddr = addr;
    const bool v6 = addr.protocol() == QAbstractSocket::IPv6Protocol;
    m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        const int err = WSocketErrorFromErrno(errno);
        postCall([this, err] { onConnectDone(err); });
        return;
    }
    // Nagle is turned off so short protocol commands go out at once; a failure to set it is
    // ignored.
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    const QString local = v6 ? LocalAddr6 : LocalAddr;
    const uint localPort = LocalPort.toUInt();
    QHostAddress localAddr;
    // A local address is bound only when it parses, is not null and is not the family's wildcard.
    // A LocalPort in 1..65535 alone binds the wildcard with that port. IPv6 dialling takes
    // LocalAddr6, IPv4 takes LocalAddr.
    const bool bindAddr = localAddr.setAddress(local) && !localAddr.isNull()
                          && localAddr != QHostAddress(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4);
    if (bindAddr || (localPort > 0 && localPort < 65536)) {
        if (!bindAddr)
            localAddr = QHostAddress(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4);
        SockAddr sa;
        const socklen_t len = toSockAddr(localAddr, static_cast<quint16>(localPort), sa);
        if (::bind(m_fd, &sa.sa, len) != 0) {
            const int err = WSocketErrorFromErrno(errno);
            postCall([this, err] { onConnectDone(err); });
            return;
        }
    }

    SockAddr sa;
    const socklen_t len = toSockAddr(addr, m_connectPort, sa);
    int rc;
    // A connect interrupted by a signal is retried; EINPROGRESS is the normal non-blocking
    // outcome.
    do {
        rc = ::connect(m_fd, &sa.sa, len);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINPROGRESS) {
        const int err = WSocketErrorFromErrno(errno);
        postCall([this, err] { onConnectDone(err); });
        return;
    }
    // Completion (also an immediate one) is seen when the socket becomes writable.
    m_wrNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write, this);
    connect(m_wrNotifier.get(), &QSocketNotifier::activated, this, [this] {
        const TCompletionScope scope;
        try {
            onWritable();
        } catch (const std::exception &e) {
            HandleBackGroundException(e, u"OnWritable"_s);
        }
    });
}

// Ignored once the connection is up or closed. If the proxy already answered, the timeout counts
// as a proxy failure and goes through the proxy error events; otherwise it reaches
// OnSessionConnected as WSAETIMEDOUT.
void TWSocket::onConnectTimeout()
{
    if (m_state != wsConnecting && m_state != wsDnsLookup)
        return;
    if (m_proxyActive || (m_proxy && m_proxy->WantsReconnect())) {   // the proxy answered, then stalled
        m_proxy->TimedOut();
        proxyFailed();
        return;
    }
    onConnectDone(WSAETIMEDOUT);
}

// Ends the connecting phase. With a proxy still to negotiate, success starts the handshake
// instead. An error closes the descriptor and reports through OnSessionConnected, while success
// arms reading and reports the connection.
void TWSocket::onConnectDone(int error)
{
    if (m_state != wsConnecting && m_state != wsDnsLookup)
        return;
    if (!error && m_proxy && !m_proxy->Done()) {
        startProxy();   // the TCP connection is up; the session begins once the proxy agrees
        return;
    }
    m_connectTimer.stop();
    m_proxyActive = false;
    if (error) {
        if (m_connectDnsId >= 0) {
            QHostInfo::abortHostLookup(m_connectDnsId);
            m_connectDnsId = -1;
        }
        releaseFd(false);
        m_state = wsClosed;
        m_lastError = error;
        Fire(OnSessionConnected, static_cast<quint16>(error), "OnSessionConnected");
        return;
    }
    m_state = wsConnected;
    armReadNotifier();
    updateNotifiers();
    // The leftover is taken before the connected event, whose handler may close the socket.
    const QByteArray early = m_proxy ? m_proxy->TakeLeftover() : QByteArray();
    QPointer<TWSocket> alive(this);
    TransportConnected();
    // Stops if the handler destroyed the socket or it is no longer connected.
    if (!alive || !m_proxy || m_state != wsConnected)
        return;
    // What the server sent right behind the proxy's answer is the session's first data.
    if (!early.isEmpty())
        TransportData(early);
    DeliverData();
}

// Creates the read notifier at most once per descriptor; closeFd discards it, so a reconnect arms
// a new one.
void TWSocket::armReadNotifier()
{
    if (m_rdNotifier)
        return;
    m_rdNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read, this);
    connect(m_rdNotifier.get(), &QSocketNotifier::activated, this, [this] {
        const TCompletionScope scope;
        try {
            onReadable();
        } catch (const std::exception &e) {
            HandleBackGroundException(e, u"OnDataAvailable"_s);
        }
    });
}

// ---- proxy handshake ----------------------------------------------------------------------

void TWSocket::startProxy()
{
    // Reading starts with the handshake, since the proxy's answers arrive on the same socket.
    m_proxyActive = true;
    armReadNotifier();
    // Failed is checked before anything is sent, so a settings error reports through proxyFailed
    // without touching the wire.
    const QByteArray first = m_proxy->Start();
    if (m_proxy->Failed()) {
        proxyFailed();
        return;
    }
    RawSend(first);
    m_wantDataSent = false;   // the proxy's bytes are none of the owner's business
    updateNotifiers();
}

// Routes every received chunk: while the handshake runs, the bytes go to the proxy and its replies
// are sent back; after it, they go into the receive buffer.
void TWSocket::fromWire(QByteArrayView bytes)
{
    if (!m_proxyActive) {
        TransportData(bytes);
        return;
    }
    const QByteArray answer = m_proxy->Feed(bytes);
    if (!answer.isEmpty()) {
        RawSend(answer);
        m_wantDataSent = false;
    }
}

// The order matters: a wanted reconnect first, then a closed connection is told to the proxy so it
// can decide on failure, then failure or success is acted on.
void TWSocket::proxyProgress()
{
    if (m_proxy->WantsReconnect()) {
        reconnectProxy();
        return;
    }
    if (!m_proxy->Done() && !m_proxy->Failed() && (m_eof || m_rcvError))
        m_proxy->Closed();
    if (m_proxy->Failed()) {
        proxyFailed();
        return;
    }
    if (m_proxy->Done()) {
        m_proxyActive = false;
        onConnectDone(0);
        return;
    }
    updateNotifiers();
}

// The proxy closes this connection and wants the next one: connect to it again, still under the
// deadline of Connect; the handshake starts anew once the connection is up.
void TWSocket::reconnectProxy()
{
    // closeFd rather than releaseFd keeps the connect timer running; it also bumps m_serial so
    // posted calls from the old connection drop.
    closeFd(false);
    m_proxyActive = false;
    m_eof = false;
    m_rcvError = 0;
    m_rcvDrained = false;
    dropReceived();
    m_sndBuf.clear();
    m_wantDataSent = false;
    startTcpConnect(m_connectAddr);
}

// The proxy error event gets the proxy's code and text before onConnectDone reports the same code;
// if that handler destroyed the socket, nothing more happens.
void TWSocket::proxyFailed()
{
    const int error = m_proxy->Error();
    const bool socks = m_proxy->IsSocks();
    m_proxyActive = false;
    QPointer<TWSocket> alive(this);
    const TProxyErrorEvent &ev = socks ? OnSocksError : OnHttpTunnelError;
    if (ev) {
        try {
            ev(this, error, m_proxy->ErrorText());
        } catch (const std::exception &e) {
            if (alive)
                HandleBackGroundException(e, QString::fromLatin1(socks ? "OnSocksError" : "OnHttpTunnelError"));
        }
    }
    if (alive)
        onConnectDone(error);
}

void TWSocket::TransportConnected()
{
    Fire(OnSessionConnected, 0, "OnSessionConnected");
}

// ---- sending ------------------------------------------------------------------------------

qsizetype TWSocket::Send(QByteArrayView data)
{
    // Refuses with WSAENOTCONN outside wsConnected; otherwise returns the full size as taken.
    if (m_state != wsConnected)
        throw ESocketException(u"Can't send: socket not connected"_s, WSAENOTCONN);
    SendData(data);
    return data.size();
}

// Queues bytes and writes what the socket accepts now; the rest waits for the write notifier.
// Without a descriptor or with nothing to send it does nothing and OnDataSent is not armed.
void TWSocket::RawSend(QByteArrayView bytes)
{
    if (m_fd < 0 || bytes.isEmpty())
        return;
    m_sndBuf.append(bytes);
    m_wantDataSent = true;
    flushSend();
    updateNotifiers();
    // Skipped inside DeliverData, whose own loop notices the end.
    if ((m_eof || m_rcvError) && !m_inDelivery)
        postCall([this] { DeliverData(); });   // the peer is gone: report it from the loop
}

// Writes until the buffer is empty or the socket would block. MSG_NOSIGNAL keeps a closed peer
// from raising SIGPIPE; any other error drops unsent data and marks the connection ended, keeping
// the first error.
void TWSocket::flushSend()
{
    while (!m_sndBuf.isEmpty() && m_fd >= 0) {
        const ssize_t n = ::send(m_fd, m_sndBuf.constData(), static_cast<size_t>(m_sndBuf.size()),
                                 MSG_NOSIGNAL);
        if (n > 0) {
            m_sndBuf.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // The peer is gone; the read side reports the end once the data read is handed out.
        if (!m_rcvError)
            m_rcvError = WSocketErrorFromErrno(errno);
        m_sndBuf.clear();
        m_eof = true;
        return;
    }
}

// One notifier serves three phases: completing a plain TCP connect (SO_ERROR gives the result),
// draining the send buffer, and firing OnDataSent once bytes queued by RawSend have fully left.
void TWSocket::onWritable()
{
    if (m_state == wsConnecting && !m_proxyActive) {
        int soErr = 0;
        socklen_t len = sizeof soErr;
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0)
            soErr = errno;
        if (soErr == EINPROGRESS)
            return;
        onConnectDone(soErr ? WSocketErrorFromErrno(soErr) : 0);
        return;
    }
    flushSend();
    updateNotifiers();
    if (m_proxyActive) {
        if (m_eof || m_rcvError)
            proxyProgress();
        return;
    }
    if (m_eof || m_rcvError) {
        DeliverData();
        return;
    }
    if (m_sndBuf.isEmpty() && m_wantDataSent) {
        m_wantDataSent = false;
        Fire(OnDataSent, 0, "OnDataSent");
    }
}

// Write interest lasts while a plain connect is pending, while data waits, or while OnDataSent is
// owed and has a handler. Read interest stops at end or error, or once buffered bytes plus
// TransportBacklog reach LineLimit + kReadPerWake (with LineLimit 1000, 263144 bytes), so a slow
// consumer throttles the peer.
void TWSocket::updateNotifiers()
{
    if (m_fd < 0)
        return;
    if (m_wrNotifier)
        m_wrNotifier->setEnabled((m_state == wsConnecting && !m_proxyActive) || !m_sndBuf.isEmpty()
                                 || (m_wantDataSent && OnDataSent));
    if (m_rdNotifier)
        m_rdNotifier->setEnabled((m_state == wsConnected || m_proxyActive) && !m_eof && !m_rcvError
                                 && m_rcvBuf.size() + TransportBacklog() < LineLimit + kReadPerWake);
}

// ---- receiving ----------------------------------------------------------------------------

void TWSocket::readFromFd()
{
    // Keeps reading until at least kReadPerWake bytes were taken or the notifier's buffer limit is
    // reached. A layer may end the session inside fromWire, hence the descriptor check after each
    // chunk.
    if (m_fd < 0 || m_eof || m_rcvError)
        return;
    qsizetype total = 0;
    char chunk[kReadChunk];
    // Cleared before reading; only a short read or EAGAIN sets it again, and DeliverData relies on
    // it to decide whether to read by itself.
    m_rcvDrained = false;
    while (total < kReadPerWake && m_rcvBuf.size() + TransportBacklog() < LineLimit + kReadPerWake) {
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            total += n;
            fromWire(QByteArrayView(chunk, n));
            if (m_fd < 0)
                return;   // a layer ended the session
            if (n < ssize_t(sizeof chunk)) {
                m_rcvDrained = true;   // the system had no more: what comes next wakes the notifier
                break;
            }
            continue;
        }
        if (n == 0) {
            m_eof = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            m_rcvError = WSocketErrorFromErrno(errno);
        else
            m_rcvDrained = true;
        break;
    }
}

void TWSocket::TransportData(QByteArrayView bytes)
{
    m_rcvBuf.append(bytes);
}

// Lets another layer report that the peer ended; the first non-zero error is kept.
void TWSocket::MarkPeerEnd(int error)
{
    m_eof = true;
    if (error && !m_rcvError)
        m_rcvError = error;
}

void TWSocket::onReadable()
{
    readFromFd();
    // During the handshake, received bytes never reach the owner.
    if (m_proxyActive) {
        proxyProgress();
        return;
    }
    updateNotifiers();
    DeliverData();
}

// In LineMode only a complete line or an overlong buffer counts; a partial line waits.
bool TWSocket::HasDeliverable() const
{
    if (!LineMode)
        return !m_rcvBuf.isEmpty();
    return m_rcvBuf.size() > LineLimit || m_rcvBuf.indexOf('\n') >= 0;
}

// In LineMode this is the current line's length while an OnDataAvailable handler runs, otherwise
// the buffered byte count.
qsizetype TWSocket::RcvdCount() const
{
    return LineMode && m_lineValid ? m_line.size() : m_rcvBuf.size();
}

// m_rcvTaken counts every byte consumed so far; m_lineStart is the stream offset where the
// returned data begins, set here in raw mode and by DeliverData in LineMode.
QByteArray TWSocket::ReceiveStrA()
{
    if (LineMode) {
        m_lineValid = false;
        return std::exchange(m_line, {});
    }
    m_lineStart = m_rcvTaken;
    m_rcvTaken += m_rcvBuf.size();
    return std::exchange(m_rcvBuf, {});
}

void TWSocket::dropReceived()
{
    m_rcvTaken += m_rcvBuf.size();
    m_rcvBuf.clear();
}

// Hands buffered data to OnDataAvailable until nothing deliverable remains. A call from inside a
// handler only sets m_deliverAgain, so only one loop runs at a time. Reset clears m_inDelivery on
// every exit unless the socket was destroyed.
void TWSocket::DeliverData()
{
    if (m_inDelivery) {
        m_deliverAgain = true;   // the running loop picks it up once the handler returns
        return;
    }
    QPointer<TWSocket> alive(this);
    m_inDelivery = true;
    struct Reset {
        QPointer<TWSocket> &s;
        ~Reset() { if (s) s->m_inDelivery = false; }
    } reset{alive};

    do {
        m_deliverAgain = false;
        while (m_state == wsConnected) {
            // Nothing wakes us for data that arrived while a handler pumped events, nor for
            // data left behind by the cap on one wake: look, unless the last read emptied the
            // system's buffer (then the notifier reports what arrives later).
            if (!HasDeliverable() && !m_rcvDrained) {
                readFromFd();
                if (m_state != wsConnected)
                    break;
            }
            if (!PumpPending() || m_state != wsConnected)
                break;
            const bool ending = m_eof || m_rcvError;
            if (LineMode) {
                const qsizetype lf = m_rcvBuf.indexOf('\n');
                qsizetype take = -1;
                // With LineLimit 1000, a newline at index 10 gives an 11-byte line. 1500 bytes
                // without a newline, or with it past 1000, give a 1000-byte piece. 40 bytes
                // without a newline wait unless the peer has ended.
                if (lf >= 0 && lf <= LineLimit)
                    take = lf + 1;
                else if (m_rcvBuf.size() > LineLimit)
                    take = LineLimit;   // a hostile or broken peer: hand it out in pieces
                else if (ending && !m_rcvBuf.isEmpty())
                    take = m_rcvBuf.size();   // the last line without its end
                if (take < 0)
                    break;
                m_line = m_rcvBuf.left(take);
                m_rcvBuf.remove(0, take);
                m_lineStart = m_rcvTaken;
                m_rcvTaken += take;
                m_lineValid = true;
                // False means the handler deleted this socket, so nothing may be touched.
                if (!Fire(OnDataAvailable, 0, "OnDataAvailable"))
                    return;
                m_line.clear();
                m_lineValid = false;
            } else {
                if (m_rcvBuf.isEmpty())
                    break;
                const qsizetype before = m_rcvBuf.size();
                if (!Fire(OnDataAvailable, 0, "OnDataAvailable"))
                    return;
                // In raw mode the buffer must shrink, e.g. through ReceiveStrA, for the loop to go
                // on.
                if (m_rcvBuf.size() >= before)
                    break;   // the handler left the data; it gets it with the next arrival
            }
        }
    } while (m_deliverAgain && m_state == wsConnected);

    if (m_state != wsConnected)
        return;
    updateNotifiers();
    // In LineMode the end is reported only after everything buffered was handed out; raw mode
    // reports it even if the handler left data. PeerClosing may close the session itself, so
    // endSession runs only if still connected.
    if ((m_eof || m_rcvError) && (m_rcvBuf.isEmpty() || !LineMode)) {
        const int err = m_rcvError;
        PeerClosing(err);
        if (alive && m_state == wsConnected)
            endSession(err, false, false);
    }
}

// ---- closing ------------------------------------------------------------------------------

void TWSocket::releaseFd(bool reset)
{
    m_connectTimer.stop();
    closeFd(reset);
}

// Each call increments m_serial, so posted calls and connect look-up callbacks of the closed
// descriptor are dropped.
void TWSocket::closeFd(bool reset)
{
    // A notifier may be the one whose signal is running: disable now, delete from the loop.
    for (auto *n : {&m_rdNotifier, &m_wrNotifier}) {
        if (*n) {
            (*n)->setEnabled(false);
            n->release()->deleteLater();
        }
    }
    if (m_fd >= 0) {
        if (reset) {
            const linger lg{1, 0};   // RST: the peer learns at once that we are gone
            ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        }
        ::close(m_fd);
        m_fd = -1;
    }
    ++m_serial;
}

// Ends a session from any open state. polite flushes and half-closes before closing, reset sends
// RST, and calling it on a closed socket does nothing. OnSessionClosed fires for the look-up,
// connecting and connected states.
void TWSocket::endSession(int error, bool polite, bool reset)
{
    if (m_state == wsClosed)
        return;
    const bool hadSession = m_state == wsConnecting || m_state == wsConnected || m_state == wsDnsLookup;
    if (m_connectDnsId >= 0) {
        QHostInfo::abortHostLookup(m_connectDnsId);
        m_connectDnsId = -1;
    }
    if (m_state == wsConnected) {
        // BeforeClose runs only for an established session, before the final flush.
        BeforeClose(polite);
        if (polite && m_fd >= 0) {
            flushSend();
            ::shutdown(m_fd, SHUT_WR);
        }
    }
    releaseFd(reset);
    m_state = wsClosed;
    m_proxyActive = false;
    // Unread data is discarded but still counted in m_rcvTaken.
    dropReceived();
    m_sndBuf.clear();
    m_line.clear();
    m_lineValid = false;
    m_wantDataSent = false;
    // A zero error keeps the previous m_lastError.
    if (error)
        m_lastError = error;
    if (hadSession)
        Fire(OnSessionClosed, static_cast<quint16>(error), "OnSessionClosed");
}

void TWSocket::Close()
{
    // Polite: queued data is flushed and the peer gets a normal shutdown.
    endSession(0, true, false);
}

void TWSocket::Abort()
{
    // Immediate: no flush, and the close sends RST.
    endSession(0, false, true);
}

// ---- addresses ----------------------------------------------------------------------------

// The address and port of one end of the session: the peer's or our own.
std::pair<QString, QString> TWSocket::endpoint(bool peer) const
{
    // Both strings stay empty when there is no descriptor or the call fails.
    SockAddr sa{};
    socklen_t len = sizeof sa;
    QString addr, port;
    if (m_fd >= 0 && (peer ? ::getpeername(m_fd, &sa.sa, &len) : ::getsockname(m_fd, &sa.sa, &len)) == 0)
        fromSockAddr(sa, addr, port);
    return {addr, port};
}

QString TWSocket::PeerAddr() const { return endpoint(true).first; }

QString TWSocket::PeerPort() const
{
    const QString port = endpoint(true).second;
    // Without a connected peer this falls back to the resolved connect port, else the raw Port
    // setting; with a proxy both are the proxy's port.
    return port.isEmpty() ? (m_connectPort ? QString::number(m_connectPort) : Port) : port;
}

QString TWSocket::GetXAddr() const { return endpoint(false).first; }
