// POP3 over TLS: STLS and implicit TLS against the scripted server (with a real OpenSSL server
// side) and against Dovecot, with the certificate verdict of the handshake-done handler.
#include "DovecotServer.h"
#include "EventPump.h"
#include "Pop3Prot.h"
#include "ScriptServer.h"
#include "ScriptTls.h"
#include "SslContext.h"
#include "TestCa.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

class Pop3Tls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TestCa writes its CA and server certificate into tmp when constructed; the scripted
        // server presents that certificate and the client trusts the CA through ctx.
        ASSERT_TRUE(ca.isValid());
        server.setTlsStarter(tlsServerSide(ca.serverCertFile(), ca.serverKeyFile()));
        ctx.SslCAFile = ca.caFile();
        // cli keeps a pointer to ctx; ctx is declared before cli, so it is destroyed after it.
        cli.SslSocket().SslContext = &ctx;
        cli.Host = ScriptServer::host();
        cli.Port = QString::number(server.port());
        cli.UserName = u"ann"_s;
        cli.PassWord = u"pw"_s;
        cli.Timeout = 5;
        // Every finished request is logged with its error, so openEx can require exactly one
        // report.
        cli.OnRequestDone = [this](TCustomPop3Cli *, TPop3Request rq, quint16 err) { done << std::pair{rq, int(err)}; };
        // Records the handshake error code and the certificate's verify result, -1 when there is
        // no certificate, and disconnects when a test sets refuse.
        cli.OnSslHandshakeDone = [this](QObject *, quint16 errCode, TX509Base *cert, bool &disconnect) {
            handshakes << errCode;
            verify = cert ? cert->VerifyResult : -1;
            disconnect = refuse;
        };
    }
    // One OpenEx, pumped to its end, and a little beyond to catch a second report.
    std::pair<TPop3Request, int> openEx()
    {
        done.clear();
        cli.OpenEx();
        pumpUntil([&] { return !done.isEmpty(); });
        pumpFor(150);
        EXPECT_EQ(done.size(), 1);
        // With no report at all, value() falls back to pop3Custom and -1, which no test accepts.
        return done.value(0, {pop3Custom, -1});
    }

    // Declaration order matters: tmp must exist before ca writes under its path.
    QTemporaryDir tmp;
    TestCa ca{tmp.path()};
    TSslContext ctx;
    ScriptServer server;
    TSslPop3Cli cli;
    QList<std::pair<TPop3Request, int>> done;
    QList<int> handshakes;
    // -2 means the handshake handler never ran.
    int verify = -2;
    bool refuse = false;
};

} // namespace

TEST_F(Pop3Tls, StlsDiscardsInjectedPlaintextAndLogsIn)
{
    cli.SslType = pop3TlsExplicit;
    // The -ERR arrives in the same send as the STLS go-ahead; the client must discard plaintext
    // buffered before the handshake and go on to USER and PASS.
    server.play({
        Send("+OK ready\r\n"), Expect("STLS\r\n"),
        Send("+OK Begin TLS\r\n-ERR injected before the handshake\r\n"), StartTls(),
        Expect("USER ann\r\n"), Send("+OK\r\n"), Expect("PASS pw\r\n"), Send("+OK in\r\n"),
    });
    const auto d = openEx();
    EXPECT_EQ(d.first, pop3OpenEx);
    EXPECT_EQ(d.second, 0) << cli.ErrorMessage().toStdString();
    // One handshake with error 0 and verify 0: the CA-signed server certificate passed.
    EXPECT_EQ(handshakes, QList<int>{0});
    EXPECT_EQ(verify, 0);
    EXPECT_EQ(cli.ProtocolState(), pop3Transaction);
    EXPECT_TRUE(server.scriptDone());
}

TEST_F(Pop3Tls, RefusedStlsEndsBeforeLogin)
{
    cli.SslType = pop3TlsExplicit;
    // UntilClosed keeps the server up until the client hangs up, so received() shows that no USER
    // followed the refusal.
    server.play({Send("+OK ready\r\n"), Expect("STLS\r\n"), Send("-ERR no TLS here\r\n"), UntilClosed(5000)});
    const auto d = openEx();
    EXPECT_EQ(d.second, 500);
    EXPECT_EQ(cli.ErrorMessage(), u"-ERR no TLS here"_s);
    EXPECT_FALSE(server.received().contains("USER"));
}

TEST_F(Pop3Tls, ImplicitTlsAndTheVerdict)
{
    cli.SslType = pop3TlsImplicit;
    server.play({StartTls(), Send("+OK secure\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n"),
                 Expect("PASS pw\r\n"), Send("+OK\r\n")});
    EXPECT_EQ(openEx().second, 0) << cli.ErrorMessage().toStdString();
    cli.Abort();
    // With the session aborted, calling Stls throws Pop3Exception.
    EXPECT_THROW(cli.Stls(), Pop3Exception);

    // A handler that refuses the certificate: one report of 500, never the close's 10004.
    refuse = true;
    int closes = 0;
    // The refused handshake must close the session once, while OnRequestDone sees only the 500.
    cli.OnSessionClosed = [&](TCustomPop3Cli *, quint16) { ++closes; };
    server.play({StartTls(), UntilClosed(5000)});
    const auto d = openEx();
    EXPECT_EQ(d.second, 500);
    EXPECT_TRUE(cli.ErrorMessage().startsWith(u"ERR SSL handshake failed - "_s)) << cli.ErrorMessage().toStdString();
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(closes, 1);
}

