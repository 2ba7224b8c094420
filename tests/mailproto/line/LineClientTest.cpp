// The POP3 and SMTP clients side by side where their shared engine decides: one rule for both,
// or each protocol's own rule where the two protocols differ.
#include "Pop3Prot.h"
#include "ScriptServer.h"
#include "SmtpProt.h"
#include "TextControls.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

struct Seen {
    int done = 0;
    int err = -1;
    QList<int> connected, closed;   // the codes of OnSessionConnected and OnSessionClosed
    QStringList trace;
};

void pumpUntil(const std::function<bool()> &cond, int ms = tvtest::kPatienceMs)
{
    QDeadlineTimer deadline(ms);
    while (!cond() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Pumps a little longer, so a second completion would be seen.
void settle()
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 150)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

template <class Cli>
void wire(Cli &cli, Seen &seen, quint16 port)
{
    cli.Host = ScriptServer::host();
    cli.Port = QString::number(port);
    cli.OnRequestDone = [&seen](auto *, auto, quint16 err) {
        ++seen.done;
        seen.err = err;
    };
    cli.OnSessionConnected = [&seen](auto *, quint16 err) { seen.connected << err; };
    cli.OnSessionClosed = [&seen](auto *, quint16 err) { seen.closed << err; };
    cli.OnDisplay = [&seen](auto *, const QString &msg) { seen.trace << msg; };
}

// Runs `start` and waits for its one completion.
void runOnce(Seen &seen, const std::function<void()> &start)
{
    seen.done = 0;
    start();
    pumpUntil([&] { return seen.done > 0; });
    settle();
    EXPECT_EQ(seen.done, 1);
}

} // namespace

TEST(LineClients, NameLookupFailureFollowsEachProtocol)
{
    // Both report the resolver's code with the socket's text; only SMTP treats the failed lookup
    // as a session that opened and closed.
    ScriptServer server;
    Seen pop, smtp;
    TPop3Cli pcli;
    TSmtpCli scli;
    wire(pcli, pop, server.port());
    wire(scli, smtp, server.port());
    pcli.Host = scli.Host = u"no-such-host.invalid"_s;

    runOnce(pop, [&] { pcli.Connect(); });
    runOnce(smtp, [&] { scli.Connect(); });
    ASSERT_GT(pop.err, 0);
    EXPECT_NE(pop.err, 500);
    EXPECT_EQ(smtp.err, pop.err);
    EXPECT_TRUE(pcli.LastResponse().startsWith("-ERR "));
    EXPECT_TRUE(scli.LastResponse().startsWith("500 "));
    EXPECT_TRUE(pcli.ErrorMessage().endsWith(u"(Winsock error #"_s + QString::number(pop.err) + u')'));
    EXPECT_EQ(scli.ErrorMessage().mid(4), pcli.ErrorMessage().mid(5));
    EXPECT_TRUE(pop.connected.isEmpty());
    EXPECT_TRUE(pop.closed.isEmpty());
    EXPECT_EQ(smtp.connected, QList<int>{smtp.err});
    EXPECT_EQ(smtp.closed, QList<int>{smtp.err});
}

TEST(LineClients, OverlongLineFailsOnceIsShownAndKept)
{
    // A server that never ends its line: the request fails with 500 once, the trace shows why and
    // ErrorMessage keeps the text; the connection is dropped.
    for (const bool smtp : {false, true}) {
        SCOPED_TRACE(smtp ? "SMTP" : "POP3");
        ScriptServer server;
        server.play({Send(QByteArray(300, 'x')), UntilClosed(5000)});
        Seen seen;
        TPop3Cli pcli;
        TSmtpCli scli;
        wire(pcli, seen, server.port());
        wire(scli, seen, server.port());
        (smtp ? scli.CtrlSocket() : pcli.CtrlSocket())->LineLimit = 64;
        const QString text = (smtp ? u"500 "_s : u"-ERR "_s) + u"Line from server too long"_s;

        runOnce(seen, [&] { smtp ? scli.Connect() : pcli.Connect(); });
        EXPECT_EQ(seen.err, 500);
        EXPECT_EQ(smtp ? scli.ErrorMessage() : pcli.ErrorMessage(), text);
        EXPECT_TRUE(seen.trace.contains(text)) << seen.trace.join(u'|').toStdString();
        pumpUntil([&] { return !(smtp ? scli.Connected() : pcli.Connected()); });
        EXPECT_FALSE(smtp ? scli.Connected() : pcli.Connected());
    }
}

