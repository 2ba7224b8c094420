// The SMTP client through proxies: a scripted proxy for the exact handshakes, every refusal and
// every lie, then real SOCKS and HTTP proxies in front of aiosmtpd, plain and over TLS.
#include "NetNtlm.h"
#include "NtlmAnswer.h"
#include "ProxyServer.h"
#include "smtp/SmtpTestSupport.h"
#include "smtp/SmtpTlsPeer.h"

#include <QElapsedTimer>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// Bytes of a literal, NULs included.
template <std::size_t N>
QByteArray bin(const char (&s)[N])
{
    // N counts the terminating NUL of the literal, hence N - 1; the pointer-and-size constructor
    // keeps the NULs inside the literal.
    return QByteArray(s, qsizetype(N) - 1);
}

// Rows that give kName as the host expect the name itself in the proxy request, not an address.
const QByteArray kName = "smtp.example.test";   // resolved by the proxy only
// kConnect has no blank line to end the header; each use adds either "\r\n" or an auth header and
// then "\r\n".
const QByteArray kConnect = "CONNECT smtp.example.test:25 HTTP/1.1\r\nHost: smtp.example.test:25\r\n";
const QByteArray kSocks5Hello = bin("\x05\x02\x00\x02");   // no login, or user/password
const QByteArray kSocks5Login = bin("\x01\x03" "ann" "\x06" "s3cret");   // RFC 1929
const QByteArray kSocks4Request = bin("\x04\x01\x00\x19\x7f\x00\x00\x01" "ann\0");
const QByteArray kSocks5Request = bin("\x05\x01\x00\x03\x11") + kName + bin("\x00\x19");
const QByteArray kSocks5Ok = bin("\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x00");

// One scripted handshake: err 0 means the tunnel opens, any other err must come back with text in
// LastResponse; only the NTLM rows set auth.
struct ScriptRow {
    const char *name;
    TSmtpProxyType type;
    QByteArray host;
    Script proxy;        // the proxy's side of the handshake
    int err;             // 0: the tunnel opens and the server's greeting follows
    QString text;        // failure: the proxy's text in LastResponse
    THttpTunnelAuthType auth = htatBasic;
};

class SmtpProxyScript : public SmtpScript {
protected:
    // The script server plays the proxy, and after a tunnel opens it also plays the SMTP server on
    // the same connection.
    void SetUp() override
    {
        SmtpScript::SetUp();
        cli.ProxyServer = ScriptServer::host();
        // The proxy port is the script server's; the 25 in Port shows up only inside the proxy
        // requests, as in kConnect.
        cli.ProxyPort = QString::number(server.port());
        cli.ProxyUserCode = u"ann"_s;
        cli.ProxyPassword = u"s3cret"_s;
        cli.Port = u"25"_s;
        cli.Timeout = 3;   // a stalled proxy is given up inside it, after 2 seconds
    }
};

} // namespace

