// The mail queue's store: queueing writes the spool file, the header index and the control file
// at once; numbers, refusals, restart, unqueue, clear and the change event.
#include "queue/MailQueueTestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include "FullDisk.h"

#include <fstream>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

using namespace queuetest;

namespace {

// Each test gets a queue with one server at port 9 and a start delay of an hour, so nothing it
// queues falls due and the worker never connects; tests that need something else change the
// queue's fields before calling start().
class MailQueueStore : public ::testing::Test, public QueueHarness {
protected:
    void SetUp() override
    {
        addServer(u"127.0.0.1"_s, 9);   // never reached: nothing falls due in these tests
        // An item queued at clock.now() gets NextAttemptDT = now + 3600 s, which the first test
        // checks field by field.
        queue->QuStartDelay = 3600;
    }
    void start()
    {
        // A failing ASSERT_TRUE only leaves this helper, so the calling test goes on after a
        // refused start; the log text is attached here so the cause shows.
        ASSERT_TRUE(queue->StartMailQu()) << logText().toStdString();
    }
};

} // namespace

TEST_F(MailQueueStore, QueuedItemIsOnDiskWhenQueueMailReturns)
{
    start();
    fill(u"first"_s, {u"ann@example.test"_s, u"bob@example.test"_s});
    // QueueMail returns the new item's number, or 0 when it refuses, as the Refusals test shows.
    const int nr = queue->QueueMail({});
    ASSERT_EQ(nr, 1) << logText().toStdString();
    EXPECT_TRUE(logged(u"Queued Mail OK, Item 1 = first"_s));

    // The spool file opens with the envelope: one X-Sender line, then one X-Receiver line per
    // recipient in the order given, then the message's own headers.
    const QByteArray data = readAll(spool(1));
    EXPECT_TRUE(data.startsWith("X-Sender: me@example.test\r\nX-Receiver: ann@example.test\r\n"
                                 "X-Receiver: bob@example.test\r\nFrom: me@example.test\r\n"))
        << data.toStdString();
    EXPECT_TRUE(data.endsWith("\r\nBye\r\n"));
    // The control file holds the next number to hand out, six digits and CRLF: after item 1 it
    // reads 000002.
    EXPECT_EQ(readAll(control()), "000002\r\n");

    const QByteArrayList lines = indexLines();
    ASSERT_EQ(lines.size(), 1);
    TMailQuItem item;
    // The index holds one line per item, which ParseHdrLine turns back into a TMailQuItem.
    ASSERT_TRUE(MailQuFiles::ParseHdrLine(QString::fromUtf8(lines[0].trimmed()), item));
    EXPECT_EQ(item.ItemNr, 1);
    EXPECT_EQ(item.FName, spool(1));
    EXPECT_EQ(item.XReceivers, u"ann@example.test,bob@example.test"_s);
    EXPECT_EQ(item.QueuedDT, clock.now());
    EXPECT_EQ(item.NextAttemptDT, clock.now().addSecs(3600));
    // BodySize leaves out the envelope lines: the file's size minus the X-Sender line and both
    // X-Receiver lines, which have the same length because both addresses have 16 characters.
    EXPECT_EQ(item.BodySize, data.size() - int(qstrlen("X-Sender: me@example.test\r\n"))
                                 - 2 * int(qstrlen("X-Receiver: ann@example.test\r\n")));
}

TEST_F(MailQueueStore, ItemNumbersFromTheControlFile)
{
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"control"_s)));
    // A preset counter of 41 is used as is: the item is 41, its file item00000041.eml (eight
    // digits), and the counter moves on to 42.
    ASSERT_TRUE(writeAll(control(), "000041\r\n"));
    start();
    fill(u"numbered"_s);
    EXPECT_EQ(queue->QueueMail({}), 41);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(u"spool/item00000041.eml"_s)));
    EXPECT_EQ(readAll(control()), "000042\r\n");
    // A new item counts as due within the start delay at once.
    queue->QuStartDelay = 0;
    fill(u"soon"_s);
    EXPECT_EQ(queue->QueueMail({}), 42);
    // Item 41 was queued with the delay of an hour and item 42 with none, so only 42 counts as
    // immediate while both count in the total.
    EXPECT_EQ(queue->MailImmItems(), 1);
    EXPECT_EQ(queue->MailTotItems(), 2);
}

