#include "ScopedEnv.h"
#include "store/ArchiveFiles.h"
#include "EventPump.h"
#include "ForeignOwner.h"
#include "FullDisk.h"
#include "FakeMessageBoxes.h"
#include "FakeViewDialogs.h"
#include "headerlist/HeaderListModel.h"
#include "settings/MailboxSettings.h"
#include "mailhdrlist.h"
#include "mainwindow/mailpop3.h"
#include "mailsend.h"
#include "mailserv.h"
#include "mailspam.h"
#include "session/SessionTexts.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : "<missing>"_ba;
}

// A main window whose selected mailbox "joe@pop" has an archive of three messages, one file each,
// in tmp/arch; the index lists them oldest first.
class MainWindowArchiveTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    FakeMessageBoxes msgs;
    tvtest::FakeViewDialogs dialogs;
    QString dir = tmp.filePath(u"arch"_s);
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<TServForm> serv;
    QStringList bodies;
    QString idx;

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(dir));
        MainFormEnv e;
        e.executablePath = tmp.filePath(u"bin/tarvolin"_s);
        e.baseDir = tmp.filePath(u"bin"_s);
        e.appBaseDir = tmp.filePath(u"data"_s);
        e.registryFile = tmp.filePath(u"config/Tarvolin.ini"_s);
        e.queueViewerFile = tmp.filePath(u"config/Brovenal.ini"_s);
        e.messages = &msgs;
        e.viewDialogs = &dialogs;
        e.terminate = [] {};
        form = std::make_unique<TMainForm>(std::move(e));
        serv = std::make_unique<TServForm>(*form, form->AppBaseDir(), nullptr, form.get());
        form->SetForms({serv.get(), nullptr, nullptr, nullptr});

        QStringList lines;
        for (int seq = 1; seq <= 3; ++seq) {
            const QByteArray message = "Subject: m"_ba + QByteArray::number(seq) + "\r\n\r\nbody "_ba
                + QByteArray::number(seq) + "\r\n"_ba;
            const QString path = ArchiveFileName(dir + u'/', u"joe"_s, MailArchItem, seq, false, {});
            ASSERT_TRUE(AppendArchiveRecord(path, seq, message).isEmpty());
            bodies.append(path);
            TMailItem m;
            m.Uidl = u"u"_s + QString::number(seq);
            m.HdrDate = u"20241231-120000"_s;
            m.HdrSubject = u"m"_s + QString::number(seq);
            m.HdrFrom = u"Ann Example <ann@example.test>"_s;
            m.HdrTo = u"joe@pop"_s;
            m.HdrSize = qint32(message.size());
            m.BodyFName = path;
            m.Sequential = seq;
            lines.append(SavedHeaderLine(m, false));
        }
        ServSettings s;
        s.ServUser = u"joe"_s;
        s.ServAddr = u"pop"_s;
        s.ServMailDir = dir;
        idx = MailboxFilesFor(s, {}, form->AppBaseDir()).IFileName;
        ASSERT_TRUE(SaveSavedLines(idx, lines).ok);
        serv->ServMailDir->setText(dir);
        form->MailboxRead(s);
    }

    void openArchive()
    {
        ASSERT_TRUE(form->mmOpenArchive->isVisible());
        ASSERT_TRUE(form->mmOpenArchive->isEnabled());
        form->mmOpenArchive->trigger();
        ASSERT_EQ(form->DispState, DStateShowArchHdrs);
    }

    // Marks the oldest and the newest entry (rows 2 and 0).
    void markFirstAndLast() { ASSERT_EQ(form->MailListModel->MarkRows({0, 2}, true), 2); }

    // Deletes the marked first and last entries and runs `interrupt` once the first body is gone:
    // the deletion ends there, the index stays as it was and the other bodies are kept.
    void interruptDelete(const std::function<void()> &interrupt)
    {
        msgs.answers = {MsgButton::Yes};
        const QByteArray before = readAll(idx);
        openArchive();
        markFirstAndLast();
        int redraws = 0;
        QObject::connect(form->MailListModel, &QAbstractItemModel::dataChanged, form.get(), [&] {
            if (redraws++ == 0)
                interrupt();
        });
        form->mmCloseArchive->trigger();

        EXPECT_EQ(redraws, 1);
        EXPECT_FALSE(QFile::exists(bodies[2]));   // entry 0, the newest, went first
        EXPECT_TRUE(QFile::exists(bodies[0]));
        EXPECT_TRUE(QFile::exists(bodies[1]));
        EXPECT_EQ(readAll(idx), before);
    }

    void expectClosed()
    {
        EXPECT_FALSE(form->ArchiveFlag);
        EXPECT_EQ(form->DispState, DStateNone);
        EXPECT_FALSE(form->mmCloseArchive->isEnabled());
        EXPECT_TRUE(form->mmOpenArchive->isEnabled());
        EXPECT_EQ(form->doClose->text(), sessiontext::kCloseCaption.toString());
        EXPECT_FALSE(form->doClose->isEnabled());
        EXPECT_EQ(form->PopStatus->text(), u"Mail Archive Closed"_s);
    }
};