TEST_F(SmtpProxyScript, HandshakesRefusalsAndLies)
{
    const QByteArray socks5Chosen = bin("\x05\x00");
    const QByteArray basic = "Proxy-Authorization: Basic YW5uOnMzY3JldA==\r\n";
    // The Basic offer comes after Negotiate and its realm holds a comma in quotes, so the client
    // must find Basic among several schemes; there is no blank line, each use adds its own end.
    const QByteArray basicAsked = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Negotiate, Basic realm=\"tv, test\"\r\n";
    // The first five rows open the tunnel; SendSplit sends a reply in pieces, ExpectLine takes any
    // one line, and the IPv6 row has an empty script because the client fails before it sends
    // anything.
    const ScriptRow rows[] = {
        {"SOCKS4: address and user code", smtpSocks4, "127.0.0.1",
         {Expect(kSocks4Request), Send(bin("\x00\x5a\0\0\0\0\0\0"))}, 0, {}},
        {"SOCKS4A: the name goes to the proxy", smtpSocks4A, kName,
         {Expect(bin("\x04\x01\x00\x19\x00\x00\x00\x01" "ann\0") + kName + bin("\0")),
          SendSplit({bin("\x00\x5a\0"), bin("\0\0\0\0\0")})}, 0, {}},
        {"SOCKS5: login, reply in pieces", smtpSocks5, kName,
         {Expect(kSocks5Hello), Send(bin("\x05\x02")), Expect(kSocks5Login),
          Send(bin("\x01\x00")), Expect(kSocks5Request),
          SendSplit({bin("\x05\x00\x00\x03\x04" "ab"), bin("cd\x12\x34")})}, 0, {}},
        {"HTTP: Basic once asked, greeting in the same packet", smtpHttpProxy, kName,
         {Expect(kConnect + "\r\n"), Send(basicAsked + "Content-Length: 7\r\n\r\n<html/>"),
          Expect(kConnect + basic + "\r\n"),
          Send("HTTP/1.1 200 Connection established\r\n\r\n220 tvtest.local ESMTP\r\n")}, 0, {}},
        {"HTTP: NTLM over one connection", smtpHttpProxy, kName,
         {Expect(kConnect + "Proxy-Authorization: NTLM " + NtlmGetMessage1({}, {}, 3)
                 + "\r\nProxy-Connection: Keep-Alive\r\n\r\n"),
          Send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM " + ntlmChallengeMessage()
               + "\r\nContent-Length: 5\r\n\r\n<h1/>"),
          ExpectLine(), ExpectLine(), ExpectLine(), ExpectLine(), Send("HTTP/1.1 200 OK\r\n\r\n")},
         0, {}, htatNtlm},

        {"SOCKS5: no common login method", smtpSocks5, kName,
         {Expect(kSocks5Hello), Send(bin("\x05\xff"))}, 20002,
         u"SOCKS5 proxy accepts none of the login methods offered"_s},
        {"SOCKS5: login refused", smtpSocks5, kName,
         {Expect(kSocks5Hello), Send(bin("\x05\x02")), Expect(kSocks5Login), Send(bin("\x01\x01"))}, 20015,
         u"SOCKS5 proxy refused the user code and password"_s},
        {"SOCKS5: connection refused", smtpSocks5, kName,
         {Expect(kSocks5Hello), Send(socks5Chosen), Expect(kSocks5Request), Send(bin("\x05\x05\x00\x01"))}, 20007,
         u"SOCKS5 proxy: connection refused"_s},
        {"SOCKS5: not allowed", smtpSocks5, kName,
         {Expect(kSocks5Hello), Send(socks5Chosen), Expect(kSocks5Request), Send(bin("\x05\x02\x00"))}, 20004,
         u"SOCKS5 proxy: connection not allowed by ruleset"_s},
        {"SOCKS5: unknown reply", smtpSocks5, kName,
         {Expect(kSocks5Hello), Send(socks5Chosen), Expect(kSocks5Request), Send(bin("\x05\x20"))}, 20011,
         u"SOCKS5 proxy answered with the unknown code 32"_s},
        {"SOCKS5: a SOCKS4 answer", smtpSocks5, kName,
         {Expect(kSocks5Hello), Send(bin("\x04\x00"))}, 20001, u"SOCKS5 proxy answered with version 4"_s},
        {"SOCKS5: unknown address type", smtpSocks5, kName,
         {Expect(kSocks5Hello), Send(socks5Chosen), Expect(kSocks5Request), Send(bin("\x05\x00\x00\x09\x00\x00"))},
         20000, u"SOCKS5 proxy answered with the unknown address type 9"_s},
        {"SOCKS5: login method not offered", smtpSocks5, kName,
         {Expect(kSocks5Hello), Send(bin("\x05\x01"))}, 20002,
         u"SOCKS5 proxy chose a login method that was not offered (1)"_s},
        {"SOCKS4: rejected", smtpSocks4, "127.0.0.1", {Expect(kSocks4Request), Send(bin("\x00\x5b"))}, 20012,
         u"SOCKS4 proxy: request rejected or failed"_s},
        {"SOCKS4: no identd", smtpSocks4, "127.0.0.1", {Expect(kSocks4Request), Send(bin("\x00\x5c"))}, 20013,
         u"SOCKS4 proxy: request rejected because the SOCKS server cannot connect to identd on the client"_s},
        {"SOCKS4: identd differs", smtpSocks4, "127.0.0.1", {Expect(kSocks4Request), Send(bin("\x00\x5d"))}, 20014,
         u"SOCKS4 proxy: request rejected because identd and the client report different user codes"_s},
        {"SOCKS4: unknown code", smtpSocks4, "127.0.0.1", {Expect(kSocks4Request), Send(bin("\x00\x10"))}, 20000,
         u"SOCKS4 proxy answered with the unknown code 16"_s},
        {"SOCKS4A: no IPv6", smtpSocks4A, "::1", {}, 20017, u"SOCKS4 carries IPv4 addresses only"_s},
        {"SOCKS: closed mid-answer", smtpSocks5, kName, {Expect(kSocks5Hello), Send(bin("\x05")), Drop()}, 20000,
         u"SOCKS proxy closed the connection during the handshake"_s},
        {"SOCKS: stalls", smtpSocks5, kName, {Expect(kSocks5Hello), Silence(4000)}, 20016,
         u"SOCKS proxy did not answer in time"_s},
        {"HTTP: forbidden", smtpHttpProxy, kName,
         {Expect(kConnect + "\r\n"), Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")}, 21403,
         u"HTTP proxy refused the tunnel: 403 Forbidden"_s},
        {"HTTP: login asked again", smtpHttpProxy, kName,
         {Expect(kConnect + "\r\n"), Send(basicAsked + "\r\n"), Expect(kConnect + basic + "\r\n"),
          Send("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
               "Connection: close\r\n\r\n")}, 21407,
         u"HTTP proxy refused the tunnel: 407 Proxy Authentication Required"_s},
        {"HTTP: login asked, Basic not offered", smtpHttpProxy, kName,
         {Expect(kConnect + "\r\n"),
          Send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Negotiate\r\n"
               "Proxy-Authenticate: Digest realm=\"Basic x\"\r\nContent-Length: 0\r\n\r\n")}, 21407,
         u"HTTP proxy refused the tunnel: 407 Proxy Authentication Required"_s},
        {"HTTP: no HTTP", smtpHttpProxy, kName, {ExpectLine(), Send("SSH-2.0-OpenSSH\r\n\r\n")}, 21001,
         u"HTTP proxy answered with no HTTP status: SSH-2.0-OpenSSH"_s},
        {"HTTP: four-digit status", smtpHttpProxy, kName, {ExpectLine(), Send("HTTP/1.1 2000 OK\r\n\r\n")}, 21001,
         u"HTTP proxy answered with no HTTP status: HTTP/1.1 2000 OK"_s},
        {"HTTP: endless header", smtpHttpProxy, kName,
         {ExpectLine(), Send("HTTP/1.1 200 OK\r\nX: " + QByteArray(20000, 'x'))}, 21001,
         u"HTTP proxy answer too long"_s},
        {"HTTP: closed", smtpHttpProxy, kName, {ExpectLine(), Send("HTTP/1.1 200"), Drop()}, 21003,
         u"HTTP proxy closed the connection before the tunnel was open"_s},
        {"HTTP: stalls", smtpHttpProxy, kName, {ExpectLine(), Silence(4000)}, 21002,
         u"HTTP proxy did not answer in time"_s},
        {"HTTP: unreadable NTLM challenge", smtpHttpProxy, kName,
         {ExpectLine(), Send("HTTP/1.1 407 Who\r\nProxy-Authenticate: NTLM AAAA\r\nContent-Length: 0\r\n\r\n")},
         21004, u"HTTP proxy sent an unreadable NTLM challenge"_s, htatNtlm},
    };
    server.setReportFailures(false);   // a failing row leaves the rest of its script unplayed
    // Each row reuses the same client and script server; Abort at the end of the row closes the
    // connection before the next script is played.
    for (const ScriptRow &r : rows) {
        SCOPED_TRACE(r.name);
        cli.ProxyType = r.type;
        cli.ProxyHttpAuthType = r.auth;
        cli.Host = QString::fromLatin1(r.host);
        // Finds the row whose last proxy step already carries the SMTP greeting after the 200;
        // size() > 1 and value(0) keep empty or one-step scripts from being read past their end.
        const bool greetingInside = r.proxy.size() > 1 && r.proxy.last().pieces.value(0).endsWith("ESMTP\r\n");
        Script s = r.proxy;
        // Other successful rows get the greeting after the handshake; every row then waits for the
        // client to close.
        if (r.err == 0 && !greetingInside)
            s += Send("220 tvtest.local ESMTP\r\n");
        s += UntilClosed(8000);
        server.play(s);
        QElapsedTimer t;
        t.start();
        const Done d = run([&] { cli.Connect(); });
        EXPECT_LT(t.elapsed(), 6000);   // a stall ends with its own code, never a hang
        EXPECT_EQ(d.rq, smtpConnect);
        EXPECT_EQ(d.err, r.err) << cli.LastResponse().toStdString();
        if (r.err == 0) {
            EXPECT_TRUE(cli.Connected());
            EXPECT_EQ(cli.LastResponse(), "220 tvtest.local ESMTP");
        } else {
            // For example, the refused SOCKS5 connection must read "500 Connect error - SOCKS5
            // proxy: connection refused (#20007)".
            EXPECT_EQ(cli.LastResponse().toStdString(),
                      (u"500 Connect error - "_s + r.text + u" (#"_s + QString::number(r.err) + u")"_s).toStdString());
            EXPECT_FALSE(cli.Connected());
        }
        cli.Abort();
        EXPECT_TRUE(server.scriptDone()) << server.failure().toStdString();
    }
    // The NTLM answer went over the connection that got the challenge.
    EXPECT_TRUE(server.received().contains("Proxy-Authorization: NTLM TlRMTVNTUAADAAAA"));

    // A chain through a refusing proxy fails as a refused connection does.
    cli.ProxyType = smtpSocks5;
    server.play({Expect(kSocks5Hello), Send(bin("\x05\xff")), UntilClosed(5000)});
    const Done d = run([&] { cli.Open(); });
    EXPECT_EQ(d.rq, smtpOpen);
    // Inside Open the request fails with 500; the proxy's own code stays only in the text of
    // ErrorMessage.
    EXPECT_EQ(d.err, 500);
    EXPECT_EQ(cli.ErrorMessage().toStdString(),
              "500 Connect error - SOCKS5 proxy accepts none of the login methods offered (#20002)");

    // No proxy again: nothing of the last one stays in the socket.
    cli.ProxyType = smtpNoProxy;
    cli.Host = ScriptServer::host();
    // The port goes back to the script server itself, which now answers directly with its
    // greeting.
    cli.Port = QString::number(server.port());
    server.play({Send("220 direct\r\n"), UntilClosed(5000)});
    EXPECT_EQ(run([&] { cli.Connect(); }).err, 0);
    EXPECT_EQ(cli.LastResponse(), "220 direct");
}

