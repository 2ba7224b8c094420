// SMTP AUTH against the scripted fake server: each mechanism's exact bytes, the automatic choice
// and its 504 fall-back, OAuth2 failure reports and the credential mark of the trace.
#include "NetNtlm.h"
#include "NtlmAnswer.h"
#include "smtp/SmtpTestSupport.h"

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

class SmtpAuth : public SmtpScript {
protected:
    // Connect and EHLO (announcing `caps`), then the login exchange `rest`; returns Auth's code.
    int auth(const QList<QByteArray> &caps, const Script &rest)
    {
        server.play(greetEhlo(caps) + rest + Script{UntilClosed(5000)});
        EXPECT_EQ(run([&] { cli.Connect(); }).err, 0);
        EXPECT_EQ(run([&] { cli.Ehlo(); }).err, 0);
        const Done d = run([&] { cli.Auth(); });
        EXPECT_EQ(d.rq, smtpAuth);
        cli.Abort();
        EXPECT_TRUE(server.scriptDone()) << server.failure().toStdString();
        return d.err;
    }
};

} // namespace

TEST_F(SmtpAuth, MechanismBytes)
{
    // RFC 4616: empty authorisation identity, whatever FromName holds.
    cli.AuthType = smtpAuthPlain;
    EXPECT_EQ(auth({}, {Expect("AUTH PLAIN " + QByteArray("\0ann\0s3cret", 11).toBase64() + "\r\n"),
                        Send("235 ok\r\n")}), 0);
    EXPECT_EQ(credentialLines.size(), 1);

    cli.AuthType = smtpAuthLogin;
    EXPECT_EQ(auth({}, {Expect("AUTH LOGIN\r\n"), Send("334 VXNlcm5hbWU6\r\n"), Expect("YW5u\r\n"),
                        Send("334 UGFzc3dvcmQ6\r\n"), Expect("czNjcmV0\r\n"), Send("235 ok\r\n")}), 0);

    // RFC 2195 section 2 example.
    cli.Username = u"tim"_s;
    cli.Password = u"tanstaaftanstaaf"_s;
    cli.AuthType = smtpAuthCramMD5;
    EXPECT_EQ(auth({}, {Expect("AUTH CRAM-MD5\r\n"),
                        Send("334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"),
                        Expect("dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw\r\n"), Send("235 ok\r\n")}), 0);
    cli.AuthType = smtpAuthCramSha1;   // RFC 2202 test case 2 as the digest: key "Jefe"
    cli.Password = u"Jefe"_s;
    EXPECT_EQ(auth({}, {Expect("AUTH CRAM-SHA1\r\n"), Send("334 " + "what do ya want for nothing?"_ba.toBase64() + "\r\n"),
                        Expect(("tim effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"_ba).toBase64() + "\r\n"),
                        Send("235 ok\r\n")}), 0);

    cli.Username = u"ann@example.com"_s;
    cli.OAuthToken = u"ya29.tok"_s;
    cli.TokenExpireDT = QDateTime::currentDateTime().addSecs(600);
    cli.AuthType = smtpAuthXOAuth2;
    EXPECT_EQ(auth({}, {Expect("AUTH XOAUTH2 " + "user=ann@example.com\x01"
                                                 "auth=Bearer ya29.tok\x01\x01"_ba.toBase64() + "\r\n"),
                        Send("235 ok\r\n")}), 0);
    cli.Username = u"a,b=c@example.com"_s;   // RFC 7628: "," and "=" escaped in the gs2 header
    cli.AuthType = smtpAuthOAuthBearer;
    const QByteArray bearer = "n,a=a=2Cb=3Dc@example.com,\x01host=127.0.0.1\x01port=" + cli.Port.toUtf8()
                              + "\x01" "auth=Bearer ya29.tok\x01\x01";
    EXPECT_EQ(auth({}, {Expect("AUTH OAUTHBEARER " + bearer.toBase64() + "\r\n"), Send("235 ok\r\n")}), 0);
}

TEST_F(SmtpAuth, NtlmAnswersTheChallengeWithNtlmV2)
{
    ASSERT_TRUE(Ntlm::Available());
    cli.Username = u"User"_s;
    cli.Password = u"Password"_s;
    cli.AuthType = smtpAuthNtlm;
    // The lines the client sent in the last exchange: EHLO, AUTH and the answers.
    const auto sentSince = [this](qsizetype from) { return server.received().sliced(from).split('\n'); };
    qsizetype from = server.received().size();
    EXPECT_EQ(auth({"AUTH NTLM"}, {ExpectLine(), Send("334 " + ntlmChallengeMessage() + "\r\n"), ExpectLine(),
                                   Send("235 ok\r\n")}),
              0);
    EXPECT_EQ(sentSince(from).value(1), "AUTH NTLM " + NtlmGetMessage1({}, {}, 3) + '\r');
    EXPECT_TRUE(isNtlmV2Answer(sentSince(from).value(2).trimmed(), u"Password"_s));

    // Automatic selection takes NTLM first, with the same answer.
    cli.AuthType = smtpAuthAutoSelect;
    from = server.received().size();
    EXPECT_EQ(auth({"AUTH PLAIN LOGIN CRAM-MD5 NTLM"}, {ExpectLine(), Send("334 " + ntlmChallengeMessage() + "\r\n"),
                                                        ExpectLine(), Send("235 ok\r\n")}),
              0);
    EXPECT_TRUE(sentSince(from).value(1).startsWith("AUTH NTLM "));
    EXPECT_TRUE(isNtlmV2Answer(sentSince(from).value(2).trimmed(), u"Password"_s));

    // Target information too large for an answer field fails the login; no answer is sent.
    cli.AuthType = smtpAuthNtlm;
    const QByteArray huge = "334 " + ntlmChallengeMessage(QByteArray(65535, 'i'));
    from = server.received().size();
    EXPECT_EQ(auth({"AUTH NTLM"}, {ExpectLine(), Send(huge + "\r\n")}), 500);
    EXPECT_EQ(cli.LastResponse(), "500 Malformed NtlmMsg2: " + huge);
    EXPECT_EQ(sentSince(from).size(), 3) << "EHLO, AUTH NTLM and nothing after";
}

