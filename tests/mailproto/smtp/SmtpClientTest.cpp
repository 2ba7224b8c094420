// The SMTP engine against the scripted fake server: replies, greeting, EHLO scan, recipients,
// DATA, chains, the connection's end and the blocking calls' time-outs.
#include "Pop3Prot.h"
#include "smtp/SmtpTestSupport.h"

#include <QElapsedTimer>
#include <QTimer>

#include <limits>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

TEST_F(SmtpScript, MultiLineReplyEndsAtItsLastLineAndFillsCapabilities)
{
    server.play(greetEhlo({"AUTH=LOGIN PLAIN", "AUTH CRAM-MD5 login", "SIZE 35882577", "SIZE 1", "STARTTLS"}));
    ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
    responses.clear();
    const Done d = run([&] { cli.Ehlo(); });
    EXPECT_EQ(d.rq, smtpEhlo);
    EXPECT_EQ(d.err, 0);
    EXPECT_EQ(responses.size(), 6);   // every line fires OnResponse
    EXPECT_EQ(cli.AuthTypesSupported(), (QStringList{u"LOGIN"_s, u"PLAIN"_s, u"CRAM-MD5"_s}));
    EXPECT_TRUE(cli.SizeSupported());
    EXPECT_EQ(cli.MaxMessageSize(), 35882577);   // the first SIZE line counts
    EXPECT_TRUE(cli.SmtpTlsSupported());
    EXPECT_TRUE(cli.ESmtpSupported());
    EXPECT_TRUE(server.scriptDone());
}

// A hostile EHLO reply: authentication words past the cap are not taken, and a reply that never
// ends is cut at the line cap, the connection dropped before anything else is sent on it.
TEST_F(SmtpScript, EhloReplyIsCappedInWordsAndLines)
{
    QByteArray words = "login LOGIN=Plain";
    for (int i = 0; i < 20000; ++i)
        words += " W" + QByteArray::number(i);
    server.play(greetEhlo({"AUTH=" + words, "AUTH " + words, "SIZE 1000"}) + Script{UntilClosed(5000)});
    ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
    ASSERT_EQ(run([&] { cli.Ehlo(); }).err, 0);
    QStringList want{u"LOGIN"_s, u"PLAIN"_s};
    for (int i = 0; want.size() < SmtpMaxAuthWords; ++i)
        want << u"W"_s + QString::number(i);
    EXPECT_EQ(cli.AuthTypesSupported(), want);
    EXPECT_EQ(cli.MaxMessageSize(), 1000);   // the lines after a full list are still read
    cli.Abort();
    ASSERT_TRUE(server.scriptDone());

    // Endless replies, to EHLO inside Open (as the mail queue logs in) and as the greeting.
    const struct {
        const char *name;
        Script script;
        QByteArray sent;   // what the client sent before it dropped
        QString line;      // the repeated line as the trace shows it
    } endless[] = {
        {"EHLO", {Send("220 hi\r\n"), Expect("EHLO client.test\r\n"),
                  SendRepeated("250-AUTH PLAIN LOGIN X-ENDLESS\r\n", 100000), Send("250 ok\r\n"), UntilClosed(5000)},
         "EHLO client.test\r\n", u"< 250-AUTH PLAIN LOGIN X-ENDLESS"_s},
        {"greeting", {SendRepeated("220-welcome\r\n", 100000), Send("220 ok\r\n"), UntilClosed(5000)}, "", u"< 220-welcome"_s},
    };
    cli.AuthType = smtpAuthPlain;
    for (const auto &c : endless) {
        SCOPED_TRACE(c.name);
        ScriptServer flood;
        flood.setReportFailures(false);   // its writes fail once the client has gone
        flood.play(c.script);
        cli.Port = QString::number(flood.port());
        trace.clear();
        const Done d = run([&] { cli.Open(); }, 5000);
        EXPECT_EQ(d.rq, smtpOpen);
        EXPECT_EQ(d.err, 500);
        EXPECT_EQ(cli.ErrorMessage(), u"500 Reply from server has too many lines"_s);
        EXPECT_FALSE(cli.Connected());
        EXPECT_EQ(trace.count(c.line), SmtpMaxReplyLines);
        pumpFor(100);
        EXPECT_EQ(flood.received(), c.sent);   // no HELO, no AUTH, no QUIT after it
    }
}