TEST_F(MailQueueStore, NeverDeletesAnotherItemsSpoolFileToReuseItsNumber)
{
    // The control file was reset (or restored) while item 5 still waits.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"control"_s)));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"spool"_s)));
    // The counter says 5, but item 5's spool file already exists: QueueMail skips to 6, leaves
    // file 5 byte for byte as it was and moves the counter to 7.
    ASSERT_TRUE(writeAll(control(), "000005\r\n"));
    ASSERT_TRUE(writeAll(spool(5), "X-Sender: a@b\r\nX-Receiver: c@d\r\nwaiting mail\r\n"));
    start();
    fill(u"new"_s);
    EXPECT_EQ(queue->QueueMail({}), 6);
    EXPECT_EQ(readAll(spool(5)), "X-Sender: a@b\r\nX-Receiver: c@d\r\nwaiting mail\r\n");
    EXPECT_EQ(readAll(control()), "000007\r\n");
}

TEST_F(MailQueueStore, UnusableControlFileGivesARandomNumber)
{
    // With a folder at the control file's path the file can't be opened; QueueMail still queues,
    // logging the failure and drawing a number the test only bounds.
    ASSERT_TRUE(QDir().mkpath(control()));   // a folder where the file should be
    start();
    fill(u"random"_s);
    const int nr = queue->QueueMail({});
    EXPECT_GE(nr, 1048576);
    EXPECT_LE(nr, 105906175);
    EXPECT_TRUE(logged(u"Failed to Open Queue Control File: "_s + control()));
}

TEST_F(MailQueueStore, Refusals)
{
    fill(u"early"_s);
    // Before StartMailQu every call is refused with 0.
    EXPECT_EQ(queue->QueueMail({}), 0);
    EXPECT_TRUE(logged(u"Mail Queue Not Yet Started"_s));
    start();

    // The first recipient decides, even when later ones are addresses.
    fill(u"norcpt"_s, {u"Ann"_s, u"bob@example.test"_s});
    EXPECT_EQ(queue->QueueMail({}), 0);
    EXPECT_TRUE(logged(u"Failed to Queue Email, No Recipients Specified"_s));

    queue->SmtpMethod = MailSmtpSpecific;
    fill(u"nosrv"_s);
    // With MailSmtpSpecific and all three server arguments empty there is nowhere to send, so the
    // item is refused.
    EXPECT_EQ(queue->QueueMail({}, {}, {}), 0);
    EXPECT_TRUE(logged(u"Queued Mail Failed: No SMTP Servers Supplied  = nosrv"_s));
    EXPECT_FALSE(QFileInfo::exists(spool(1)));   // never under a spool name: it was not queued

    queue->SmtpMethod = MailSmtpMXLookup;
    fill(u"nodns"_s);
    EXPECT_EQ(queue->QueueMail({}), 0);
    EXPECT_TRUE(logged(u"Queued Mail Failed: No DNS Servers Supplied  = nodns"_s));
    // After the four refusals nothing is in memory, in the index or under a spool name.
    EXPECT_EQ(queue->MailTotItems(), 0);
    EXPECT_TRUE(indexLines().isEmpty());
}

TEST_F(MailQueueStore, SpecificServersSkipEmptyOnes)
{
    queue->SmtpMethod = MailSmtpSpecific;
    start();
    fill(u"second"_s);
    // Only the second argument is set; the empty ones are skipped and the list is packed, so the
    // server lands in SmtpSrvs[0] with SmtpSrvTot 1.
    ASSERT_GT(queue->QueueMail({}, u"smtp.example.test"_s, {}), 0);
    const QList<TMailQuItem> items = queue->CopyQuItems();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].SmtpSrvTot, 1);
    EXPECT_EQ(items[0].SmtpSrvs[0], u"smtp.example.test"_s);
    EXPECT_EQ(items[0].SmtpMeth, MailSmtpSpecific);
}