// Basic credentials go only to a proxy that asks for them: one that closes the connection after
// its 407 gets them over a new one.
TEST_F(SmtpProxyScript, BasicCredentialsOnlyWhenTheProxyAsks)
{
    cli.ProxyType = smtpHttpProxy;
    cli.Host = QString::fromLatin1(kName);
    // This proxy answers with HTTP/1.0, no Content-Length, and drops the connection after its
    // body, so the client must send the credentials over a new connection.
    server.play({Expect(kConnect + "\r\n"),
                 Send("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"tv\"\r\n"
                      "Content-Type: text/html\r\n\r\n<html>who?</html>"),
                 Drop()});
    // The second script is played on that new connection and opens the tunnel.
    server.play({Expect(kConnect + "Proxy-Authorization: Basic YW5uOnMzY3JldA==\r\n\r\n"),
                 Send("HTTP/1.0 200 Connection established\r\n\r\n"), Send("220 tvtest.local ESMTP\r\n"),
                 UntilClosed(5000)});
    const Done d = run([&] { cli.Connect(); });
    EXPECT_EQ(d.err, 0) << cli.LastResponse().toStdString();
    EXPECT_EQ(cli.LastResponse(), "220 tvtest.local ESMTP");
    cli.Abort();
    EXPECT_TRUE(server.scriptDone()) << server.failure().toStdString();
    // connectionCount adds up over the test: two here, three after the next part.
    EXPECT_EQ(server.connectionCount(), 2);

    // Without a user code the 407 is the answer.
    cli.ProxyUserCode.clear();
    server.play({Expect(kConnect + "\r\n"),
                 Send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"tv\"\r\n"
                      "Content-Length: 0\r\n\r\n"),
                 UntilClosed(5000)});
    // With no user code the client does not retry, so the 407 ends the connect with 21407 over one
    // more connection.
    EXPECT_EQ(run([&] { cli.Connect(); }).err, 21407);
    EXPECT_TRUE(server.scriptDone()) << server.failure().toStdString();
    EXPECT_EQ(server.connectionCount(), 3);
}