// A reply line without end inside Open fails the chain like an endless reply: the connection is
// dropped before anything else (HELO in place of the refused EHLO, AUTH, QUIT) is sent on it.
TEST_F(SmtpScript, OverlongReplyInOpenSendsNothingMore)
{
    cli.AuthType = smtpAuthPlain;
    server.setReportFailures(false);   // its writes fail once the client has gone
    server.play({Send("220 hi\r\n"), Expect("EHLO client.test\r\n"), Send(QByteArray(300, 'x')), UntilClosed(5000)});
    cli.CtrlSocket()->LineLimit = 64;
    const Done d = run([&] { cli.Open(); }, 5000);
    EXPECT_EQ(d.rq, smtpOpen);
    EXPECT_EQ(d.err, 500);
    EXPECT_EQ(cli.ErrorMessage(), u"500 Line from server too long"_s);
    EXPECT_FALSE(cli.Connected());
    pumpFor(100);
    EXPECT_EQ(server.received(), "EHLO client.test\r\n");
}

TEST_F(SmtpScript, RepliesWithoutACodeFailWith20600)
{
    // A code that is not three plain digits is no reply, whatever number it wraps or reads as.
    const std::pair<QByteArray, int> replies[] = {
        {"hello there\r\n", smtpProtocolError},
        {"\r\n", smtpProtocolError},
        {"4294967546 mailbox unavailable\r\n", smtpProtocolError},   // 2^32 + 250
        {"99999999999999999999999 x\r\n", smtpProtocolError},
        {"-550 no\r\n", smtpProtocolError},
        {"+250 ok\r\n", smtpProtocolError},
        {"2500 ok\r\n", smtpProtocolError},
        {"25 ok\r\n", smtpProtocolError},
        {"2500-ok\r\n", smtpProtocolError},   // no continuation either
        {"250 ok\r\n", 0},
        {"550 no\r\n", 550},
    };
    for (const auto &[reply, err] : replies) {
        SCOPED_TRACE(reply.toStdString());
        server.play({Send("220 ok\r\n"), Expect("HELO client.test\r\n"), Send(reply), UntilClosed(5000)});
        ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
        EXPECT_EQ(run([&] { cli.Helo(); }).err, err);
        EXPECT_EQ(SmtpCliErrorMsgFromErrorCode(smtpProtocolError), u"SMTP Protocol Error"_s);
        cli.Abort();
    }
    // 2^32 + 220 is no greeting.
    server.play({Send("4294967516 ok\r\n"), UntilClosed(5000)});
    EXPECT_EQ(run([&] { cli.Connect(); }).err, 10004);
    EXPECT_FALSE(cli.Connected());
}

TEST(SmtpReplyCode, SaturatesAndTakesNoSign)
{
    struct Row { QByteArray line; int value; qsizetype pos; int code; };
    const Row rows[] = {
        {"250 ok", 250, 3, 250},
        {" \t250-next", 250, 5, 250},
        {"4294967546 x", std::numeric_limits<int>::max(), 10, 0},
        {"2147483647", std::numeric_limits<int>::max(), 10, 0},
        {"2147483648", std::numeric_limits<int>::max(), 10, 0},
        {"-550", 0, 0, 0},
        {"+250", 0, 0, 0},
        {"0250 x", 250, 4, 0},
        {"", 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line.toStdString());
        qsizetype pos = -1;
        EXPECT_EQ(GetInteger(r.line, pos), r.value);
        EXPECT_EQ(pos, r.pos);
        EXPECT_EQ(SmtpReplyCode(r.line, pos), r.code);
    }
}

TEST_F(SmtpScript, GreetingRefused)
{
    server.play({Send("554 no service\r\n"), UntilClosed(5000)});
    Done d = run([&] { cli.Connect(); });
    EXPECT_EQ(d.rq, smtpConnect);
    EXPECT_EQ(d.err, 10004);
    EXPECT_EQ(cli.ErrorMessage(), u"554 no service"_s);
    EXPECT_FALSE(cli.Connected());

    server.play({Send("554-no\r\n554 service\r\n"), UntilClosed(5000)});
    d = run([&] { cli.Open(); });
    EXPECT_EQ(d.rq, smtpOpen);
    EXPECT_EQ(d.err, 554);
    EXPECT_EQ(cli.ErrorMessage(), u"554 service"_s);
}