TEST_F(MainWindowArchiveTest, OpenShowsNewestFirstAndReadsTheRawRecord)
{
    openArchive();
    const HeaderListModel &model = *form->MailListModel;
    ASSERT_EQ(model.MailTot(), 3);
    EXPECT_EQ(form->MailTot, 3);
    EXPECT_EQ(model.Item(0)->Uidl, u"u3"_s);   // the index's last line comes first
    EXPECT_EQ(model.Item(0)->MState, MStateArchive);
    EXPECT_EQ(form->PopItems->text(), u"Items: 3"_s);
    EXPECT_TRUE(form->mmCloseArchive->isEnabled());
    EXPECT_FALSE(form->mmOpenArchive->isEnabled());
    EXPECT_FALSE(form->doOpen->isEnabled());
    EXPECT_TRUE(form->doClose->isEnabled());

    form->MBListv->selectRow(model.RowOfItem(1));   // message 2
    ASSERT_TRUE(form->mmHeaderBody->isEnabled());
    form->mmHeaderBody->trigger();
    EXPECT_EQ(form->DispState, DStateShowArchBody);
    EXPECT_EQ(form->MBRead->toPlainText(), u"Subject: m2\n\nbody 2\n\n\n\n\n"_s);
    EXPECT_TRUE(form->MBListv->isHidden());
    EXPECT_EQ(form->PopStatus->text(), u"Mail Item Read OK"_s);
    EXPECT_TRUE(form->mmBodyClose->isEnabled());

    // Closing the archive from the message view leaves the view first; nothing was marked.
    const QByteArray before = readAll(idx);
    form->doClose->click();
    expectClosed();
    EXPECT_TRUE(form->MBRead->isHidden());
    EXPECT_FALSE(form->MBListv->isHidden());
    EXPECT_TRUE(msgs.texts.isEmpty());
    EXPECT_EQ(readAll(idx), before);
}

