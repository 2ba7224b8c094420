// The mailbox's own files against what another local user can plant in a folder they may write
// in: a link in place of a file is never read nor written through, a FIFO never holds the
// program, and a folder that is not the user's own is named with its problem, so the mailbox is
// not opened from it.
#include "EventPump.h"
#include "ForeignOwner.h"
#include "core/session/MailboxSessionFakes.h"
#include "ScriptServer.h"
#include "diagnostics/DailyLogWriter.h"
#include "headers/HeaderFilters.h"
#include "session/SessionTexts.h"
#include "settings/MailboxSettings.h"
#include "store/ArchiveFiles.h"
#include "store/SavedHeaders.h"
#include "store/SequenceFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr char kTargetText[] = "# the user's own file, not the program's\n";

class PlantedFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        QFile f(target());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kTargetText);
    }
    [[nodiscard]] QString path(const QString &name) const { return tmp.filePath(name); }
    [[nodiscard]] QString target() const { return path(u".profile"_s); }
    [[nodiscard]] QByteArray targetBytes() const
    {
        QFile f(target());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Plants a link to the user's file, or a FIFO nobody writes to, under `name`.
    QString plant(const QString &name, bool fifo)
    {
        const QString p = path(name);
        EXPECT_TRUE(fifo ? ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0 : QFile::link(target(), p));
        return p;
    }
    // Runs a reader or writer that must neither block on a FIFO nor take long; a stuck one is let
    // go by opening the FIFO for writing, so that a failing run still ends.
    void bounded(const QString &fifo, const std::function<void()> &work)
    {
        auto done = std::async(std::launch::async, work);
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "blocked on " << fifo.toStdString();
            const int w = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            done.wait();
            if (w >= 0)
                ::close(w);
        }
        done.get();
    }

    QTemporaryDir tmp;
};

} // namespace

TEST_F(PlantedFiles, MailboxFilesAreNeverReadOrWrittenThroughALinkNorBlockOnAFifo)
{
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        const QString tag = fifo ? u"fifo"_s : u"link"_s;

        const QString hdr = plant(tag + u".hdr"_s, fifo);
        bounded(hdr, [&] {
            const LinesResult r = LoadSavedLines(hdr);
            EXPECT_FALSE(r.ok);
            EXPECT_TRUE(r.lines.isEmpty());
        });
        if (!fifo) {
            // A save puts a file of our own in the link's place.
            EXPECT_TRUE(SaveSavedLines(hdr, {u"u1,\"$(touch /tmp/x)\""_s}).ok);
            EXPECT_FALSE(QFileInfo(hdr).isSymLink());
        }

        const QString ctl = plant(tag + u".ctl"_s, fifo);
        bounded(ctl, [&] {
            SequenceFile seq(ctl, [](const QString &) {}, [](int) {});
            EXPECT_GE(seq.NewMailSeq(), SequenceFile::FallbackBase);   // a number, never the file's
        });

        const QString arch = plant(tag + u"-20260506.txt"_s, fifo);
        bounded(arch, [&] {
            EXPECT_FALSE(AppendArchiveRecord(arch, 7, "Subject: x\r\n\r\nbody\r\n").isEmpty());
            QByteArray body;
            const QString error = GetArchBody(arch, 7, body, [](const QString &) {});
            EXPECT_TRUE(error.startsWith(u"Error Reading Message - "_s)) << error.toStdString();
            EXPECT_TRUE(body.isEmpty());
        });

        QTemporaryDir hdrDir;
        const QString corblane = hdrDir.filePath(u"corblane.txt"_s);
        ASSERT_TRUE(fifo ? ::mkfifo(QFile::encodeName(corblane).constData(), 0600) == 0 : QFile::link(target(), corblane));
        bounded(corblane, [&] {
            BlockedDomains domains([](const QString &) { return std::optional<TDateTime>(2.0); });
            EXPECT_THROW(domains.Load(hdrDir.path(), [](const QString &) {}), std::runtime_error);
            EXPECT_TRUE(domains.IsEmpty());
        });

        QTemporaryDir logDir;
        const QDateTime now(QDate(2026, 5, 6), QTime(10, 0));
        const QString log = DailyLogWriter::FileNameFor(logDir.path(), now.date());
        ASSERT_TRUE(fifo ? ::mkfifo(QFile::encodeName(log).constData(), 0600) == 0 : QFile::link(target(), log));
        bounded(log, [&] {
            DailyLogWriter w(logDir.path(), u"v"_s, [now] { return now; });
            w.WriteLine(u"Subject: $(touch /tmp/x)"_s);
            EXPECT_FALSE(w.Flush());
        });
    }
    EXPECT_EQ(targetBytes(), kTargetText);
}

