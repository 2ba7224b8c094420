// Two programs on one queue folder (the second one is tests/helpers/QueuePeer.cpp): numbers,
// index lines and spool files stay each item's own, one worker delivers, the other takes over
// when the first ends; and what QueueMail puts on the disk before it reports an item queued.
#include "queue/MailQueueTestSupport.h"
#include "SmtpServer.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <map>
#include <set>

using namespace queuetest;
using tvtest::SmtpServer;

namespace {

// One queue_peer process and what it printed.
class Peer {
public:
    Peer(const QString &folder, quint16 port, const QString &tag, int count, const QString &stopFile)
    {
        m_proc.setProgram(QString::fromUtf8(TV_QUEUE_PEER));
        m_proc.setArguments({folder, QString::number(port), tag, QString::number(count), stopFile});
    }
    ~Peer()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    void start() { m_proc.start(); }
    // Lines printed so far (stdout), read as they come.
    QStringList lines()
    {
        m_out += m_proc.readAllStandardOutput();
        QStringList l = QString::fromUtf8(m_out).split(u'\n');
        l.removeAll(QString());
        return l;
    }
    QString log()
    {
        m_err += m_proc.readAllStandardError();
        return QString::fromUtf8(m_err);
    }
    // Subjects reported queued, and how many calls ended either way.
    std::set<QString> queued()
    {
        std::set<QString> s;
        for (const QString &l : lines()) {
            if (l.startsWith(u"Q "_s))
                s.insert(l.section(u' ', 1, 1));
        }
        return s;
    }
    int answered()
    {
        int n = 0;
        for (const QString &l : lines())
            n += l.startsWith(u"Q "_s) || l.startsWith(u"F "_s);
        return n;
    }
    bool owner() { return lines().contains(u"OWNER 1"_s); }
    bool finish()
    {
        const bool done = m_proc.waitForFinished(60000) && m_proc.exitCode() == 0;
        lines();
        log();
        return done;
    }

private:
    QProcess m_proc;
    QByteArray m_out;
    QByteArray m_err;
};

// How many times each subject arrived.
std::map<QString, int> arrivals(const SmtpServer &server)
{
    static const QRegularExpression subject(u"\\r\\nSubject: ([^\\r]*)\\r\\n"_s);
    std::map<QString, int> got;
    for (const tvtest::SmtpReceived &m : server.messages())
        ++got[subject.match(QString::fromUtf8(m.content)).captured(1)];
    return got;
}

void expectEachOnce(const std::set<QString> &queued, const std::map<QString, int> &got)
{
    for (const QString &s : queued) {
        const auto it = got.find(s);
        EXPECT_EQ(it == got.end() ? 0 : it->second, 1) << s.toStdString();
    }
    for (const auto &[s, n] : got)
        EXPECT_TRUE(queued.count(s)) << "delivered, never reported queued: " << s.toStdString();
}

class MailQueueSharedFolder : public ::testing::Test, public QueueHarness {};

} // namespace

TEST_F(MailQueueSharedFolder, TwoProgramsQueueingAtOnceLoseNothingAndSendNothingTwice)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);
    const int each = 150;
    const QString stop = dir.filePath(u"stop"_s);
    const QString folder = dir.filePath(u"q"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    Peer a(folder, server.port(), u"A"_s, each, stop);
    Peer b(folder, server.port(), u"B"_s, each, stop);
    a.start();
    b.start();
    ASSERT_TRUE(tvtest::pumpUntil([&] { return a.answered() == each && b.answered() == each; }, 120000))
        << a.log().toStdString() << b.log().toStdString();
    std::set<QString> queued = a.queued();
    queued.merge(b.queued());
    EXPECT_EQ(queued.size(), size_t(2 * each));
    ASSERT_TRUE(tvtest::pumpUntil([&] { return server.messages().size() >= qsizetype(queued.size()); }, 120000))
        << server.messages().size() << " of " << queued.size();
    tvtest::pumpFor(1500);                         // a second copy would come within this
    ASSERT_TRUE(writeAll(stop, "stop"));
    ASSERT_TRUE(a.finish());
    ASSERT_TRUE(b.finish());

    expectEachOnce(queued, arrivals(server));
    EXPECT_NE(a.owner(), b.owner());               // exactly one of them delivered
    EXPECT_TRUE((a.owner() ? b : a).log().contains(u"Mail Queue Directory in Use by Another Program"_s));
}

