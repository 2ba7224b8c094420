// The mail queue's worker against a real SMTP server (aiosmtpd) and a real DNS server
// (dnsmasq): delivery, the sent log, retries on an injected clock, giving up, several servers,
// certificate checks, the plain retry after TLS, a stop during delivery and MX routing.
#include "Patience.h"
#include "ScopedEnv.h"
#include "DnsmasqServer.h"
#include "queue/MailQueueTestSupport.h"
#include "MailQuSpool.h"
#include "ScriptServer.h"
#include "SmtpServer.h"
#include "TestCa.h"
#include "TestPki.h"
#include "TestOcspResponder.h"
#include "TextControls.h"

#include <QRandomGenerator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

using namespace queuetest;
using tvtest::SmtpServer;
using tvtest::SmtpServerOptions;

namespace {

// The server's own wait does not pump: the worker hands its log lines to this thread and waits.
bool waitMessages(const SmtpServer &server, int count, int ms = tvtest::kPatienceMs)
{
    return tvtest::pumpUntil([&] { return server.messages().size() >= count; }, ms);
}

class MailQueueDelivery : public ::testing::Test, public QueueHarness {
protected:
    void start() { ASSERT_TRUE(queue->StartMailQu()) << logText().toStdString(); }
    // A server that refuses the first mail with 451 and takes the next.
    static SmtpServerOptions refusingFirst()
    {
        SmtpServerOptions o;
        o.failFirst = 1;
        o.failCode = 451;
        return o;
    }
    // The queue started on `server` alone with `retryList`, a new item due at once.
    void startOn(const SmtpServer &server, const QString &retryList)
    {
        addServer(server.host(), server.port());
        queue->QuStartDelay = 0;
        queue->RetryList = retryList;
        start();
    }

    int queueOne(const QString &subject, const QStringList &rcpts = {u"ann@example.test"_s},
                 const QString &srv1 = {}, const QString &srv2 = {})
    {
        fill(subject, rcpts);
        const int nr = queue->QueueMail(srv1, srv2);
        EXPECT_GT(nr, 0) << logText().toStdString();
        return nr;
    }
    bool waitEmpty(int ms = tvtest::kPatienceMs)
    {
        return tvtest::pumpUntil([&] { return queue->MailTotItems() == 0; }, ms);
    }
    // The item's state once the worker has written an attempt back.
    bool waitAttempts(int nr, int attempts, int ms = tvtest::kPatienceMs)
    {
        return tvtest::pumpUntil([&] {
            for (const TMailQuItem &i : queue->CopyQuItems()) {
                if (i.ItemNr == nr)
                    return i.AttemptNr >= attempts;
            }
            return false;
        }, ms);
    }
    // A TLS server whose certificate names the OCSP responder at `responderUrl`; the queue checks
    // revocation against its root and starts at once.
    SmtpServerOptions revocationChecked(const QString &responderUrl)
    {
        namespace pki = tvtest::pki;
        const pki::Cert root = pki::makeCert(pki::caOpts(u"Queue Test Root"_s), nullptr);
        pki::CertOpts opts = pki::hostOpts({u"127.0.0.1"_s});
        opts.ocspUrl = responderUrl;
        const pki::Cert leaf = pki::makeCert(opts, &root);
        SmtpServerOptions o;
        o.certFile = dir.filePath(u"leaf.crt"_s);
        o.keyFile = dir.filePath(u"leaf.key"_s);
        queue->SslRootFile = dir.filePath(u"root.pem"_s);
        EXPECT_TRUE(pki::writeFile(o.certFile, leaf.pem()) && pki::writeFile(o.keyFile, leaf.keyPem())
                    && pki::writeFile(queue->SslRootFile, root.pem()));
        queue->SslVerMethod = MailSslVerBundle;
        queue->SslRevocation = true;
        queue->QuStartDelay = 0;
        return o;
    }
    TMailQuItem item(int nr)
    {
        for (const TMailQuItem &i : queue->CopyQuItems()) {
            if (i.ItemNr == nr)
                return i;
        }
        return {};
    }
};

} // namespace

TEST_F(MailQueueDelivery, DeliversDeletesTheSpoolFileAndWritesTheSentLog)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);
    addServer(server.host(), server.port());
    queue->QuStartDelay = 0;
    queue->LogQuSent = true;
    bool changedElsewhere = false;
    int changes = 0;
    qsizetype lastSeen = -1;
    queue->QuChangedEvent = [&](QObject *) {
        changedElsewhere = changedElsewhere || QThread::currentThread() != queue->thread();
        lastSeen = queue->CopyQuItems().size();   // takes the lock: the worker must not hold it now
        ++changes;
    };
    start();
    const int a = queueOne(u"one"_s, {u"ann@example.test"_s, u"bob@example.test"_s});
    const int b = queueOne(u"two"_s);
    ASSERT_TRUE(waitMessages(server, 2)) << logText().toStdString();
    ASSERT_TRUE(waitEmpty());

    const QList<tvtest::SmtpReceived> got = server.messages();
    EXPECT_EQ(got[0].mailFrom, "me@example.test");
    EXPECT_EQ(got[0].rcptTos, (QList<QByteArray>{"ann@example.test", "bob@example.test"}));
    EXPECT_EQ(got[0].content, "From: me@example.test\r\nTo: ann@example.test, bob@example.test\r\n"
                              "Subject: one\r\nMessage-ID: <one@example.test>\r\n\r\nHello,\r\n"
                              ".a line with a dot\r\nBye\r\n");
    EXPECT_FALSE(QFileInfo::exists(spool(a)));
    EXPECT_FALSE(QFileInfo::exists(spool(b)));
    EXPECT_TRUE(tvtest::pumpUntil([&] { return indexLines().isEmpty(); }));
    EXPECT_TRUE(logged(u"Send Mail OK Item 1 - 250"_s));
    // Changes that overlap (a queueing here while the worker finishes an item) are announced
    // once, so the count is not fixed: the start, the first queueing, and a last announcement
    // that already sees the queue empty.
    EXPECT_TRUE(tvtest::pumpUntil([&] { return changes >= 3 && lastSeen == 0; }))
        << changes << " changes, last saw " << lastSeen;
    EXPECT_FALSE(changedElsewhere);

    const QString sentLog = dir.filePath(u"MailQuSent-"_s + clock.now().toString(u"yyyyMMdd"_s) + u".log"_s);
    QByteArrayList lines = readAll(sentLog).split('\n');
    lines.removeAll(QByteArray());
    ASSERT_EQ(lines.size(), 2) << sentLog.toStdString();
    EXPECT_TRUE(lines[0].contains(" ,1,")) << lines[0].toStdString();
    // Each line names the server that took the mail.
    for (const QByteArray &l : lines) {
        TMailQuItem sent;
        ASSERT_TRUE(MailQuFiles::ParseHdrLine(QString::fromUtf8(l.mid(l.indexOf(',') + 1).trimmed()), sent));
        EXPECT_EQ(sent.SmtpSrvTot, 1);
        EXPECT_EQ(sent.SmtpSrvs[0], server.host());
    }
}

TEST_F(MailQueueDelivery, SentSpoolFilesLeaveNothingBehind)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);
    addServer(server.host(), server.port());
    queue->QuStartDelay = 0;
    // What a run that ended before removing a sent file's data left behind.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"spool"_s)));
    const QString left = spool(7) + QLatin1StringView(MailQuSpoolRemover::Suffix);
    ASSERT_TRUE(writeAll(left, "X-Sender: me@example.test\r\n"));
    start();
    const int count = int(MailQuSpoolRemover::Batch) + 3;   // a batch and a rest
    for (int i = 0; i < count; ++i)
        queueOne(u"sent "_s + QString::number(i));
    ASSERT_TRUE(waitMessages(server, count, 60000)) << logText().toStdString();
    ASSERT_TRUE(waitEmpty());
    queue->StopMailQu();
    EXPECT_EQ(server.messages().size(), count);
    EXPECT_TRUE(QDir(dir.filePath(u"spool"_s)).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(dir.filePath(u"spool"_s)).entryList(QDir::Files | QDir::Hidden).join(u' ').toStdString();
}