// A second answer the server sends with the first one is no reply: it is shown as unexpected and
// changes neither LastResponse nor the request's result; the server's control characters reach
// no trace line and no error text.
TEST(LineClients, StrayLineChangesNoReplyAndRepliesShowNoControls)
{
    for (const bool smtp : {false, true}) {
        SCOPED_TRACE(smtp ? "SMTP" : "POP3");
        ScriptServer server;
        const QByteArray ok = smtp ? "250" : "+OK";
        const QByteArray no = smtp ? "550" : "-ERR";
        server.play({Send(smtp ? "220 hi\r\n"_ba : "+OK hi\r\n"_ba),
                     ExpectLine(), Send(ok + " accepted \x1b[2J\x07 queued\xE2\x80\xAE\r\n555 stray\r\n"),
                     ExpectLine(), Send(no + " refused \x1b[31mred\x07\r\n" + ok + " stray\r\n"),
                     UntilClosed(5000)});
        Seen seen;
        TPop3Cli pcli;
        TSmtpCli scli;
        wire(pcli, seen, server.port());
        wire(scli, seen, server.port());
        pcli.UserName = u"ann"_s;
        pcli.PassWord = u"s3cret"_s;
        QList<QByteArray> responses;
        pcli.OnResponse = [&](auto *, const QByteArray &line) { responses << line; };
        scli.OnResponse = [&](auto *, const QByteArray &line) { responses << line; };
        const auto lastResponse = [&] { return smtp ? scli.LastResponse() : pcli.LastResponse(); };

        runOnce(seen, [&] { smtp ? scli.Connect() : pcli.Connect(); });
        ASSERT_EQ(seen.err, 0);
        runOnce(seen, [&] { smtp ? scli.Rset() : pcli.User(); });
        EXPECT_EQ(seen.err, 0);
        EXPECT_EQ(lastResponse(), ok + " accepted \x1b[2J\x07 queued\xE2\x80\xAE");   // the bytes stay
        EXPECT_TRUE(seen.trace.contains(u"< "_s + QString::fromLatin1(ok) + u" accepted  [2J  queued "_s))
            << seen.trace.join(u'|').toStdString();
        EXPECT_TRUE(seen.trace.contains(u"! Unexpected line from server: 555 stray"_s))
            << seen.trace.join(u'|').toStdString();

        runOnce(seen, [&] { smtp ? scli.Rset() : pcli.Pass(); });
        EXPECT_EQ(seen.err, smtp ? 550 : 500);
        EXPECT_EQ(lastResponse(), no + " refused \x1b[31mred\x07");
        EXPECT_EQ(smtp ? scli.ErrorMessage() : pcli.ErrorMessage(), QString::fromLatin1(no) + u" refused  [31mred "_s);
        EXPECT_FALSE(responses.contains("555 stray"));
        EXPECT_FALSE(responses.contains(ok + " stray"));
        for (const QString &line : seen.trace)
            EXPECT_FALSE(HasControls(line)) << line.toStdString();
        if (smtp)
            scli.Abort();
        else
            pcli.Abort();
    }
}

