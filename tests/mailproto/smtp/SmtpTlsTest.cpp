// SMTP over TLS against the scripted server (with a real OpenSSL server side): STARTTLS in the
// open chain, its refusals, no clear-text fall-back, implicit TLS and the certificate verdict.
#include "ScriptTls.h"
#include "smtp/SmtpTestSupport.h"
#include "SslContext.h"
#include "TestCa.h"

#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

class SmtpTls : public SmtpScript {
protected:
    void SetUp() override
    {
        SmtpScript::SetUp();
        ASSERT_TRUE(ca.isValid());
        server.setTlsStarter(tlsServerSide(ca.serverCertFile(), ca.serverKeyFile()));
        ctx.SslCAFile = ca.caFile();
        cli.SslSocket().SslContext = &ctx;
        cli.OnSslHandshakeDone = [this](QObject *, quint16 errCode, TX509Base *cert, bool &disconnect) {
            handshakes << errCode;
            disconnect = refuse || !cert || cert->VerifyResult != 0;
        };
    }

    QTemporaryDir tmp;
    TestCa ca{tmp.path()};
    TSslContext ctx;
    QList<int> handshakes;
    bool refuse = false;
};

} // namespace

TEST_F(SmtpTls, StartTlsThenEhloAgainThenAuth)
{
    cli.SslType = smtpTlsExplicit;
    cli.AuthType = smtpAuthPlain;
    server.play(greetEhlo({"STARTTLS", "AUTH LOGIN"})
                + Script{Expect("STARTTLS\r\n"), Send("220 go ahead\r\n"), StartTls(),
                         Expect("EHLO client.test\r\n"), Send("250-tvtest.local\r\n250 AUTH PLAIN\r\n"),
                         Expect("AUTH PLAIN " + QByteArray("\0ann\0s3cret", 11).toBase64() + "\r\n"),
                         Send("235 ok\r\n")});
    const Done d = run([&] { cli.Open(); });
    EXPECT_EQ(d.rq, smtpOpen);
    EXPECT_EQ(d.err, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(handshakes, QList<int>{0});
    EXPECT_FALSE(cli.SmtpTlsSupported());   // the second EHLO, over TLS, did not offer it again
    EXPECT_EQ(cli.AuthTypesSupported(), QStringList{u"PLAIN"_s});
    EXPECT_TRUE(server.scriptDone());
}

TEST_F(SmtpTls, ExplicitTlsNeverFallsBackToClearText)
{
    cli.SslType = smtpTlsExplicit;
    cli.AuthType = smtpAuthPlain;
    struct Row {
        const char *name;
        Script script;
        int err;
        QString error;
    };
    const QList<Row> rows = {
        {"no STARTTLS offered", greetEhlo({"AUTH PLAIN"}) + Script{Silence(200)}, 500,
         u"500 STARTTLS is not available."_s},
        {"STARTTLS refused", greetEhlo({"STARTTLS"}) + Script{Expect("STARTTLS\r\n"), Send("454 TLS not available\r\n"),
                                                             Silence(200)}, 454, u"454 TLS not available"_s},
        // A refused EHLO would otherwise lead to HELO and the mail in clear.
        {"EHLO refused", {Send("220 ok\r\n"), Expect("EHLO client.test\r\n"), Send("502 no EHLO\r\n"), Silence(200)},
         502, u"502 no EHLO"_s},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        server.play(r.script);
        const Done d = run([&] { cli.Open(); });
        EXPECT_EQ(d.rq, smtpOpen);
        EXPECT_EQ(d.err, r.err);
        EXPECT_EQ(cli.ErrorMessage(), r.error);
        cli.Abort();
        EXPECT_TRUE(server.scriptDone());
        EXPECT_FALSE(server.unexpected().contains("AUTH"));
        EXPECT_FALSE(server.unexpected().contains("HELO"));
    }
}

TEST_F(SmtpTls, ImplicitTlsAndTheVerdict)
{
    cli.SslType = smtpTlsImplicit;
    server.play({StartTls(), Send("220 secure\r\n"), Expect("HELO client.test\r\n"), Send("250 hi\r\n")});
    EXPECT_EQ(run([&] { cli.Open(); }).err, 0) << cli.ErrorMessage().toStdString();
    EXPECT_EQ(handshakes, QList<int>{0});
    int closes = 0;
    cli.OnSessionClosed = [&](TCustomSmtpClient *, quint16) { ++closes; };
    cli.Abort();
    ASSERT_TRUE(pumpUntil([&] { return closes == 1; }));   // the first session is over
    closes = 0;

    // A handler that refuses the certificate: one report of 500, never the close's 10004.
    refuse = true;
    server.play({StartTls(), UntilClosed(5000)});
    const Done d = run([&] { cli.Open(); });
    EXPECT_EQ(d.err, 500);
    EXPECT_TRUE(cli.ErrorMessage().startsWith(u"SSL handshake failed - "_s)) << cli.ErrorMessage().toStdString();
    EXPECT_FALSE(cli.Connected());
    EXPECT_EQ(closes, 1);
}

// The handler's verdict may outlast Timeout (revocation look-ups): that wait is not the server's
// silence. A refusal reports the handler's reason, not the handshake's success text.
TEST_F(SmtpTls, VerdictTimeIsNotServerSilenceAndRefusalSaysWhy)
{
    cli.SslType = smtpTlsImplicit;
    cli.Timeout = 1;
    cli.OnSslHandshakeDone = [this](QObject *sender, quint16, TX509Base *, bool &disconnect) {
        pumpFor(1600);
        if (refuse) {
            disconnect = true;
            static_cast<TSslWSocket *>(sender)->SslCertRefusal = u"Certificate Revoked"_s;
        }
    };
    server.play({StartTls(), Silence(1900), Send("220 secure\r\n")});   // the greeting comes after the verdict
    EXPECT_TRUE(cli.ConnectSync()) << cli.ErrorMessage().toStdString();
    cli.Abort();

    refuse = true;
    server.play({StartTls(), UntilClosed(5000)});
    EXPECT_FALSE(cli.ConnectSync());
    EXPECT_EQ(cli.ErrorMessage(), u"SSL handshake failed - Certificate Revoked"_s);
}