TEST_F(MailQueueDelivery, ArchiveKeepsTheSentSpoolFile)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);
    addServer(server.host(), server.port());
    queue->QuStartDelay = 0;
    queue->ArchiveSent = true;
    start();
    const int nr = queueOne(u"kept"_s);
    ASSERT_TRUE(waitMessages(server, 1));
    ASSERT_TRUE(waitEmpty());
    EXPECT_FALSE(QFileInfo::exists(spool(nr)));
    EXPECT_TRUE(readAll(dir.filePath(u"archive/"_s + MailQuFiles::SpoolFileName(nr))).startsWith("X-Sender: "));
}

TEST_F(MailQueueDelivery, RefusedWith451IsRetriedOnTheSchedule)
{
    SmtpServer server(refusingFirst());
    TV_REQUIRE_SMTP_SERVER(server);
    startOn(server, u"5,10"_s);
    const QDateTime due = clock.now();
    const int nr = queueOne(u"later"_s);
    ASSERT_TRUE(waitAttempts(nr, 1)) << logText().toStdString();
    const TMailQuItem after = item(nr);
    EXPECT_TRUE(after.LastResp.startsWith(u"451"_s)) << after.LastResp.toStdString();
    EXPECT_EQ(after.NextAttemptDT, due.addSecs(5 * 60));
    EXPECT_TRUE(waitLogged(u"Failed Mail Requeued, Attempt 2 at "_s + MailQuFiles::DateTimeText(due.addSecs(300))));
    EXPECT_TRUE(indexLines().first().contains(",1,"));   // the attempt is on disk

    tvtest::pumpFor(300);                                 // not yet due: nothing happens
    EXPECT_EQ(server.messages().size(), 0);
    clock.advanceMins(5);
    ASSERT_TRUE(waitMessages(server, 1));
    ASSERT_TRUE(waitEmpty());
    EXPECT_FALSE(QFileInfo::exists(spool(nr)));
}

TEST_F(MailQueueDelivery, RetryLongerThanADayWaitsADayBeforeTheLastAttempt)
{
    SmtpServer server(refusingFirst());
    TV_REQUIRE_SMTP_SERVER(server);
    queue->DeleteFailed = true;
    startOn(server, u"2880,10"_s);
    const QString capped = u"Retry Times Over 1440 Minutes Wait 1440 Minutes: 2880"_s;
    EXPECT_TRUE(waitLogged(capped));
    const QDateTime due = clock.now();
    const int nr = queueOne(u"patient"_s);
    ASSERT_TRUE(waitAttempts(nr, 1)) << logText().toStdString();
    EXPECT_EQ(item(nr).NextAttemptDT, due.addSecs(1440 * 60));

    clock.advanceMins(1439);                              // a minute early: still waiting
    tvtest::pumpFor(300);
    EXPECT_EQ(server.messages().size(), 0);
    EXPECT_TRUE(QFileInfo::exists(spool(nr)));
    clock.advanceMins(1);
    ASSERT_TRUE(waitMessages(server, 1)) << logText().toStdString();
    ASSERT_TRUE(waitEmpty());
    EXPECT_FALSE(logged(u"Now Deleted"_s));
    EXPECT_EQ(logText().count(capped), 1);
}

TEST_F(MailQueueDelivery, GivesUpWhenTheAttemptsAreUsed)
{
    for (const bool deleteFailed : {true, false}) {
        SCOPED_TRACE(deleteFailed ? "deleted" : "badmail");
        SmtpServerOptions o;
        o.failFirst = 99;
        SmtpServer server(o);
        TV_REQUIRE_SMTP_SERVER(server);
        reset();
        addServer(server.host(), server.port());
        queue->QuStartDelay = 0;
        queue->RetryList = u"5,10"_s;
        queue->DeleteFailed = deleteFailed;
        start();
        queue->ClearQueue();
        const int nr = queueOne(u"doomed"_s);
        ASSERT_TRUE(waitAttempts(nr, 1));
        clock.advanceMins(5);
        ASSERT_TRUE(waitEmpty()) << logText().toStdString();
        EXPECT_FALSE(QFileInfo::exists(spool(nr)));
        EXPECT_EQ(QFileInfo::exists(dir.filePath(u"badmail/"_s + MailQuFiles::SpoolFileName(nr))), !deleteFailed);
        EXPECT_TRUE(logged(deleteFailed ? u"Failed Mail Exceeded Attempts, Now Deleted"_s
                                        : u"Failed Mail Exceeded Attempts"_s));
        queue->StopMailQu();
    }
}

TEST_F(MailQueueDelivery, Refused552GivesUpAtOnce)
{
    SmtpServerOptions o;
    o.dataCode = 552;
    SmtpServer server(o);
    TV_REQUIRE_SMTP_SERVER(server);
    addServer(server.host(), server.port());
    queue->QuStartDelay = 0;
    start();
    const int nr = queueOne(u"too big"_s);
    ASSERT_TRUE(waitEmpty()) << logText().toStdString();
    EXPECT_TRUE(logged(u"Failed to Send Mail Item "_s + QString::number(nr) + u" - 552"_s));
    EXPECT_FALSE(QFileInfo::exists(spool(nr)));
}

namespace {

struct RefusalCase {
    const char *name;
    const char *stage;         // where the server refuses ("mail", "rcpt", "data")
    int code;
    bool login;                // the server refuses the login instead
    bool givenUp;              // true: no further attempt
};

const RefusalCase kRefusalCases[] = {
    {"5xx to MAIL FROM", "mail", 550, false, true},
    {"5xx to RCPT TO", "rcpt", 553, false, true},
    {"5xx to the message", "data", 554, false, true},
    {"4xx to MAIL FROM", "mail", 451, false, false},
    {"refused login", "mail", 0, true, false},
};

} // namespace

TEST_F(MailQueueDelivery, PermanentRefusalOfTheMailGivesUpAtOnceOthersKeepTheSchedule)
{
    for (const RefusalCase &c : kRefusalCases) {
        SCOPED_TRACE(c.name);
        SmtpServerOptions o;
        if (c.login) {
            o.user = u"ann"_s;
            o.password = u"right"_s;
            o.authRequired = true;
        } else {
            o.failFirst = 99;
            o.failCode = c.code;
            o.failStage = QString::fromLatin1(c.stage);
        }
        SmtpServer server(o);
        TV_REQUIRE_SMTP_SERVER(server);
        reset();
        TMailServer &s = addServer(server.host(), server.port());
        if (c.login) {
            s.AuthType = smtpAuthPlain;
            s.Username = u"ann"_s;
            s.Password = u"wrong"_s;
        }
        queue->QuStartDelay = 0;
        queue->RetryList = u"5,10"_s;
        start();
        queue->ClearQueue();
        const int nr = queueOne(u"refused"_s);
        ASSERT_TRUE(waitLogged(c.login ? u"Can Not Open Mail Server: "_s : u"Failed to Send Mail Item "_s))
            << logText().toStdString();
        if (c.givenUp) {
            EXPECT_TRUE(waitEmpty()) << logText().toStdString();
            EXPECT_FALSE(QFileInfo::exists(spool(nr)));
            EXPECT_TRUE(logged(u"Failed to Send Mail Item "_s + QString::number(nr) + u" - "_s
                               + QString::number(c.code)));
        } else {
            ASSERT_TRUE(waitAttempts(nr, 1));
            EXPECT_EQ(item(nr).AttemptNr, 1);
            EXPECT_TRUE(QFileInfo::exists(spool(nr)));
            EXPECT_TRUE(waitLogged(u"Failed Mail Requeued, Attempt 2"_s)) << logText().toStdString();
        }
        queue->StopMailQu();
    }
}