TEST_F(PlantedFiles, HeaderFolderThatIsNotTheUsersOwnIsNamedWithItsProblem)
{
    ServSettings s;
    s.ServUser = u"ann"_s;
    s.ServAddr = u"pop.example.org"_s;
    const QString shared = path(u"shared"_s);
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString appDir = path(u"app"_s);
    ASSERT_TRUE(QDir().mkdir(appDir));

    // As the mailbox's own folder, and as the preferences' headers folder.
    s.ServMailDir = shared;
    MailboxFiles f = MailboxFilesFor(s, {}, appDir);
    EXPECT_EQ(f.HdrDir, shared);
    EXPECT_EQ(f.DirProblem, u"Directory Writable by Group or Others (mode 1777): "_s + shared);
    s.ServMailDir.clear();
    f = MailboxFilesFor(s, shared, appDir);
    EXPECT_EQ(f.HdrDir, shared);
    EXPECT_EQ(f.DirProblem, u"Directory Writable by Group or Others (mode 1777): "_s + shared);
    EXPECT_EQ(MailboxFilesFor(s, appDir, appDir).DirProblem, QString());

    if (!tvtest::IsRoot()) {
        std::cout << "[  SKIPPED ] a folder of another user: needs root to give it to nobody\n";
        return;
    }
    const QString foreign = path(u"foreign"_s);
    ASSERT_TRUE(QDir().mkdir(foreign));
    ASSERT_TRUE(tvtest::GiveToNobody(foreign));
    s.ServMailDir = foreign;
    f = MailboxFilesFor(s, appDir, appDir);
    EXPECT_EQ(f.HdrDir, foreign);
    EXPECT_TRUE(f.DirProblem.startsWith(u"Directory Owned by Another User"_s)) << f.DirProblem.toStdString();
}

TEST_F(PlantedFiles, MailboxInAFolderOthersMayWriteIsNotOpened)
{
    tvtest::ScriptServer server;
    const QString shared = path(u"shared"_s);
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    SessionSetup setup;
    setup.HaveServers = true;
    setup.Serv.ServAddr = tvtest::ScriptServer::host();
    setup.Serv.ServPort = server.port();
    setup.Serv.ServUser = u"ann"_s;
    setup.Serv.ServPass = u"pw"_s;
    setup.Serv.ServMailDir = shared;
    setup.Files = MailboxFilesFor(setup.Serv, {}, path(u"app"_s));
    // The saved-headers file planted as a link to the user's own file.
    ASSERT_TRUE(QFile::link(target(), setup.Files.HFileName));

    FakeMailboxView view;
    FakeClock clock;
    TPop3Cli pop;
    SessionExtraction extraction;
    MailboxSession session{view, pop, clock, extraction.extractor};
    session.doOpenClick(setup);
    tvtest::pumpUntil([] { return false; }, 200);
    EXPECT_EQ(session.DispState(), DStateNone);
    ASSERT_FALSE(view.statuses.isEmpty());
    EXPECT_EQ(view.statuses.last(),
              sessiontext::kFolderRefused.toString() + u"Directory Writable by Group or Others (mode 0777): "_s + shared);
    EXPECT_TRUE(server.received().isEmpty()) << "nothing is sent";
    EXPECT_EQ(targetBytes(), kTargetText);
}
