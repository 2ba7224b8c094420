#include "NetTestUtil.h"
#include "SslWSocket.h"
#include "MemoryCa.h"
#include "TestTlsServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <openssl/ocsp.h>
#include <openssl/ssl.h>

#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// A TLS client on a TSslWSocket that starts the handshake as soon as TCP is up and records
// what happens, in order: "hs:<code>", "line:<text>", "closed:<code>", "session:<reused>".
struct TlsClient {
    TlsClient(const QByteArray &caPem, const QString &serverName)
    {
        ctx.SslCALines = QString::fromLatin1(caPem);
        s.SslContext = &ctx;
        s.LineMode = true;
        s.OnSessionConnected = [this, serverName](QObject *, quint16 e) {
            if (e || !startAtConnect)
                return;
            s.SslEnable = true;
            s.SslServerName = serverName;
            s.StartSslHandshake();
        };
        s.OnSslHandshakeDone = [this](QObject *, quint16 err, TX509Base *peer, bool &disconnect) {
            if (pumpInHandler)
                settle(pumpInHandler);   // as a certificate prompt would
            log.push_back("hs:" + std::to_string(err));   // logged when the handler returns
            hsErr = err;
            if (peer) {
                verifyResult = peer->VerifyResult;
                peerCn = peer->SubjectCName();
            }
            chainCount = s.SslCertChain().Count();
            disconnect = rejectCert;
        };
        s.OnDataAvailable = [this](QObject *, quint16) {
            log.push_back("line:" + s.ReceiveStrA().toStdString());
        };
        s.OnSessionClosed = [this](QObject *, quint16 e) { log.push_back("closed:" + std::to_string(e)); };
        s.OnSslCliNewSession = [this](QObject *, SSL_SESSION *sess, bool reused, bool &incRef) {
            log.push_back(std::string("session:") + (reused ? "reused" : "new"));
            if (!reused && !kept) {
                kept = sess;
                incRef = true;
            }
        };
    }
    ~TlsClient() { SSL_SESSION_free(kept); }
    void connectTo(const QString &port)
    {
        s.Addr = u"127.0.0.1"_s;
        s.Port = port;
        s.Connect();
    }
    [[nodiscard]] int count(const std::string &prefix) const
    {
        int n = 0;
        for (const auto &e : log)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
    [[nodiscard]] qsizetype indexOf(const std::string &entry) const
    {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i] == entry)
                return static_cast<qsizetype>(i);
        return -1;
    }

    TSslContext ctx;
    TSslWSocket s;
    std::vector<std::string> log;
    bool startAtConnect = true;
    bool rejectCert = false;
    int pumpInHandler = 0;
    int hsErr = -1;
    int verifyResult = -1;
    int chainCount = 0;
    QString peerCn;
    SSL_SESSION *kept = nullptr;
};

class SslSocket : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ca = std::make_unique<MemoryCa>(); }
    static void TearDownTestSuite() { ca.reset(); }
    static std::unique_ptr<MemoryCa> ca;
};
std::unique_ptr<MemoryCa> SslSocket::ca;

} // namespace