namespace {

struct DropCase {
    const char *name;
    bool login;
    tvtest::Script script;
    const char *lastResp;      // the stored reason begins with this
};

} // namespace

TEST_F(MailQueueDelivery, StoredReasonSaysWhyWhenTheServerDrops)
{
    using namespace tvtest;
    const DropCase cases[] = {
        {"during the login", true,
         {Send("220 hi\r\n"), ExpectLine(), Send("250-hi\r\n250 AUTH PLAIN LOGIN\r\n"), ExpectLine(), Drop()},
         "Connection Closed by Server After AUTH"},
        {"after 354", false,
         {Send("220 hi\r\n"), ExpectLine(), Send("250 hi\r\n"), ExpectLine(), Send("250 ok\r\n"), ExpectLine(),
          Send("250 ok\r\n"), ExpectLine(), Send("354 go\r\n"), ExpectLine(), Drop()},
         "Connection Closed by Server While Sending the Message"},
    };
    for (const DropCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        server.play(c.script);
        reset();
        TMailServer &s = addServer(u"127.0.0.1"_s, server.port());
        if (c.login) {
            s.AuthType = smtpAuthPlain;
            s.Username = u"ann"_s;
            s.Password = u"pw"_s;
        }
        queue->QuStartDelay = 0;
        start();
        queue->ClearQueue();
        const int nr = queueOne(u"dropped"_s);
        ASSERT_TRUE(waitAttempts(nr, 1)) << logText().toStdString();
        EXPECT_TRUE(item(nr).LastResp.startsWith(QString::fromLatin1(c.lastResp))) << item(nr).LastResp.toStdString();
        EXPECT_FALSE(logText().contains(u"()"_s)) << logText().toStdString();
        queue->StopMailQu();
    }
}

TEST_F(MailQueueDelivery, MessageLargerThanTheServerTakesIsGivenUpWithoutSendingIt)
{
    SmtpServerOptions o;
    o.sizeLimit = 100;   // announced in the reply to EHLO, which a login needs
    o.user = u"ann"_s;
    o.password = u"s3cret"_s;
    SmtpServer server(o);
    TV_REQUIRE_SMTP_SERVER(server);
    TMailServer &s = addServer(server.host(), server.port());
    s.AuthType = smtpAuthPlain;
    s.Username = o.user;
    s.Password = o.password;
    queue->QuStartDelay = 0;
    start();
    const int nr = queueOne(u"larger than 100 bytes"_s);
    ASSERT_TRUE(waitEmpty()) << logText().toStdString();
    EXPECT_TRUE(logged(u"Failed to Send Mail Item "_s + QString::number(nr)
                       + u" - Message Too Large for Server, 162 Bytes, Server Limit 100 Bytes"_s))
        << logText().toStdString();
    EXPECT_FALSE(logged(u"552"_s)) << "the message itself was never sent";
    EXPECT_FALSE(QFileInfo::exists(spool(nr)));
    EXPECT_TRUE(server.messages().isEmpty());
}

TEST_F(MailQueueDelivery, SecondServerTakesWhatTheFirstRefusesAndHostsMatchWithoutCase)
{
    SmtpServerOptions refusing;
    refusing.failFirst = 99;
    SmtpServer first(refusing);
    SmtpServer second;
    TV_REQUIRE_SMTP_SERVER(first);
    TV_REQUIRE_SMTP_SERVER(second);
    addServer(u"127.0.0.1"_s, first.port());
    addServer(u"LocalHost"_s, second.port());    // the item names it "localhost"
    queue->SmtpMethod = MailSmtpSpecific;
    queue->QuStartDelay = 0;
    start();
    queueOne(u"second"_s, {u"ann@example.test"_s}, u"127.0.0.1"_s, u"localhost"_s);
    ASSERT_TRUE(waitMessages(second, 1)) << logText().toStdString();
    ASSERT_TRUE(waitEmpty());
    EXPECT_TRUE(first.messages().isEmpty());
    EXPECT_TRUE(logged(u"Mail Session Connected to LocalHost:"_s + QString::number(second.port())));
}

TEST_F(MailQueueDelivery, SuccessWithTheFirstServerNeverContactsTheSecond)
{
    SmtpServer first;
    TV_REQUIRE_SMTP_SERVER(first);
    addServer(u"127.0.0.1"_s, first.port());
    addServer(u"localhost"_s, 9);
    queue->SmtpMethod = MailSmtpSpecific;
    queue->QuStartDelay = 0;
    start();
    queueOne(u"first"_s, {u"ann@example.test"_s}, u"127.0.0.1"_s, u"localhost"_s);
    ASSERT_TRUE(waitMessages(first, 1));
    ASSERT_TRUE(waitEmpty());
    EXPECT_FALSE(logged(u"Can Not Open Mail Server: localhost"_s));
}

TEST_F(MailQueueDelivery, MessageWhoseFirstLineReadsLikeTheEnvelopeKeepsIt)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);
    addServer(server.host(), server.port());
    queue->QuStartDelay = 0;
    start();
    fill(u"relayed"_s);
    queue->QuHtmlSmtp().PlainText.prepend(u"X-Receiver: evil@example.test"_s);
    ASSERT_GT(queue->QueueMail({}), 0) << logText().toStdString();
    ASSERT_TRUE(waitMessages(server, 1)) << logText().toStdString();
    const tvtest::SmtpReceived got = server.messages().constFirst();
    EXPECT_EQ(got.rcptTos, QList<QByteArray>{"ann@example.test"});
    EXPECT_TRUE(got.content.startsWith("X-Receiver: evil@example.test\r\nFrom: me@example.test\r\n"))
        << got.content.toStdString();
}

TEST_F(MailQueueDelivery, StopDuringDeliveryLosesNothingAndSendsNothingTwice)
{
    SmtpServerOptions o;
    o.dataDelaySecs = 1.5;
    SmtpServer server(o);
    TV_REQUIRE_SMTP_SERVER(server);
    addServer(server.host(), server.port());
    queue->QuStartDelay = 0;
    start();
    queueOne(u"interrupted"_s);
    ASSERT_TRUE(waitLogged(u"Mail Session Connected to "_s));
    EXPECT_FALSE(queue->StopMailQu());          // the worker is joined, not left running
    EXPECT_FALSE(queue->QuThreadRunning());

    reset();
    addServer(server.host(), server.port());
    queue->QuStartDelay = 0;
    start();
    tvtest::pumpUntil([&] { return queue->MailTotItems() == 0 && server.messages().size() >= 1; });
    tvtest::pumpFor(2000);                     // a second copy would arrive within this
    EXPECT_EQ(server.messages().size(), 1) << logText().toStdString();
    EXPECT_EQ(queue->MailTotItems(), 0);
}