// Reply, Print and Save As work on an archived message as on a server's, in every format.
TEST_F(MainWindowArchiveTest, ReplyPrintAndSaveAsOnAnArchivedMessage)
{
    // The send dialog opens only with a mailbox defined; the archive is that mailbox's.
    ServerList servers;
    servers.TotServers = servers.HighKey = 1;
    servers.servnames = servers.SortedTitles = {u"joe@pop"_s};
    servers.servtable = {1};
    servers.Selection = u"joe@pop"_s;
    form->SetServerList(servers);
    openArchive();
    form->MBListv->selectRow(form->MailListModel->RowOfItem(1));   // message 2
    form->mmHeaderBody->trigger();
    ASSERT_EQ(form->DispState, DStateShowArchBody);
    auto *reply = form->findChild<QAction *>(u"mmMailReply"_s);
    auto *print = form->findChild<QAction *>(u"mmPrint"_s);
    auto *saveAs = form->findChild<QAction *>(u"mmSaveAs"_s);
    ASSERT_TRUE(reply && print && saveAs);
    EXPECT_TRUE(reply->isEnabled() && print->isEnabled() && saveAs->isEnabled());

    struct FormatCase {
        const char16_t *action;
        bool headerBlock;   // the title is shown, so printing puts the header block first
    };
    // Raw is checked at first; clicking a checked format would clear its mark, so it comes last.
    for (const FormatCase &c : {FormatCase{u"mShowSimple", true}, FormatCase{u"mShowDecoded", true},
                                FormatCase{u"mShowHTML", true}, FormatCase{u"mShowRaw", false}}) {
        const QString name = QString::fromUtf16(c.action);
        SCOPED_TRACE(name.toStdString());
        form->findChild<QAction *>(name)->trigger();
        ASSERT_TRUE(form->findChild<QAction *>(name)->isChecked());
        ASSERT_EQ(form->DispState, DStateShowArchBody);
        ASSERT_FALSE(form->MBRead->isHidden());

        reply->trigger();
        TSendForm *send = form->SendForm();
        ASSERT_NE(send, nullptr);
        EXPECT_EQ(send->SendTo->toPlainText(), u"\"Ann Example\" <ann@example.test>"_s);
        EXPECT_EQ(send->SendSubject->text(), u"Re: m2"_s);
        send->SendTo->clear();
        send->SendSubject->clear();
        send->hide();

        dialogs.pdf = tmp.filePath(name + u".pdf"_s);
        const int printsBefore = dialogs.prints;
        print->trigger();
        EXPECT_EQ(dialogs.prints, printsBefore + 1);
        const QString text = tvtest::pdfText(dialogs.pdf);
        EXPECT_TRUE(text.contains(u"body 2"_s)) << text.toStdString();
        EXPECT_EQ(text.trimmed().startsWith(u"From: Ann Example <ann@example.test>"_s), c.headerBlock)
            << text.toStdString();

        dialogs.save = TSaveChoice{tmp.filePath(name), 0};
        saveAs->trigger();
        EXPECT_TRUE(readAll(tmp.filePath(name + u".txt"_s)).contains("body 2"));
    }
}

namespace {

// Lets go of a window stuck opening a FIFO for writing: after five seconds it opens the FIFO for
// reading and drains it, so a failing run still ends; `finish` says whether it had to.
class FifoRelease {
public:
    explicit FifoRelease(const QString &fifo)
    {
        std::future<void> done = m_done.get_future();
        m_released = std::async(std::launch::async, [name = QFile::encodeName(fifo), done = std::move(done)] {
            if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
                return false;
            const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
            char buf[4096];
            while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {
            }
            if (fd >= 0)
                ::close(fd);
            return true;
        });
    }
    [[nodiscard]] bool finish()
    {
        m_done.set_value();
        return m_released.get();
    }

private:
    std::promise<void> m_done;
    std::future<bool> m_released;
};

} // namespace