// A stalled proxy ends the blocking call with the proxy's own code, before the call's time-out
// would end it with "426 Timeout".
TEST_F(SmtpProxyScript, StalledProxyEndsInsideTheBlockingTimeout)
{
    // Each proxy stays silent longer than the client's Timeout of 3, so only the client's own
    // proxy time limit can end the call early.
    const struct {
        TSmtpProxyType type;
        Script proxy;
        int err;
        const char *text;
    } rows[] = {
        {smtpSocks5, {Expect(kSocks5Hello), Silence(5000)}, 20016, "SOCKS proxy did not answer in time"},
        {smtpHttpProxy, {ExpectLine(), Silence(5000)}, 21002, "HTTP proxy did not answer in time"},
    };
    server.setReportFailures(false);
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        cli.ProxyType = r.type;
        cli.Host = QString::fromLatin1(kName);
        server.play(r.proxy + Script{UntilClosed(8000)});
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(cli.ConnectSync());
        // Timeout is given in seconds and elapsed in milliseconds, so the call must end before the
        // blocking time-out would.
        EXPECT_LT(t.elapsed(), cli.Timeout * 1000);
        EXPECT_EQ(cli.ErrorMessage().toStdString(),
                  "500 Connect error - " + std::string(r.text) + " (#" + std::to_string(r.err) + ")");
        cli.Abort();
        EXPECT_TRUE(server.scriptDone()) << server.failure().toStdString();
    }
}

