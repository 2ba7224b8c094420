// Two mailboxes with one user name on two servers, ann@127.0.0.1 and ann@localhost, archive into
// one folder under the same file names and the same sequence numbers: each reads, shows and
// relays only its own messages, while it is open and from its archive, one file per message or
// one per day.
#include "CommaText.h"
#include "DovecotServer.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "IniStore.h"
#include "SmtpServer.h"
#include "headerlist/HeaderListModel.h"
#include "mailhdrlist.h"
#include "mainwindow/WindowHarness.h"
#include "store/ArchiveFiles.h"
#include "store/SavedHeaders.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// Message n of mailbox `box` ('A' or 'B'): the same size in both, so no size tells them apart.
QByteArray mailOf(char box, int n)
{
    const QByteArray tag = QByteArray(1, box) + QByteArray::number(n);
    return "From: bob@example.org\r\nTo: ann@example.org\r\nSubject: Mailbox " + tag
        + "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + tag
        + "@example.org>\r\n\r\nThis is message " + tag + ".\r\nSecond line.\r\n";
}

ServSettings mailbox(const QString &addr, quint16 port, const QString &arch, int mode, const SmtpServer &smtp)
{
    ServSettings s = WindowFolder::loopback(port);
    s.ServTitle = u"ann@"_s + addr;
    s.ServAddr = addr;
    s.ServMailDir = arch;
    s.ServPop3Archive = mode;
    s.ServMaxMess = 0;   // whole messages
    s.ServSmtpAddr = SmtpServer::host();
    s.ServSmtpPort = smtp.port();
    s.ServSmtpFamily = 1;
    s.ServMailFrom = u"ann@example.org"_s;
    return s;
}

void select(TMainForm &form, const QString &title)
{
    const int at = form.ServList->findText(title);
    ASSERT_GE(at, 0);
    form.ServList->setCurrentIndex(at);
}

void openMailbox(TMainForm &form)
{
    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
}

// Reads every row and returns whose message each showed ("A1", "B3"), checking each read says it
// went well.
QSet<QString> readEveryRow(TMainForm &form)
{
    static const QRegularExpression whose(u"This is message ([AB]\\d)\\."_s);
    QSet<QString> shown;
    for (int row = 0; row < form.MailListModel->rowCount(); ++row) {
        SCOPED_TRACE(row);
        const TDispState list = form.DispState;
        form.MBListv->selectRow(row);
        form.mmHeaderBody->trigger();
        EXPECT_TRUE(pumpUntil([&] { return form.DispState == DStateShowBody || form.DispState == DStateShowArchBody; }));
        EXPECT_EQ(form.PopStatus->text(), u"Mail Item Read OK"_s);
        const QString text = form.MBRead->toPlainText();
        const QRegularExpressionMatch m = whose.match(text);
        shown.insert(m.hasMatch() ? m.captured(1) : text);
        form.mmBodyClose->trigger();
        EXPECT_EQ(form.DispState, list);
    }
    return shown;
}

// The first mailbox (ann@127.0.0.1, messages A1 to A3) and the second (ann@localhost, B1 to B3)
// on two real servers, both with the archive folder `arch`, and the window over them.
struct TwoMailboxes {
    DovecotServer first, second;
    SmtpServer smtp;
    WindowFolder folder;
    const QString arch = folder.path(u"arch"_s);
    ServSettings a, b;
    PrefSettings p = folder.prefs();
    FakeMessageBoxes msgs;
    std::unique_ptr<WindowUnderTest> w;

    // Starts the servers (the SMTP server when `relay` is set) and the window, the mailboxes
    // archiving as modeA and modeB.
    void start(int modeA, int modeB, bool relay)
    {
        for (DovecotServer *server : {&first, &second}) {
            server->addUser(u"ann"_s, u"s3cret"_s);
            for (int n = 1; n <= 3; ++n)
                ASSERT_TRUE(server->addMessage(u"ann"_s, mailOf(server == &first ? 'A' : 'B', n)));
        }
        TV_REQUIRE_DOVECOT(first);
        TV_REQUIRE_DOVECOT(second);
        if (relay) {
            TV_REQUIRE_SMTP_SERVER(smtp);
            p.PrefSmtpAddr = SmtpServer::host();
            p.PrefSmtpPort = smtp.port();
            p.PrefSmtpFamily = 1;
        }
        ASSERT_TRUE(QDir().mkpath(arch));
        a = mailbox(u"127.0.0.1"_s, first.pop3Port(), arch, modeA, smtp);
        b = mailbox(u"localhost"_s, second.pop3Port(), arch, modeB, smtp);
        ASSERT_TRUE(folder.writeSettings(p, a));
        {
            IniStore reg(folder.registry());
            ASSERT_TRUE(ProcIniServ(reg, true, 2, b));
        }
        w = std::make_unique<WindowUnderTest>(folder.env(msgs), msgs);
        w->form.mShowRaw->trigger();
    }
};

} // namespace

