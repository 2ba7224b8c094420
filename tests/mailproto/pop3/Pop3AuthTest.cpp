// POP3 logins: known answers and the AUTH exchanges against the scripted server.
#include "NtlmAnswer.h"
#include "Pop3Prot.h"
#include "ScriptServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

// Pop3CramResponse's last argument picks SHA1 over MD5. Its base64 result decodes to the user
// name, one space and the lower-case hex HMAC. The XOAUTH2 and OAUTHBEARER lines are base64 of
// fields ended by \x01, with a second \x01 closing the line. In the OAUTHBEARER header the user's
// "," and "=" are escaped as =2C and =3D.
TEST(Pop3AuthVectors, KnownAnswers)
{
    // RFC 1939 section 7 and RFC 2195 section 2.
    EXPECT_EQ(Pop3ApopDigest("<1896.697170952@dbc.mtview.ca.us>", "tanstaaf"),
              "c4c9334bac560ecc979e58001b3e22fb"_ba);
    EXPECT_EQ(Pop3CramResponse("tim", "tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>", false),
              "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw"_ba);
    // RFC 2202 test case 1 for HMAC-SHA1.
    EXPECT_EQ(QByteArray::fromBase64(Pop3CramResponse("u", QByteArray(20, '\x0b'), "Hi There", true)),
              "u b617318655057264e28bc0b6fb378c8ef146be00"_ba);
    EXPECT_EQ(QByteArray::fromBase64(Pop3XOAuth2Line("a@b.c", "tok")),
              "user=a@b.c\x01" "auth=Bearer tok\x01\x01"_ba);
    EXPECT_EQ(QByteArray::fromBase64(Pop3OAuthBearerLine("a,b=c@d", "pop.example", "995", "tok")),
              "n,a=a=2Cb=3Dc@d,\x01host=pop.example\x01port=995\x01" "auth=Bearer tok\x01\x01"_ba);
}

