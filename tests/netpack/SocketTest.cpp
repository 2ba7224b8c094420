/*
 * Tests for TWSocket and TNetWndControl, run on the test thread's Qt event loop. The socket tests
 * connect a TWSocket to a LoopbackPeer, a closed port or a Blackhole listener, record every
 * reported event through Recorder, and check line splitting, the line cap, close and connect error
 * codes, DNS look-up and cancel, and the synchronous reports of Abort and Close. The control tests
 * use CompletionClient, which posts completions to itself under its own message id. They check
 * that a completion runs later and once, that unregistering drops it, that TCompletionScope runs
 * it in order, and that blocking waits see it, including on a worker thread. Every wait is bounded
 * by waitUntil or settle.
 */
#include "Patience.h"
#include "NetTestUtil.h"
#include "NetWndControl.h"
#include "ThreadHandOff.h"
#include "WSocket.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Records the events of one socket in order; lines as received in line mode.
struct Recorder {
    // Replaces whatever handlers the socket had. Each handler appends the event's name and error
    // code in arrival order. In line mode each data-available call reads exactly one line, so
    // lines holds the lines in the order they were handed out.
    explicit Recorder(TWSocket &s) : sock(s)
    {
        s.OnSessionConnected = [this](QObject *, quint16 e) { events.push_back({"connected", e}); };
        s.OnSessionClosed = [this](QObject *, quint16 e) { events.push_back({"closed", e}); };
        s.OnDnsLookupDone = [this](QObject *, quint16 e) { events.push_back({"dns", e}); };
        s.OnDataSent = [this](QObject *, quint16 e) { events.push_back({"sent", e}); };
        s.OnDataAvailable = [this](QObject *, quint16) { lines.push_back(sock.ReceiveStrA()); };
    }
    // Counts every event of that name; the std::string compares against the C string by content.
    [[nodiscard]] int count(const char *name) const
    {
        int n = 0;
        for (const auto &e : events)
            n += e.first == name;
        return n;
    }
    // Returns the code of the first event with that name. The -1 tells "never reported" apart from
    // a report with code 0.
    [[nodiscard]] int code(const char *name) const
    {
        for (const auto &e : events)
            if (e.first == name)
                return e.second;
        return -1;
    }
    TWSocket &sock;
    std::vector<std::pair<std::string, int>> events;
    std::vector<QByteArray> lines;
};

// Addr and Port are set first because Connect takes its target from them.
void connectTo(TWSocket &s, const QString &addr, const QString &port)
{
    s.Addr = addr;
    s.Port = port;
    s.Connect();
}

// A port on which nothing listens: bound once, then freed.
QString closedPort()
{
    // Port 0 lets the system pick a free port; once the server is closed nothing listens there, so
    // a connection to it is refused.
    QTcpServer srv;
    srv.listen(QHostAddress::LocalHost, 0);
    const QString p = QString::number(srv.serverPort());
    srv.close();
    return p;
}

// A listener whose accept queue is full, so further connection attempts get no answer.
class Blackhole {
public:
    // A raw listener with backlog 0 that never accepts. Its queue is filled by three client
    // connections, so a later connection attempt gets no handshake reply and can only time out.
    Blackhole()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // The port is left at 0, so bind picks a free one.
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(m_fd, 0);
        // Reads back the port that bind chose; sa then also serves as the target of the filler
        // connections.
        socklen_t len = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        // The filler sockets are non-blocking, so connect returns at once instead of waiting on
        // the full queue.
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
            m_fillers.push_back(c);
        }
        // Gives the filler handshakes time to occupy the queue before a test connects.
        settle(50);
    }
    // Closes the fillers first, then the listener.
    ~Blackhole()
    {
        for (int c : m_fillers)
            ::close(c);
        ::close(m_fd);
    }
    [[nodiscard]] QString port() const { return QString::number(m_port); }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::vector<int> m_fillers;
};

} // namespace

