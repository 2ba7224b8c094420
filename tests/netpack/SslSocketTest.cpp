/*
 * Tests TSslWSocket as a TLS client against a local test server: certificate verdicts reaching the
 * handshake-done handler, rejection, session offer and resumption, STARTTLS dropping buffered
 * plaintext, OCSP stapling and failure against a plain peer. TlsClient turns every socket event
 * into one ordered log, so a test can check the order of events as well as their counts. The
 * fixture makes one root per suite that all clients trust. TSslContext's CA loading and CA file
 * change detection are tested at the end.
 */
#include "NetTestUtil.h"
#include "SslWSocket.h"
#include "TestTlsServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <openssl/ocsp.h>
#include <openssl/ssl.h>

#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest::pki;

namespace {

// A TLS client on a TSslWSocket that starts the handshake as soon as TCP is up and records
// what happens, in order: "hs:<code>", "line:<text>", "closed:<code>", "session:<reused>".
struct TlsClient {
    // Trust comes only from caPem through SslCALines, and serverName is both sent as SNI and
    // checked against the peer certificate.
    TlsClient(const QByteArray &caPem, const QString &serverName)
    {
        ctx.SslCALines = QString::fromLatin1(caPem);
        s.SslContext = &ctx;
        s.LineMode = true;
        // The handshake starts only on a connect without error and only while startAtConnect is
        // set; the STARTTLS test clears it and starts the handshake itself.
        s.OnSessionConnected = [this, serverName](QObject *, quint16 e) {
            if (e || !startAtConnect)
                return;
            s.SslEnable = true;
            s.SslServerName = serverName;
            s.StartSslHandshake();
        };
        s.OnSslHandshakeDone = [this](QObject *, quint16 err, TX509Base *peer, bool &disconnect) {
            // With pumpInHandler set, the handler stays in settle for that many milliseconds
            // before returning. Any line or session event handled meanwhile would be logged before
            // "hs:", so the order checks would catch it.
            if (pumpInHandler)
                settle(pumpInHandler);   // as a certificate prompt would
            // Pushed after settle, so the entry's position marks when the handler returns, not
            // when it was entered.
            log.push_back("hs:" + std::to_string(err));   // logged when the handler returns
            hsErr = err;
            if (peer) {
                verifyResult = peer->VerifyResult;
                peerCn = peer->SubjectCName();
            }
            // Read inside the handler: 2 for a leaf issued by a root (leaf plus root), 1 for a
            // self-signed leaf, as the table expects.
            chainCount = s.SslCertChain().Count();
            // Setting disconnect ends the session from within the handler; the rejection test
            // expects nothing but "hs:0" and "closed:0" afterwards.
            disconnect = rejectCert;
        };
        s.OnDataAvailable = [this](QObject *, quint16) {
            log.push_back("line:" + s.ReceiveStrA().toStdString());
        };
        s.OnSessionClosed = [this](QObject *, quint16 e) { log.push_back("closed:" + std::to_string(e)); };
        // Keeps only the first new session and sets incRef so the reference survives the socket.
        // The destructor frees it, and SSL_SESSION_free on a null pointer does nothing.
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
    // rfind(prefix, 0) == 0 is a starts-with test, so "line:" counts every received line.
    [[nodiscard]] int count(const std::string &prefix) const
    {
        int n = 0;
        for (const auto &e : log)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
    // The position of the first entry that equals the argument, or -1 if no entry does.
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
    // -1 means the handshake-done handler has not run yet.
    int hsErr = -1;
    int verifyResult = -1;
    int chainCount = 0;
    QString peerCn;
    SSL_SESSION *kept = nullptr;
};

class SslSocket : public ::testing::Test {
protected:
    // One root serves the whole suite and is released when the suite ends.
    static void SetUpTestSuite() { ca = makeCert(caOpts(u"Tarvolin Test Root CA"_s), nullptr); }
    static void TearDownTestSuite() { ca = {}; }
    // A server certificate for `host` (a name or an address), issued by `issuer` (nullptr: self-signed).
    static Cert serverCert(const QString &host, const Cert *issuer = &ca)
    {
        return makeCert(hostOpts({host}), issuer);
    }
    static inline Cert ca;   // the root the clients trust
};

} // namespace

TEST_F(SslSocket, VerifyResultsReachTheHandshakeDoneHandlerWhichDecides)
{
    const Cert unknownRoot = makeCert(caOpts(u"Unknown Root"_s), nullptr);
    struct Case {
        const char *name;
        Cert cert;
        QList<Cert> chain;
        QString serverName, cn;
        int verify;
        QString sni;
        int chainCount;
    };
    // verify is the VerifyResult carried by the peer certificate, 0 when trusted. sni is what the
    // server saw: for an address no SNI arrives, so the empty string is expected.
    const Case cases[] = {
        {"trusted", serverCert(u"mail.test"_s), {}, u"mail.test"_s, u"mail.test"_s, 0, u"mail.test"_s, 2},
        {"host mismatch", serverCert(u"other.test"_s), {}, u"mail.test"_s, u"other.test"_s, 62, u"mail.test"_s, 2},
        {"self-signed", serverCert(u"mail.test"_s, nullptr), {}, u"mail.test"_s, u"mail.test"_s, 18,
         u"mail.test"_s, 1},
        {"unknown root in chain", serverCert(u"mail.test"_s, &unknownRoot), {unknownRoot}, u"mail.test"_s,
         u"mail.test"_s, 19, u"mail.test"_s, 2},
        {"address, no SNI", serverCert(u"127.0.0.1"_s), {}, u"127.0.0.1"_s,
         u"127.0.0.1"_s, 0, QString(), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // chain holds extra certificates the server sends behind its leaf, here the untrusted
        // root.
        TestTlsServer server(c.cert, c.chain);
        // Queued now and sent once the server's handshake ends, so it races the client's handshake
        // event.
        server.send("+OK ready\r\n"_ba);   // goes out as soon as the server's handshake ends
        TlsClient cli(ca.pem(), c.serverName);
        cli.connectTo(server.port());
        ASSERT_TRUE(waitUntil([&] { return cli.count("line:") == 1; }));
        EXPECT_EQ(cli.count("hs:"), 1);
        EXPECT_EQ(cli.hsErr, 0);             // a failed check never stops the handshake itself
        EXPECT_EQ(cli.verifyResult, c.verify);
        EXPECT_EQ(cli.peerCn, c.cn);
        EXPECT_EQ(cli.chainCount, c.chainCount);
        EXPECT_EQ(server.sniSeen(), c.sni);
        // The handshake event must come before the first data, even though the server sends right
        // after its own handshake.
        EXPECT_LT(cli.indexOf("hs:0"), cli.indexOf("line:+OK ready\r\n"));   // handshake event first
        EXPECT_TRUE(cli.s.SslHandshakeRespMsg().startsWith(u"SSL Connected OK with TLSv1."_s))
            << cli.s.SslHandshakeRespMsg().toStdString();

        // After the handshake the same calls used for plain data must carry the session, and the
        // server must read the bytes unchanged.
        cli.s.SendStr("CAPA\r\n"_ba);          // the same calls carry the session
        ASSERT_TRUE(waitUntil([&] { return server.received() == "CAPA\r\n"_ba; }));
    }
}

TEST_F(SslSocket, RejectedCertificateEndsTheSessionBeforeAnyDataAndCachesNoSession)
{
    TestTlsServer server(serverCert(u"other.test"_s));
    server.send("+OK secret banner\r\n"_ba);
    TlsClient cli(ca.pem(), u"mail.test"_s);
    cli.rejectCert = true;
    // The banner reaches the client while the handler lingers, yet the expected log shows no line
    // and no session before the close.
    cli.pumpInHandler = 200;
    cli.connectTo(server.port());
    ASSERT_TRUE(waitUntil([&] { return cli.count("closed:") == 1; }));
    // Leaves time for any event that arrives late, so an exact log comparison is meaningful.
    settle(100);
    EXPECT_EQ(cli.log, (std::vector<std::string>{"hs:0", "closed:0"}));
    EXPECT_EQ(cli.s.State(), wsClosed);
}

TEST_F(SslSocket, NewSessionIsOfferedAfterTheVerdictAndResumes)
{
    TestTlsServer server(serverCert(u"mail.test"_s));
    server.send("+OK one\r\n"_ba);
    TlsClient cli(ca.pem(), u"mail.test"_s);
    cli.pumpInHandler = 200;
    cli.connectTo(server.port());
    ASSERT_TRUE(waitUntil([&] { return cli.kept != nullptr && cli.count("line:") == 1; }));
    EXPECT_LT(cli.indexOf("hs:0"), cli.indexOf("session:new"));
    EXPECT_LT(cli.indexOf("hs:0"), cli.indexOf("line:+OK one\r\n"));
    EXPECT_FALSE(cli.s.SslSessionReused());
    cli.s.Close();
    // The server accepts again on the same port for the second client.
    server.close();

    TlsClient again(ca.pem(), u"mail.test"_s);
    SSL_SESSION *const session = cli.kept;
    // Hands back the session kept by the first client with freeSession false, so the socket does
    // not free it. cli is declared first and so destroyed last, and it frees the session only
    // after again is gone.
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
    // The session event comes after the verdict even when the session is resumed.
    EXPECT_LT(again.indexOf("hs:0"), again.indexOf("session:reused"));
}

TEST_F(SslSocket, PlaintextBufferedBeforeStartTlsIsDiscarded)
{
    // The false argument keeps the server in plaintext until startTls.
    TestTlsServer server(serverCert(u"mail.test"_s), {}, false);
    TlsClient cli(ca.pem(), u"mail.test"_s);
    cli.startAtConnect = false;
    // Cleared so that the exact log comparison below holds no session entries.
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
    // The server starts TLS right after its reply, while the injected line may still sit in the
    // client's buffer.
    server.startTls();   // as a server does right after its reply
    server.send("+OK protected\r\n"_ba);
    ASSERT_TRUE(waitUntil([&] { return cli.count("line:") == 2; }));
    settle(100);
    // "+OK injected" is missing: bytes received in plaintext behind the reply are dropped when the
    // handshake starts.
    EXPECT_EQ(cli.log, (std::vector<std::string>{"line:+OK Begin TLS\r\n", "hs:0", "line:+OK protected\r\n"}));
}

TEST_F(SslSocket, OcspStapleIsRequestedAndKept)
{
    // A minimal OCSP response with a status and no body. i2d_OCSP_RESPONSE allocates der, so it
    // must be freed with OPENSSL_free after copying.
    OCSP_RESPONSE *resp = OCSP_response_create(OCSP_RESPONSE_STATUS_TRYLATER, nullptr);
    unsigned char *der = nullptr;
    const int len = i2d_OCSP_RESPONSE(resp, &der);
    const QByteArray staple(reinterpret_cast<const char *>(der), len);
    OPENSSL_free(der);
    OCSP_RESPONSE_free(resp);

    TestTlsServer server(serverCert(u"mail.test"_s));
    server.setOcspResponse(staple);
    server.send("+OK\r\n"_ba);
    TlsClient cli(ca.pem(), u"mail.test"_s);
    cli.connectTo(server.port());
    ASSERT_TRUE(waitUntil([&] { return cli.count("line:") == 1; }));
    // The staple is kept byte for byte, and its response status is also exposed on its own.
    EXPECT_EQ(cli.s.OcspStapleRaw(), staple);
    EXPECT_EQ(cli.s.OcspStapleStatus(), OCSP_RESPONSE_STATUS_TRYLATER);
}

TEST_F(SslSocket, HandshakeWithAPlainServerFailsOnceAndCloses)
{
    LoopbackPeer peer;
    TlsClient cli(ca.pem(), u"mail.test"_s);
    cli.connectTo(peer.port());
    ASSERT_TRUE(peer.waitConnected());
    // Waits until the client hello has reached the peer, so the text reply arrives in the middle
    // of the handshake.
    ASSERT_TRUE(waitUntil([&] { return !peer.received.isEmpty(); }));
    peer.send("-ERR this is not TLS\r\n"_ba);
    ASSERT_TRUE(waitUntil([&] { return cli.count("closed:") == 1; }));
    settle(100);
    ASSERT_EQ(cli.log.size(), 2u);
    // The failure is reported once through the handshake handler with a nonzero code, and the
    // close that follows carries 0.
    EXPECT_EQ(cli.log[0], "hs:1");
    EXPECT_EQ(cli.log[1], "closed:0");
    EXPECT_FALSE(cli.s.SslHandshakeRespMsg().isEmpty());
}

TEST_F(SslSocket, ContextSettingsAreCheckedWhenBuilt)
{
    TSslContext ctx;
    ctx.SslCAFile = u"/nonexistent/RootCaCertsBundle.pem"_s;
    // A missing CA file throws and leaves the context uninitialized rather than half built.
    EXPECT_THROW(ctx.InitContext(), ESslContextException);
    EXPECT_FALSE(ctx.IsCtxInitialized());

    QTemporaryDir dir;
    const QString bundle = dir.filePath(u"bundle.pem"_s);
    QFile f(bundle);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ca.pem());
    f.close();
    ctx.SslCAFile = bundle;
    ctx.InitContext();
    ASSERT_TRUE(ctx.IsCtxInitialized());
    ASSERT_NE(ctx.X509Store(), nullptr);
    // DeInitContext releases the certificate store.
    ctx.DeInitContext();
    EXPECT_EQ(ctx.X509Store(), nullptr);

    // With no file, SslCALines is used, and text that holds no certificate also throws.
    ctx.SslCAFile.clear();
    ctx.SslCALines = u"not a certificate"_s;
    EXPECT_THROW(ctx.InitContext(), ESslContextException);

    TSslWSocket s;
    s.SslContext = &ctx;
    // A socket that was never connected has no session to start a handshake on.
    EXPECT_THROW(s.StartSslHandshake(), ESocketException);   // no session
}

// A context tells when its CA file is no longer the one it read: another name, the file written
// again (a bundle replaced while the program runs), or gone.
TEST_F(SslSocket, ContextTellsWhenItsCaFileChanged)
{
    QTemporaryDir dir;
    const QString bundle = dir.filePath(u"bundle.pem"_s);
    const auto write = [&](const QByteArray &bytes) {
        QFile f(bundle);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(write(ca.pem()));
    TSslContext ctx;
    // Nothing has been read yet, so there is nothing to compare against.
    EXPECT_FALSE(ctx.CAFileChanged());   // nothing read yet
    ctx.SslCAFile = bundle;
    ctx.InitContext();
    EXPECT_FALSE(ctx.CAFileChanged());
    // Writing the file again with other contents counts as changed, even though its name is the
    // same.
    ASSERT_TRUE(write(ca.pem() + ca.pem()));
    EXPECT_TRUE(ctx.CAFileChanged());
    // Reading the file again makes the context follow the new contents.
    ctx.InitContext();
    EXPECT_FALSE(ctx.CAFileChanged());
    // Naming another file counts as changed before anything is read.
    ctx.SslCAFile = dir.filePath(u"other.pem"_s);
    EXPECT_TRUE(ctx.CAFileChanged());
    ctx.SslCAFile = bundle;
    ASSERT_TRUE(QFile::remove(bundle));
    // A file that is gone counts as changed.
    EXPECT_TRUE(ctx.CAFileChanged());
    ctx.SslCAFile.clear();
    ctx.InitContext();                   // the system's roots: no file to follow
    EXPECT_FALSE(ctx.CAFileChanged());
}

TEST_F(SslSocket, VerifyPeerHandlerSeesEachCertificateAndMayStopTheHandshake)
{
    TestTlsServer server(serverCert(u"mail.test"_s));
    server.send("+OK\r\n"_ba);
    TlsClient cli(ca.pem(), u"mail.test"_s);
    QStringList seen;
    // Called once for each certificate, root first and leaf last (VerifyDepth 0). Setting ok to 0
    // for the leaf fails the handshake ("hs:1"), and no line arrives.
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
