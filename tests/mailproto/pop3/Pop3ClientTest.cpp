// The POP3 client against the scripted fake server: bytes on the wire, events, completions.
#include "Pop3Prot.h"
#include "ScriptServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// Holds the latest completion. err stays -1 until one arrives, and count tells how many arrived
// since the last reset, so a duplicate shows up as 2.
struct Done {
    TPop3Request rq = pop3Custom;
    int err = -1;
    int count = 0;
};

// OnRequestDone stores each completion in last and then runs the one-shot follow-up in then, if
// one is set. OnDisplay gathers every traced protocol line, and OnMessageLine gathers message
// lines as received.
class Pop3Script : public ::testing::Test {
protected:
    void SetUp() override
    {
        cli.Host = ScriptServer::host();
        cli.Port = QString::number(server.port());
        cli.UserName = u"ann"_s;
        cli.PassWord = u"s3cret"_s;
        cli.OnRequestDone = [this](TCustomPop3Cli *, TPop3Request rq, quint16 err) {
            last.rq = rq;
            last.err = err;
            ++last.count;
            // std::exchange empties then before calling it. A follow-up that starts another
            // request therefore runs once, not again on that request's completion.
            if (then)
                std::exchange(then, {})();
        };
        cli.OnDisplay = [this](TCustomPop3Cli *c, const QString &msg) {
            trace << msg;
            if (c->DisplayIsCredential())
                credentialLines << msg;
        };
        cli.OnMessageLine = [this](TCustomPop3Cli *c) { body << c->LastResponse(); };
        cli.OnMessageEnd = [this](TCustomPop3Cli *) { ++messageEnds; };
        cli.OnHeaderEnd = [this](TCustomPop3Cli *) { ++headerEnds; };
    }

    // Pumps in 20 ms slices until cond holds or the time runs out. It does not fail by itself, so
    // every caller checks the outcome afterwards.
    static void pumpUntil(const std::function<bool()> &cond, int ms = tvtest::kPatienceMs)
    {
        QDeadlineTimer deadline(ms);
        while (!cond() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // Starts one request, pumps until its completion arrives, then a little longer to catch a
    // second completion.
    Done run(const std::function<void()> &start)
    {
        last = {};
        start();
        pumpUntil([this] { return last.count > 0; });
        // seen is taken as soon as the first completion arrives. The following 100 ms of pumping
        // lets a second one raise last.count above it.
        const int seen = last.count;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 100)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(last.count, seen) << "a second OnRequestDone arrived";
        EXPECT_EQ(seen, 1) << "no OnRequestDone";
        return last;
    }

    // Queues a greeting and a USER/PASS login. With apopGreeting the greeting carries a "<...>"
    // stamp, but the script still expects USER and PASS.
    void openAs(bool apopGreeting = false)
    {
        server.play({
            Send(apopGreeting ? "+OK ready <1.2@host>\r\n"_ba : "+OK ready\r\n"_ba),
            Expect("USER ann\r\n"), Send("+OK\r\n"),
            Expect("PASS s3cret\r\n"), Send("+OK 2 messages\r\n"),
        });
    }

    ScriptServer server;
    TPop3Cli cli;
    Done last;
    std::function<void()> then;
    QStringList trace, credentialLines;
    QList<QByteArray> body;
    int messageEnds = 0;
    int headerEnds = 0;
};

} // namespace