TEST_F(Pop3Tls, FailedHandshakeReportsOnce)
{
    cli.SslType = pop3TlsExplicit;
    // Plaintext after the go-ahead breaks the client's handshake and Drop ends the connection;
    // openEx still requires a single report.
    server.play({Send("+OK ready\r\n"), Expect("STLS\r\n"), Send("+OK go\r\nthis is not TLS at all\r\n"), Drop()});
    const auto d = openEx();
    EXPECT_EQ(d.second, 500);
    EXPECT_TRUE(cli.ErrorMessage().startsWith(u"ERR SSL handshake failed"_s)) << cli.ErrorMessage().toStdString();
}

TEST(Pop3TlsDovecot, StlsAndImplicitWithVerification)
{
    QTemporaryDir tmp;
    TestCa ca(tmp.path());
    ASSERT_TRUE(ca.issue(u"wronghost"_s, {u"mail.other.example"_s}));
    ASSERT_TRUE(ca.issue(u"selfsigned"_s, {u"127.0.0.1"_s}, -1, 30, true));
    // Each row gives the verify result the handler must see for that certificate and dialled host;
    // the handler never refuses, so every row still logs in and reads two messages.
    const struct { const char *name; QString cert, host; int verify; } rows[] = {
        {"trusted", u"server"_s, u"127.0.0.1"_s, 0},
        {"host name mismatch", u"wronghost"_s, u"localhost"_s, 62},
        {"address mismatch", u"wronghost"_s, u"127.0.0.1"_s, 64},
        {"self-signed", u"selfsigned"_s, u"127.0.0.1"_s, 18},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        DovecotOptions o;
        o.sslCertFile = tmp.filePath(r.cert + u".pem"_s);
        o.sslKeyFile = tmp.filePath(r.cert + u".key"_s);
        DovecotServer server(o);
        server.addUser(u"ann"_s, u"s3cret"_s);
        server.seedMessages(u"ann"_s, 2);
        TV_REQUIRE_DOVECOT(server);
        TSslContext ctx;
        ctx.SslCAFile = ca.caFile();
        for (TPop3SslType type : {pop3TlsExplicit, pop3TlsImplicit}) {
            // A fresh client for each TLS type shares ctx, which outlives every loop pass.
            TSslPop3Cli cli;
            cli.SslSocket().SslContext = &ctx;
            cli.SslType = type;
            cli.Host = r.host;
            // IPv4 is forced so the name row's localhost is dialled over IPv4, like the address
            // rows.
            cli.SocketFamily = sfIPv4;
            // Implicit TLS dials the pop3s port; explicit TLS dials the plain port and sends STLS.
            cli.Port = QString::number(type == pop3TlsImplicit ? server.pop3sPort() : server.pop3Port());
            cli.UserName = u"ann"_s;
            cli.PassWord = u"s3cret"_s;
            int verify = -2;
            cli.OnSslHandshakeDone = [&](QObject *, quint16, TX509Base *cert, bool &) {
                verify = cert ? cert->VerifyResult : -1;
            };
            ASSERT_TRUE(cli.OpenExSync()) << cli.ErrorMessage().toStdString();
            EXPECT_EQ(verify, r.verify);
            ASSERT_TRUE(cli.StatSync());
            EXPECT_EQ(cli.MsgCount(), 2);
            EXPECT_TRUE(cli.QuitSync());
        }
    }
}

// The handler's verdict may outlast Timeout (revocation look-ups): that wait is not the server's
// silence. A refusal reports the handler's reason, not the handshake's success text.
TEST_F(Pop3Tls, VerdictTimeIsNotServerSilenceAndRefusalSaysWhy)
{
    cli.SslType = pop3TlsImplicit;
    // Timeout is 1 while the handler pumps for 1600 ms and the greeting waits 1900 ms, so the
    // connect passes only if the verdict's time is not counted as waiting on the server.
    cli.Timeout = 1;
    cli.OnSslHandshakeDone = [this](QObject *sender, quint16, TX509Base *, bool &disconnect) {
        pumpFor(1600);
        if (refuse) {
            disconnect = true;
            // The reason is set on the sending socket, and ErrorMessage appends it after "ERR SSL
            // handshake failed - ".
            static_cast<TSslWSocket *>(sender)->SslCertRefusal = u"Certificate Revoked"_s;
        }
    };
    server.play({StartTls(), Silence(1900), Send("+OK secure\r\n")});   // the greeting comes after the verdict
    EXPECT_TRUE(cli.ConnectSync()) << cli.ErrorMessage().toStdString();
    cli.Abort();

    refuse = true;
    server.play({StartTls(), UntilClosed(5000)});
    EXPECT_FALSE(cli.ConnectSync());
    EXPECT_EQ(cli.ErrorMessage(), u"ERR SSL handshake failed - Certificate Revoked"_s);
}