TEST_F(SmtpScript, RefusedEhloFallsBackToHeloWithoutAuth)
{
    cli.SignOn = u"my host"_s;
    cli.AuthType = smtpAuthPlain;
    server.play({Send("220 ok\r\n"), Expect("EHLO my_host\r\n"), Send("502 what?\r\n"),
                 Expect("HELO my_host\r\n"), Send("250 hi\r\n"), Silence(200)});
    const Done d = run([&] { cli.Open(); });
    EXPECT_EQ(d.rq, smtpOpen);
    EXPECT_EQ(d.err, 0);
    EXPECT_FALSE(server.received().contains("AUTH"));
    EXPECT_TRUE(server.scriptDone());
}

TEST_F(SmtpScript, RecipientErrorsFollowTheHandlersAction)
{
    cli.RcptName = QStringList{u"a@x"_s, u"b@x"_s, u"c@x"_s};
    struct Row {
        TSmtpRcptToErrorAction action;
        Script rest;
        int err;
    };
    const QList<Row> rows = {
        {srteIgnore, {Expect("RCPT TO:<c@x>\r\n"), Send("250 ok\r\n"), Expect("DATA\r\n"), Send("354 go\r\n"),
                      Expect("Subject: t\r\n\r\nhello\r\n.\r\n"), Send("250 queued\r\n")}, 0},
        {srteRetry, {Expect("RCPT TO:<b@x>\r\n"), Send("250 ok now\r\n"), Expect("RCPT TO:<c@x>\r\n"),
                     Send("550 no c\r\n"), Silence(200)}, 550},
        {srteAbort, {Silence(200)}, 550},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(int(r.action));
        QList<int> calls;
        cli.OnRcptToError = [&](TCustomSmtpClient *, quint16 code, int idx, TSmtpRcptToErrorAction &action) {
            calls << idx << code;
            if (calls.size() == 2)
                action = r.action;
        };
        server.play(greetEhlo() + Script{Expect("MAIL FROM:<ann@example.org>\r\n"), Send("250 ok\r\n"),
                                         Expect("RCPT TO:<a@x>\r\n"), Send("250 ok\r\n"),
                                         Expect("RCPT TO:<b@x>\r\n"), Send("550 no b\r\n")} + r.rest);
        ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
        ASSERT_EQ(run([&] { cli.Ehlo(); }).err, 0);
        const Done d = run([&] { cli.Mail(); });
        EXPECT_EQ(d.rq, smtpMail);
        EXPECT_EQ(d.err, r.err);
        EXPECT_EQ(calls.mid(0, 2), (QList<int>{1, 550}));   // never for the last recipient
        EXPECT_TRUE(server.scriptDone());
        cli.Abort();
    }
    // The first recipient retried.
    cli.RcptName = QStringList{u"a@x"_s, u"b@x"_s};
    cli.OnRcptToError = [](TCustomSmtpClient *, quint16, int, TSmtpRcptToErrorAction &action) { action = srteRetry; };
    server.play(greetEhlo() + Script{Expect("RCPT TO:<a@x>\r\n"), Send("451 later\r\n"), Expect("RCPT TO:<a@x>\r\n"),
                                     Send("250 ok\r\n"), Expect("RCPT TO:<b@x>\r\n"), Send("250 ok\r\n")});
    ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
    ASSERT_EQ(run([&] { cli.Ehlo(); }).err, 0);
    EXPECT_EQ(run([&] { cli.RcptTo(); }).err, 0);
    EXPECT_TRUE(server.scriptDone());
    cli.Abort();

    cli.RcptName.clear();
    EXPECT_THROW(cli.RcptTo(), SmtpException);
}