TEST_F(Pop3Script, OpenExListUidlRetrQuit)
{
    // The LIST reply is cut inside "120", so a line must be rebuilt across reads. The RETR reply
    // is cut between CR and LF, carries a folded Subject, and has dot-stuffed lines. "..dot" must
    // arrive as ".dot", while ".a" stays ".a".
    server.play({
        Send("+OK POP3 ready\r\n"),
        Expect("USER ann\r\n"), Send("+OK\r\n"),
        Expect("PASS s3cret\r\n"), Send("+OK logged in\r\n"),
        Expect("STAT\r\n"), Send("+OK 2 6000000000\r\n"),
        Expect("LIST\r\n"), SendSplit({"+OK\r\n1 12", "0\r\n2 5999999880\r\n.\r\n"}),
        Expect("UIDL\r\n"), Send("+OK\r\n1 aaa\r\n2 bbb\r\n.\r\n"),
        Expect("RETR 2\r\n"),
        SendSplit({"+OK\r\nSubject: hi\r\n there\r\n\r\n..dot\r\n.a\r", "\n.\r\n"}),
        Expect("QUIT\r\n"), Send("+OK bye\r\n"), Drop(),
    });
    Done d = run([&] { cli.OpenEx(); });
    EXPECT_EQ(d.rq, pop3OpenEx);
    EXPECT_EQ(d.err, 0);
    EXPECT_EQ(cli.ProtocolState(), pop3Transaction);

    ASSERT_EQ(run([&] { cli.Stat(); }).err, 0);
    EXPECT_EQ(cli.MsgCount(), 2);
    // A size of 6000000000 does not fit in 32 bits, so this checks that STAT's size is parsed as a
    // 64-bit value.
    EXPECT_EQ(cli.MsgSize(), 6000000000LL);

    QList<std::pair<qint64, qint64>> sizes;
    // With MsgNum 0 the command goes out as a bare "LIST". Each listing line fires OnListLine with
    // MsgNum and MsgSize taken from that line.
    cli.OnListLine = [&](TCustomPop3Cli *c) { sizes.append({c->MsgNum, c->MsgSize()}); };
    cli.MsgNum = 0;
    ASSERT_EQ(run([&] { cli.List(); }).err, 0);
    EXPECT_EQ(sizes, (QList<std::pair<qint64, qint64>>{{1, 120}, {2, 5999999880LL}}));

    QList<QByteArray> uidls;
    cli.OnUidlLine = [&](TCustomPop3Cli *c) { uidls.append(c->MsgUidl()); };
    cli.MsgNum = 0;
    ASSERT_EQ(run([&] { cli.Uidl(); }).err, 0);
    EXPECT_EQ(uidls, (QList<QByteArray>{"aaa", "bbb"}));

    cli.MsgNum = 2;
    d = run([&] { cli.Retr(); });
    EXPECT_EQ(d.rq, pop3Retr);
    EXPECT_EQ(d.err, 0);
    // Message lines arrive without CRLF and with one stuffed dot removed, and the empty entry is
    // the header/body separator. HeaderSubject joins the folded header: "hi" plus " there" gives
    // "hi there".
    EXPECT_EQ(body, (QList<QByteArray>{"Subject: hi", " there", "", ".dot", ".a"}));
    EXPECT_EQ(cli.HeaderSubject(), "hi there"_ba);
    EXPECT_EQ(messageEnds, 1);
    EXPECT_EQ(headerEnds, 1);

    d = run([&] { cli.Quit(); });
    EXPECT_EQ(d.rq, pop3Quit);
    EXPECT_EQ(d.err, 0);                       // the close after +OK reports nothing more
    // The server drops right after QUIT's +OK. Pumping until the client sees the close lets the
    // state settle at Disconnected.
    pumpUntil([&] { return !cli.Connected(); });
    EXPECT_EQ(cli.ProtocolState(), pop3Disconnected);
    EXPECT_TRUE(server.scriptDone());

    // Only the data lines stay out of the trace; the password is marked as a credential.
    EXPECT_TRUE(trace.contains(u"> PASS s3cret"_s));
    // Lines of the retrieved message never reach OnDisplay; only command and status lines are
    // traced.
    EXPECT_FALSE(trace.contains(u"< Subject: hi"_s));
    EXPECT_EQ(credentialLines, QStringList{u"> PASS s3cret"_s});
}

TEST_F(Pop3Script, NextRequestMayStartInsideOnRequestDone)
{
    openAs();
    // The follow-up issues NOOP from inside OpenEx's OnRequestDone. The script has no NOOP reply,
    // so the client is left waiting for it.
    then = [&] { cli.Noop(); };
    Done first = run([&] { cli.OpenEx(); });
    EXPECT_EQ(first.rq, pop3OpenEx);
    EXPECT_EQ(cli.State(), pop3WaitingResponse);   // NOOP went out from inside the handler
}

