// The TLS socket hands its peer certificate, chain and stapled answer to the certificate
// checks inside the handshake-done handler, as the mail clients' owners do.
#include "CertTestPki.h"
#include "MsCertChainEngine.h"
#include "NetTestUtil.h"
#include "OcspHttp.h"
#include "SslContext.h"
#include "SslWSocket.h"
#include "TestOcspResponder.h"
#include "TestTlsServer.h"

using namespace certtest;
using namespace Qt::Literals::StringLiterals;

TEST(CertHandOver, BothCheckModesInsideTheHandshakeHandler)
{
    OcspResponder responder;
    Pki pki(responder.url());
    responder.addIssuer(pki.root, pki.root);
    responder.addIssuer(pki.inter, pki.inter);
    const QByteArray staple = ocspResponse(pki.leaf, pki.inter, pki.inter, OcspAnswer{});

    TestTlsServer server(TestCert{pki.leaf.pem(), pki.leaf.keyPem(), pki.inter.pem()});
    server.setOcspResponse(staple);
    server.send("+OK ready\r\n"_ba);

    TSslContext ctx;
    ctx.SslCALines = QString::fromLatin1(pki.root.pem());
    TSslWSocket s;
    s.SslContext = &ctx;
    s.LineMode = true;
    s.OnSessionConnected = [&](QObject *, quint16 e) {
        if (e)
            return;
        s.SslEnable = true;
        s.SslServerName = u"mail.test"_s;
        s.StartSslHandshake();
    };

    TMsCertChainEngine engine;
    engine.CAFile = pki.caFile;
    engine.VerifyOptions = mvoRevocationCheckChainExcludeRoot;
    engine.UrlRetrievalTimeoutMsec = 10000;
    TOcspHttp ocsp;
    bool done = false, disconnected = true, revoked = true;
    quint32 chainResult = 0xdead;
    int chainCount = 0, peerVerify = -1;
    QString ocspText, report;
    QByteArray line;
    s.OnSslHandshakeDone = [&](QObject *, quint16 err, TX509Base *peer, bool &disconnect) {
        done = true;
        ASSERT_EQ(err, 0);
        ASSERT_TRUE(peer && peer->IsCertLoaded());
        peerVerify = peer->VerifyResult;
        // store mode: the responder is asked from inside the handler, which pumps events
        TX509List chain = s.SslCertChain();
        ASSERT_TRUE(engine.VerifyCert(*peer, chain, chainResult, true));
        chainCount = chain.Count();
        report = chain.AllCertInfo(true, true);
        // bundle mode: the stapled answer, checked against the context's store
        ocsp.ClearOcsp();
        ocsp.OcspCert = *peer;
        ocsp.OcspInters = s.SslCertChain();
        if (s.OcspStapleRaw().size() > 50 && s.OcspStapleStatus() == 0)
            ocsp.OcspRespRaw = s.OcspStapleRaw();
        revoked = ocsp.CheckOcspRevoked(ctx.X509Store(), 0);
        ocspText = ocsp.OcspLastResp();
        disconnect = revoked || chainResult != 0;
        disconnected = disconnect;
    };
    s.OnDataAvailable = [&](QObject *, quint16) { line += s.ReceiveStrA(); };
    s.Addr = u"127.0.0.1"_s;
    s.Port = server.port();
    s.Connect();

    ASSERT_TRUE(waitUntil([&] { return !line.isEmpty(); }, 20000));
    EXPECT_TRUE(done);
    EXPECT_EQ(peerVerify, 0);
    EXPECT_EQ(chainResult, 0u) << qPrintable(MsChainVerifyErrorToStr(chainResult));
    EXPECT_EQ(chainCount, 3);
    EXPECT_EQ(responder.requests(), 2);   // leaf and intermediate; the staple is not the engine's
    EXPECT_FALSE(revoked);
    EXPECT_TRUE(ocspText.startsWith(u"Stapled OCSP Status: Good"_s)) << qPrintable(ocspText);
    EXPECT_TRUE(report.contains(u"#3 Issued to (CN): Tarvolin Test Root"_s));
    EXPECT_FALSE(disconnected);
    EXPECT_EQ(line, "+OK ready\r\n"_ba);   // the session goes on after the checks
}