namespace {

// The message of a spool file as the client puts it on the wire after DATA, with the final ".".
QByteArray wireMessage(const QByteArray &spoolFile)
{
    QByteArrayList lines = spoolFile.split('\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    QByteArray out;
    for (QByteArray line : std::as_const(lines)) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (out.isEmpty() && (line.startsWith("X-Sender:") || line.startsWith("X-Receiver:")))
            continue;
        out += (line.startsWith('.') ? "." + line : line) + "\r\n";
    }
    return out + ".\r\n";
}

// The queue's files as a crash would leave them: a copy of the control and spool folders.
void copyQueueFiles(const QString &from, const QString &to)
{
    for (const QString &sub : {u"control"_s, u"spool"_s}) {
        QDir().mkpath(QDir(to).filePath(sub));
        for (const QString &f : QDir(QDir(from).filePath(sub)).entryList(QDir::Files | QDir::Hidden))
            QFile::copy(QDir(from).filePath(sub + u'/' + f), QDir(to).filePath(sub + u'/' + f));
    }
}

} // namespace

// The server's answer to the message is on the disk before the worker hands anything to the
// owning thread: a crash while that thread is busy (its own disk writes, a long log line) finds
// the mail sent at the next start and never sends it again.
TEST_F(MailQueueDelivery, DeliveryIsOnTheDiskBeforeTheWorkerReportsIt)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "archived" : "deleted");
        reset();
        addServer(server.host(), server.port());
        queue->QuStartDelay = 0;
        queue->ArchiveSent = archive;
        QTemporaryDir crashed;
        bool copied = false;
        // The worker waits while this runs: what the disk holds here is what a crash leaves.
        queue->LogEvent = [&, base = queue->LogEvent](TMailLogLevel level, const QString &text) {
            base(level, text);
            if (!copied && text.startsWith(u"Send Mail OK Item "_s)) {
                copyQueueFiles(dir.path(), crashed.path());
                copied = true;
            }
        };
        const int before = int(server.messages().size());
        start();
        const int nr = queueOne(u"once"_s);
        ASSERT_TRUE(waitMessages(server, before + 1)) << logText().toStdString();
        ASSERT_TRUE(waitEmpty());
        ASSERT_TRUE(copied);
        queue->StopMailQu();

        reset();
        queue->MailQuDir = crashed.path();
        queue->ArchiveSent = archive;
        addServer(server.host(), server.port());
        queue->QuStartDelay = 0;
        start();
        EXPECT_EQ(queue->MailTotItems(), 0) << logText().toStdString();
        EXPECT_TRUE(logged(u"Sent Mail Item "_s + QString::number(nr) + u" Already Delivered"_s)) << logText().toStdString();
        tvtest::pumpFor(1000);
        queue->StopMailQu();
        EXPECT_EQ(int(server.messages().size()), before + 1) << logText().toStdString();
        EXPECT_FALSE(logged(u"File Not Found"_s));
        EXPECT_EQ(QFileInfo::exists(QDir(crashed.path()).filePath(u"archive/"_s + MailQuFiles::SpoolFileName(nr))), archive);
        EXPECT_TRUE(QDir(QDir(crashed.path()).filePath(u"spool"_s)).entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_TRUE(readAll(QDir(crashed.path()).filePath(u"control/MailQuItems.Hdr"_s)).isEmpty());
    }
}

// The delivered mail is recorded while the server has still to answer QUIT, so a crash then
// cannot send it again; the session ends at the reply, without waiting for the server to close.
TEST_F(MailQueueDelivery, DeliveryIsRecordedBeforeTheQuitReplyAndTheSessionEndsAtIt)
{
    using namespace tvtest;
    ScriptServer server;
    addServer(server.host(), server.port());
    queue->QuStartDelay = 3600;                // due once the clock moves
    start();
    const int nr = queueOne(u"quit"_s);
    // The server keeps QUIT unanswered this long: room for a slow machine to record the mail.
    constexpr int QuitSilenceMs = 12000;
    server.play({Send("220 hi\r\n"), ExpectLine(), Send("250 hi\r\n"), ExpectLine(), Send("250 ok\r\n"),
                 ExpectLine(), Send("250 ok\r\n"), Expect("DATA\r\n"), Send("354 go\r\n"),
                 Expect(wireMessage(readAll(spool(nr)))), Send("250 accepted\r\n"), Expect("QUIT\r\n"),
                 Silence(QuitSilenceMs), Send("221 bye\r\n"), UntilClosed()});
    clock.advanceSecs(3601);
    const QByteArray line = QByteArray::number(nr) + ',';
    const auto recorded = [&] {
        for (const QByteArray &l : indexLines()) {
            if (l.startsWith(line))
                return false;
        }
        return queue->MailTotItems() == 0 && !QFileInfo::exists(spool(nr));
    };
    ASSERT_TRUE(tvtest::pumpUntil(recorded, QuitSilenceMs - 1000)) << logText().toStdString();
    EXPECT_FALSE(server.scriptDone(0));         // QUIT is still unanswered
    EXPECT_TRUE(logged(u"Send Mail OK Item "_s + QString::number(nr)));

    // What the disk holds now is what a crash would leave: a start over it sends nothing.
    QTemporaryDir crashed;
    copyQueueFiles(dir.path(), crashed.path());
    EXPECT_TRUE(server.scriptDone()) << server.failure().toStdString();   // closed after the 221
    queue->StopMailQu();
    reset();
    queue->MailQuDir = crashed.path();
    addServer(server.host(), server.port());
    queue->QuStartDelay = 0;
    start();
    tvtest::pumpFor(1500);
    EXPECT_EQ(server.connectionCount(), 1) << logText().toStdString();
    EXPECT_EQ(queue->MailTotItems(), 0);
}

// A server that answers the message with terminal controls and then a second, stray line: the
// log names the answer to the message with the controls blanked, the stray line only as such.
TEST_F(MailQueueDelivery, SentLogTakesTheMessagesReplyWithoutControlsAndNoStrayLine)
{
    using namespace tvtest;
    ScriptServer server;
    addServer(server.host(), server.port());
    queue->QuStartDelay = 3600;                // due once the clock moves
    queue->Debug = true;                       // the session's trace goes to the log as well
    start();
    const int nr = queueOne(u"stray"_s);
    server.play({Send("220 hi\r\n"), ExpectLine(), Send("250 hi\r\n"), ExpectLine(), Send("250 ok\r\n"),
                 ExpectLine(), Send("250 ok\r\n"), Expect("DATA\r\n"), Send("354 go\r\n"),
                 Expect(wireMessage(readAll(spool(nr)))), Send("250 ok \x1b[2J\x07 queued\r\n555 stray\r\n"),
                 Expect("QUIT\r\n"), Send("221 bye\r\n"), UntilClosed(5000)});
    clock.advanceSecs(3601);
    const QString sent = u"Send Mail OK Item "_s + QString::number(nr) + u" - "_s;
    ASSERT_TRUE(waitLogged(sent)) << logText().toStdString();
    EXPECT_TRUE(logged(sent + u"250 ok  [2J  queued\r\n"_s)) << logText().toStdString();
    // The worker hands its trace lines to this thread: pump while the session ends.
    EXPECT_TRUE(tvtest::pumpUntil([&] { return server.scriptDone(0); })) << server.failure().toStdString();
    const QString all = logText();
    EXPECT_FALSE(all.contains(QChar(0x1B)) || all.contains(QChar(0x07))) << all.toStdString();
}