// A request started before the previous completion is dispatched (here from the state change to
// Ready) does not take over that completion: each OnRequestDone names its own request.
TEST_F(Pop3Script, EachCompletionNamesTheRequestThatFinished)
{
    server.play({
        Send("+OK ready\r\n"),
        Expect("USER ann\r\n"), Send("+OK\r\n"),
        Expect("PASS s3cret\r\n"), Send("+OK\r\n"),
        Expect("STAT\r\n"), Send("+OK 0 0\r\n"),
        Expect("NOOP\r\n"), Send("+OK\r\n"),
    });
    ASSERT_EQ(run([&] { cli.OpenEx(); }).err, 0);
    QList<TPop3Request> done;
    cli.OnRequestDone = [&](TCustomPop3Cli *, TPop3Request rq, quint16) { done << rq; };
    bool started = false;
    // The handler starts NOOP when the state turns Ready after STAT's reply. That happens before
    // STAT's completion is dispatched. started keeps NOOP's own return to Ready from starting
    // another one.
    cli.OnStateChange = [&](TCustomPop3Cli *c) {
        if (c->State() == pop3Ready && !started) {
            started = true;
            c->Noop();
        }
    };
    cli.Stat();
    pumpUntil([&] { return done.size() >= 2; });
    EXPECT_EQ(done, (QList<TPop3Request>{pop3Stat, pop3Noop}));
}

TEST_F(Pop3Script, CompletionIsPostedNotCalled)
{
    openAs();
    bool inside = true;
    last = {};
    cli.OpenEx();
    inside = false;
    // Right after OpenEx returns nothing has been counted, so the completion comes later from the
    // event loop rather than during the call.
    EXPECT_EQ(last.count, 0);
    pumpUntil([&] { return last.count > 0; });
    EXPECT_FALSE(inside);
    EXPECT_EQ(last.err, 0);
}

// A connection that breaks in the middle of a reply fails the request once, and a cut message is
// never complete; wherever the break falls.
class Pop3Drop : public Pop3Script, public ::testing::WithParamInterface<QByteArray> {};

// Each parameter is what the server sends after RETR before dropping. It may be just the status
// line, a body cut mid-line, or whole lines without the closing dot. Every case must give one
// completion with 10004, no OnMessageEnd, and a closed connection.
TEST_P(Pop3Drop, RetrDroppedMidReplyFailsOnce)
{
    server.play({
        Send("+OK\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n"),
        Expect("PASS s3cret\r\n"), Send("+OK\r\n"),
        Expect("RETR 1\r\n"), Send(GetParam()), Drop(),
    });
    ASSERT_EQ(run([&] { cli.OpenEx(); }).err, 0);
    cli.MsgNum = 1;
    const Done d = run([&] { cli.Retr(); });
    EXPECT_EQ(d.rq, pop3Retr);
    EXPECT_EQ(d.err, 10004);
    EXPECT_EQ(messageEnds, 0);
    EXPECT_FALSE(cli.Connected());
    EXPECT_TRUE(server.scriptDone());
}

INSTANTIATE_TEST_SUITE_P(DropPoints, Pop3Drop,
                         ::testing::Values("+OK 300 octets\r\n"_ba,
                                           "+OK 300 octets\r\nSubject: hi\r\n\r\nfirst li"_ba,
                                           "+OK\r\nSubject: x\r\n\r\nbody\r\n"_ba));