TEST_F(SmtpScript, DataRefusedSendsNothingOfTheMessage)
{
    server.play(greetEhlo() + Script{Expect("MAIL FROM:<ann@example.org>\r\n"), Send("250 ok\r\n"),
                                     Expect("RCPT TO:<bob@example.org>\r\n"), Send("250 ok\r\n"),
                                     Expect("DATA\r\n"), Send("554 no data today\r\n"), Silence(300)});
    ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
    ASSERT_EQ(run([&] { cli.Ehlo(); }).err, 0);
    const Done d = run([&] { cli.Mail(); });
    EXPECT_EQ(d.err, 554);
    EXPECT_EQ(cli.ErrorMessage(), u"554 no data today"_s);
    EXPECT_TRUE(server.scriptDone());
    EXPECT_FALSE(server.unexpected().contains("Subject"));
}

TEST_F(SmtpScript, DropDuringDataEndsWith10004)
{
    body.clear();
    for (int i = 0; i < 20000; ++i)
        body << "line " + QByteArray::number(i) + " of a long message that keeps the socket busy";
    server.play(greetEhlo() + Script{Expect("MAIL FROM:<ann@example.org>\r\n"), Send("250 ok\r\n"),
                                     Expect("RCPT TO:<bob@example.org>\r\n"), Send("250 ok\r\n"),
                                     Expect("DATA\r\n"), Send("354 go\r\n"), ExpectLine(), Reset()});
    ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
    ASSERT_EQ(run([&] { cli.Ehlo(); }).err, 0);
    const Done d = run([&] { cli.Mail(); });
    EXPECT_EQ(d.rq, smtpMail);
    EXPECT_EQ(d.err, 10004);
    EXPECT_FALSE(cli.Connected());
}

TEST_F(SmtpScript, QuitEndsWhenTheServerCloses)
{
    EXPECT_EQ(run([&] { cli.Quit(); }).err, 0);   // not connected: at once
    EXPECT_EQ(done.value(0).rq, smtpQuit);
    server.play({Send("220 ok\r\n"), Expect("QUIT\r\n"), Send("221 bye\r\n"), Silence(300), Drop()});
    ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
    QElapsedTimer t;
    t.start();
    const Done d = run([&] { cli.Quit(); });
    EXPECT_EQ(d.err, 0);
    EXPECT_GE(t.elapsed(), 250);   // not at the 221, at the close
}

TEST_F(SmtpScript, MisuseRaisesBeforeAnythingIsSent)
{
    EXPECT_THROW(cli.Helo(), SmtpException);   // not connected
    cli.AuthType = smtpAuthXOAuth2;
    int asked = 0;
    cli.OnGetNewToken = [&](TCustomSmtpClient *) { ++asked; };
    try {
        cli.Connect();
        ADD_FAILURE() << "no exception";
    } catch (const SmtpException &e) {
        EXPECT_EQ(e.Message(), u"SMTP needs OAuth2 authentication token"_s);
    }
    EXPECT_EQ(asked, 1);
    cli.OAuthToken = u"tok"_s;
    cli.TokenExpireDT = QDateTime::currentDateTime().addSecs(-10);
    EXPECT_THROW(cli.Connect(), SmtpException);
    EXPECT_EQ(server.connectionCount(), 0);

    cli.SetWrapMsgMaxLineLen(5);
    EXPECT_EQ(cli.WrapMsgMaxLineLen(), 16);
    cli.SetWrapMsgMaxLineLen(5000);
    EXPECT_EQ(cli.WrapMsgMaxLineLen(), 1022);
    cli.SetCharSet(u" ISO-8859-1 "_s);
    EXPECT_EQ(cli.CharSet(), u"iso-8859-1"_s);
    EXPECT_EQ(cli.CodePage(), 28591);
    EXPECT_THROW(cli.SetCharSet(u"no-such-charset"_s), SmtpException);
    EXPECT_EQ(cli.CodePage(), 65001);
    cli.SetCharSet(QString());
    EXPECT_EQ(cli.CharSet(), u"utf-8"_s);
    cli.SetShareMode(smtpShareDenyNone);
    EXPECT_EQ(cli.ShareMode(), smtpShareDenyNone);
    cli.XMailer = u"Mailer %ver%"_s;
    EXPECT_EQ(cli.GetXMailerValue(), u"Mailer 8.68"_s);
}