// Save As and Print to a file in a folder other users may write in: a link another user planted
// under the chosen name (Save As proposes the subject's, "m2.txt") is replaced, its target never
// written; a FIFO there neither holds the window nor takes the text; a set-user-ID file of theirs
// gives the new file none of its mode (it gets a new file's).
TEST_F(MainWindowArchiveTest, SaveAsAndPrintToFileNeverWriteThroughWhatOthersPlanted)
{
    TV_REQUIRE_ROOT();
    const QString shared = tmp.filePath(u"shared"_s);
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString victim = tmp.filePath(u"victim.txt"_s);
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's own file\n");
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    openArchive();
    form->MBListv->selectRow(form->MailListModel->RowOfItem(1));   // message 2
    form->mmHeaderBody->trigger();
    ASSERT_EQ(form->DispState, DStateShowArchBody);
    auto *print = form->findChild<QAction *>(u"mmPrint"_s);
    auto *saveAs = form->findChild<QAction *>(u"mmSaveAs"_s);
    ASSERT_TRUE(print && saveAs);
    enum class Planted { Link, Fifo, SetUserId };
    for (const Planted planted : {Planted::Link, Planted::Fifo, Planted::SetUserId}) {
        for (const bool printing : {false, true}) {
            const bool fifo = planted == Planted::Fifo;
            SCOPED_TRACE(std::string(fifo ? "FIFO, " : planted == Planted::Link ? "link, " : "set-user-ID file, ")
                         + (printing ? "print to file" : "Save As"));
            const QString name = shared + (printing ? u"/m2.pdf"_s : u"/m2.txt"_s);
            const QByteArray encoded = QFile::encodeName(name);
            QFile::remove(name);
            if (planted == Planted::SetUserId) {
                QFile f(name);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.close();
            } else {
                ASSERT_TRUE(fifo ? ::mkfifo(encoded.constData(), 0666) == 0 : QFile::link(victim, name));
            }
            ASSERT_TRUE(tvtest::GiveToNobody(name));
            if (planted == Planted::SetUserId) {
                ASSERT_EQ(::chmod(encoded.constData(), 04777), 0);
            }
            std::optional<FifoRelease> release;
            if (fifo)
                release.emplace(name);
            if (printing) {
                dialogs.pdf = name;
                print->trigger();
            } else {
                dialogs.save = TSaveChoice{name, 0};
                saveAs->trigger();
                EXPECT_EQ(dialogs.proposed, u"m2.txt"_s);
            }
            if (release) {
                EXPECT_FALSE(release->finish()) << "the window waited on the FIFO";
            }
            EXPECT_EQ(readAll(victim), "the user's own file\n");
            const QFileInfo saved(name);
            EXPECT_FALSE(saved.isSymLink());
            EXPECT_TRUE(saved.isFile());
            EXPECT_EQ(saved.ownerId(), ::geteuid());
            struct stat st {};
            ASSERT_EQ(::lstat(encoded.constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << std::oct << (st.st_mode & 07777);
            if (printing) {
                EXPECT_TRUE(tvtest::pdfText(name).contains(u"body 2"_s));
            } else {
                EXPECT_TRUE(readAll(name).contains("body 2"));
            }
        }
    }
}

// Printing to a file while the temporary files' folder is full, or has room for part of the
// pages only: the print did not complete, so the window says so with the reason, and no file
// takes the chosen name; an old file of that name stays as it was.
TEST_F(MainWindowArchiveTest, PrintToFileWithAFullTemporaryFolderFailsAndLeavesNoFile)
{
    tvtest::FullDisk disk("64k");
    TV_REQUIRE_FULL_DISK(disk);
    const QString kept = tmp.filePath(u"kept.pdf"_s);
    {
        QFile f(kept);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the old print");
    }
    openArchive();
    form->MBListv->selectRow(form->MailListModel->RowOfItem(1));
    form->mmHeaderBody->trigger();
    ASSERT_EQ(form->DispState, DStateShowArchBody);
    auto *print = form->findChild<QAction *>(u"mmPrint"_s);
    ASSERT_TRUE(print);
    std::optional<tvtest::ScopedEnv> temporaries;
    temporaries.emplace("TMPDIR", QFile::encodeName(QFileInfo(disk.path(u"x"_s)).absolutePath()));
    ASSERT_TRUE(disk.fill());
    for (const QString &name : {tmp.filePath(u"new.pdf"_s), kept}) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray before = readAll(name);
        dialogs.pdf = name;
        print->trigger();
        const QString status = form->PopStatus->text();
        EXPECT_TRUE(status.startsWith(u"Failed to Print to File "_s + name + u" - Printed File Incomplete"_s))
            << status.toStdString();
        EXPECT_TRUE(status.contains(disk.errorText())) << status.toStdString();
        EXPECT_EQ(readAll(name), before);
    }
    disk.drain();
    // Room for the first 8 KB of the pages only: the printer writes a cut file, which is refused too.
    if (disk.mounted()) {
        const QString ballast = disk.path(u"ballast"_s);
        {
            QFile f(ballast);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(QByteArray(56 * 1024, 'b')), 56 * 1024);
        }
        dialogs.pdf = kept;
        print->trigger();
        const QString status = form->PopStatus->text();
        EXPECT_TRUE(status.startsWith(u"Failed to Print to File "_s + kept + u" - Printed File Incomplete"_s))
            << status.toStdString();
        EXPECT_EQ(readAll(kept), "the old print");
        ASSERT_TRUE(QFile::remove(ballast));
    }
    temporaries.reset();
    EXPECT_EQ(QDir(QFileInfo(disk.path(u"x"_s)).absolutePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList()) << "the print's work folder is gone";
    // With room again the same print completes.
    print->trigger();
    EXPECT_TRUE(tvtest::pdfText(kept).contains(u"body 2"_s));
}

struct CloseCase {
    const char *name;
    MsgButton answer;
    bool deleted;
    bool staysOpen;
};

class MainWindowArchiveClose : public MainWindowArchiveTest,
                               public ::testing::WithParamInterface<CloseCase> {};

TEST_P(MainWindowArchiveClose, WithMarksFollowsTheAnswer)
{
    const CloseCase &c = GetParam();
    msgs.answers = {c.answer};
    const QByteArray before = readAll(idx);
    openArchive();
    markFirstAndLast();
    form->mmCloseArchive->trigger();

    EXPECT_EQ(msgs.texts, QStringList{u"Confirm Delete 2 Archived Messages?"_s});
    EXPECT_EQ(QFile::exists(bodies[0]), !c.deleted);
    EXPECT_TRUE(QFile::exists(bodies[1]));
    EXPECT_EQ(QFile::exists(bodies[2]), !c.deleted);
    if (c.deleted) {
        const LinesResult kept = LoadSavedLines(idx);
        ASSERT_EQ(kept.lines.size(), 1);
        EXPECT_TRUE(kept.lines[0].startsWith(u"u2,"_s));
        EXPECT_EQ(form->MailListModel->Item(0)->MState, MStateDeleted);
    } else {
        EXPECT_EQ(readAll(idx), before);
    }
    if (c.staysOpen) {
        EXPECT_TRUE(form->ArchiveFlag);
        EXPECT_EQ(form->DispState, DStateShowArchHdrs);
        EXPECT_TRUE(form->mmCloseArchive->isEnabled());
        form->MailListModel->MarkAll(false);
        form->mmCloseArchive->trigger();   // no marks now: asks nothing
        EXPECT_EQ(msgs.texts.size(), 1);
    }
    expectClosed();
}

INSTANTIATE_TEST_SUITE_P(Answers, MainWindowArchiveClose,
    ::testing::Values(CloseCase{"Yes", MsgButton::Yes, true, false},
                      CloseCase{"No", MsgButton::No, false, false},
                      CloseCase{"Cancel", MsgButton::Cancel, false, true},
                      CloseCase{"BoxClosed", MsgButton::None, false, true}),
    [](const ::testing::TestParamInfo<CloseCase> &i) { return std::string(i.param.name); });

TEST_F(MainWindowArchiveTest, StopDeleteKeepsTheIndexAndTheRest)
{
    interruptDelete([this] {
        EXPECT_EQ(form->doClose->text(), u"Stop Delete"_s);
        form->doClose->click();
    });
    expectClosed();
    EXPECT_FALSE(form->StopFlag);
}

TEST_F(MainWindowArchiveTest, ExitDuringDeleteEndsItSafely)
{
    interruptDelete([this] { form->doExitClick(); });
    // The deletion ends first; Exit then runs from the event loop.
    EXPECT_TRUE(tvtest::pumpUntil([this] { return form->Terminated(); }));
    EXPECT_FALSE(form->ArchiveFlag);
}

} // namespace