// One connection carries both directions. The peer splits its data at awkward points to show that
// partial lines are held back until their end arrives.
TEST(WSocket, LinesSplitAcrossWritesArriveWholeAndInOrder)
{
    LoopbackPeer peer;
    TWSocket s;
    Recorder rec(s);
    s.LineMode = true;
    connectTo(s, u"127.0.0.1"_s, peer.port());
    ASSERT_TRUE(waitUntil([&] { return rec.count("connected") == 1; }));
    EXPECT_EQ(rec.code("connected"), 0);
    EXPECT_EQ(s.State(), wsConnected);
    EXPECT_EQ(s.PeerAddr(), u"127.0.0.1"_s);
    EXPECT_EQ(s.PeerPort(), peer.port());
    EXPECT_EQ(s.GetXAddr(), u"127.0.0.1"_s);
    ASSERT_TRUE(peer.waitConnected());

    s.SendStr("USER ann\r\n"_ba);
    // Zero right after the call shows that the sent report is queued, not made from inside
    // SendStr.
    EXPECT_EQ(rec.count("sent"), 0);   // reported later, from the event loop
    ASSERT_TRUE(peer.waitReceived("USER ann\r\n"_ba));
    ASSERT_TRUE(waitUntil([&] { return rec.count("sent") == 1; }));

    // The first line is handed out now, while "second li" stays buffered.
    peer.send("+OK hello\r\nsecond li"_ba);
    ASSERT_TRUE(waitUntil([&] { return rec.lines.size() == 1; }));
    // The pause makes the rest arrive in a separate read, so the held fragment must be joined with
    // it.
    settle(50);
    // This gives "second line", an empty CRLF line and a line ended by a bare LF, while "third"
    // waits for its CRLF.
    peer.send("ne\r\n\r\nbare lf\nthird"_ba);
    ASSERT_TRUE(waitUntil([&] { return rec.lines.size() == 4; }));
    peer.send("\r\n"_ba);
    ASSERT_TRUE(waitUntil([&] { return rec.lines.size() == 5; }));
    const std::vector<QByteArray> want = {"+OK hello\r\n"_ba, "second line\r\n"_ba, "\r\n"_ba,
                                          "bare lf\n"_ba, "third\r\n"_ba};
    EXPECT_EQ(rec.lines, want);
}

// With LineLimit 16, the 40 x's come out as pieces of 16, 16 and 8 plus CRLF. The 15 y's plus CRLF
// make 17 bytes and still arrive whole, so the terminator is not counted against the cap. The
// unended "no end" is handed out only when the peer closes.
TEST(WSocket, LineCapHandsOutLongLinesInPiecesAndLastLineAtClose)
{
    LoopbackPeer peer;
    TWSocket s;
    Recorder rec(s);
    s.LineMode = true;
    s.LineLimit = 16;
    connectTo(s, u"127.0.0.1"_s, peer.port());
    ASSERT_TRUE(peer.waitConnected());
    peer.send(QByteArray(40, 'x') + "\r\n"_ba + QByteArray(15, 'y') + "\r\nshort\r\nno end"_ba);
    // Five lines are out before the close: three x pieces, the y line and "short".
    ASSERT_TRUE(waitUntil([&] { return rec.lines.size() == 5; }));
    peer.conn->disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return rec.count("closed") == 1; }));
    const std::vector<QByteArray> want = {QByteArray(16, 'x'), QByteArray(16, 'x'),
                                          QByteArray(8, 'x') + "\r\n"_ba,
                                          QByteArray(15, 'y') + "\r\n"_ba,   // exactly at the cap: whole
                                          "short\r\n"_ba, "no end"_ba};
    EXPECT_EQ(rec.lines, want);
    EXPECT_EQ(rec.code("closed"), 0);   // the server closed: not an error
    EXPECT_EQ(s.State(), wsClosed);
}