// ---- real proxies ------------------------------------------------------------------------------

namespace {

// The last line starts with a dot; the server's stored content is expected to hold it as given,
// with no doubling.
const QList<QByteArray> kMessage = {"From: Ann <ann@example.org>", "To: bob@example.org", "Subject: proxied", "",
                                    "through the tunnel", ".leading dot"};

// One real-proxy case: the proxy program, the client's proxy type, the proxy's own login, the TLS
// mode and the host the client asks the proxy to reach.
struct RealRow {
    const char *name;
    ProxyKind kind;
    TSmtpProxyType type;
    QString proxyUser, proxyPassword;   // the proxy's own login
    TSmtpSslType ssl;
    QString host;
};

class SmtpRealProxy : public ::testing::TestWithParam<RealRow>, protected SmtpTlsPeer {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ca.isValid());
        // The SMTP server is started with the TLS options of SmtpTlsPeer, so both STARTTLS and
        // implicit TLS can be tested.
        server = std::make_unique<SmtpServer>(tlsOptions());
        TV_REQUIRE_SMTP_SERVER(*server);
        attach(cli);
        cli.Timeout = 10;
        cli.FromName = u"ann@example.org"_s;
        cli.RcptName = QStringList{u"bob@example.org"_s};
        cli.OwnHeaders = true;
        cli.OnGetData = [](TCustomSmtpClient *, int lineNum, QByteArray &line, int, bool &more) {
            more = lineNum <= kMessage.size();
            if (more)
                line = kMessage.at(lineNum - 1);
        };
    }

    // User code and password default to empty, which means no proxy login.
    void via(const ProxyServer &proxy, TSmtpProxyType type, const QString &user = {}, const QString &password = {})
    {
        cli.ProxyType = type;
        cli.ProxyServer = ProxyServer::host();
        cli.ProxyPort = QString::number(proxy.port());
        cli.ProxyUserCode = user;
        cli.ProxyPassword = password;
    }

    TSslSmtpCli cli;
};

} // namespace

TEST_P(SmtpRealProxy, DeliversThroughTheTunnel)
{
    const RealRow r = GetParam();
    ProxyServer proxy(r.kind, r.proxyUser, r.proxyPassword);
    TV_REQUIRE_PROXY(proxy);
    // SOCKS4 and SOCKS4A requests always carry the user code "ann"; the other types use the row's
    // proxy login.
    via(proxy, r.type, r.type == smtpSocks4 || r.type == smtpSocks4A ? u"ann"_s : r.proxyUser, r.proxyPassword);
    cli.SslType = r.ssl;
    cli.Host = r.host;
    // Implicit TLS connects to the server's TLS port; plain and STARTTLS connect to its plain
    // port.
    cli.Port = QString::number(r.ssl == smtpTlsImplicit ? server->tlsPort() : server->port());
    ASSERT_TRUE(cli.OpenSync()) << cli.ErrorMessage().toStdString() << "\n" << proxy.output().toStdString();
    // Exactly one TLS handshake for either TLS mode, and none without TLS.
    EXPECT_EQ(handshakes, r.ssl == smtpTlsNone ? 0 : 1);
    ASSERT_TRUE(cli.MailSync()) << cli.ErrorMessage().toStdString();
    ASSERT_TRUE(cli.QuitSync()) << cli.ErrorMessage().toStdString();
    ASSERT_TRUE(server->waitForMessages(1));
    QByteArray wire;
    for (const QByteArray &l : kMessage)
        wire += l + "\r\n";
    // The stored message must be the six lines with CR LF, nothing more.
    EXPECT_EQ(server->messages().at(0).content, wire);
}