// Abort on an idle client must post no completion. Within OpenEx's chain it reports 426 under
// pop3OpenEx with a fixed message. During a lone NOOP it reports 10004 under pop3Noop.
TEST_F(Pop3Script, AbortReportsNothingWhenIdle10004InARequest426InAChain)
{
    // idle
    int before = last.count;
    cli.Abort();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(last.count, before);

    // in a chain, waiting for PASS's reply
    server.play({Send("+OK\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n"), Expect("PASS s3cret\r\n"),
                 UntilClosed()});
    last = {};
    bool passSent = false;
    // This watcher replaces the fixture's display handler, so Abort is called only once PASS is
    // out and the chain waits for its reply.
    cli.OnDisplay = [&](TCustomPop3Cli *, const QString &m) { passSent |= m.startsWith(u"> PASS"_s); };
    cli.OpenEx();
    pumpUntil([&] { return passSent; });
    cli.Abort();                                // the abort's report is posted
    pumpUntil([&] { return last.count > 0; });
    EXPECT_EQ(last.rq, pop3OpenEx);
    EXPECT_EQ(last.err, 426);
    EXPECT_EQ(cli.ErrorMessage(), u"426 Operation aborted."_s);

    // in a single request
    server.play({Send("+OK\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n"), Expect("PASS s3cret\r\n"),
                 Send("+OK\r\n"), Expect("NOOP\r\n"), UntilClosed()});
    ASSERT_EQ(run([&] { cli.OpenEx(); }).err, 0);
    last = {};
    cli.Noop();
    // Waiting until the server has seen NOOP makes the abort hit a request already on the wire.
    pumpUntil([&] { return server.received().endsWith("NOOP\r\n"); });
    cli.Abort();
    pumpUntil([&] { return last.count > 0; });
    EXPECT_EQ(last.rq, pop3Noop);
    EXPECT_EQ(last.err, 10004);
}

TEST_F(Pop3Script, ChainFailures)
{
    // USER refused: PASS never sent, one report of 500 under the chain.
    server.play({Send("+OK\r\n"), Expect("USER ann\r\n"), Send("-ERR who?\r\n"), UntilClosed(3000)});
    Done d = run([&] { cli.Open(); });
    EXPECT_EQ(d.rq, pop3Open);
    EXPECT_EQ(d.err, 500);
    EXPECT_EQ(cli.ErrorMessage(), u"-ERR who?"_s);
    // Abort closes what is left of the session, so the next script starts from a fresh connection.
    cli.Abort();

    // A negative greeting: 500 inside a chain, 10004 for a plain Connect, the greeting kept.
    server.play({Send("-ERR go away\r\n"), UntilClosed(3000)});
    d = run([&] { cli.OpenEx(); });
    EXPECT_EQ(d.err, 500);
    EXPECT_EQ(cli.ErrorMessage(), u"-ERR go away"_s);
    server.play({Send("-ERR go away\r\n"), UntilClosed(3000)});
    d = run([&] { cli.Connect(); });
    EXPECT_EQ(d.rq, pop3Connect);
    EXPECT_EQ(d.err, 10004);
    EXPECT_EQ(cli.ErrorMessage(), u"-ERR go away"_s);

    // The server closes while a chain step waits: the chain ends with 10004, once.
    server.play({Send("+OK\r\n"), Expect("USER ann\r\n"), Drop()});
    d = run([&] { cli.OpenEx(); });
    EXPECT_EQ(d.err, 10004);
}

TEST_F(Pop3Script, ConnectFailures)
{
    // The port belongs to a server already destroyed when the lambda returns, so the connection
    // attempt finds nothing listening there.
    const quint16 closedPort = [] {
        ScriptServer s;
        return s.port();
    }();
    cli.Port = QString::number(closedPort);
    Done d = run([&] { cli.OpenEx(); });
    EXPECT_EQ(d.rq, pop3OpenEx);
    EXPECT_EQ(d.err, 10061);
    EXPECT_TRUE(cli.ErrorMessage().startsWith(u"-ERR "_s));
    EXPECT_TRUE(cli.ErrorMessage().endsWith(u"(Winsock error #10061)"_s)) << cli.ErrorMessage().toStdString();

    // Names under ".invalid" never resolve, so this gives the name-lookup failure code rather than
    // a refused connection.
    cli.Host = u"no-such-host.invalid"_s;
    d = run([&] { cli.OpenEx(); });
    EXPECT_EQ(d.err, 11001);
}