TEST_F(SmtpAuth, AutoSelectTakesTheStrongestAndFallsBackOn504)
{
    cli.AuthType = smtpAuthAutoSelect;
    EXPECT_EQ(auth({"AUTH LOGIN PLAIN"}, {Expect("AUTH LOGIN\r\n"), Send("504 not today\r\n"),
                                          Expect("AUTH PLAIN " + QByteArray("\0ann\0s3cret", 11).toBase64() + "\r\n"),
                                          Send("235 ok\r\n")}), 0);
    EXPECT_EQ(done.value(0).rq, smtpAuth);

    // Nothing announced: CRAM-MD5 first, then down the list.
    EXPECT_EQ(auth({}, {Expect("AUTH CRAM-MD5\r\n"), Send("504 no\r\n"), Expect("AUTH CRAM-SHA1\r\n"),
                        Send("504 no\r\n"), Expect("AUTH LOGIN\r\n"), Send("504 no\r\n"), ExpectLine(),
                        Send("504 no\r\n")}), 504);

    // Another refusal of the first command: the choice failed.
    EXPECT_EQ(auth({"AUTH CRAM-SHA1"}, {Expect("AUTH CRAM-SHA1\r\n"), Send("454 try later\r\n")}), 454);
    EXPECT_EQ(cli.ErrorMessage(), u"500 Authentication Type could not be determined."_s);

    // A refused answer keeps the server's text, also under the automatic choice.
    EXPECT_EQ(auth({"AUTH CRAM-MD5"}, {Expect("AUTH CRAM-MD5\r\n"), Send("334 PDEyMz4=\r\n"), ExpectLine(),
                                       Send("535 bad credentials\r\n")}), 535);
    EXPECT_EQ(cli.ErrorMessage(), u"535 bad credentials"_s);
}

TEST_F(SmtpAuth, ClientFoundFailures)
{
    cli.AuthType = smtpAuthCramMD5;
    EXPECT_EQ(auth({}, {Expect("AUTH CRAM-MD5\r\n"), Send("334\r\n")}), 500);
    EXPECT_EQ(cli.LastResponse(), "500 Malformed MD5 Challenge: 334");
    cli.AuthType = smtpAuthNtlm;
    EXPECT_EQ(auth({}, {ExpectLine(), Send("334 \r\n")}), 500);
    EXPECT_EQ(cli.LastResponse(), "500 Malformed NtlmMsg2: 334 ");

    // Only HELO was accepted: no ESMTP, no AUTH.
    server.play({Send("220 ok\r\n"), Expect("HELO client.test\r\n"), Send("250 hi\r\n"), UntilClosed(5000)});
    ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
    ASSERT_EQ(run([&] { cli.Helo(); }).err, 0);
    EXPECT_EQ(run([&] { cli.Auth(); }).err, 500);
    EXPECT_EQ(cli.LastResponse(), "500 ESMTP not supported.");
    cli.Abort();
}

TEST_F(SmtpAuth, OAuthErrorChallengeIsAnsweredBeforeTheNextCommand)
{
    // RFC 7628 3.2.3: the 334 error report waits for a response; the refusal follows it.
    const QByteArray report = R"({"status":"401","schemes":"bearer"})";
    cli.OAuthToken = u"old"_s;
    cli.TokenExpireDT = QDateTime::currentDateTime().addSecs(600);
    cli.AuthType = smtpAuthXOAuth2;
    EXPECT_EQ(auth({}, {ExpectLine(), Send("334 " + report.toBase64() + "\r\n"), Expect("\r\n"),
                        Send("535 5.7.8 Username and Password not accepted\r\n")}), 535);
    EXPECT_EQ(cli.ErrorMessage(), u"334  "_s + QString::fromUtf8(report));

    cli.AuthType = smtpAuthOAuthBearer;
    EXPECT_EQ(auth({}, {ExpectLine(), Send("334 " + report.toBase64() + "\r\n"), Expect("AQ==\r\n"),
                        Send("535 no\r\n")}), 535);
    EXPECT_EQ(cli.ErrorMessage(), u"334  "_s + QString::fromUtf8(report));
}