TEST_F(SslSocket, VerifyResultsReachTheHandshakeDoneHandlerWhichDecides)
{
    MemoryCa otherCa(u"Unknown Root"_s);
    TestCert chainedToUnknownRoot = otherCa.issue(u"mail.test"_s, {u"mail.test"_s});
    chainedToUnknownRoot.chainPem = otherCa.caPem();
    struct Case { const char *name; TestCert cert; QString serverName, cn; int verify; QString sni; int chain; };
    const Case cases[] = {
        {"trusted", ca->issue(u"mail.test"_s, {u"mail.test"_s}), u"mail.test"_s, u"mail.test"_s, 0,
         u"mail.test"_s, 2},
        {"host mismatch", ca->issue(u"other.test"_s, {u"other.test"_s}), u"mail.test"_s, u"other.test"_s, 62,
         u"mail.test"_s, 2},
        {"self-signed", MemoryCa::selfSigned(u"mail.test"_s, {u"mail.test"_s}), u"mail.test"_s, u"mail.test"_s, 18,
         u"mail.test"_s, 1},
        {"unknown root in chain", chainedToUnknownRoot, u"mail.test"_s, u"mail.test"_s, 19, u"mail.test"_s, 2},
        {"address, no SNI", ca->issue(u"127.0.0.1"_s, {}, {u"127.0.0.1"_s}), u"127.0.0.1"_s, u"127.0.0.1"_s, 0,
         QString(), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestTlsServer server(c.cert);
        server.send("+OK ready\r\n"_ba);   // goes out as soon as the server's handshake ends
        TlsClient cli(ca->caPem(), c.serverName);
        cli.connectTo(server.port());
        ASSERT_TRUE(waitUntil([&] { return cli.count("line:") == 1; }));
        EXPECT_EQ(cli.count("hs:"), 1);
        EXPECT_EQ(cli.hsErr, 0);             // a failed check never stops the handshake itself
        EXPECT_EQ(cli.verifyResult, c.verify);
        EXPECT_EQ(cli.peerCn, c.cn);
        EXPECT_EQ(cli.chainCount, c.chain);
        EXPECT_EQ(server.sniSeen(), c.sni);
        EXPECT_LT(cli.indexOf("hs:0"), cli.indexOf("line:+OK ready\r\n"));   // handshake event first
        EXPECT_TRUE(cli.s.SslHandshakeRespMsg().startsWith(u"SSL Connected OK with TLSv1."_s))
            << cli.s.SslHandshakeRespMsg().toStdString();

        cli.s.SendStr("CAPA\r\n"_ba);          // the same calls carry the session
        ASSERT_TRUE(waitUntil([&] { return server.received() == "CAPA\r\n"_ba; }));
    }
}

TEST_F(SslSocket, RejectedCertificateEndsTheSessionBeforeAnyDataAndCachesNoSession)
{
    TestTlsServer server(ca->issue(u"other.test"_s, {u"other.test"_s}));
    server.send("+OK secret banner\r\n"_ba);
    TlsClient cli(ca->caPem(), u"mail.test"_s);
    cli.rejectCert = true;
    cli.pumpInHandler = 200;
    cli.connectTo(server.port());
    ASSERT_TRUE(waitUntil([&] { return cli.count("closed:") == 1; }));
    settle(100);
    EXPECT_EQ(cli.log, (std::vector<std::string>{"hs:0", "closed:0"}));
    EXPECT_EQ(cli.s.State(), wsClosed);
}

TEST_F(SslSocket, NewSessionIsOfferedAfterTheVerdictAndResumes)
{
    TestTlsServer server(ca->issue(u"mail.test"_s, {u"mail.test"_s}));
    server.send("+OK one\r\n"_ba);
    TlsClient cli(ca->caPem(), u"mail.test"_s);
    cli.pumpInHandler = 200;
    cli.connectTo(server.port());
    ASSERT_TRUE(waitUntil([&] { return cli.kept != nullptr && cli.count("line:") == 1; }));
    EXPECT_LT(cli.indexOf("hs:0"), cli.indexOf("session:new"));
    EXPECT_LT(cli.indexOf("hs:0"), cli.indexOf("line:+OK one\r\n"));
    EXPECT_FALSE(cli.s.SslSessionReused());
    cli.s.Close();
    server.close();

    TlsClient again(ca->caPem(), u"mail.test"_s);
    SSL_SESSION *const session = cli.kept;
    again.s.OnSslCliGetSession = [session](QObject *, SSL_SESSION *&sess, bool &freeSession) {
        sess = session;
        freeSession = false;
    };
    server.send("+OK two\r\n"_ba);
    again.connectTo(server.port());
    ASSERT_TRUE(waitUntil([&] { return again.count("line:") == 1; }));
    EXPECT_EQ(again.hsErr, 0);
    EXPECT_TRUE(again.s.SslSessionReused());
    EXPECT_EQ(again.count("session:reused"), 1);
    EXPECT_LT(again.indexOf("hs:0"), again.indexOf("session:reused"));
}

TEST_F(SslSocket, PlaintextBufferedBeforeStartTlsIsDiscarded)
{
    TestTlsServer server(ca->issue(u"mail.test"_s, {u"mail.test"_s}), false);
    TlsClient cli(ca->caPem(), u"mail.test"_s);
    cli.startAtConnect = false;
    cli.s.OnSslCliNewSession = nullptr;
    cli.s.OnDataAvailable = [&](QObject *, quint16) {
        const QByteArray line = cli.s.ReceiveStrA();
        cli.log.push_back("line:" + line.toStdString());
        if (line == "+OK Begin TLS\r\n"_ba) {
            cli.s.SslEnable = true;
            cli.s.SslServerName = u"mail.test"_s;
            cli.s.StartSslHandshake();
        }
    };
    cli.connectTo(server.port());
    ASSERT_TRUE(waitUntil([&] { return server.connected() && cli.s.State() == wsConnected; }));
    // One write: the reply and an injected line that a man in the middle placed behind it.
    server.sendPlain("+OK Begin TLS\r\n+OK injected\r\n"_ba);
    server.startTls();   // as a server does right after its reply
    server.send("+OK protected\r\n"_ba);
    ASSERT_TRUE(waitUntil([&] { return cli.count("line:") == 2; }));
    settle(100);
    EXPECT_EQ(cli.log, (std::vector<std::string>{"line:+OK Begin TLS\r\n", "hs:0", "line:+OK protected\r\n"}));
}

TEST_F(SslSocket, OcspStapleIsRequestedAndKept)
{
    OCSP_RESPONSE *resp = OCSP_response_create(OCSP_RESPONSE_STATUS_TRYLATER, nullptr);
    unsigned char *der = nullptr;
    const int len = i2d_OCSP_RESPONSE(resp, &der);
    const QByteArray staple(reinterpret_cast<const char *>(der), len);
    OPENSSL_free(der);
    OCSP_RESPONSE_free(resp);

    TestTlsServer server(ca->issue(u"mail.test"_s, {u"mail.test"_s}));
    server.setOcspResponse(staple);
    server.send("+OK\r\n"_ba);
    TlsClient cli(ca->caPem(), u"mail.test"_s);
    cli.connectTo(server.port());
    ASSERT_TRUE(waitUntil([&] { return cli.count("line:") == 1; }));
    EXPECT_EQ(cli.s.OcspStapleRaw(), staple);
    EXPECT_EQ(cli.s.OcspStapleStatus(), OCSP_RESPONSE_STATUS_TRYLATER);
}

TEST_F(SslSocket, HandshakeWithAPlainServerFailsOnceAndCloses)
{
    LoopbackPeer peer;
    TlsClient cli(ca->caPem(), u"mail.test"_s);
    cli.connectTo(peer.port());
    ASSERT_TRUE(peer.waitConnected());
    ASSERT_TRUE(waitUntil([&] { return !peer.received.isEmpty(); }));
    peer.send("-ERR this is not TLS\r\n"_ba);
    ASSERT_TRUE(waitUntil([&] { return cli.count("closed:") == 1; }));
    settle(100);
    ASSERT_EQ(cli.log.size(), 2u);
    EXPECT_EQ(cli.log[0], "hs:1");
    EXPECT_EQ(cli.log[1], "closed:0");
    EXPECT_FALSE(cli.s.SslHandshakeRespMsg().isEmpty());
}

TEST_F(SslSocket, ContextSettingsAreCheckedWhenBuilt)
{
    TSslContext ctx;
    ctx.SslCAFile = u"/nonexistent/RootCaCertsBundle.pem"_s;
    EXPECT_THROW(ctx.InitContext(), ESslContextException);
    EXPECT_FALSE(ctx.IsCtxInitialized());

    QTemporaryDir dir;
    const QString bundle = dir.filePath(u"bundle.pem"_s);
    QFile f(bundle);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ca->caPem());
    f.close();
    ctx.SslCAFile = bundle;
    ctx.InitContext();
    ASSERT_TRUE(ctx.IsCtxInitialized());
    ASSERT_NE(ctx.X509Store(), nullptr);
    ctx.DeInitContext();
    EXPECT_EQ(ctx.X509Store(), nullptr);

    ctx.SslCAFile.clear();
    ctx.SslCALines = u"not a certificate"_s;
    EXPECT_THROW(ctx.InitContext(), ESslContextException);

    TSslWSocket s;
    s.SslContext = &ctx;
    EXPECT_THROW(s.StartSslHandshake(), ESocketException);   // no session
}

TEST_F(SslSocket, VerifyPeerHandlerSeesEachCertificateAndMayStopTheHandshake)
{
    TestTlsServer server(ca->issue(u"mail.test"_s, {u"mail.test"_s}));
    server.send("+OK\r\n"_ba);
    TlsClient cli(ca->caPem(), u"mail.test"_s);
    QStringList seen;
    cli.s.OnSslVerifyPeer = [&](QObject *, int &ok, TX509Base &cert) {
        seen.append(cert.SubjectCName());
        if (cert.VerifyDepth == 0)
            ok = 0;
    };
    cli.connectTo(server.port());
    ASSERT_TRUE(waitUntil([&] { return cli.count("closed:") == 1; }));
    EXPECT_EQ(seen, (QStringList{u"Tarvolin Test Root CA"_s, u"mail.test"_s}));
    EXPECT_EQ(cli.log.front(), "hs:1");
    EXPECT_EQ(cli.count("line:"), 0);
}