TEST_F(Pop3Script, GuardsRaiseAndSendNothing)
{
    // Stat before any connection throws inside the call and sets ErrorMessage. A MsgLines of -1
    // makes Top throw the same way.
    EXPECT_THROW(cli.Stat(), Pop3Exception);
    EXPECT_EQ(cli.ErrorMessage(), u"-ERR STAT command invalid now"_s);
    cli.MsgLines = -1;
    EXPECT_THROW(cli.Top(), Pop3Exception);

    server.play({Send("+OK ready\r\n"), Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
    // On an open session Connect and OpenEx both throw. Their messages differ only in the case of
    // "POP3" and are checked exactly.
    try {
        cli.Connect();
        ADD_FAILURE() << "no exception";
    } catch (const Pop3Exception &e) {
        EXPECT_EQ(e.Message(), u"POP3 component already connected"_s);
    }
    try {
        cli.OpenEx();
        ADD_FAILURE() << "no exception";
    } catch (const Pop3Exception &e) {
        EXPECT_EQ(e.Message(), u"pop3 component already connected"_s);
    }
    EXPECT_EQ(run([&] { cli.Quit(); }).err, 0);
    pumpUntil([&] { return !cli.Connected(); });

    // Quit without a session completes with 0, after the call has returned.
    Done d = run([&] { cli.Quit(); });
    EXPECT_EQ(d.rq, pop3Quit);
    EXPECT_EQ(d.err, 0);
}

TEST_F(Pop3Script, LoginChoicesAndCapa)
{
    // A greeting stamp makes Login send APOP (RFC 1939 example digest).
    server.play({
        Send("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n"),
        Expect("CAPA\r\n"), Send("-ERR no capa\r\n"),
        Expect("APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n"), Send("+OK maildrop has 1 message\r\n"),
        Expect("QUIT\r\n"), Send("+OK\r\n"), Drop(),
    });
    cli.UserName = u"mrose"_s;
    cli.PassWord = u"tanstaaf"_s;
    ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
    EXPECT_TRUE(cli.IsServerAPOP());
    // A refused CAPA reports 500 but leaves the session waiting for the login, so Login can still
    // follow.
    EXPECT_EQ(run([&] { cli.Capa(); }).err, 500);
    EXPECT_EQ(cli.ProtocolState(), pop3WaitingUser);
    // Login picks APOP because the greeting carried a stamp. The completion is reported as
    // pop3APop rather than pop3Login.
    Done d = run([&] { cli.Login(); });
    EXPECT_EQ(d.rq, pop3APop);
    EXPECT_EQ(d.err, 0);
    EXPECT_EQ(cli.ProtocolState(), pop3Transaction);
    EXPECT_EQ(run([&] { cli.Quit(); }).err, 0);
    EXPECT_TRUE(server.scriptDone());
    pumpUntil([&] { return !cli.Connected(); });

    // Without a stamp: USER then PASS, reported once as pop3Login; the password is trimmed.
    server.play({Send("+OK hi\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n"), Expect("PASS s3cret\r\n"),
                 Send("+OK\r\n")});
    // The user name is trimmed too: " ann " goes out as "USER ann".
    cli.UserName = u" ann "_s;
    cli.PassWord = u"s3cret "_s;
    ASSERT_EQ(run([&] { cli.Connect(); }).err, 0);
    d = run([&] { cli.Login(); });
    EXPECT_EQ(d.rq, pop3Login);
    EXPECT_EQ(d.err, 0);
    EXPECT_TRUE(server.scriptDone());
}

TEST_F(Pop3Script, SingleListAndUidlAndLast)
{
    // For "5 abc\x01z" MsgUidl keeps only "abc", so the uid ends at the control byte. LAST sets
    // MsgNum to 3 and resets MsgSize to 0. MsgLines 0 makes TOP send "TOP 5 0".
    server.play({
        Send("+OK\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n"), Expect("PASS s3cret\r\n"), Send("+OK\r\n"),
        Expect("LIST 5\r\n"), Send("+OK 5 1200\r\n"),
        Expect("UIDL 5\r\n"), Send("+OK 5 abc\x01z\r\n"),
        Expect("LAST\r\n"), Send("+OK 3\r\n"),
        Expect("TOP 5 0\r\n"), Send("+OK\r\nSubject: s\r\n\r\n.\r\n"),
    });
    ASSERT_EQ(run([&] { cli.OpenEx(); }).err, 0);
    int listEvents = 0;
    cli.OnListLine = [&](TCustomPop3Cli *) { ++listEvents; };
    cli.MsgNum = 5;
    ASSERT_EQ(run([&] { cli.List(); }).err, 0);
    EXPECT_EQ(cli.MsgSize(), 1200);
    EXPECT_EQ(listEvents, 0);
    ASSERT_EQ(run([&] { cli.Uidl(); }).err, 0);
    EXPECT_EQ(cli.MsgUidl(), "abc"_ba);
    ASSERT_EQ(run([&] { cli.Last(); }).err, 0);
    EXPECT_EQ(cli.MsgNum, 3);
    EXPECT_EQ(cli.MsgSize(), 0);
    cli.MsgNum = 5;
    cli.MsgLines = 0;
    ASSERT_EQ(run([&] { cli.Top(); }).err, 0);
    EXPECT_EQ(cli.HeaderSubject(), "s"_ba);
    EXPECT_TRUE(server.scriptDone());
}

TEST_F(Pop3Script, OverlongLineFailsTheRequest)
{
    // 3 MiB with no line end at all must fail the request with 500 before any message line is
    // delivered.
    server.play({
        Send("+OK\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n"), Expect("PASS s3cret\r\n"), Send("+OK\r\n"),
        Expect("RETR 1\r\n"), Send("+OK\r\n" + QByteArray(3 * 1024 * 1024, 'x')), UntilClosed(),
    });
    ASSERT_EQ(run([&] { cli.OpenEx(); }).err, 0);
    cli.MsgNum = 1;
    const Done d = run([&] { cli.Retr(); });
    EXPECT_EQ(d.err, 500);
    EXPECT_EQ(messageEnds, 0);
    EXPECT_LE(body.size(), 0);
}

TEST(Pop3Sync, TimeoutAndKeepAlive)
{
    ScriptServer server;
    TSyncPop3Cli cli;
    cli.Host = ScriptServer::host();
    cli.Port = QString::number(server.port());
    cli.UserName = u"ann"_s;
    cli.PassWord = u"pw"_s;
    // Timeout counts in seconds here. With a value of 1, the unanswered NOOP below must take at
    // least 900 ms to fail.
    cli.Timeout = 1;

    // Lines every 600 ms keep a one-second wait alive; then silence ends it with "426 Timeout".
    server.play({Send("+OK\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n"), Expect("PASS pw\r\n"), Send("+OK\r\n"),
                 Expect("RETR 1\r\n"), SendSplit({"+OK\r\nA: b\r\n", "\r\nline\r\n", "more\r\n", ".\r\n"}, 600),
                 Expect("NOOP\r\n"), UntilClosed()});
    ASSERT_TRUE(cli.OpenExSync());
    cli.MsgNum = 1;
    // The four pieces arrive 600 ms apart, about 1.8 s in all, which is longer than the limit. So
    // success means each received line restarts the wait.
    EXPECT_TRUE(cli.RetrSync());
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(cli.NoopSync());
    EXPECT_GE(t.elapsed(), 900);
    EXPECT_EQ(cli.ErrorMessage(), u"426 Timeout"_s);
    EXPECT_EQ(cli.LastError(), 426);
    EXPECT_FALSE(cli.Connected());

    // A request that raises returns false at once; a drop mid-reply is no success.
    EXPECT_FALSE(cli.StatSync());
    server.play({Send("+OK\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n"), Expect("PASS pw\r\n"), Send("+OK\r\n"),
                 Expect("RETR 1\r\n"), Send("+OK\r\nSubject: x\r\n"), Drop()});
    // The timeout closed the session, so OpenExSync connects and logs in afresh before the dropped
    // RETR.
    ASSERT_TRUE(cli.OpenExSync());
    EXPECT_FALSE(cli.RetrSync());
}

// RFC 6856: with RequestUtf8 the login asks CAPA first and sends UTF8 only when it is listed; a
// refusal of either leaves the login as it was.
TEST_F(Pop3Script, Utf8IsAskedBeforeEveryKindOfLogin)
{
    // This is the USER/PASS tail shared by the rows that log in with a password.
    const Script userPass = {Expect("USER ann\r\n"), Send("+OK\r\n"), Expect("PASS s3cret\r\n"), Send("+OK\r\n")};
    struct Row {
        const char *name;
        QByteArray greeting;
        TPop3AuthType auth;
        Script afterGreeting;
        bool utf8;
    };
    // Each row holds the greeting, the auth type, the exchange after the greeting, and the
    // expected Utf8Enabled. "utf8 USER" counts as listing UTF8 because its first word matches
    // without regard to case. "UTF8X" does not count.
    const Row rows[] = {
        {"listed, USER/PASS", "+OK hi\r\n", popAuthNone,
         Script{Expect("CAPA\r\n"), Send("+OK\r\nTOP\r\nutf8 USER\r\nUIDL\r\n.\r\n"), Expect("UTF8\r\n"),
                Send("+OK UTF8 enabled\r\n")} + userPass, true},
        {"listed, APOP", "+OK hi <1.2@host>\r\n", popAuthNone,
         {Expect("CAPA\r\n"), Send("+OK\r\nUTF8\r\n.\r\n"), Expect("UTF8\r\n"), Send("+OK\r\n"),
          Expect("APOP ann " + Pop3ApopDigest("<1.2@host>", "s3cret") + "\r\n"), Send("+OK\r\n")}, true},
        {"listed, AUTH LOGIN", "+OK hi\r\n", popAuthLogin,
         {Expect("CAPA\r\n"), Send("+OK\r\nUTF8\r\nSASL LOGIN\r\n.\r\n"), Expect("UTF8\r\n"), Send("+OK\r\n"),
          Expect("AUTH LOGIN\r\n"), Send("+ VXNlcm5hbWU6\r\n"), Expect("YW5u\r\n"), Send("+ UGFzc3dvcmQ6\r\n"),
          Expect("czNjcmV0\r\n"), Send("+OK\r\n")}, true},
        {"not listed", "+OK hi\r\n", popAuthNone,
         Script{Expect("CAPA\r\n"), Send("+OK\r\nTOP\r\nUTF8X\r\n.\r\n")} + userPass, false},
        {"CAPA refused", "+OK hi\r\n", popAuthNone,
         Script{Expect("CAPA\r\n"), Send("-ERR what\r\n")} + userPass, false},
        {"UTF8 refused", "+OK hi\r\n", popAuthNone,
         Script{Expect("CAPA\r\n"), Send("+OK\r\nUTF8\r\n.\r\n"), Expect("UTF8\r\n"), Send("-ERR no\r\n")}
             + userPass, false},
    };
    cli.RequestUtf8 = true;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        cli.AuthType = r.auth;
        // Every script ends with UntilClosed, so the Abort at the end of each row closes the
        // session before the next row's script plays.
        server.play(Script{Send(r.greeting)} + r.afterGreeting + Script{UntilClosed(5000)});
        const Done d = run([&] { cli.OpenEx(); });
        EXPECT_EQ(d.rq, pop3OpenEx);
        EXPECT_EQ(d.err, 0) << cli.ErrorMessage().toStdString();
        EXPECT_TRUE(cli.ErrorMessage().isEmpty());   // a refused CAPA or UTF8 is no error
        EXPECT_EQ(cli.ProtocolState(), pop3Transaction);
        EXPECT_EQ(cli.Utf8Enabled(), r.utf8);
        cli.Abort();
        EXPECT_TRUE(server.scriptDone());
    }

    // A drop while the capabilities arrive fails the login once.
    cli.AuthType = popAuthNone;
    // The capability listing is cut before its closing dot line, and the drop fails the whole
    // OpenEx once with 10004.
    server.play({Send("+OK hi\r\n"), Expect("CAPA\r\n"), Send("+OK\r\nUTF8\r\n"), Drop()});
    const Done d = run([&] { cli.OpenEx(); });
    EXPECT_EQ(d.rq, pop3OpenEx);
    EXPECT_EQ(d.err, 10004);
    EXPECT_FALSE(cli.Connected());
}