// The same session ends two ways: an orderly FIN gives close code 0, and a reset gives
// WSAECONNRESET.
TEST(WSocket, SessionEndByThePeerCarriesItsError)
{
    struct Case { const char *name; bool reset; int code; };
    const Case cases[] = {{"orderly close", false, 0}, {"reset", true, WSAECONNRESET}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        TWSocket s;
        Recorder rec(s);
        s.LineMode = true;
        connectTo(s, u"127.0.0.1"_s, peer.port());
        ASSERT_TRUE(peer.waitConnected());
        ASSERT_TRUE(waitUntil([&] { return s.State() == wsConnected; }));
        peer.send("+OK last\r\n"_ba);
        ASSERT_TRUE(waitUntil([&] { return rec.lines.size() == 1; }));
        if (c.reset) {
            // Linger on with a zero timeout makes abort() send a reset instead of a FIN.
            const linger lg{1, 0};
            ::setsockopt(static_cast<int>(peer.conn->socketDescriptor()), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            peer.conn->abort();
        } else {
            peer.conn->disconnectFromHost();
        }
        ASSERT_TRUE(waitUntil([&] { return rec.count("closed") == 1; }));
        EXPECT_EQ(rec.code("closed"), c.code);
        EXPECT_EQ(s.State(), wsClosed);
        // After the session has closed, sending throws instead of queueing.
        EXPECT_THROW(s.SendStr("NOOP\r\n"_ba), ESocketException);
    }
}

// Each failure must come as one connected event carrying the error and no closed event.
TEST(WSocket, ConnectFailuresReportTheirSocketErrorOnce)
{
    Blackhole hole;
    struct Case { const char *name; QString addr, port; int code; };
    const Case cases[] = {
        {"refused", u"127.0.0.1"_s, closedPort(), WSAECONNREFUSED},
        {"unknown host", u"no-such-host.invalid"_s, u"110"_s, WSAHOST_NOT_FOUND},
        {"timed out", u"127.0.0.1"_s, hole.port(), WSAETIMEDOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TWSocket s;
        Recorder rec(s);
        // This short connect timeout is what keeps the black-hole case within the 3000 ms bound
        // checked below.
        s.ConnectTimeout = 1;
        QElapsedTimer clock;
        clock.start();
        connectTo(s, c.addr, c.port);
        ASSERT_TRUE(waitUntil([&] { return rec.count("connected") > 0; }));
        // Pumps a while longer to catch a second report.
        settle(100);
        EXPECT_EQ(rec.count("connected"), 1);
        EXPECT_EQ(rec.code("connected"), c.code);
        EXPECT_EQ(rec.count("closed"), 0);   // no session came up
        EXPECT_EQ(s.State(), wsClosed);
        EXPECT_LT(clock.elapsed(), 3000);
    }
}

// A completed look-up reports once with code 0. A cancelled one reports WSAEINTR synchronously and
// never again, and a cancel with nothing pending reports nothing.
TEST(WSocket, DnsLookupAndCancelReportOnce)
{
    TWSocket s;
    Recorder rec(s);
    s.DnsLookup(u"localhost"_s);
    ASSERT_TRUE(waitUntil([&] { return rec.count("dns") == 1; }));
    EXPECT_EQ(rec.code("dns"), 0);
    EXPECT_FALSE(s.DnsResult().isEmpty());

    // The look-up here is of a literal IPv4 address under sfIPv4.
    s.SocketFamily = sfIPv4;
    s.DnsLookup(u"127.0.0.5"_s);
    s.CancelDnsLookup();                 // reported before it returns
    EXPECT_EQ(rec.count("dns"), 2);
    EXPECT_EQ(rec.events.back().second, WSAEINTR);
    s.DnsLookup(u"no-such-host.invalid"_s);
    ASSERT_TRUE(waitUntil([&] { return rec.count("dns") == 3; }));
    settle(100);
    EXPECT_EQ(rec.count("dns"), 3);      // the cancelled look-up never reports again
    EXPECT_EQ(rec.events.back().second, WSAHOST_NOT_FOUND);
    s.CancelDnsLookup();                 // nothing pending: nothing reported
    EXPECT_EQ(rec.count("dns"), 3);
}

// Close and Abort each report the session's end before they return, whether the socket was
// connected or still connecting. A second call reports nothing.
TEST(WSocket, AbortAndCloseReportBeforeReturning)
{
    struct Case { const char *name; bool connected; bool polite; };
    const Case cases[] = {{"abort connected", true, false}, {"close connected", true, true},
                          {"abort connecting", false, false}};
    Blackhole hole;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer;
        TWSocket s;
        Recorder rec(s);
        // The unconnected case targets the Blackhole, so the connect stays pending until Abort.
        connectTo(s, u"127.0.0.1"_s, c.connected ? peer.port() : hole.port());
        if (c.connected) {
            ASSERT_TRUE(waitUntil([&] { return rec.count("connected") == 1; }));
            ASSERT_TRUE(peer.waitConnected());
            s.SendStr("QUIT\r\n"_ba);
        }
        c.polite ? s.Close() : s.Abort();
        EXPECT_EQ(rec.count("closed"), 1);
        EXPECT_EQ(s.State(), wsClosed);
        c.polite ? s.Close() : s.Abort();   // nothing left to close
        settle(100);
        EXPECT_EQ(rec.count("closed"), 1);
        EXPECT_EQ(rec.count("connected"), c.connected ? 1 : 0);
        if (c.polite) {
            EXPECT_TRUE(peer.waitReceived("QUIT\r\n"_ba));   // data queued before a polite close goes out
        }
    }
}

// The handler pumps the loop while more data arrives. The socket must hold the new lines until the
// handler returns and then deliver them, without ever re-entering the handler.
TEST(WSocket, DataArrivingWhileAHandlerPumpsIsStillDeliveredAndNeverReentrant)
{
    LoopbackPeer peer;
    TWSocket s;
    s.LineMode = true;
    std::vector<QByteArray> lines;
    int depth = 0, maxDepth = 0;
    s.OnDataAvailable = [&](QObject *, quint16) {
        // depth counts nested handler calls; maxDepth 1 proves there was no re-entry.
        maxDepth = std::max(maxDepth, ++depth);
        lines.push_back(s.ReceiveStrA());
        if (lines.size() == 1) {
            peer.send("two\r\nthree\r\n"_ba);   // arrives while this handler pumps
            settle(200);
        }
        --depth;
    };
    connectTo(s, u"127.0.0.1"_s, peer.port());
    ASSERT_TRUE(peer.waitConnected());
    ASSERT_TRUE(waitUntil([&] { return s.State() == wsConnected; }));
    peer.send("one\r\n"_ba);
    ASSERT_TRUE(waitUntil([&] { return lines.size() == 3; }, 3000));
    EXPECT_EQ(lines, (std::vector<QByteArray>{"one\r\n"_ba, "two\r\n"_ba, "three\r\n"_ba}));
    EXPECT_EQ(maxDepth, 1);
}

// An exception from a handler goes to OnBgException with canClose set, and the session is aborted.
// The second line waiting in the buffer must not cause a second closed report.
TEST(WSocket, ExceptionInAHandlerGoesToBackgroundHandlingAndAbortsTheSession)
{
    LoopbackPeer peer;
    TWSocket s;
    Recorder rec(s);
    s.LineMode = true;
    QString seen;
    s.OnBgException = [&](QObject *, const std::exception &e, bool &canClose) {
        seen = QString::fromUtf8(e.what());
        EXPECT_TRUE(canClose);
    };
    s.OnDataAvailable = [&](QObject *, quint16) {
        (void)s.ReceiveStrA();
        throw std::runtime_error("handler failed");
    };
    connectTo(s, u"127.0.0.1"_s, peer.port());
    ASSERT_TRUE(peer.waitConnected());
    ASSERT_TRUE(waitUntil([&] { return s.State() == wsConnected; }));
    peer.send("a\r\nb\r\n"_ba);
    ASSERT_TRUE(waitUntil([&] { return rec.count("closed") == 1; }));
    EXPECT_EQ(seen, u"handler failed"_s);
    settle(50);
    EXPECT_EQ(rec.count("closed"), 1);
}

// The plain and friendly styles of error text must differ, and errno values map to the socket
// error numbers.
TEST(WSocket, ErrorTextsInBothStyles)
{
    EXPECT_EQ(WSocketErrorDesc(10061), u"Connection refused"_s);
    EXPECT_EQ(WSocketErrorDesc(11001), u"Host not found"_s);
    EXPECT_NE(WSocketErrorDescEx(10060, wsErrFriendly), WSocketErrorDesc(10060));
    EXPECT_EQ(WSocketErrorFromErrno(ECONNRESET), WSAECONNRESET);
    EXPECT_EQ(WSocketErrorFromErrno(ECONNABORTED), WSAECONNABORTED);
    EXPECT_EQ(WSocketErrorFromErrno(60), 12060);   // an unmapped errno never poses as a tested number
    EXPECT_EQ(NetExceptionClassName(ESocketException(u"x"_s)), u"ESocketException"_s);
}

namespace {

// Allocates its own message id at construction and unregisters it at destruction. finish posts a
// completion under that id with err as WParam.
class CompletionClient : public TNetWndControl {
public:
    CompletionClient() { m_msg = TNetWndHandler::AllocateMsgHandler(); }
    ~CompletionClient() override { UnregisterMessage(m_msg); }
    void finish(int err) { PostCompletion(m_msg, err); }
    // Unregisters the current id, which drops whatever is queued for it, and takes a fresh id so
    // that later finish calls still arrive.
    void dropPending() { UnregisterMessage(std::exchange(m_msg, TNetWndHandler::AllocateMsgHandler())); }
    std::vector<int> done;
    // Starts true, so a handler that never runs leaves the test expecting false failing.
    bool pendingSeenInHandler = true;
    std::function<void()> onDone;

protected:
    // Messages under other ids go to the base class. For its own id it records whether a
    // completion was still pending while handling, records the WParam, calls onDone, and throws
    // when the WParam is 99.
    bool WndProc(TNetWndMessage &msg) override
    {
        if (msg.Msg != m_msg)
            return TNetWndControl::WndProc(msg);
        pendingSeenInHandler = CompletionPending();
        done.push_back(static_cast<int>(msg.WParam));
        if (onDone)
            onDone();
        if (msg.WParam == 99)
            throw std::runtime_error("from OnRequestDone");
        return true;
    }

private:
    int m_msg = 0;
};

} // namespace

// Uses 0, 7 and 99. Only 0 and 99 are delivered, because 7 is dropped before it runs.
TEST(NetWndControl, PostedCompletionRunsLaterOnceAndExceptionsStayInside)
{
    CompletionClient c;
    QString bg;
    c.OnBgException = [&](QObject *, const std::exception &e, bool &) { bg = QString::fromUtf8(e.what()); };
    c.finish(0);
    EXPECT_TRUE(c.CompletionPending());
    EXPECT_TRUE(c.done.empty());           // never called from inside the finishing code
    ASSERT_TRUE(waitUntil([&] { return c.done.size() == 1; }));
    EXPECT_FALSE(c.CompletionPending());
    EXPECT_FALSE(c.pendingSeenInHandler);  // the next request may start in the handler

    c.finish(7);
    c.dropPending();                       // unregistering drops what is queued
    EXPECT_FALSE(c.CompletionPending());
    c.finish(99);
    // The handler's throw for 99 must come out in OnBgException, not out of this wait.
    TNetWndControl::WaitForMessage(5000);  // the posted message ends the wait
    EXPECT_EQ(c.done.size(), 2u);
    EXPECT_EQ(c.done, (std::vector<int>{0, 99}));
    EXPECT_EQ(bg, u"from OnRequestDone"_s);
}

// A completion posted while a socket event is handled runs as that handler returns, without a
// turn of the loop; one already waiting in the loop keeps its place before it.
TEST(NetWndControl, CompletionsPostedInAScopeRunWhenItEndsInOrder)
{
    CompletionClient c;
    {
        const TCompletionScope scope;
        c.finish(1);
        EXPECT_TRUE(c.CompletionPending());
        EXPECT_TRUE(c.done.empty());   // never from inside the finishing code
    }
    EXPECT_EQ(c.done, std::vector<int>{1});
    EXPECT_FALSE(c.CompletionPending());

    // 2 waits in the loop, so 3, posted later in a scope, must run after 2 rather than at the
    // scope's end. At the outer end done is still only {1}.
    c.finish(2);   // outside any scope: through the loop
    {
        const TCompletionScope outer;
        c.finish(3);   // must not overtake 2
        {
            const TCompletionScope inner;
        }
        EXPECT_EQ(c.done, std::vector<int>{1});
    }
    ASSERT_TRUE(waitUntil([&] { return c.done.size() == 3; }));
    EXPECT_EQ(c.done, (std::vector<int>{1, 2, 3}));

    {
        const TCompletionScope scope;
        c.finish(4);
        c.dropPending();   // unregistering drops what waits for the scope too
        EXPECT_FALSE(c.CompletionPending());
        // A second control whose completion is posted and then destroyed inside the scope.
        auto gone = std::make_unique<CompletionClient>();
        gone->finish(5);
        gone.reset();   // a control destroyed before the scope ends gets nothing
    }
    EXPECT_EQ(c.done.size(), 3u);
    // 6 goes through the loop and 7 through a scope, and both arrive. This shows the drops and the
    // destroyed control left the delivery working.
    c.finish(6);   // the loop's count was kept right: the next one takes the short road again
    EXPECT_TRUE(waitUntil([&] { return c.done.size() == 4; }));
    {
        const TCompletionScope scope;
        c.finish(7);
    }
    EXPECT_EQ(c.done, (std::vector<int>{1, 2, 3, 6, 7}));
}

// The client lives in a worker thread. ProcessMessages called there must serve that thread's
// messages, not the main thread's.
TEST(NetWndControl, ProcessMessagesServesTheCallingThread)
{
    std::vector<int> done;
    std::unique_ptr<QThread> worker(QThread::create([&done] {
        {
            CompletionClient c;   // lives in the worker, as the mail queue's clients do
            c.finish(3);
            QDeadlineTimer deadline(5000);
            while (c.done.empty() && !deadline.hasExpired())
                TNetWndControl::ProcessMessages();
            done = c.done;
        }
        handoff::Release(&done);   // Qt's wait() for the thread's end is unseen by the sanitizer
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(tvtest::kPatienceMs));
    // Pairs with the worker's Release so that reading done here counts as ordered after the worker
    // wrote it.
    handoff::Acquire(&done);
    EXPECT_EQ(done, std::vector<int>{3});
}

// A blocking call made inside a socket event (it pumps the loop until its request is done)
// sees a completion posted while that event is handled, whichever way it waits.
TEST(NetWndControl, BlockingCallInsideASocketEventSeesCompletionsOfThatEvent)
{
    using Wait = std::function<void(CompletionClient &, QDeadlineTimer)>;
    // Three ways a blocking call might wait: WaitForMessage with the time left, polling
    // ProcessMessages, and a nested QEventLoop that onDone or a timer quits.
    const struct {
        const char *name;
        Wait wait;
    } waits[] = {
        {"waiting for messages",
         [](CompletionClient &c, QDeadlineTimer d) {
             while (c.done.empty() && !d.hasExpired())
                 TNetWndControl::WaitForMessage(int(d.remainingTime()));
         }},
        {"polling the loop",
         [](CompletionClient &c, QDeadlineTimer d) {
             while (c.done.empty() && !d.hasExpired())
                 TNetWndControl::ProcessMessages();
         }},
        {"a nested event loop",
         [](CompletionClient &c, QDeadlineTimer d) {
             QEventLoop loop;
             c.onDone = [&loop] { loop.quit(); };
             QTimer::singleShot(int(d.remainingTime()), &loop, &QEventLoop::quit);
             loop.exec();
             c.onDone = nullptr;
         }},
    };
    for (const auto &w : waits) {
        SCOPED_TRACE(w.name);
        LoopbackPeer peer;
        TWSocket s;
        s.LineMode = true;
        CompletionClient c;
        qint64 waitedMs = -1;
        // Inside the socket event, the handler posts the completion and then waits for it.
        // Returning well under 1000 ms shows the wait saw it instead of running out the 3000 ms
        // deadline.
        s.OnDataAvailable = [&](QObject *, quint16) {
            (void)s.ReceiveStrA();
            c.finish(1);   // the reply that ends a request, then a wait for that request
            QElapsedTimer t;
            t.start();
            w.wait(c, QDeadlineTimer(3000));
            waitedMs = t.elapsed();
        };
        connectTo(s, u"127.0.0.1"_s, peer.port());
        ASSERT_TRUE(peer.waitConnected());
        ASSERT_TRUE(waitUntil([&] { return s.State() == wsConnected; }));
        peer.send("+OK\r\n"_ba);
        ASSERT_TRUE(waitUntil([&] { return waitedMs >= 0; }));
        EXPECT_LT(waitedMs, 1000);
        settle(50);
        // Delivered during the wait, the completion must not run a second time when the event's
        // scope ends.
        EXPECT_EQ(c.done, std::vector<int>{1});   // once, not again when the scope ends
        EXPECT_FALSE(c.CompletionPending());
    }
}