TEST(MainWindowArchiveMailboxes, EachMailboxShowsAndRelaysOnlyItsOwnArchivedMessages)
{
    for (const int mode : {MailArchItem, MailArchDay}) {
        SCOPED_TRACE(mode == MailArchItem ? "one file per message" : "one file per day");
        TwoMailboxes m;
        ASSERT_NO_FATAL_FAILURE(m.start(mode, mode, true));
        if (IsSkipped())
            return;
        const ServSettings &a = m.a, &b = m.b;
        WindowUnderTest &w = *m.w;
        TMainForm &form = w.form;
        SmtpServer &smtp = m.smtp;

        // The first mailbox archives its messages as 1 to 3, then the second as 1 to 3 again,
        // into the same files.
        select(form, a.ServTitle);
        openMailbox(form);
        EXPECT_EQ(readEveryRow(form), (QSet<QString>{u"A1"_s, u"A2"_s, u"A3"_s}));
        form.doClose->click();
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
        select(form, b.ServTitle);
        openMailbox(form);
        for (const TMailItem &item : form.MailListModel->MailItems())
            ASSERT_FALSE(item.BodyFName.isEmpty()) << "archived";
        EXPECT_EQ(readEveryRow(form), (QSet<QString>{u"B1"_s, u"B2"_s, u"B3"_s}));
        form.doClose->click();
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));

        // The second mailbox's archive: read and relayed from the files alone.
        form.MailboxRead(w.serv.Settings());   // its index exists now: the archive commands show
        ASSERT_TRUE(form.mmOpenArchive->isVisible());
        form.mmOpenArchive->trigger();
        ASSERT_EQ(form.DispState, DStateShowArchHdrs);
        EXPECT_EQ(readEveryRow(form), (QSet<QString>{u"B1"_s, u"B2"_s, u"B3"_s}));
        ASSERT_TRUE(RelayRows(form, {0, 1, 2}, u"cy@example.org"_s));
        EXPECT_EQ(form.PopStatus->text(), u"Mail Relay Finished"_s);
        ASSERT_TRUE(pumpUntil([&] { return smtp.messages().size() >= 3; }, 20000)) << smtp.output().toStdString();
        QSet<QByteArray> relayed;
        for (const SmtpReceived &m : smtp.messages())
            relayed.insert(m.content);
        EXPECT_EQ(relayed, (QSet<QByteArray>{mailOf('B', 1), mailOf('B', 2), mailOf('B', 3)}));
        form.mmCloseArchive->trigger();
        EXPECT_EQ(form.DispState, DStateNone);
        form.doExitClick();
    }
}

// Saved headers that point the second mailbox's messages at the first mailbox's records under
// the same numbers and sizes, as two mailboxes sharing a folder may leave them: each is read from
// the server instead, never shown as the other's.
TEST(MainWindowArchiveMailboxes, ARecordOfAnotherMailboxIsReadFromTheServerInstead)
{
    TwoMailboxes m;
    ASSERT_NO_FATAL_FAILURE(m.start(MailArchItem, MailArchNo, false));
    if (IsSkipped())
        return;
    const ServSettings &a = m.a, &b = m.b;
    TMainForm &form = m.w->form;
    for (const ServSettings *s : {&a, &b}) {
        select(form, s->ServTitle);
        openMailbox(form);
        form.doClose->click();
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    }

    // Message n of each mailbox came third from the top: the first archived it as 4 - n.
    const QString hdr = MailboxFilesFor(b, m.p.PrefDirHdr, m.folder.path(u"data"_s)).HFileName;
    LinesResult saved = LoadSavedLines(hdr);
    ASSERT_TRUE(saved.ok);
    ASSERT_EQ(saved.lines.size(), 3);
    for (QString &line : saved.lines) {
        QStringList fields = CommaTextSplit(line);
        const int n = fields[hsubj].right(1).toInt();
        fields[hsequential] = QString::number(4 - n);
        fields[hfname] = ArchiveFileName(ArchiveFolder(m.arch), u"ann"_s, MailArchItem, 4 - n, false, {});
        ASSERT_TRUE(QFile::exists(fields[hfname]));
        line = CommaTextJoin(fields);
    }
    ASSERT_TRUE(SaveSavedLines(hdr, saved.lines).ok);

    select(form, b.ServTitle);
    openMailbox(form);
    EXPECT_EQ(readEveryRow(form), (QSet<QString>{u"B1"_s, u"B2"_s, u"B3"_s}));
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    EXPECT_TRUE(m.second.waitForLog("retr=3/")) << m.second.log().toStdString();
    form.doExitClick();
}