TEST_F(MailQueueSharedFolder, SecondProgramTakesOverWhenTheFirstStops)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);
    // This program delivers, but by its clock nothing is due for an hour (the peer's clock says
    // it all is): while it holds the folder nobody sends.
    addServer(server.host(), server.port());
    queue->QuStartDelay = 3600;
    ASSERT_TRUE(queue->StartMailQu());
    ASSERT_TRUE(queue->DeliversFolder());
    std::set<QString> queued;
    for (int i = 1; i <= 5; ++i) {
        const QString s = u"here-"_s + QString::number(i);
        fill(s);
        ASSERT_GT(queue->QueueMail({}), 0);
        queued.insert(s);
    }
    const QString stop = dir.filePath(u"stop"_s);
    Peer b(dir.path(), server.port(), u"B"_s, 5, stop);
    b.start();
    ASSERT_TRUE(tvtest::pumpUntil([&] { return b.answered() == 5; }, 60000)) << b.log().toStdString();
    queued.merge(b.queued());
    EXPECT_FALSE(b.owner());
    tvtest::pumpFor(1000);
    EXPECT_TRUE(server.messages().isEmpty());

    EXPECT_FALSE(queue->StopMailQu());
    ASSERT_TRUE(tvtest::pumpUntil([&] { return server.messages().size() >= 10; }, 60000)) << b.log().toStdString();
    tvtest::pumpFor(1000);
    ASSERT_TRUE(writeAll(stop, "stop"));
    ASSERT_TRUE(b.finish());
    expectEachOnce(queued, arrivals(server));
    EXPECT_TRUE(b.log().contains(u"Mail Queue Directory Free Again, Sending: "_s)) << b.log().toStdString();
}

// A program that waits while another delivers shows the queue as it is now: its count and its
// copy of the items follow the index as the other queues and delivers, each change announced.
TEST_F(MailQueueSharedFolder, WaitingProgramFollowsTheQueueOfTheOneThatDelivers)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);
    addServer(server.host(), server.port());
    queue->QuStartDelay = 3600;                    // due once the clock moves
    ASSERT_TRUE(queue->StartMailQu());
    ASSERT_TRUE(queue->DeliversFolder());
    const auto queueSome = [&](const QString &tag, int count) {
        for (int i = 1; i <= count; ++i) {
            fill(tag + QString::number(i));
            ASSERT_GT(queue->QueueMail({}), 0) << logText().toStdString();
        }
    };
    queueSome(u"first-"_s, 3);

    TNetMailQueue other;                           // the second program
    other.MailQuDir = dir.path();
    other.Clock = [this] { return clock.now(); };
    other.WorkerPollMs = 20;
    other.QuStartDelay = 3600;
    TMailServer s;
    s.Host = server.host();
    s.Port = QString::number(server.port());
    other.MailServers().Add(s);
    int changes = 0;
    other.QuChangedEvent = [&changes](QObject *) { ++changes; };
    ASSERT_TRUE(other.StartMailQu());
    ASSERT_FALSE(other.DeliversFolder());
    EXPECT_EQ(other.MailTotItems(), 3);

    int seen = changes;
    queueSome(u"second-"_s, 2);
    // The announcement reaches this thread after the count changed.
    EXPECT_TRUE(tvtest::pumpUntil([&] { return other.MailTotItems() == 5 && changes > seen; }))
        << other.MailTotItems();
    EXPECT_EQ(other.CopyQuItems().size(), 5);

    seen = changes;
    clock.advanceSecs(3601);
    ASSERT_TRUE(tvtest::pumpUntil([&] { return server.messages().size() >= 5 && queue->MailTotItems() == 0; },
                                  30000)) << logText().toStdString();
    EXPECT_TRUE(tvtest::pumpUntil([&] { return other.MailTotItems() == 0 && changes > seen; }))
        << other.MailTotItems();
    EXPECT_TRUE(other.CopyQuItems().isEmpty());
    EXPECT_EQ(other.MailImmItems(), 0);
    other.StopMailQu();
    EXPECT_EQ(server.messages().size(), 5);        // the waiting one sent nothing
}