// A refusal of the message is never logged as sent, nor its mail dropped as delivered: not when
// a stray "250" came in the packet of the 354 before it, nor when the refusal's last line reads
// "250" (a reply has one code on all its lines).
TEST_F(MailQueueDelivery, RefusedMessageIsNeverTakenForSent)
{
    using namespace tvtest;
    const struct {
        const char *name;
        QByteArray go;       // the reply to DATA
        QByteArray answer;   // the reply to the message
        QString failure;     // the failure the log names
    } cases[] = {
        {"stray line with the 354", "354 go\r\n250 STRAY\r\n", "554 rejected\r\n", u"554 rejected"_s},
        {"codes differ", "354 go\r\n", "554-5.7.1 refused as spam\r\n250 ok\r\n", u"554-5.7.1 refused as spam"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        ScriptServer server;
        addServer(server.host(), server.port());
        queue->QuStartDelay = 3600;   // due once the clock moves
        queue->RetryList = u"5,10"_s;
        start();
        queue->ClearQueue();
        const int nr = queueOne(u"refused"_s);
        server.play({Send("220 hi\r\n"), ExpectLine(), Send("250 hi\r\n"), ExpectLine(), Send("250 ok\r\n"),
                     ExpectLine(), Send("250 ok\r\n"), Expect("DATA\r\n"), Send(c.go),
                     Expect(wireMessage(readAll(spool(nr)))), Send(c.answer),
                     Expect("QUIT\r\n"), Send("221 bye\r\n"), Drop()});
        clock.advanceSecs(3601);
        const QString failed = u"Failed to Send Mail Item "_s + QString::number(nr) + u" - "_s;
        ASSERT_TRUE(waitLogged(failed)) << logText().toStdString();
        EXPECT_TRUE(logged(failed + c.failure)) << logText().toStdString();
        EXPECT_FALSE(logged(u"Send Mail OK"_s)) << logText().toStdString();
        EXPECT_FALSE(QFileInfo::exists(spool(nr) + QLatin1StringView(MailQuSpoolRemover::Suffix)));
        EXPECT_TRUE(pumpUntil([&] { return server.scriptDone(0); })) << server.failure().toStdString();
        queue->StopMailQu();
    }
}

TEST_F(MailQueueDelivery, MxPreferenceOrdersTheServersOfTheFirstRecipientsDomain)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);
    tvtest::DnsmasqServer dns;
    dns.addMx(u"example.test"_s, u"127.0.0.2"_s, 20);
    dns.addMx(u"example.test"_s, u"127.0.0.1"_s, 10);
    TV_REQUIRE_DNSMASQ(dns);
    addServer(u"127.0.0.1"_s, server.port());
    addServer(u"127.0.0.2"_s, 9);
    queue->SmtpMethod = MailSmtpMXLookup;
    queue->DnsServers = {dns.address()};
    queue->QuStartDelay = 0;
    start();
    // Only the first recipient's domain counts, whatever follows it.
    queueOne(u"mx"_s, {u"ann@example.test"_s, u"bob@elsewhere.test"_s});
    ASSERT_TRUE(waitMessages(server, 1)) << logText().toStdString();
    ASSERT_TRUE(waitEmpty());
    EXPECT_TRUE(logged(u"Looking-up example.test at "_s + dns.address()));
    EXPECT_TRUE(logged(u"DNS MX Result:\r\n1010=127.0.0.1\r\n1020=127.0.0.2"_s));
    EXPECT_FALSE(logged(u"Can Not Open Mail Server: 127.0.0.2"_s));
}

namespace {

struct CertCase {
    const char *name;
    const char *cert;          // "good" (the test CA's, for 127.0.0.1), "self", "other" (another name)
    TMailVerifyMethod method;
    bool acceptHost;           // "127.0.0.1" among the acceptable hosts
    bool delivered;
    const char *refusal;       // the reason the item's last response ends with when refused
};

const CertCase kCertCases[] = {
    {"bundle, good", "good", MailSslVerBundle, false, true, ""},
    {"bundle, self-signed", "self", MailSslVerBundle, false, false, "Untrusted Root Certificate"},
    {"bundle, other name", "other", MailSslVerBundle, false, false, "Host Name Mismatch"},
    {"store, self-signed", "self", MailSslVerWinStore, false, false, "Untrusted Root Certificate"},
    {"store, other name", "other", MailSslVerWinStore, false, false, "Host Name Mismatch"},
    {"bundle, self-signed, host accepted", "self", MailSslVerBundle, true, true, ""},
    {"none, self-signed", "self", MailSslVerNone, false, true, ""},
};

} // namespace

TEST_F(MailQueueDelivery, CertificateCheckInEachVerifyMode)
{
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"pki"_s)));
    tvtest::TestCa pki(dir.filePath(u"pki"_s));
    ASSERT_TRUE(pki.isValid());
    ASSERT_TRUE(pki.issue(u"self"_s, {u"127.0.0.1"_s}, -1, 30, true));
    ASSERT_TRUE(pki.issue(u"other"_s, {u"other.test"_s}));
    for (const CertCase &c : kCertCases) {
        SCOPED_TRACE(c.name);
        SmtpServerOptions o;
        const QString base = QString::fromLatin1(c.cert);
        o.certFile = base == u"good"_s ? pki.serverCertFile() : dir.filePath(u"pki/"_s + base + u".pem"_s);
        o.keyFile = base == u"good"_s ? pki.serverKeyFile() : dir.filePath(u"pki/"_s + base + u".key"_s);
        SmtpServer server(o);
        TV_REQUIRE_SMTP_SERVER(server);
        reset();
        TMailServer &s = addServer(server.host(), server.port());
        s.SslType = smtpTlsExplicit;
        s.RetryWithoutSsl = true;             // never after a refused certificate
        queue->SslRootFile = pki.caFile();
        queue->SslVerMethod = c.method;
        if (c.acceptHost)
            queue->SslAcceptableHosts = {u"127.0.0.1"_s};
        queue->QuStartDelay = 0;
        start();
        queue->ClearQueue();                  // the earlier cases' items stay out of this one
        const int nr = queueOne(u"tls"_s);
        if (c.delivered) {
            EXPECT_TRUE(waitMessages(server, 1)) << logText().toStdString();
            EXPECT_TRUE(waitEmpty());
        } else {
            ASSERT_TRUE(waitAttempts(nr, 1)) << logText().toStdString();
            EXPECT_TRUE(server.messages().isEmpty());
            EXPECT_TRUE(logged(u"127.0.0.1 SSL Chain Verification Failed: "_s)) << logText().toStdString();
            EXPECT_FALSE(logged(u"Retrying Without SSL"_s));
            // The stored reason is the verdict, not the handshake's summary, and it ends with why.
            EXPECT_EQ(item(nr).LastResp, u"127.0.0.1 SSL Chain Verification Failed: "_s + QString::fromLatin1(c.refusal));
        }
        queue->StopMailQu();
    }
}

// Only "PEM Bundle File" reads the trusted-root bundle, and it looks for it at each connection:
// without checks an empty bundle does not stop TLS; in bundle mode a bundle put there while the
// queue runs is trusted from the next call on.
TEST_F(MailQueueDelivery, RootBundleIsReadOnlyByItsModeAndLookedForAtEachCall)
{
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"pki"_s)));
    tvtest::TestCa pki(dir.filePath(u"pki"_s));
    ASSERT_TRUE(pki.isValid());
    SmtpServerOptions o;
    o.certFile = pki.serverCertFile();
    o.keyFile = pki.serverKeyFile();
    SmtpServer server(o);
    TV_REQUIRE_SMTP_SERVER(server);
    const QString bundle = dir.filePath(u"roots/RootCaCertsBundle.pem"_s);
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"roots"_s)));
    {
        SCOPED_TRACE("no checks, an empty bundle");
        ASSERT_TRUE(writeAll(bundle, QByteArray()));
        TMailServer &s = addServer(server.host(), server.port());
        s.SslType = smtpTlsExplicit;
        queue->SslRootFile = bundle;
        queue->SslVerMethod = MailSslVerNone;
        queue->QuStartDelay = 0;
        start();
        queueOne(u"unchecked"_s);
        EXPECT_TRUE(waitMessages(server, 1)) << logText().toStdString();
        EXPECT_TRUE(waitEmpty());
        queue->StopMailQu();
    }
    {
        SCOPED_TRACE("bundle mode, the bundle added while the queue runs");
        ASSERT_TRUE(QFile::remove(bundle));
        reset();
        TMailServer &s = addServer(server.host(), server.port());
        s.SslType = smtpTlsExplicit;
        queue->SslRootFile = bundle;
        queue->SslVerMethod = MailSslVerBundle;
        queue->QuStartDelay = 0;
        start();
        const int refused = queueOne(u"untrusted"_s);
        ASSERT_TRUE(waitAttempts(refused, 1)) << logText().toStdString();
        EXPECT_TRUE(logged(u"127.0.0.1 SSL Chain Verification Failed: "_s)) << logText().toStdString();
        ASSERT_TRUE(QFile::copy(pki.caFile(), bundle));
        queueOne(u"trusted"_s);
        ASSERT_TRUE(waitMessages(server, 2)) << logText().toStdString();
        EXPECT_TRUE(server.messages().at(1).content.contains("Subject: trusted"));
        queue->StopMailQu();
    }
}