TEST_F(MailQueueStore, RestartReadsTheHeaderIndexBack)
{
    start();
    for (const QString &s : {u"one"_s, u"two"_s, u"three"_s}) {
        fill(s);
        ASSERT_GT(queue->QueueMail({}), 0);
        // One second between items gives each its own queued time.
        clock.advanceSecs(1);
    }
    EXPECT_FALSE(queue->StopMailQu());
    // Stopping empties the queue in memory; the items stay in the index on the disk.
    EXPECT_EQ(queue->MailTotItems(), 0);
    // A line cut to 14 fields is dropped; one with 15 is kept.
    QByteArray data = readAll(index());
    data += "9,2026-05-06T10:00:00,0,f,a@b,s,short,0,x,x,10,,0,\r\n";
    ASSERT_TRUE(writeAll(index(), data));

    // reset() gives a new queue, so the server and the delay are set again before start, as SetUp
    // does.
    reset();
    addServer(u"127.0.0.1"_s, 9);
    queue->QuStartDelay = 3600;
    start();
    const QList<TMailQuItem> items = queue->CopyQuItems();
    // Only the three whole lines come back, in the order they were written; the cut line for item
    // 9 is gone.
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].Subject, u"one"_s);
    EXPECT_EQ(items[2].Subject, u"three"_s);
    EXPECT_EQ(items[2].FName, spool(3));
}

TEST_F(MailQueueStore, UnqueueAndClear)
{
    start();
    for (const QString &s : {u"one"_s, u"two"_s}) {
        fill(s);
        ASSERT_GT(queue->QueueMail({}), 0);
    }
    EXPECT_TRUE(queue->UnQueueMail(1));
    EXPECT_TRUE(logged(u"Removed Queue Record for Item 1"_s));
    // Unqueueing removes both the item's spool file and its index line, leaving one line for item
    // 2.
    EXPECT_FALSE(QFileInfo::exists(spool(1)));
    EXPECT_EQ(indexLines().size(), 1);
    EXPECT_FALSE(queue->UnQueueMail(1));
    EXPECT_TRUE(logged(u"Could Not Find Queue Record for Item 1"_s));
    EXPECT_FALSE(queue->UnQueueMail(0));
    // Number 0 is refused with its own message rather than "Could Not Find".
    EXPECT_TRUE(logged(u"Mail Item Currently Being Sent, or Illegal"_s));

    EXPECT_TRUE(queue->ClearQueue());
    EXPECT_EQ(queue->MailTotItems(), 0);
    EXPECT_TRUE(indexLines().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(spool(2)));   // spool files stay
}

TEST_F(MailQueueStore, StoppingANeverStartedQueueChangesNothing)
{
    EXPECT_FALSE(queue->StopMailQu());
    // A stop without a start creates no folders under the queue directory.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"control"_s)));
    EXPECT_FALSE(queue->WaitSendandStop(1));
}

TEST_F(MailQueueStore, StartRefusals)
{
    queue->MailServers().Clear();
    // Three refusals in turn: no servers, a server with an empty host, a queue folder that does
    // not exist; each logs its own cause and the queue never becomes active.
    EXPECT_FALSE(queue->StartMailQu());
    EXPECT_TRUE(logged(u"No Mail Servers Specified"_s));
    addServer({}, 25);
    EXPECT_FALSE(queue->StartMailQu());
    EXPECT_TRUE(logged(u"Mail Server Properties Empty"_s));
    queue->MailServers().Clear();
    addServer(u"127.0.0.1"_s, 9);
    queue->MailQuDir = dir.filePath(u"missing"_s);
    EXPECT_FALSE(queue->StartMailQu());
    EXPECT_TRUE(logged(u"Mail Queue Directory Not Found: "_s + dir.filePath(u"missing"_s)));
    EXPECT_FALSE(queue->Active());
}