// A line the server sent with a reply, before the chain's next command went out, answers
// nothing: a refused PASS stays refused, and the trace shows the line as unexpected.
TEST(LineClients, LineReadWithAReplyAnswersNoLaterCommand)
{
    ScriptServer server;
    server.play({Send("+OK ready\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n+OK STRAY\r\n"),
                 Expect("PASS s3cret\r\n"), Send("-ERR bad password\r\n"), UntilClosed(5000)});
    Seen seen;
    TPop3Cli cli;
    wire(cli, seen, server.port());
    cli.UserName = u"ann"_s;
    cli.PassWord = u"s3cret"_s;
    QList<QByteArray> responses;
    cli.OnResponse = [&](auto *, const QByteArray &line) { responses << line; };
    runOnce(seen, [&] { cli.Connect(); });
    ASSERT_EQ(seen.err, 0);
    runOnce(seen, [&] { cli.UserPass(); });
    EXPECT_EQ(seen.err, 500);
    EXPECT_EQ(cli.ErrorMessage(), u"-ERR bad password"_s);
    EXPECT_EQ(cli.LastResponse(), "-ERR bad password");
    EXPECT_NE(cli.ProtocolState(), pop3Transaction);
    EXPECT_FALSE(responses.contains("+OK STRAY"));
    EXPECT_TRUE(seen.trace.contains(u"! Unexpected line from server: +OK STRAY"_s)) << seen.trace.join(u'|').toStdString();
    cli.Abort();
    EXPECT_TRUE(server.scriptDone());
}

TEST(LineClients, Pop3RefusesALineBreakInAnArgument)
{
    // As the SMTP client does: a user name that would smuggle a second command is never sent.
    ScriptServer server;
    server.play({Send("+OK ready\r\n"), UntilClosed(3000)});
    Seen seen;
    TPop3Cli cli;
    wire(cli, seen, server.port());
    cli.UserName = u"ann\r\nDELE 1"_s;
    cli.PassWord = u"pw"_s;
    runOnce(seen, [&] { cli.Open(); });
    EXPECT_EQ(seen.err, 500);
    EXPECT_EQ(cli.ErrorMessage(), u"-ERR Line break in the argument of USER, command not sent"_s);
    cli.Abort();
    EXPECT_FALSE(server.received().contains("USER"));
    EXPECT_FALSE(server.received().contains("DELE"));
}

TEST(LineClients, AbortedBlockingCallReturnsFalse)
{
    // An abort while a blocking call waits for the reply: the call fails as OnRequestDone does.
    for (const bool smtp : {false, true}) {
        SCOPED_TRACE(smtp ? "SMTP" : "POP3");
        ScriptServer server;
        if (smtp)
            server.play({Send("220 ok\r\n"), Expect("HELO client.test\r\n"), UntilClosed(5000)});
        else
            server.play({Send("+OK ready\r\n"), Expect("CAPA\r\n"), UntilClosed(5000)});
        Seen seen;
        TSyncPop3Cli pcli;
        TSyncSmtpCli scli;
        wire(pcli, seen, server.port());
        wire(scli, seen, server.port());
        scli.SignOn = u"client.test"_s;
        pcli.Timeout = scli.Timeout = 5;
        ASSERT_TRUE(smtp ? scli.ConnectSync() : pcli.ConnectSync());
        QTimer::singleShot(200, [&] { smtp ? scli.Abort() : pcli.Abort(); });
        EXPECT_FALSE(smtp ? scli.HeloSync() : pcli.CapaSync());
        pumpUntil([&] { return seen.err == 10004; });
        EXPECT_EQ(seen.err, 10004);
    }
}

TEST(LineClients, QuitWhileConnectingIsRefused)
{
    // QUIT without a session completes at once only when no request runs: during a connection
    // attempt it is misuse, and the attempt still ends once with its own result.
    ScriptServer server;
    server.play({Send("220 ok\r\n"), Expect("QUIT\r\n"), Send("221 bye\r\n"), Drop()});
    Seen seen;
    TSmtpCli cli;
    wire(cli, seen, server.port());
    cli.Connect();
    ASSERT_FALSE(cli.Connected());
    try {
        cli.Quit();
        ADD_FAILURE() << "no exception";
    } catch (const SmtpException &e) {
        EXPECT_EQ(e.Message(), u"SMTP component not ready"_s);
    }
    pumpUntil([&] { return seen.done > 0; });
    settle();
    EXPECT_EQ(seen.done, 1);
    EXPECT_EQ(seen.err, 0);
    EXPECT_TRUE(cli.Connected());
    runOnce(seen, [&] { cli.Quit(); });
    EXPECT_EQ(seen.err, 0);
}