// Both check modes refuse what the connection's security level refuses ("High": no SHA-1
// signature, no RSA key under 2048 bits), and an intermediate not yet valid is refused as such;
// the login is never sent on such a connection.
TEST_F(MailQueueDelivery, WeakChainsAreRefusedInEveryModeBeforeTheLogin)
{
    namespace pki = tvtest::pki;
    const pki::Cert root = pki::makeCert(pki::caOpts(u"Queue Weak Root"_s), nullptr);
    pki::CertOpts sha1 = pki::hostOpts({u"127.0.0.1"_s});
    sha1.sha1 = true;
    pki::CertOpts sha1Ca = pki::caOpts(u"Queue SHA-1 Intermediate"_s);
    sha1Ca.sha1 = true;
    const pki::Cert sha1Inter = pki::makeCert(sha1Ca, &root);
    pki::CertOpts rsa = pki::hostOpts({u"127.0.0.1"_s});
    rsa.rsaBits = 1024;
    pki::CertOpts earlyCa = pki::caOpts(u"Queue Early Intermediate"_s);
    earlyCa.notBeforeSecs = 2 * 86400;
    const pki::Cert earlyInter = pki::makeCert(earlyCa, &root);
    struct Weak {
        const char *name;
        pki::Cert leaf;
        QList<pki::Cert> chain;
        QString refusal;
    };
    const Weak weak[] = {
        {"SHA-1 leaf", pki::makeCert(sha1, &root), {}, u"Certificate Signature Not Valid"_s},
        {"SHA-1 intermediate", pki::makeCert(pki::hostOpts({u"127.0.0.1"_s}), &sha1Inter), {sha1Inter},
         u"Certificate Signature Not Valid"_s},
        {"RSA-1024 leaf", pki::makeCert(rsa, &root), {}, u"Certificate Signature Not Valid"_s},
        {"intermediate not yet valid", pki::makeCert(pki::hostOpts({u"127.0.0.1"_s}), &earlyInter), {earlyInter},
         u"Certificate Not Yet Valid"_s},
    };
    const QString rootFile = dir.filePath(u"weak-root.pem"_s);
    ASSERT_TRUE(pki::writeFile(rootFile, root.pem()));
    // The system's store of these checks holds the test root only.
    const tvtest::ScopedEnv certFile("SSL_CERT_FILE", rootFile.toLocal8Bit());
    for (const TMailVerifyMethod method : {MailSslVerBundle, MailSslVerWinStore}) {
        for (const Weak &w : weak) {
            SCOPED_TRACE(std::string(method == MailSslVerBundle ? "bundle, " : "store, ") + w.name);
            SmtpServerOptions o;
            o.certFile = dir.filePath(u"weak.pem"_s);
            o.keyFile = dir.filePath(u"weak.key"_s);
            o.user = u"ann"_s;
            o.password = u"s3cret"_s;
            ASSERT_TRUE(pki::writeFile(o.certFile, w.leaf.pem() + pki::pemOf(w.chain)));
            ASSERT_TRUE(pki::writeFile(o.keyFile, w.leaf.keyPem()));
            SmtpServer server(o);
            TV_REQUIRE_SMTP_SERVER(server);
            reset();
            TMailServer &s = addServer(server.host(), server.port());
            s.SslType = smtpTlsExplicit;
            s.SslCliSecurity = sslCliSecHigh;
            s.AuthType = smtpAuthPlain;
            s.Username = u"ann"_s;
            s.Password = u"s3cret"_s;
            queue->Debug = true;
            queue->SslRootFile = rootFile;
            queue->SslVerMethod = method;
            queue->QuStartDelay = 0;
            start();
            queue->ClearQueue();
            const int nr = queueOne(u"weak"_s);
            ASSERT_TRUE(waitAttempts(nr, 1)) << logText().toStdString();
            EXPECT_TRUE(server.messages().isEmpty());
            EXPECT_FALSE(logged(u"> AUTH"_s)) << logText().toStdString();
            EXPECT_EQ(item(nr).LastResp.toStdString(),
                      (u"127.0.0.1 SSL Chain Verification Failed: "_s + w.refusal).toStdString());
            queue->StopMailQu();
        }
    }
}

// The entry's default level refuses a server with an RSA-1024 key, as the system's own TLS
// set-up does; the backward level, chosen for an old server, still delivers to it.
TEST_F(MailQueueDelivery, DefaultLevelRefusesAnRsa1024KeyTheBackwardLevelTakesIt)
{
    namespace pki = tvtest::pki;
    const pki::Cert root = pki::makeCert(pki::caOpts(u"Queue RSA-1024 Root"_s), nullptr);
    pki::CertOpts rsa = pki::hostOpts({u"127.0.0.1"_s});
    rsa.rsaBits = 1024;
    const pki::Cert leaf = pki::makeCert(rsa, &root);
    const QString rootFile = dir.filePath(u"rsa1024-root.pem"_s);
    SmtpServerOptions o;
    o.certFile = dir.filePath(u"rsa1024.pem"_s);
    o.keyFile = dir.filePath(u"rsa1024.key"_s);
    o.user = u"ann"_s;
    o.password = u"s3cret"_s;
    ASSERT_TRUE(pki::writeFile(rootFile, root.pem()));
    ASSERT_TRUE(pki::writeFile(o.certFile, leaf.pem()));
    ASSERT_TRUE(pki::writeFile(o.keyFile, leaf.keyPem()));
    const tvtest::ScopedEnv certFile("SSL_CERT_FILE", rootFile.toLocal8Bit());
    for (const TMailVerifyMethod method : {MailSslVerBundle, MailSslVerWinStore}) {
        for (const TSslCliSecurity level : {sslCliSecDefault, sslCliSecBackward}) {
            SCOPED_TRACE(std::string(method == MailSslVerBundle ? "bundle, " : "store, ")
                         + (level == sslCliSecDefault ? "default level" : "backward level"));
            SmtpServer server(o);
            TV_REQUIRE_SMTP_SERVER(server);
            reset();
            TMailServer &s = addServer(server.host(), server.port());
            s.SslType = smtpTlsExplicit;
            s.SslCliSecurity = level;
            s.AuthType = smtpAuthPlain;
            s.Username = u"ann"_s;
            s.Password = u"s3cret"_s;
            queue->Debug = true;
            queue->SslRootFile = rootFile;
            queue->SslVerMethod = method;
            queue->QuStartDelay = 0;
            start();
            queue->ClearQueue();
            const int nr = queueOne(u"rsa1024"_s);
            if (level == sslCliSecBackward) {
                EXPECT_TRUE(waitMessages(server, 1)) << logText().toStdString();
                EXPECT_TRUE(waitEmpty());
            } else {
                ASSERT_TRUE(waitAttempts(nr, 1)) << logText().toStdString();
                EXPECT_TRUE(server.messages().isEmpty());
                EXPECT_FALSE(logged(u"> AUTH"_s)) << logText().toStdString();
                EXPECT_EQ(item(nr).LastResp.toStdString(),
                          "127.0.0.1 SSL Chain Verification Failed: Certificate Signature Not Valid");
            }
            queue->StopMailQu();
        }
    }
}