TEST_F(MailQueueStore, ServerAddedWhileTheWorkerReadsIsCopiedWhole)
{
    start();
    TMailServers &servers = queue->MailServers();
    TMailServer entry;
    entry.Host = u"smtp.example.test"_s;
    entry.Port = u"465"_s;
    entry.Username = u"ann"_s;
    entry.Password = u"secret"_s;
    entry.AuthType = smtpAuthPlain;
    entry.SslType = smtpTlsImplicit;
    std::atomic<bool> done{false};
    std::atomic<int> copies{0};
    std::atomic<int> torn{0};
    // Reads as the worker does, a copy of the newest entry at a time, while entries are added:
    // a half-set one would send the password in clear.
    std::thread reader([&] {
        while (!done) {
            TMailServer s;
            if (const int n = servers.Count(); n < 2 || !servers.Copy(n - 1, s))
                continue;
            ++copies;
            if (s.Host != entry.Host || s.Password != entry.Password || s.AuthType != entry.AuthType
                || s.SslType != entry.SslType)
                ++torn;
        }
    });
    servers.Add(entry);
    QElapsedTimer started;
    started.start();
    // Waits for at least one copy so the 500 additions below race with real reads; if the reader
    // never ran, nothing is added and the assertion after join fails.
    while (copies == 0 && started.elapsed() < tvtest::kPatienceMs)
        std::this_thread::yield();
    const bool readerRan = copies > 0;
    for (int i = 0; readerRan && i < 500; ++i)
        servers.Add(entry);
    done = true;
    reader.join();
    ASSERT_TRUE(readerRan);
    EXPECT_EQ(torn.load(), 0) << "of " << copies.load();
    // 502 = the server from SetUp, the first Add and the 500 in the loop.
    EXPECT_EQ(servers.Count(), 502);
}

TEST_F(MailQueueStore, HeaderIndexIsNeverMissingWhileItIsRewritten)
{
    start();
    fill(u"seed"_s);
    ASSERT_GT(queue->QueueMail({}), 0);
    // A crash between deleting and writing the index would lose every waiting item: the file
    // must be replaced, so at no moment is there no index.
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    const QByteArray path = QFile::encodeName(index());
    // The watcher stats the index in a tight loop and counts each moment it is absent or empty
    // while the loop below rewrites it.
    std::thread watcher([&] {
        struct stat st {};
        while (!done) {
            if (::stat(path.constData(), &st) != 0 || st.st_size == 0)
                ++missing;
        }
    });
    for (int i = 0; i < 150; ++i) {
        fill(u"more"_s);
        ASSERT_GT(queue->QueueMail({}), 0);
    }
    done = true;
    watcher.join();
    EXPECT_EQ(missing, 0);
    // 151 lines: the seed item plus the 150 queued while watched.
    EXPECT_EQ(indexLines().size(), 151);
}

TEST_F(MailQueueStore, ChangeEventRunsInTheOwningThreadOutsideTheLock)
{
    start();
    int events = 0;
    int copied = -1;
    queue->QuChangedEvent = [&](QObject *) {
        EXPECT_EQ(QThread::currentThread(), queue->thread());
        copied = int(queue->CopyQuItems().size());   // takes the lock: must not be held here
        ++events;
    };
    fill(u"watched"_s);
    ASSERT_GT(queue->QueueMail({}), 0);
    // The handler ran at least once and saw the new item through its own CopyQuItems call.
    EXPECT_GE(events, 1);
    EXPECT_EQ(copied, 1);
}

TEST_F(MailQueueStore, BuilderComposesTheSpoolFile)
{
    start();
    THtmlSmtpCli &b = queue->QuHtmlSmtp();
    fill(u"composed"_s);
    // OwnHeaders is cleared after fill(), and again for the next message; the spool file still
    // gets the Subject line, checked below.
    b.OwnHeaders = false;
    b.PlainText = QStringList{u"Line one"_s, u".dot line"_s};
    ASSERT_EQ(queue->QueueMail({}), 1) << logText().toStdString();
    const QByteArray data = readAll(spool(1));
    EXPECT_TRUE(data.startsWith("X-Sender: me@example.test\r\nX-Receiver: ann@example.test\r\n"));
    EXPECT_TRUE(data.contains("\r\nSubject: composed\r\n")) << data.toStdString();
    // A line starting with a dot is stored as written: the spool file does not dot-stuff.
    EXPECT_TRUE(data.contains("\r\n\r\nLine one\r\n.dot line\r\n")) << data.toStdString();
    // The builder is ready for the next message.
    fill(u"again"_s);
    b.OwnHeaders = false;
    // The reused builder gives the next number, 2.
    EXPECT_EQ(queue->QueueMail({}), 2);
}