TEST_F(SmtpScript, LineBreakInAnArgumentIsNeverSent)
{
    server.play(greetEhlo() + Script{Expect("MAIL FROM:<ann@example.org>\r\n"), Send("250 ok\r\n"),
                                     Silence(300)});
    ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
    ASSERT_EQ(run([&] { cli.Ehlo(); }).err, 0);
    cli.FromName = u"x@y>\r\nRCPT TO:<victim@z"_s;
    Done d = run([&] { cli.MailFrom(); });
    EXPECT_EQ(d.err, 500);
    EXPECT_TRUE(cli.ErrorMessage().startsWith(u"500 Line break in the argument of MAIL"_s))
        << cli.ErrorMessage().toStdString();
    cli.FromName = u"ann@example.org"_s;
    EXPECT_EQ(run([&] { cli.MailFrom(); }).err, 0);   // the client stays usable
    cli.HdrTo = u"bob\nVRFY root"_s;
    EXPECT_EQ(run([&] { cli.Vrfy(); }).err, 500);
    EXPECT_TRUE(server.scriptDone());
    EXPECT_FALSE(server.unexpected().contains("victim"));
    EXPECT_FALSE(server.unexpected().contains("VRFY"));
}

TEST_F(SmtpScript, BlockingCallTimesOutWith426)
{
    cli.Timeout = 1;
    server.play({Send("220 ok\r\n"), Expect("HELO client.test\r\n"), Silence(30000)});
    ASSERT_TRUE(cli.ConnectSync());
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(cli.HeloSync());
    EXPECT_LT(t.elapsed(), 20000);   // its own time-out, not the server's silence (ended by the close)
    EXPECT_EQ(cli.ErrorMessage(), u"426 Timeout"_s);
    EXPECT_EQ(cli.StatusCode(), 426);
    EXPECT_FALSE(cli.Connected());
}

TEST_F(SmtpScript, FinalDotReplyMayTakeLongerThanTimeout)
{
    // RFC 5321 4.5.3.2.6: a server that scans the message answers "." late; giving up after
    // Timeout would make the queue deliver the message twice.
    cli.Timeout = 1;
    server.play(greetEhlo() + Script{Expect("MAIL FROM:<ann@example.org>\r\n"), Send("250 ok\r\n"),
                                     Expect("RCPT TO:<bob@example.org>\r\n"), Send("250 ok\r\n"),
                                     Expect("DATA\r\n"), Send("354 go\r\n"),
                                     Expect("Subject: t\r\n\r\nhello\r\n.\r\n"), Silence(2500),
                                     Send("250 scanned and queued\r\n")});
    ASSERT_TRUE(cli.ConnectSync());
    ASSERT_TRUE(cli.EhloSync());
    EXPECT_TRUE(cli.MailSync()) << cli.ErrorMessage().toStdString();
    EXPECT_TRUE(server.scriptDone());
}