namespace {

struct PlainRetryCase {
    const char *name;
    bool retryWithoutSsl;
    bool login;
    bool retried;
};

const PlainRetryCase kPlainRetryCases[] = {
    {"allowed", true, false, true},
    {"not allowed for the entry", false, false, false},
    {"never with a login", true, true, false},
};

} // namespace

TEST_F(MailQueueDelivery, PlainRetryAfterTlsOnlyWhereTheEntryAllowsIt)
{
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"pki"_s)));
    tvtest::TestCa pki(dir.filePath(u"pki"_s));
    for (const PlainRetryCase &c : kPlainRetryCases) {
        SCOPED_TRACE(c.name);
        SmtpServerOptions o;
        o.certFile = pki.serverCertFile();
        o.keyFile = pki.serverKeyFile();
        o.user = u"ann"_s;
        o.password = u"pw"_s;
        o.failFirst = 1;                      // the TLS call fails after its handshake
        SmtpServer server(o);
        TV_REQUIRE_SMTP_SERVER(server);
        reset();
        TMailServer &s = addServer(server.host(), server.port());
        s.SslType = smtpTlsExplicit;
        s.RetryWithoutSsl = c.retryWithoutSsl;
        if (c.login) {
            s.AuthType = smtpAuthPlain;
            s.Username = u"ann"_s;
            s.Password = u"pw"_s;
        }
        queue->SslRootFile = pki.caFile();
        queue->SslVerMethod = MailSslVerBundle;
        queue->QuStartDelay = 0;
        start();
        queue->ClearQueue();
        queue->Debug = true;
        const int nr = queueOne(u"retry"_s);
        ASSERT_TRUE(waitAttempts(nr, 1)) << logText().toStdString();
        EXPECT_FALSE(logText().contains(QString::fromLatin1(QByteArray("\0ann\0pw", 7).toBase64())));
        EXPECT_EQ(logged(u"SSL Handshake Failed, Retrying Without SSL"_s), c.retried) << logText().toStdString();
        // The plain call goes to port 25, where nothing of ours listens.
        EXPECT_EQ(logged(u"Can Not Open Mail Server: 127.0.0.1:25 "_s), c.retried);
        EXPECT_FALSE(logText().contains(u"()"_s)) << logText().toStdString();   // no empty address
        queue->StopMailQu();
    }
}

TEST_F(MailQueueDelivery, StopAbortsACallThatWaitsAndKeepsTheItem)
{
    QTcpServer silent;                            // accepts, never greets
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    addServer(u"127.0.0.1"_s, silent.serverPort());
    queue->QuStartDelay = 0;
    start();
    const int nr = queueOne(u"stuck"_s);
    ASSERT_TRUE(waitLogged(u"Starting to Send Email Item "_s + QString::number(nr)));
    EXPECT_FALSE(queue->UnQueueMail(nr));         // the worker has it
    EXPECT_TRUE(logged(u"Mail Item Currently Being Sent, or Illegal"_s));
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(queue->StopMailQu());
    EXPECT_LT(t.elapsed(), 5000);                 // not the 15 s reply time-out
    EXPECT_FALSE(queue->QuThreadRunning());

    reset();
    addServer(u"127.0.0.1"_s, silent.serverPort());
    queue->QuStartDelay = 3600;
    start();
    const QList<TMailQuItem> items = queue->CopyQuItems();
    ASSERT_EQ(items.size(), 1);                   // nothing lost, the cut attempt not counted
    EXPECT_EQ(items[0].AttemptNr, 0);
    EXPECT_TRUE(QFileInfo::exists(spool(nr)));
}

// Exit while the worker asks a responder that never answers whether the server's certificate
// was revoked: the stop ends the look-up at once instead of waiting out its 10 s.
TEST_F(MailQueueDelivery, StopEndsTheRevocationLookUpAtOnce)
{
    namespace pki = tvtest::pki;
    pki::OcspResponder responder;
    responder.mode = pki::OcspResponder::Mode::Hang;
    SmtpServer server(revocationChecked(responder.url()));
    TV_REQUIRE_SMTP_SERVER(server);
    addServer(server.host(), server.port()).SslType = smtpTlsExplicit;
    start();
    const int nr = queueOne(u"revocation"_s);
    ASSERT_TRUE(tvtest::pumpUntil([&] { return responder.requests() > 0; })) << logText().toStdString();
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(queue->StopMailQu());
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_FALSE(queue->QuThreadRunning());
    EXPECT_TRUE(server.messages().isEmpty());

    reset();                                      // the cut attempt is not counted
    addServer(server.host(), server.port());
    queue->QuStartDelay = 3600;
    start();
    EXPECT_EQ(item(nr).AttemptNr, 0);
    EXPECT_TRUE(QFileInfo::exists(spool(nr)));
}

// A responder's reason phrase with controls and an override: the worker's log lines (which the
// window shows in its status line) carry it blanked, and the mail still goes.
TEST_F(MailQueueDelivery, ResponderErrorTextReachesTheLogBlanked)
{
    namespace pki = tvtest::pki;
    pki::OcspResponder responder;
    responder.mode = pki::OcspResponder::Mode::HttpError;
    responder.httpErrorReason = "Busy\x1b[2J\x07\xc2\x9b" "1m \xe2\x80\xae" "cod.exe";
    SmtpServer server(revocationChecked(responder.url()));
    TV_REQUIRE_SMTP_SERVER(server);
    addServer(server.host(), server.port()).SslType = smtpTlsExplicit;
    start();
    queueOne(u"revocation"_s);
    ASSERT_TRUE(waitMessages(server, 1)) << logText().toStdString();
    ASSERT_TRUE(tvtest::pumpUntil([&] { return logText().contains(u"Busy [2J"_s); })) << logText().toStdString();
    for (const QString &line : log)
        EXPECT_FALSE(HasControls(QString(line).remove(u"\r\n"_s))) << line.toStdString();
}

namespace {

struct IndexCase {
    const char *name;
    QByteArray spool;           // empty: no spool file
    qint64 dueInSecs;
    bool delivered;
    const char *logLine;        // expected in the log
    bool givenUp;               // no later attempt: the item and its spool file are gone at once
};

// A spool file whose message holds one line longer than any attempt would read.
QByteArray spoolWithLongLine()
{
    return "X-Sender: me@example.test\r\nX-Receiver: ann@example.test\r\nSubject: x\r\n\r\n1\r\n"
           + QByteArray(MailQuSpoolReader::MaxLine + 1, 'L') + "\r\n3\r\n";
}

const IndexCase kIndexCases[] = {
    {"due far ahead (the clock was put back): tried at once",
     "X-Sender: me@example.test\r\nX-Receiver: ann@example.test\r\nSubject: x\r\n\r\n1\r\n2\r\n3\r\n", 3 * 86400,
     true, "Send Mail OK Item ", true},
    {"no X-Receiver line", "X-Sender: me@example.test\r\nSubject: x\r\n\r\n1\r\n2\r\n3\r\n", 0, false,
     "No X-Receiver Headers Found", true},
    {"too short", "X-Sender: me@example.test\r\nX-Receiver: ann@example.test\r\n\r\nx\r\n", 0, false,
     "Email Message Body too Short - ", true},
    {"no spool file", "", 0, false, " - File Not Found", true},
    {"a line too long to send", spoolWithLongLine(), 0, false, "Line Longer Than", true},
};

} // namespace