TEST_F(MailQueueStore, ItemThatCannotBeIndexedIsNotReportedQueued)
{
    start();
    // Something in the index file's place that no file can replace.
    ASSERT_TRUE(QDir().mkpath(index() + u"/blocked"_s));
    fill(u"unindexed"_s);
    EXPECT_EQ(queue->QueueMail({}), 0);
    EXPECT_TRUE(logged(u"Failed to Save Queue Header File: "_s + index()));
    EXPECT_TRUE(logged(u"Failed to Add to Mail Queue - "_s));
    EXPECT_FALSE(logged(u"Queued Mail OK"_s));
    EXPECT_EQ(queue->MailTotItems(), 0);
    // The failure after composing leaves no item in memory and no spool file under the item's
    // name.
    EXPECT_FALSE(QFileInfo::exists(spool(1)));    // no spool file of an item that is not queued
}

TEST_F(MailQueueStore, LineCutByACrashIsDroppedAtStart)
{
    start();
    fill(u"whole"_s);
    ASSERT_EQ(queue->QueueMail({}), 1);
    queue->StopMailQu();
    // Queueing adds one line at the end of the index; a crash in the middle of that leaves a
    // line without its end, which must not become an item (nor glue onto the next line).
    QByteArray data = readAll(index());
    ASSERT_TRUE(data.endsWith("\r\n"));
    // Adds the first half of the file again with each "1," turned to "2,", and without a CRLF: a
    // line for item 2 cut in the middle of its write.
    data += data.left(data.size() / 2).replace("1,", "2,");
    ASSERT_TRUE(writeAll(index(), data));

    reset();
    addServer(u"127.0.0.1"_s, 9);
    queue->QuStartDelay = 3600;
    start();
    EXPECT_EQ(queue->MailTotItems(), 1);
    EXPECT_EQ(indexLines().size(), 1);            // written whole again at start
    fill(u"next"_s);
    // The cut line advanced nothing: the next item is still 2.
    ASSERT_EQ(queue->QueueMail({}), 2);
    EXPECT_EQ(indexLines().size(), 2);
    reset();
    addServer(u"127.0.0.1"_s, 9);
    queue->QuStartDelay = 3600;
    start();
    // After a second restart both items load, so item 2's line was not glued to the remains of the
    // cut one.
    EXPECT_EQ(queue->MailTotItems(), 2);
}