// The answer to the message is the server's first line after the "." went out: a line it sent
// before (here with the 354, in one packet) is only shown as unexpected. A multi-line reply
// whose lines carry different codes fails, whichever code its last line has.
TEST_F(SmtpScript, MessageIsAnsweredOnlyByOneCodeAfterItsDot)
{
    const struct {
        const char *name;
        QByteArray go;      // the reply to DATA
        QByteArray answer;  // the reply to the message
        int err;
        QString error;      // ErrorMessage
    } cases[] = {
        {"stray line with the 354", "354 go\r\n250 STRAY\r\n", "554 rejected\r\n", 554, u"554 rejected"_s},
        {"refusal first, success last", "354 go\r\n", "554-5.7.1 refused as spam\r\n250 ok\r\n",
         smtpProtocolError, u"554-5.7.1 refused as spam"_s},
        {"success first, refusal last", "354 go\r\n", "250-ok\r\n554 no\r\n", smtpProtocolError, u"554 no"_s},
        {"one code on every line", "354 go\r\n", "250-queued\r\n250 as 42\r\n", 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer srv;
        srv.play(greetEhlo() + Script{Expect("MAIL FROM:<ann@example.org>\r\n"), Send("250 ok\r\n"),
                                      Expect("RCPT TO:<bob@example.org>\r\n"), Send("250 ok\r\n"),
                                      Expect("DATA\r\n"), Send(c.go), Expect("Subject: t\r\n\r\nhello\r\n.\r\n"),
                                      Send(c.answer), UntilClosed(5000)});
        cli.Port = QString::number(srv.port());
        trace.clear();
        ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
        ASSERT_EQ(run([&] { cli.Ehlo(); }).err, 0);
        const Done d = run([&] { cli.Mail(); });
        EXPECT_EQ(d.err, c.err);
        EXPECT_EQ(cli.ErrorMessage(), c.error);
        if (c.go.contains("STRAY")) {
            EXPECT_TRUE(trace.contains(u"! Unexpected line from server: 250 STRAY"_s)) << trace.join(u'|').toStdString();
        }
        cli.Abort();
        EXPECT_TRUE(srv.scriptDone());
    }
}

// What both clients share: the thread settings reach the socket (made before or after them),
// and DebugLog reaches the logger only for the options it has.
TEST(LineCli, ThreadSettingsAndLoggerReachTheSocket)
{
    TSslSmtpCli smtp;
    TSslPop3Cli pop3;
    const std::initializer_list<std::pair<TCustomLineCli *, std::function<TWSocket *()>>> clients = {
        {&smtp, [&] { return smtp.CtrlSocket(); }}, {&pop3, [&] { return pop3.CtrlSocket(); }}};
    for (const auto &[cli, socket] : clients) {
        cli->SetMultiThreaded(true);
        int pumped = 0;
        cli->SetOnMessagePump([&](QObject *) { ++pumped; });
        TWSocket *s = socket();   // made after the settings
        EXPECT_TRUE(s->MultiThreaded());
        s->MessagePump();
        EXPECT_EQ(pumped, 1);
        cli->SetTerminated(true);   // and set after the socket exists
        EXPECT_TRUE(s->Terminated());

        TNetLogger logger;
        QStringList logged;
        logger.OnLog = [&](QObject *, TLogOption, const QString &msg) { logged << msg; };
        logger.SetOption(loProtSpecInfo, true);
        EXPECT_FALSE(cli->CheckLogOptions(loProtSpecInfo));   // no logger yet
        cli->DebugLog(loProtSpecInfo, u"dropped"_s);
        cli->SetNetLogger(&logger);
        EXPECT_TRUE(cli->CheckLogOptions(loProtSpecInfo));
        EXPECT_FALSE(cli->CheckLogOptions(loSslErr));
        cli->DebugLog(loProtSpecInfo, u"kept"_s);
        cli->DebugLog(loSslErr, u"not an option"_s);
        EXPECT_EQ(logged, QStringList{u"kept"_s});
        cli->SetNetLogger(nullptr);
    }
}

TEST_F(SmtpScript, RefusedConnection)
{
    cli.Port = QString::number(ScriptServer().port());   // that server is gone again: nobody listens
    Done d = run([&] { cli.Connect(); });
    EXPECT_EQ(d.rq, smtpConnect);
    EXPECT_EQ(d.err, 10061);
    EXPECT_TRUE(cli.LastResponse().startsWith("500 Connect error - ")) << cli.LastResponse().toStdString();
    EXPECT_TRUE(cli.LastResponse().endsWith("(#10061)"));
    d = run([&] { cli.Open(); });
    EXPECT_EQ(d.rq, smtpOpen);
    EXPECT_EQ(d.err, 500);   // a chain reports a refused connection as 500
    EXPECT_EQ(cli.State(), smtpReady);
}

// An abort ends a blocking single request as its OnRequestDone says: failed, with 10004.
TEST_F(SmtpScript, AbortedBlockingRequestFailsWith10004)
{
    const std::pair<const char *, std::function<bool()>> calls[] = {
        {"HELO", [&] { return cli.HeloSync(); }},
        {"MAIL FROM", [&] { return cli.MailFromSync(); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        server.play({Send("220 ok\r\n"), ExpectLine(), UntilClosed(5000)});
        ASSERT_TRUE(cli.ConnectSync());
        pumpFor(100);
        done.clear();
        QTimer::singleShot(200, &cli, [&] { cli.Abort(); });
        EXPECT_FALSE(call());
        EXPECT_EQ(cli.RequestResult(), 10004);
        pumpUntil([&] { return !done.isEmpty(); });
        ASSERT_EQ(done.size(), 1);
        EXPECT_EQ(done[0].err, 10004);
        EXPECT_EQ(cli.State(), smtpReady);
        EXPECT_TRUE(server.scriptDone());
    }
}