TEST_F(MailQueueDelivery, ItemsReadBackFromTheHeaderIndex)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);
    int nr = 100;
    for (const IndexCase &c : kIndexCases) {
        SCOPED_TRACE(c.name);
        ++nr;
        ASSERT_TRUE(QDir().mkpath(dir.filePath(u"control"_s)));
        ASSERT_TRUE(QDir().mkpath(dir.filePath(u"spool"_s)));
        if (!c.spool.isEmpty()) {
            ASSERT_TRUE(writeAll(spool(nr), c.spool));
        }
        TMailQuItem it;
        it.ItemNr = nr;
        it.FName = spool(nr);
        it.NextAttemptDT = clock.now().addSecs(c.dueInSecs);
        it.QueuedDT = clock.now();
        it.XReceivers = u"ann@example.test"_s;
        ASSERT_TRUE(writeAll(index(), MailQuFiles::SaveOneHdr(it).toUtf8() + "\r\n"));
        reset();
        addServer(server.host(), server.port());
        const int before = int(server.messages().size());
        start();
        ASSERT_TRUE(waitLogged(QString::fromLatin1(c.logLine))) << logText().toStdString();
        if (c.delivered) {
            EXPECT_TRUE(waitMessages(server, before + 1));
        }
        if (c.givenUp) {
            EXPECT_TRUE(waitEmpty()) << logText().toStdString();
            EXPECT_FALSE(QFileInfo::exists(spool(nr)));
        }
        queue->StopMailQu();
        EXPECT_EQ(int(server.messages().size()), before + (c.delivered ? 1 : 0));
    }
}

TEST_F(MailQueueDelivery, TokenRequestsRunInTheOwningThread)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);
    TMailServer &s = addServer(server.host(), server.port());
    s.AuthType = smtpAuthXOAuth2;
    s.Username = u"ann@example.test"_s;
    queue->QuStartDelay = 0;
    QThread *tokenThread = nullptr;
    int servNr = -1;
    queue->OATokenEvent = [&](int nr, QString &token, QString &account, QDateTime &expire) {
        tokenThread = QThread::currentThread();
        servNr = nr;
        token = u"tok-123"_s;
        account = u"ann@example.test"_s;
        expire = QDateTime::currentDateTime().addSecs(3600);
    };
    EXPECT_TRUE(queue->CheckOAuthLogins());
    EXPECT_TRUE(logged(u"Got New OAuth2 Access Token OK"_s));
    EXPECT_EQ(queue->MailServers().Items(0).OAuthToken, u"tok-123"_s);

    // An expired token makes the worker's client ask again, through the owning thread.
    tokenThread = nullptr;
    queue->MailServers().Items(0).TokenExpireDT = QDateTime::currentDateTime().addSecs(-60);
    start();
    queueOne(u"oauth"_s);
    ASSERT_TRUE(tvtest::pumpUntil([&] { return tokenThread != nullptr; })) << logText().toStdString();
    EXPECT_EQ(tokenThread, QThread::currentThread());
    EXPECT_EQ(servNr, 0);
}

namespace {

// A DNS server on a loopback address of its own that answers "no such name" at once, except the
// question numbered `late`, whose MX answer (three hosts) it sends after `lateMs`.
class LateDns {
public:
    LateDns(int late, int lateMs) : m_late(late), m_lateMs(lateMs)
    {
        // A loopback address of its own, so that other runs of the suite at once never collide.
        for (int tries = 0; tries < 20 && !m_ok; ++tries) {
            const auto byte = [] { return QRandomGenerator::global()->bounded(1, 255); };
            m_address = u"127.153.%1.%2"_s.arg(byte()).arg(byte());
            m_ok = m_sock.bind(QHostAddress(m_address), 53);
        }
        QObject::connect(&m_sock, &QUdpSocket::readyRead, [this] { read(); });
    }
    [[nodiscard]] QString address() const { return m_address; }
    [[nodiscard]] bool ok() const { return m_ok; }
    [[nodiscard]] int questions() const { return m_count; }

private:
    void read()
    {
        while (m_sock.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 port = 0;
            QByteArray q(int(m_sock.pendingDatagramSize()), '\0');
            m_sock.readDatagram(q.data(), q.size(), &from, &port);
            if (q.size() < 17)
                continue;
            ++m_count;
            const qsizetype qEnd = q.indexOf('\0', 12) + 5;   // the name, type and class
            QByteArray a = q.left(qEnd);
            a[2] = char(0x81);
            a[8] = a[9] = a[10] = a[11] = 0;                   // no authority or extra records
            if (m_count != m_late) {
                a[3] = char(0x83);                              // NXDOMAIN
                a[6] = a[7] = 0;
                m_sock.writeDatagram(a, from, port);
                continue;
            }
            a[3] = char(0x80);
            a[6] = 0;
            a[7] = 3;
            for (int pref = 10; pref <= 30; pref += 10) {
                const QByteArray host = "\x02mx" + QByteArray::number(pref / 10) + "\x08" + "elsewhere\x04test" + '\0';
                QByteArray rr("\xC0\x0C\x00\x0F\x00\x01\x00\x00\x00\x3C", 10);
                const int len = 2 + int(host.size());
                rr += char(len >> 8);
                rr += char(len & 0xFF);
                rr += char(0);
                rr += char(pref);
                rr += host;
                a += rr;
            }
            QTimer::singleShot(m_lateMs, &m_sock, [this, a, from, port] { m_sock.writeDatagram(a, from, port); });
        }
    }

    QUdpSocket m_sock;
    QString m_address;
    int m_late;
    int m_lateMs;
    int m_count = 0;
    bool m_ok = false;
};

} // namespace

TEST_F(MailQueueDelivery, LateMxAnswerNeverReachesTheNextItem)
{
    // The first item's look-up gives up (its last question is answered only after the wait);
    // the answer then arrives while the next item, one for two given servers, is being sent.
    LateDns dns(MXRetryAttempts, MXWaitSecs * 1000 + 500);
    ASSERT_TRUE(dns.ok());
    SmtpServerOptions o;
    o.failFirst = 99;
    o.dataDelaySecs = 1.5;
    SmtpServer server(o);
    TV_REQUIRE_SMTP_SERVER(server);
    addServer(u"127.0.0.1"_s, server.port());
    addServer(u"localhost"_s, server.port());
    queue->DnsServers = {dns.address()};
    queue->QuStartDelay = 0;
    queue->Debug = true;
    start();
    queue->SmtpMethod = MailSmtpMXLookup;
    const int first = queueOne(u"mx"_s);
    queue->SmtpMethod = MailSmtpSpecific;
    const int next = queueOne(u"given"_s, {u"ann@example.test"_s}, u"127.0.0.1"_s, u"localhost"_s);
    ASSERT_TRUE(waitAttempts(next, 1, 30000)) << logText().toStdString();
    EXPECT_TRUE(logged(u"Failed No MX Mail Servers Found"_s));
    EXPECT_GE(dns.questions(), MXRetryAttempts);
    EXPECT_TRUE(logged(u"DNS MX Response Out of Sequence, Ignored"_s)) << logText().toStdString();
    const TMailQuItem after = item(next);
    EXPECT_EQ(after.SmtpSrvTot, 2);
    EXPECT_EQ(after.SmtpSrvs[0], u"127.0.0.1"_s);
    EXPECT_EQ(after.SmtpSrvs[1], u"localhost"_s);
    EXPECT_FALSE(logged(u"elsewhere"_s));
    EXPECT_EQ(item(first).SmtpSrvTot, 0);
}
