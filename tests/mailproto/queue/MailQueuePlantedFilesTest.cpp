// The queue against files another local user plants: a queue folder (or its control or spool
// folder) that someone else owns or may write in is refused at start, so a planted index line
// is never sent with the user's login; a FIFO or a link under a spool name is refused by the
// worker without holding it, and the next item still goes out.
#include "Patience.h"
#include "ForeignOwner.h"
#include "queue/MailQueueTestSupport.h"
#include "SmtpServer.h"
#include "TestOcspResponder.h"
#include "TestPki.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace queuetest;
using tvtest::SmtpServer;
using tvtest::SmtpServerOptions;

namespace {

const QByteArray kPlanted = "X-Sender: me@example.test\r\nX-Receiver: victim@example.test\r\n"
                            "Subject: planted\r\n\r\n1\r\n2\r\n3\r\n";

class MailQueuePlanted : public ::testing::Test, public QueueHarness {
protected:
    // An index line and its spool file, as another program (or user) would leave them.
    void plant(int nr, const QByteArray &spoolData)
    {
        ASSERT_TRUE(QDir().mkpath(dir.filePath(u"control"_s)));
        ASSERT_TRUE(QDir().mkpath(dir.filePath(u"spool"_s)));
        if (!spoolData.isEmpty()) {
            ASSERT_TRUE(writeAll(spool(nr), spoolData));
        }
        TMailQuItem it;
        it.ItemNr = nr;
        it.FName = spool(nr);
        it.NextAttemptDT = clock.now();
        it.QueuedDT = clock.now();
        it.XReceivers = u"victim@example.test"_s;
        it.Subject = u"planted"_s;
        QFile f(index());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
        f.write(MailQuFiles::SaveOneHdr(it).toUtf8() + "\r\n");
    }
};

struct ForeignCase {
    const char *name;
    const char *sub;     // the folder given away or opened: "" for the queue folder itself
    bool toNobody;       // else made writable by all
    const char *why;
};

const ForeignCase kForeign[] = {
    {"queue folder of another user", "", true, "Directory Owned by Another User"},
    {"control folder of another user", "control", true, "Directory Owned by Another User"},
    {"spool folder of another user", "spool", true, "Directory Owned by Another User"},
    {"queue folder writable by all", "", false, "Directory Writable by Group or Others (mode 0777)"},
    {"spool folder writable by the group", "spool", false, "Directory Writable by Group or Others (mode 0770)"},
};

} // namespace

TEST_F(MailQueuePlanted, ForeignOrOpenQueueFolderIsRefusedAndNothingIsSent)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);
    int nr = 200;
    for (const ForeignCase &c : kForeign) {
        SCOPED_TRACE(c.name);
        if (c.toNobody && !tvtest::IsRoot()) {
            std::cout << "[  SKIPPED ] " << c.name << ": needs root to give a folder to nobody\n";
            continue;
        }
        plant(++nr, kPlanted);
        const QString folder = *c.sub ? dir.filePath(QString::fromLatin1(c.sub)) : dir.path();
        const QByteArray name = QFile::encodeName(folder);
        if (c.toNobody) {
            ASSERT_TRUE(tvtest::GiveToNobody(folder));
        } else {
            ASSERT_EQ(::chmod(name.constData(), std::string_view(c.why).find("0770") != std::string_view::npos ? 0770 : 0777), 0);
        }
        const QByteArray indexBefore = readAll(index());
        reset();
        addServer(server.host(), server.port());
        EXPECT_FALSE(queue->StartMailQu());
        EXPECT_TRUE(logged(u"Mail Queue Directory Refused, "_s + QString::fromLatin1(c.why))) << logText().toStdString();
        EXPECT_TRUE(logged(folder)) << logText().toStdString();
        EXPECT_FALSE(queue->Active());
        EXPECT_EQ(queue->MailTotItems(), 0);
        // Nothing sent, nothing of the planted files touched.
        tvtest::pumpUntil([] { return false; }, 300);
        EXPECT_TRUE(server.messages().isEmpty());
        EXPECT_EQ(readAll(index()), indexBefore);
        EXPECT_EQ(readAll(spool(nr)), kPlanted);
        // Back to the user's own private folder for the next case.
        ASSERT_EQ(::lchown(name.constData(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chmod(name.constData(), 0700), 0);
        ASSERT_TRUE(QFile::remove(index()));
        queue.reset();
    }
}

TEST_F(MailQueuePlanted, FifoOrLinkUnderASpoolNameIsRefusedWithoutHoldingTheWorker)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);
    // Item 301: a FIFO nobody writes to; item 302: a link to a message elsewhere; item 303: fine.
    plant(301, {});
    ASSERT_EQ(::mkfifo(QFile::encodeName(spool(301)).constData(), 0600), 0);
    const QString elsewhere = dir.filePath(u"elsewhere.eml"_s);
    ASSERT_TRUE(writeAll(elsewhere, kPlanted));
    plant(302, {});
    ASSERT_TRUE(QFile::link(elsewhere, spool(302)));
    plant(303, kPlanted);
    reset();
    addServer(server.host(), server.port());
    ASSERT_TRUE(queue->StartMailQu()) << logText().toStdString();

    const bool refused = waitLogged(spool(301) + u" - Not a Regular File"_s) && waitLogged(spool(302) + u" - Refused a Link"_s);
    const bool sent = tvtest::pumpUntil([&] { return server.messages().size() >= 1; });
    // A worker stuck in the FIFO's open is let go, so that a failing run still ends.
    const int w = ::open(QFile::encodeName(spool(301)).constData(), O_WRONLY | O_NONBLOCK);
    if (w >= 0)
        ::close(w);
    EXPECT_TRUE(refused) << logText().toStdString();
    EXPECT_TRUE(sent) << logText().toStdString();
    queue->StopMailQu();
    EXPECT_EQ(server.messages().size(), 1);   // 303 only: the linked message never went out
}