// Each row's name becomes the test name, so a failing case names its proxy and mode.
INSTANTIATE_TEST_SUITE_P(
    Proxies, SmtpRealProxy,
    ::testing::Values(
        RealRow{"microsocks_socks5_plain", ProxyKind::Microsocks, smtpSocks5, {}, {}, smtpTlsNone, u"127.0.0.1"_s},
        RealRow{"microsocks_socks5_login_starttls", ProxyKind::Microsocks, smtpSocks5, u"ann"_s, u"s3cr\u00e9t"_s,
                smtpTlsExplicit, u"localhost"_s},
        RealRow{"microsocks_socks5_login_implicit", ProxyKind::Microsocks, smtpSocks5, u"ann"_s, u"s3cret"_s,
                smtpTlsImplicit, u"127.0.0.1"_s},
        RealRow{"dante_socks4_plain", ProxyKind::Dante, smtpSocks4, {}, {}, smtpTlsNone, u"127.0.0.1"_s},
        // danted has no SOCKS4A names (the scripted proxy checks them); an address goes as SOCKS4
        RealRow{"dante_socks4a_address_starttls", ProxyKind::Dante, smtpSocks4A, {}, {}, smtpTlsExplicit,
                u"127.0.0.1"_s},
        RealRow{"dante_socks5_implicit", ProxyKind::Dante, smtpSocks5, {}, {}, smtpTlsImplicit, u"localhost"_s},
        RealRow{"tinyproxy_implicit", ProxyKind::Tinyproxy, smtpHttpProxy, {}, {}, smtpTlsImplicit, u"127.0.0.1"_s},
        RealRow{"tinyproxy_basic_starttls", ProxyKind::Tinyproxy, smtpHttpProxy, u"ann"_s, u"s3cret"_s,
                smtpTlsExplicit, u"localhost"_s}),
    [](const ::testing::TestParamInfo<RealRow> &info) { return std::string(info.param.name); });

// What real proxies refuse ends with their code and text, never as a connection.
TEST_F(SmtpRealProxy, RefusalsOfRealProxies)
{
    // The Microsocks and Tinyproxy instances require the login ann with s3cret; the Dante one
    // takes no login.
    ProxyServer socks5(ProxyKind::Microsocks, u"ann"_s, u"s3cret"_s);
    ProxyServer dante(ProxyKind::Dante);
    ProxyServer tiny(ProxyKind::Tinyproxy, u"ann"_s, u"s3cret"_s);
    TV_REQUIRE_PROXY(socks5);
    TV_REQUIRE_PROXY(dante);
    TV_REQUIRE_PROXY(tiny);
    // The listener is gone when the lambda returns, so at this port nobody listens and the proxy's
    // own connect fails.
    const quint16 nobody = [] {
        ScriptServer gone;
        return gone.port();   // closed again when this returns
    }();
    struct Row {
        const char *name;
        const ProxyServer &proxy;
        TSmtpProxyType type;
        QString user, password;
        quint16 port;
        int err;
    };
    // Real proxies word their refusals in their own way, so only the prefix and the code in
    // "(#...)" are checked.
    const Row rows[] = {
        {"SOCKS5 wrong password", socks5, smtpSocks5, u"ann"_s, u"wrong"_s, server->port(), 20015},
        {"SOCKS5 nobody listens", dante, smtpSocks5, {}, {}, nobody, 20007},
        {"SOCKS4 nobody listens", dante, smtpSocks4, u"ann"_s, {}, nobody, 20012},
        {"HTTP without login", tiny, smtpHttpProxy, {}, {}, server->port(), 21407},
        {"HTTP wrong password", tiny, smtpHttpProxy, u"ann"_s, u"wrong"_s, server->port(), 21401},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        via(r.proxy, r.type, r.user, r.password);
        // The address skips name resolution, so each refusal comes from the proxy's login or
        // connect alone.
        cli.Host = u"127.0.0.1"_s;
        cli.Port = QString::number(r.port);
        EXPECT_FALSE(cli.ConnectSync());
        EXPECT_TRUE(cli.ErrorMessage().startsWith(u"500 Connect error - "_s)) << cli.ErrorMessage().toStdString();
        EXPECT_TRUE(cli.ErrorMessage().endsWith(u"(#"_s + QString::number(r.err) + u")"_s))
            << cli.ErrorMessage().toStdString();
        EXPECT_FALSE(cli.Connected());
    }
}