namespace {

// SetUp points the client at the scripted server and logs in as the same user in every test. It
// records each completion's request and error code, and keeps only the display lines the client
// flags as credentials.
class Pop3Auth : public ::testing::Test {
protected:
    void SetUp() override
    {
        cli.Host = ScriptServer::host();
        cli.Port = QString::number(server.port());
        cli.UserName = u"tim"_s;
        cli.PassWord = u"tanstaaftanstaaf"_s;
        cli.OnRequestDone = [this](TCustomPop3Cli *, TPop3Request rq, quint16 err) {
            rqs << rq;
            errs << err;
        };
        cli.OnDisplay = [this](TCustomPop3Cli *c, const QString &msg) {
            if (c->DisplayIsCredential())
                credentials << msg;
        };
    }
    // Starts the whole open chain and pumps events until a completion arrives or 8 seconds pass.
    // It then pumps another 100 ms so a duplicate completion would be counted. It expects exactly
    // one completion and returns its error code, or -1 when none came.
    int openEx()
    {
        rqs.clear();
        errs.clear();
        cli.OpenEx();
        QDeadlineTimer deadline(8000);
        while (errs.isEmpty() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QDeadlineTimer settle(100);
        while (!settle.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(errs.size(), 1);
        return errs.value(0, -1);
    }
    ScriptServer server;
    TPop3Cli cli;
    QList<TPop3Request> rqs;
    QList<int> errs;
    QStringList credentials;
};

} // namespace

TEST_F(Pop3Auth, CramMd5AndLogin)
{
    // The server proceeds only when the client's answer matches the expected line byte for byte.
    // So scriptDone also proves the CRAM-MD5 response was computed correctly from the challenge.
    cli.AuthType = popAuthCramMD5;
    server.play({
        Send("+OK ready\r\n"),
        Expect("AUTH CRAM-MD5\r\n"), Send("+ PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"),
        Expect("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n"), Send("+OK welcome\r\n"),
    });
    EXPECT_EQ(openEx(), 0);
    EXPECT_EQ(rqs.value(0), pop3OpenEx);
    EXPECT_EQ(cli.ProtocolState(), pop3Transaction);
    EXPECT_EQ(credentials.size(), 1);
    EXPECT_TRUE(server.scriptDone());
    cli.Abort();

    // The same client, after Abort, runs AUTH LOGIN. A -ERR after the password ends the open with
    // 500, and ErrorMessage holds the server's reply without its CRLF.
    cli.AuthType = popAuthLogin;
    server.play({
        Send("+OK ready\r\n"),
        Expect("AUTH LOGIN\r\n"), Send("+ VXNlcm5hbWU6\r\n"),
        Expect("dGlt\r\n"), Send("+ UGFzc3dvcmQ6\r\n"),
        Expect("dGFuc3RhYWZ0YW5zdGFhZg==\r\n"), Send("-ERR no\r\n"),
    });
    EXPECT_EQ(openEx(), 500);
    EXPECT_EQ(cli.ErrorMessage(), u"-ERR no"_s);
}

TEST_F(Pop3Auth, MalformedChallengesEndWith500)
{
    // Each row gives the auth type, the command to expect, and the exact ErrorMessage when the
    // challenge is a bare "+". CRAM-MD5 reports with a "500" prefix where the others use "-ERR".
    // For NTLM the first bare "+" is the normal prompt for the negotiate line, which ExpectLine
    // accepts unchecked. The second bare "+" is the empty challenge that fails.
    const struct { TPop3AuthType type; const char *cmd, *text; } rows[] = {
        {popAuthCramMD5, "AUTH CRAM-MD5\r\n", "500 Malformed MD5 Challenge: +"},
        {popAuthCramSHA1, "AUTH CRAM-SHA1\r\n", "-ERR Malformed SHA1 Challenge: +"},
        {popAuthNTLM, nullptr, "-ERR Malformed NtlmMsg2: +"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        cli.AuthType = r.type;
        if (r.cmd)
            server.play({Send("+OK\r\n"), Expect(r.cmd), Send("+\r\n"), UntilClosed(5000)});
        else
            server.play({Send("+OK\r\n"), Expect("AUTH NTLM\r\n"), Send("+\r\n"), ExpectLine(), Send("+\r\n"),
                         UntilClosed(5000)});
        EXPECT_EQ(openEx(), 500);
        EXPECT_EQ(cli.ErrorMessage(), QString::fromUtf8(r.text));
        cli.Abort();
    }
}

TEST_F(Pop3Auth, NtlmAnswersWithNtlmV2AndRefusesWhatCannotBeAnswered)
{
    cli.UserName = u"User"_s;
    cli.PassWord = u"Password"_s;
    cli.AuthType = popAuthNTLM;
    server.play({Send("+OK ready\r\n"), Expect("AUTH NTLM\r\n"), Send("+\r\n"), ExpectLine(),
                 Send("+ " + ntlmChallengeMessage() + "\r\n"), ExpectLine(), Send("+OK welcome\r\n")});
    EXPECT_EQ(openEx(), 0);
    EXPECT_EQ(cli.ProtocolState(), pop3Transaction);
    EXPECT_TRUE(server.scriptDone()) << server.failure().toStdString();
    // Splitting on LF gives three entries: AUTH NTLM, the negotiate message, then the client's
    // answer. So index 2 is the answer, checked as an NTLMv2 response for this password.
    EXPECT_TRUE(isNtlmV2Answer(server.received().split('\n').value(2).trimmed(), u"Password"_s));
    cli.Abort();

    // Target information too large for an answer field: the login fails and sends no answer.
    const QByteArray huge = "+ " + ntlmChallengeMessage(QByteArray(65535, 'i'));
    // received() keeps growing across scripts, so its size before the second run marks where that
    // run's lines start.
    const qsizetype from = server.received().size();
    server.play({Send("+OK ready\r\n"), Expect("AUTH NTLM\r\n"), Send("+\r\n"), ExpectLine(), Send(huge + "\r\n"),
                 UntilClosed(5000)});
    EXPECT_EQ(openEx(), 500);
    // The message quotes the whole reply line, including its "+ " prefix and all 65535 bytes of
    // target information.
    EXPECT_EQ(cli.ErrorMessage(), u"-ERR Malformed NtlmMsg2: "_s + QString::fromLatin1(huge));
    cli.Abort();
    EXPECT_TRUE(server.scriptDone()) << server.failure().toStdString();
    EXPECT_EQ(server.received().sliced(from).count('\n'), 2) << "AUTH NTLM and the negotiate message only";
}

TEST_F(Pop3Auth, OAuth2ExchangesAndServerFailureReport)
{
    cli.UserName = u"ann@example.com"_s;
    cli.OAuthToken = u"ya29.token"_s;
    cli.TokenExpireDT = QDateTime::currentDateTime().addSecs(3600);
    cli.AuthType = popAuthXOAuth2;
    // The payload is built with the helper checked in the known-answer test plus CRLF. The
    // exchange therefore only checks that the line is sent unchanged after the bare "+".
    const QByteArray payload = Pop3XOAuth2Line("ann@example.com", "ya29.token") + "\r\n";
    server.play({Send("+OK\r\n"), Expect("AUTH XOAUTH2\r\n"), Send("+\r\n"), Expect(payload), Send("+OK\r\n")});
    EXPECT_EQ(openEx(), 0);
    EXPECT_EQ(cli.ProtocolState(), pop3Transaction);
    cli.Abort();

    // "+ <data>" after the payload is the server's failure report, not success.
    const QByteArray report = R"({"status":"401","schemes":"bearer"})";
    server.play({Send("+OK\r\n"), Expect("AUTH XOAUTH2\r\n"), Send("+\r\n"), Expect(payload),
                 Send("+ " + report.toBase64() + "\r\n"), Expect("\r\n"), Send("-ERR auth failed\r\n")});
    EXPECT_EQ(openEx(), 500);
    EXPECT_EQ(cli.ErrorMessage(), QString::fromUtf8(report));
    EXPECT_NE(cli.ProtocolState(), pop3Transaction);
    EXPECT_TRUE(server.scriptDone());
    cli.Abort();

    // No token at all: Connect refuses before anything is sent.
    cli.OAuthToken.clear();
    cli.AuthType = popAuthOAuthBearer;
    // The exception is raised inside OpenEx itself, so nothing needs pumping. ADD_FAILURE runs
    // only if the call returned normally.
    try {
        cli.OpenEx();
        ADD_FAILURE() << "no exception";
    } catch (const Pop3Exception &e) {
        EXPECT_EQ(e.Message(), u"POP3 needs OAuth2 authentication token"_s);
    }
}