// The spam rules confirmed in the dialog apply to an open archive of a mailbox that deletes spam.
TEST_F(MainWindowArchiveTest, RecheckMarksTheArchivedSpamWithTheConfirmedRules)
{
    auto *spam = form->findChild<TSpamForm *>();
    ASSERT_NE(spam, nullptr);
    bool shownWithOkOff = false;
    QTimer::singleShot(0, spam, [&] {
        shownWithOkOff = spam->isVisible() && !spam->doOK->isEnabled();
        spam->reject();
    });
    form->mmSpam->trigger();   // modal until the timer closes it
    EXPECT_TRUE(shownWithOkOff);
    spam->PrefSpamList->setPlainText(u"Subject: m2"_s);
    spam->doOK->setEnabled(true);
    spam->doOK->click();
    serv->ServDelSpam->setChecked(true);
    EXPECT_FALSE(form->mmRecheckforSpam->isEnabled());

    openArchive();
    ASSERT_TRUE(form->mmRecheckforSpam->isEnabled());
    form->mmRecheckforSpam->trigger();
    const HeaderListModel &model = *form->MailListModel;
    EXPECT_EQ(form->PopStatus->text(), u"Total Headers Marked as Spam: 1"_s);
    EXPECT_FALSE(model.Item(0)->DeleteFlag);
    EXPECT_TRUE(model.Item(1)->DeleteFlag);   // message 2
    EXPECT_FALSE(model.Item(2)->DeleteFlag);
}