namespace {

struct CacheCase {
    const char *name;
    bool foreignFolder;   // the cache's folder belongs to nobody (else it is the user's own, private)
    bool fifo;            // a FIFO under the cache's name (else a link to the user's own file)
    const char *loadRefusal;
};

const CacheCase kCacheCases[] = {
    {"link in a folder of another user", true, false, "Directory Owned by Another User"},
    {"FIFO in a folder of another user", true, true, "Directory Owned by Another User"},
    {"link in the user's own folder", false, false, "Refused a Link"},
    {"FIFO in the user's own folder", false, true, "Not a Regular File"},
};

} // namespace

// The worker's revocation answers' cache file against what another user plants under its name: a
// link's target is never replaced, a FIFO never holds the worker, and a folder that is not the
// user's own is not used at all (the answers stay in memory); the mail still goes out.
TEST_F(MailQueuePlanted, RevocationCacheNeverFollowsALinkNorWaitsOnAFifo)
{
    TV_REQUIRE_ROOT();
    namespace pki = tvtest::pki;
    pki::OcspResponder responder;
    const pki::Cert root = pki::makeCert(pki::caOpts(u"Planted Cache Root"_s), nullptr);
    pki::CertOpts opts = pki::hostOpts({u"127.0.0.1"_s});
    opts.ocspUrl = responder.url();
    const pki::Cert leaf = pki::makeCert(opts, &root);
    responder.addIssuer(root, root);
    SmtpServerOptions o;
    o.certFile = dir.filePath(u"leaf.crt"_s);
    o.keyFile = dir.filePath(u"leaf.key"_s);
    const QString rootFile = dir.filePath(u"root.pem"_s);
    ASSERT_TRUE(pki::writeFile(o.certFile, leaf.pem()) && pki::writeFile(o.keyFile, leaf.keyPem())
                && pki::writeFile(rootFile, root.pem()));
    const QString victim = dir.filePath(u"victim.txt"_s);
    ASSERT_TRUE(writeAll(victim, "the user's own file\n"));
    int run = 0;
    for (const CacheCase &c : kCacheCases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(u"cache"_s + QString::number(++run));
        ASSERT_TRUE(QDir().mkdir(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        const QString cache = folder + u"/ocspmailqucache.recs"_s;
        ASSERT_TRUE(c.fifo ? ::mkfifo(QFile::encodeName(cache).constData(), 0666) == 0 : QFile::link(victim, cache));
        if (c.foreignFolder) {
            ASSERT_TRUE(tvtest::GiveToNobody(cache));
            ASSERT_TRUE(tvtest::GiveToNobody(folder));
        }
        SmtpServer server(o);
        TV_REQUIRE_SMTP_SERVER(server);
        reset();
        TMailServer &s = addServer(server.host(), server.port());
        s.SslType = smtpTlsExplicit;
        queue->SslRootFile = rootFile;
        queue->SslVerMethod = MailSslVerBundle;
        queue->SslRevocation = true;
        queue->OcspCacheFile = cache;
        queue->Debug = true;              // the cache's lines are diagnostics
        queue->QuStartDelay = 0;
        ASSERT_TRUE(queue->StartMailQu()) << logText().toStdString();
        queue->ClearQueue();
        fill(u"cache"_s);
        ASSERT_GT(queue->QueueMail({}, {}), 0) << logText().toStdString();
        const bool sent = tvtest::pumpUntil([&] { return server.messages().size() >= 1; });
        // A worker stuck in the FIFO's open is let go, so that a failing run still ends.
        const int w = ::open(QFile::encodeName(cache).constData(), O_WRONLY | O_NONBLOCK);
        if (w >= 0)
            ::close(w);
        EXPECT_TRUE(sent) << logText().toStdString();
        EXPECT_TRUE(waitLogged(u"OCSP Cache Not Loaded: "_s + cache + u": "_s + QString::fromLatin1(c.loadRefusal)))
            << logText().toStdString();
        queue->StopMailQu();
        EXPECT_EQ(readAll(victim), "the user's own file\n");
        const QFileInfo left(cache);
        if (c.foreignFolder) {
            // Nothing of the other user's folder is touched, and the answer was asked for.
            EXPECT_TRUE(c.fifo ? !left.isSymLink() && !left.isFile() : left.isSymLink());
            EXPECT_GE(responder.requests(), run);
        } else {
            // The user's own folder: the cache replaced what was planted there.
            EXPECT_TRUE(left.isFile() && !left.isSymLink());
            EXPECT_FALSE(readAll(cache).isEmpty());
        }
    }
}