TEST_F(MailQueueStore, FoldersAndFilesAreTheOwnersOnly)
{
    start();
    fill(u"private"_s);
    ASSERT_EQ(queue->QueueMail({}), 1);
    const auto mode = [](const QString &p) {
        struct stat st {};
        // Returns the permission bits, or -1 when the path can't be stat'ed.
        return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    EXPECT_EQ(mode(dir.filePath(u"control"_s)), 0700);
    EXPECT_EQ(mode(dir.filePath(u"spool"_s)), 0700);
    EXPECT_EQ(mode(spool(1)), 0600);
    EXPECT_EQ(mode(index()), 0600);
    EXPECT_EQ(mode(control()), 0600);
}

namespace {

// A process number no process has (the kernel hands out numbers below pid_max).
qint64 deadPid()
{
    std::ifstream f("/proc/sys/kernel/pid_max");
    qint64 max = 0;
    f >> max;
    // If the file can't be read, max stays 0 and the fixed number is used instead.
    return max > 0 ? max : 4194304;
}

QStringList spoolNames(const QString &folder)
{
    // QDir::System also lists entries that are not regular files, such as FIFOs, so none hides
    // from the name checks.
    return QDir(folder + u"/spool"_s).entryList(QDir::Files | QDir::System);
}

} // namespace

TEST_F(MailQueueStore, FullDiskFailsEachCallOnceWithItsCauseAndLeftoversGoAtTheNextStart)
{
    tvtest::FullDisk disk;
    TV_REQUIRE_FULL_DISK(disk);
    const QString folder = disk.path(u"q"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    queue->MailQuDir = folder;
    start();
    fill(u"before"_s);
    ASSERT_EQ(queue->QueueMail({}), 1) << logText().toStdString();
    // The first item was queued before the disk filled; it must survive the failures and the
    // cleanup.
    ASSERT_TRUE(disk.fill());
    for (int call = 0; call < 2; ++call) {
        {
            // The log is emptied before each call so its lines are counted on their own: exactly
            // one, naming the disk's error.
            const QMutexLocker l(&logLock);
            log.clear();
        }
        fill(u"full"_s);
        EXPECT_EQ(queue->QueueMail({}), 0);
        const QStringList lines = logText().split(u'\n');
        ASSERT_EQ(lines.size(), 1) << logText().toStdString();
        EXPECT_TRUE(lines[0].startsWith(u"Queued Mail Failed: "_s)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(disk.errorText())) << lines[0].toStdString();
    }
    queue->StopMailQu();
    disk.drain();
    // What a killed call left (its process is gone), and a file of a cleared item, which stays.
    const QString killed = folder + u"/spool/item00000077."_s + QString::number(deadPid()) + u".tmp"_s;
    ASSERT_TRUE(writeAll(killed, "X-Sender: a@b\r\nhalf a mes"));
    ASSERT_TRUE(writeAll(folder + u"/spool/item00000050.eml"_s, "X-Sender: a@b\r\nX-Receiver: c@d\r\ncleared\r\n"));
    QStringList leftovers;
    for (const QString &n : spoolNames(folder)) {
        if (n.contains(u".tmp"_s))
            leftovers << n;
    }
    // At least the killed call's file; the two failed calls may have left theirs too.
    EXPECT_GE(leftovers.size(), 1);

    reset();
    addServer(u"127.0.0.1"_s, 9);
    queue->QuStartDelay = 3600;
    queue->MailQuDir = folder;
    start();
    for (const QString &n : leftovers)
        EXPECT_TRUE(logged(u"Removed Unfinished Queue File: "_s + folder + u"/spool/"_s + n)) << n.toStdString();
    // Exactly one removal line per temporary file, each logged with its full path.
    EXPECT_EQ(logText().count(u"Removed Unfinished Queue File: "_s), leftovers.size());
    // Only item 1's spool file and the cleared item 50's remain; every .tmp is gone.
    EXPECT_EQ(spoolNames(folder), (QStringList{u"item00000001.eml"_s, u"item00000050.eml"_s}));
    ASSERT_EQ(queue->CopyQuItems().size(), 1);
    fill(u"after"_s);
    // New numbers continue past item 1.
    EXPECT_GT(queue->QueueMail({}), 1);
}

TEST_F(MailQueueStore, EnvelopeAndPartHeadersFromArgumentsForgeNothing)
{
    start();
    struct Case {
        const char *name;
        QString from;
        QStringList rcpts;
    };
    // A CRLF in the sender, an LF in the first recipient and a trailing CR in a later one: any of
    // them would add an envelope line of its own, so each call is refused.
    const Case cases[] = {
        {"sender", u"me@example.test\r\nX-Receiver: evil@example.test"_s, {u"ann@example.test"_s}},
        {"first recipient", u"me@example.test"_s, {u"ann@example.test\nX-Receiver: evil@example.test"_s}},
        {"later recipient", u"me@example.test"_s, {u"ann@example.test"_s, u"bob@example.test\r"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fill(u"forged"_s, c.rcpts);
        queue->QuHtmlSmtp().FromName = c.from;
        EXPECT_EQ(queue->QueueMail({}), 0);
        EXPECT_TRUE(logged(u"Failed to Queue Email, Line Break in Sender or Recipient: "_s));
    }
    EXPECT_TRUE(spoolNames(dir.path()).isEmpty());
    // The refusal logs show the bad values without a CR.
    EXPECT_FALSE(logText().contains(u'\r'));

    // A subject's line break reaches neither the log nor the index as a line of its own.
    fill(u"hi\r\nQueued Mail OK, Item 999 = forged"_s);
    ASSERT_EQ(queue->QueueMail({}), 1);
    // The subject's CRLF stays off the log, so no fake "Queued Mail OK" line appears, and the
    // index keeps one line per item.
    EXPECT_FALSE(logText().contains(u'\r') || logText().contains(u"\nQueued Mail OK, Item 999"_s));
    EXPECT_EQ(indexLines().size(), 1);

    // An attachment's name is a header value: its line break is blanked.
    const QString odd = dir.filePath(u"a\r\nX-Evil: 1.txt"_s);
    ASSERT_TRUE(writeAll(odd, "attached\r\n"));
    THtmlSmtpCli &b = queue->QuHtmlSmtp();
    fill(u"named"_s);
    b.OwnHeaders = false;
    b.PlainText = QStringList{u"Text"_s};
    b.SetEmailFiles({odd});
    ASSERT_EQ(queue->QueueMail({}), 2) << logText().toStdString();
    const QByteArray data = readAll(spool(2));
    EXPECT_FALSE(data.contains("\nX-Evil")) << data.toStdString();
    EXPECT_TRUE(data.contains("filename=\"a  X-Evil: 1.txt\"")) << data.toStdString();

    // A FIFO never ends: refused when named, and when it took a file's place afterwards.
    const QString fifo = dir.filePath(u"pipe"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_THROW(b.SetEmailFiles({fifo}), SmtpException);
    const QString swapped = dir.filePath(u"swapped.txt"_s);
    ASSERT_TRUE(writeAll(swapped, "file\r\n"));
    fill(u"swapped"_s);
    b.OwnHeaders = false;
    b.PlainText = QStringList{u"Text"_s};
    // The file is a regular one when named, then replaced by a FIFO before QueueMail, so its type
    // is checked again when it is read.
    b.SetEmailFiles({swapped});
    ASSERT_TRUE(QFile::remove(swapped));
    ASSERT_EQ(::mkfifo(QFile::encodeName(swapped).constData(), 0600), 0);
    EXPECT_EQ(queue->QueueMail({}), 0);
    EXPECT_TRUE(logged(u"Not a regular file"_s)) << logText().toStdString();
    // Drops the attachment so the builder holds no name for a later message.
    b.SetEmailFiles({});
}

TEST_F(MailQueueStore, ArgumentsTheStoreCannotCarryAreRefusedNotLost)
{
    queue->SmtpMethod = MailSmtpSpecific;
    start();
    struct Case {
        const char *name;
        QStringList rcpts;
        QString srv1, srv2, srv3;
        QString why;
    };
    // Each case names what the log shows: the line feed in "mx1\n.example.test", the CR after mx2
    // and the NUL in "mx\0x" are shown as blanks, so "mx\0x" is logged as "mx x".
    const Case cases[] = {
        {"line break in a server", {u"ann@example.test"_s}, u"mx1\n.example.test"_s, u"mx2"_s, {},
         u"Line Break in SMTP Server: mx1 .example.test"_s},
        {"CR in a later server", {u"ann@example.test"_s}, u"mx1"_s, u"mx2\r"_s, {},
         u"Line Break in SMTP Server: mx2 "_s},
        {"NUL in a server", {u"ann@example.test"_s}, u"mx1"_s, {}, u"mx"_s + QChar(0) + u'x',
         u"Line Break in SMTP Server: mx x"_s},
        {"blank later recipient", {u"ann@example.test"_s, u" "_s, u"bob@example.test"_s}, u"mx1"_s, {}, {},
         u"Blank Recipient"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fill(u"odd"_s, c.rcpts);
        EXPECT_EQ(queue->QueueMail(c.srv1, c.srv2, c.srv3), 0);
        EXPECT_TRUE(logged(u"Failed to Queue Email, "_s + c.why + u" = odd"_s)) << logText().toStdString();
    }
    // None of the refused calls left a spool file, an item or an index line.
    EXPECT_TRUE(spoolNames(dir.path()).isEmpty());
    EXPECT_EQ(queue->MailTotItems(), 0);
    EXPECT_TRUE(indexLines().isEmpty());
}

TEST_F(MailQueueStore, IndexLinesAreTrustedOnlyForFilesOfTheSpoolFolder)
{
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"control"_s)));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"spool"_s)));
    const QString victim = dir.filePath(u"victim.txt"_s);
    ASSERT_TRUE(writeAll(victim, "X-Sender: a@b\r\nX-Receiver: c@d\r\nnot mail\r\n"));
    const auto line = [&](int nr, const QString &file, const QString &lastResp, const QString &subject) {
        TMailQuItem it;
        it.ItemNr = nr;
        it.FName = file;
        it.NextAttemptDT = clock.now().addSecs(7200);
        it.QueuedDT = clock.now();
        it.XReceivers = u"ann@example.test"_s;
        it.Subject = subject;
        it.LastResp = lastResp;
        // Lines are written with the queue's own SaveOneHdr, with CRLF added, as queueing would
        // write them.
        return MailQuFiles::SaveOneHdr(it).toUtf8() + "\r\n";
    };
    // A last response of "451 " plus 1,048,576 characters, far past MaxLastResp.
    const QString huge = u"451 "_s + QString(1 << 20, u'x');
    ASSERT_TRUE(writeAll(index(), line(1, victim, {}, u"a"_s) + line(2, u"/elsewhere/item00000002.eml"_s, huge, u"b\rc"_s)
                                      + line(3, dir.filePath(u"spool/../victim.txt"_s), {}, u"d"_s)));
    start();
    const QList<TMailQuItem> items = queue->CopyQuItems();
    // Items 1 and 3 point outside the spool folder, the second through "spool/../", and are
    // dropped with a log line; their file is left alone.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].ItemNr, 2);
    // Item 2's folder is ignored and only its file name is kept, under this queue's spool folder.
    EXPECT_EQ(items[0].FName, spool(2));            // a spool file's name, taken in the spool folder
    EXPECT_EQ(items[0].LastResp.size(), MaxLastResp);
    EXPECT_EQ(items[0].Subject, u"b c"_s);
    EXPECT_TRUE(logged(u"Ignored Queue Item 1, Not a Spool File: "_s + victim));
    EXPECT_TRUE(logged(u"Ignored Queue Item 3, Not a Spool File: "_s));
    EXPECT_TRUE(QFileInfo::exists(victim));
    // The index written again at start holds only item 2, with its response cut to MaxLastResp, so
    // it stays under 4096 bytes.
    EXPECT_LT(readAll(index()).size(), 4096);       // the index is written again without them
}

TEST_F(MailQueueStore, NewItemsTakeTheirPlaceInDueOrder)
{
    start();
    // All five are queued at the same clock time, so they fall due after 3600, 60, 7200, 60 and 10
    // s.
    const int delays[] = {3600, 60, 7200, 60, 10};
    for (int i = 0; i < 5; ++i) {
        queue->QuStartDelay = delays[i];
        fill(u"due"_s + QString::number(i));
        ASSERT_GT(queue->QueueMail({}), 0);
    }
    QStringList order;
    for (const TMailQuItem &it : queue->CopyQuItems())
        order << it.Subject;
    // Sorted by due time: due4 (10 s), due1 and due3 (60 s, kept in the order queued), due0 (3600
    // s), due2 (7200 s).
    EXPECT_EQ(order, (QStringList{u"due4"_s, u"due1"_s, u"due3"_s, u"due0"_s, u"due2"_s}));
    EXPECT_EQ(queue->MailImmItems(), 1);             // due within the last item's delay of 10 s
}