TEST_F(MailQueueSharedFolder, QueuedItemIsOnTheDiskBeforeItIsReported)
{
    // The system calls of a program that queues one item on a new folder, in order.
    const QString strace = QStandardPaths::findExecutable(u"strace"_s);
    if (strace.isEmpty()) {
        if (qEnvironmentVariable("CI") == u"true"_s)
            FAIL() << "strace is missing";
        GTEST_SKIP() << "strace is missing";
    }
    const QString folder = dir.filePath(u"q"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString stop = dir.filePath(u"stop"_s);
    ASSERT_TRUE(writeAll(stop, "stop"));           // ends as soon as the item is queued
    const QString trace = dir.filePath(u"trace"_s);
    QProcess p;
    p.start(strace, {u"-f"_s, u"-y"_s, u"-s"_s, u"200"_s, u"-o"_s, trace, u"-e"_s,
                     u"trace=openat,fsync,fdatasync,link,linkat,write,pwrite64,rename,renameat,renameat2"_s,
                     QString::fromUtf8(TV_QUEUE_PEER), folder, u"9"_s, u"T"_s, u"1"_s, stop});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_TRUE(p.readAllStandardOutput().contains("Q T-1 1\n"));
    const QStringList calls = QString::fromUtf8(readAll(trace)).split(u'\n');

    const auto first = [&](const QString &pattern) {
        const QRegularExpression re(pattern);
        for (qsizetype i = 0; i < calls.size(); ++i) {
            if (re.match(calls[i]).hasMatch())
                return i;
        }
        ADD_FAILURE() << "no call matches " << pattern.toStdString();
        return qsizetype(-1);
    };
    const QString q = QRegularExpression::escape(folder);
    const qsizetype counter = first(u"fdatasync\\(\\d+<"_s + q + u"/control/MailQuItems\\.Ctl>"_s);
    const qsizetype composing = first(u"openat\\(.*\"[^\"]*/spool/item00000001\\.\\d+\\.tmp\""_s);
    const qsizetype indexLine = first(u"fdatasync\\(\\d+<"_s + q + u"/control/MailQuItems\\.Hdr>"_s);
    const qsizetype indexName = first(u"fsync\\(\\d+<"_s + q + u"/control>"_s);
    const qsizetype placed = first(u"link(at)?\\(.*\"[^\"]*/spool/item00000001\\.eml\""_s);
    const qsizetype spoolName = first(u"fsync\\(\\d+<"_s + q + u"/spool>"_s);
    const qsizetype reported = first(u"write\\(1<.*\"Q T-1 1\\\\n\""_s);
    // The counter is on the disk before its number is used; the index line, the new index's
    // name and the spool file's name before the item is reported queued.
    EXPECT_LT(counter, composing);
    EXPECT_LT(indexLine, placed);
    EXPECT_LT(indexName, reported);
    EXPECT_LT(placed, spoolName);
    EXPECT_LT(spoolName, reported);
    // The index rewritten at the stop replaces the old one only with its data on the disk.
    const qsizetype rewriteData = first(u"fdatasync\\(\\d+<"_s + q + u"/control/MailQuItems\\.Hdr\\.tmp"_s);
    const qsizetype rewritten = first(u"rename(at2?)?\\(.*MailQuItems\\.Hdr\\.tmp"_s);
    EXPECT_LT(rewriteData, rewritten);
}
