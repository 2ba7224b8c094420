// The queue against files another local user plants: a queue folder (or its control or spool
// folder) that someone else owns or may write in is refused at start, so a planted index line
// is never sent with the user's login; a FIFO or a link under a spool name is refused by the
// worker without holding it, and the next item still goes out.
#include "ForeignOwner.h"
#include "MailQueueTestSupport.h"
#include "SmtpServer.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace queuetest;
using tvtest::SmtpServer;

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
    const bool sent = tvtest::pumpUntil([&] { return server.messages().size() >= 1; }, 15000);
    // A worker stuck in the FIFO's open is let go, so that a failing run still ends.
    const int w = ::open(QFile::encodeName(spool(301)).constData(), O_WRONLY | O_NONBLOCK);
    if (w >= 0)
        ::close(w);
    EXPECT_TRUE(refused) << logText().toStdString();
    EXPECT_TRUE(sent) << logText().toStdString();
    queue->StopMailQu();
    EXPECT_EQ(server.messages().size(), 1);   // 303 only: the linked message never went out
}
