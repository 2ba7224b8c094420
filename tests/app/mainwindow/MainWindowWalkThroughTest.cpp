// A user's walk through the main window against Dovecot, offscreen: a first start without
// settings, a new mailbox, reading, marking, closing with a deletion, arranging the list and a
// restart that finds everything as it was left; then the archive road. Screenshots of the main
// states go to build/screenshots.
#include "store/ArchiveFiles.h"
#include "DovecotServer.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "IniStore.h"
#include "headerlist/HeaderListModel.h"
#include "settings/Preferences.h"
#include "mainwindow/WindowHarness.h"
#include "mailcols.h"
#include "mailhdrlist.h"
#include "mailpart.h"
#include "mainwindow/mailpop3.h"
#include "debugwin.h"
#include "settings/SettingsStores.h"
#include "session/SessionTexts.h"
#include <QCheckBox>
#include <QPlainTextEdit>

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <optional>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// The font dialog answers with a set font.
class FakeFonts final : public IFontChooser {
public:
    QFont font;
    std::optional<QFont> ChooseFont(QWidget *, const QFont &) override { return font; }
};

void screenshot(QWidget &window, const QString &name)
{
    const QString dir = QCoreApplication::applicationDirPath() + u"/../screenshots"_s;
    QDir().mkpath(dir);
    EXPECT_TRUE(window.grab().save(dir + u"/walk-"_s + name + u".png"_s)) << name.toStdString();
}

// Message 1 of the archive road and the last message of the walk: a text and a PDF attachment.
QByteArray reportMessage()
{
    return "From: Bob <bob@example.org>\r\n"
           "To: ann@example.org\r\n"
           "Subject: Quarterly report\r\n"
           "Date: Mon, 02 Dec 2024 10:00:00 +0000\r\n"
           "Message-ID: <report@example.org>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
           "\r\n"
           "--b1\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "\r\n"
           "The figures are attached.\r\n"
           "--b1\r\n"
           "Content-Type: application/pdf; name=\"report.pdf\"\r\n"
           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n"
           "JVBERi0xLjQKJcfsj6IKMSAwIG9iago8PD4+CmVuZG9iagp0cmFpbGVyCjw8Pj4KJSVFT0YK\r\n"
           "--b1--\r\n"_ba;
}

int columnTitled(const HeaderListModel &model, const QString &title)
{
    for (int c = 0; c < model.columnCount(); ++c)
        if (model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == title)
            return c;
    return -1;
}

int rowWithSubject(const HeaderListModel &model, const QString &subject)
{
    const int col = columnTitled(model, u"Subject"_s);
    for (int r = 0; r < model.rowCount(); ++r)
        if (model.CellText(r, col) == subject)
            return r;
    return -1;
}

QList<int> markedMessages(const HeaderListModel &model)
{
    QList<int> marked;
    for (int i = 0; i < model.MailTot(); ++i)
        if (model.Item(i)->DeleteFlag)
            marked.append(model.Item(i)->HdMessNr);
    return marked;
}

// Runs `answer` once the modal dialog that `open` starts is up.
void whileModal(const std::function<void()> &answer, const std::function<void()> &open)
{
    QTimer::singleShot(0, answer);
    open();
}

// The mailbox dialog filled as a new user types the loopback mailbox.
void typeLoopbackMailbox(TServForm &serv, quint16 port)
{
    serv.ServTitle->setText(u"Loopback"_s);
    serv.ServAddr->setCurrentText(DovecotServer::host());
    serv.ServPort->setValue(port);
    serv.ServUser->setText(u"ann"_s);
    serv.ServPass->setText(u"s3cret"_s);
    serv.ServPop3Family->setCurrentIndex(1);   // only IPv4: the server listens on 127.0.0.1
}

bool waitForState(TMainForm &form, std::initializer_list<TDispState> states, int ms = tvtest::kPatienceMs)
{
    return pumpUntil([&] {
        for (const TDispState s : states)
            if (form.DispState == s)
                return true;
        return false;
    }, ms);
}

} // namespace

TEST(MainWindowWalkThrough, FirstStartReadMarkCloseArrangeAndRestart)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.seedMessages(u"ann"_s, 40);
    server.addMessage(u"ann"_s, reportMessage());   // message 41, the newest
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;   // nothing stored: a first start
    FakeMessageBoxes msgs;
    FakeFonts fonts;
    fonts.font = QFont(u"DejaVu Sans"_s, 13);
    {
        WindowUnderTest w(folder.env(msgs), msgs);
        TMainForm &form = w.form;
        form.FontChooser = &fonts;
        // Diagnostics on: the debug window shows when a request has been reported done.
        TDebug debug(form.Stores()->WindowStore(kDebugWindowSection), &form);
        form.SetForms({&w.serv, &w.pref, &debug, nullptr});
        w.pref.PrefDebugAll->setChecked(true);
        auto logged = [&](const QString &line) {
            return pumpUntil([&] {
                form.TimerTimer();
                return debug.dwindow->toPlainText().contains(line);
            });
        };
        EXPECT_EQ(form.ServList->count(), 0);
        EXPECT_TRUE(form.findChild<QAction *>(u"mShowRaw"_s)->isChecked());   // the format of a first start
        screenshot(form, u"01-first-start"_s);

        // New POP3 Mailbox: the dialog opens beside the window, OK stores and selects it.
        ASSERT_TRUE(form.mmServersNew->isEnabled());
        whileModal([&] {
            EXPECT_TRUE(w.serv.isVisible());
            typeLoopbackMailbox(w.serv, server.pop3Port());
            w.serv.ServMailDir->setText(folder.path(u"hdr"_s));
            w.serv.doOK->click();
        }, [&] { form.mmServersNew->trigger(); });
        EXPECT_FALSE(w.serv.isVisible());
        ASSERT_EQ(form.ServList->currentText(), u"Loopback"_s);
        EXPECT_TRUE(form.mmServersEdit->isEnabled());

        // Open; one click on "Stop Headers" stops the reading and leaves the mailbox open.
        form.doOpen->click();
        ASSERT_TRUE(waitForState(form, {DStateGetHeaders, DStateNone}));
        ASSERT_EQ(form.DispState, DStateGetHeaders) << form.PopStatus->text().toStdString();
        EXPECT_EQ(form.doClose->text(), sessiontext::kStopCaption.toString());
        EXPECT_FALSE(form.doExit->isEnabled());
        screenshot(form, u"02-reading-headers"_s);
        // Stop once the newest header is in.
        ASSERT_TRUE(pumpUntil([&] { return rowWithSubject(*form.MailListModel, u"Quarterly report"_s) == 0; }));
        form.doClose->click();
        ASSERT_TRUE(waitForState(form, {DStateShowHeaders, DStateNone}));
        ASSERT_EQ(form.DispState, DStateShowHeaders);
        EXPECT_EQ(form.PopStatus->text(), sessiontext::kHeadersStopped.toString());
        EXPECT_EQ(form.doClose->text(), sessiontext::kCloseCaption.toString());
        EXPECT_TRUE(msgs.texts.isEmpty());
        HeaderListModel &model = *form.MailListModel;
        ASSERT_EQ(model.rowCount(), 41);
        screenshot(form, u"03-headers"_s);
        // Laid out for 900 x 600: the default columns fit, the date is not cut, the buttons stay.
        const QHeaderView *header = form.MBListv->horizontalHeader();
        int columnsWidth = 0;
        for (int c = 0; c < header->count(); ++c)
            columnsWidth += header->sectionSize(c);
        EXPECT_LE(columnsWidth, form.MBListv->viewport()->width());
        const int dateCol = columnTitled(model, u"Date"_s);
        EXPECT_GT(header->sectionSize(dateCol), form.MBListv->fontMetrics().horizontalAdvance(model.CellText(0, dateCol)));
        EXPECT_GE(form.minimumWidth(), form.PanelButtons->width());
        // The opening stored the placement and the selected mailbox.
        EXPECT_EQ(IniStore(folder.registry()).ReadString(kMainWindowSection, u"ServList_Text", {}), u"Loopback"_s);

        // Read the newest message in each format.
        const int report = rowWithSubject(model, u"Quarterly report"_s);
        ASSERT_EQ(report, 0);
        form.MBListv->selectRow(report);
        ASSERT_TRUE(form.doMessage->isEnabled());
        form.doMessage->click();
        ASSERT_TRUE(waitForState(form, {DStateShowBody, DStateShowHeaders}));
        ASSERT_EQ(form.DispState, DStateShowBody) << form.PopStatus->text().toStdString();
        EXPECT_EQ(form.doMessage->text(), u"Close Message"_s);
        EXPECT_EQ(form.PopStatus->text(), u"Mail Item Read OK"_s);
        EXPECT_TRUE(form.MBRead->toPlainText().contains(u"Content-Type: multipart/mixed"_s));   // raw
        // The message is shown from its last line; the RETR itself reports done a moment later, as
        // it would before any click of a person.
        ASSERT_TRUE(logged(sessiontext::kRequestDone.toString() + u"pop3Retr"_s));
        screenshot(form, u"04-raw"_s);

        form.findChild<QAction *>(u"mShowSimple"_s)->trigger();
        EXPECT_FALSE(form.MBRead->toPlainText().contains(u"Subject: Quarterly report"_s));
        EXPECT_TRUE(form.MBRead->toPlainText().contains(u"--b1"_s));
        // The popup twin follows its main item, and clicking the twin switches the format.
        QAction *decodedTwin = form.BodyPopup->findChild<QAction *>(u"mpShowDecoded"_s);
        ASSERT_NE(decodedTwin, nullptr);
        EXPECT_TRUE(form.BodyPopup->findChild<QAction *>(u"mpShowSimple"_s)->isChecked());
        decodedTwin->trigger();
        EXPECT_TRUE(form.findChild<QAction *>(u"mShowDecoded"_s)->isChecked());
        EXPECT_EQ(form.MBRead->toPlainText().trimmed(), u"The figures are attached."_s);
        auto *parts = form.findChild<QPushButton *>(u"doAttachment"_s);
        ASSERT_NE(parts, nullptr);
        EXPECT_FALSE(parts->isHidden());
        EXPECT_TRUE(parts->text().endsWith(u"Parts"_s)) << parts->text().toStdString();
        screenshot(form, u"05-decoded"_s);
        form.findChild<QAction *>(u"mShowHTML"_s)->trigger();
        EXPECT_EQ(form.DispState, DStateShowBody);
        EXPECT_TRUE(!form.MBRead->isHidden() || !form.HtmlViewer->isHidden());

        // The popup's Copy All puts the text on the clipboard; its Close Message returns.
        form.findChild<QAction *>(u"mShowDecoded"_s)->trigger();
        QGuiApplication::clipboard()->clear();
        form.BodyPopup->findChild<QAction *>(u"mBodyCallAll"_s)->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->text().trimmed(), u"The figures are attached."_s);
        form.BodyPopup->findChild<QAction *>(u"mBodyClose"_s)->trigger();
        EXPECT_EQ(form.DispState, DStateShowHeaders);
        EXPECT_EQ(form.doMessage->text(), u"Read Message"_s);
        EXPECT_FALSE(form.MBListv->isHidden());

        // Each mark command.
        auto command = [&form](const char *name) { return form.findChild<QAction *>(QString::fromLatin1(name)); };
        form.MBListv->clearSelection();
        form.MBListv->selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        form.MBListv->selectionModel()->select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        command("mmHdrDelSel")->trigger();
        EXPECT_EQ(markedMessages(model), (QList<int>{40, 39}));
        const PrefSettings pref = w.pref.Values();
        EXPECT_EQ(model.Item(1)->BackColour, ColorFromStored(pref.PrefColorDeleteMail));
        command("mmHdrDelClr")->trigger();
        EXPECT_TRUE(markedMessages(model).isEmpty());
        EXPECT_EQ(model.Item(1)->BackColour, ColorFromStored(pref.PrefColorNewMail));
        command("mmHdrDelAll")->trigger();
        EXPECT_EQ(markedMessages(model).size(), 41);
        command("mmHdrClrAll")->trigger();
        EXPECT_TRUE(markedMessages(model).isEmpty());
        form.MBListv->selectionModel()->select(model.index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        command("mmHdrDelSel")->trigger();
        EXPECT_EQ(markedMessages(model), (QList<int>{40}));

        // Close with the deletion; the deleted row shows it at once.
        msgs.answers = {MsgButton::Yes};
        form.doClose->click();
        EXPECT_EQ(msgs.texts, (QStringList{sessiontext::ConfirmDelete(1)}));
        ASSERT_TRUE(waitForState(form, {DStateNone}));
        EXPECT_EQ(form.PopStatus->text(), sessiontext::kClosedOk.toString());
        EXPECT_EQ(form.PopState->text(), u"Closed"_s);
        ASSERT_TRUE(server.waitForLog("del=1/")) << server.log().toStdString();
        EXPECT_EQ(model.CellText(1, columnTitled(model, u"State"_s)), u"Deleted"_s);
        screenshot(form, u"06-closed"_s);

        // Arrange the list: one more column, a font and a width.
        ASSERT_TRUE(command("mmSelectHeaders")->isEnabled());
        whileModal([&] {
            const QList<QListWidgetItem *> xto = form.ColsForm->ListFields->findItems(u"x-To"_s, Qt::MatchExactly);
            ASSERT_EQ(xto.size(), 1);
            xto.front()->setCheckState(Qt::Checked);
            form.ColsForm->OKButton->click();
        }, [&] { command("mmSelectHeaders")->trigger(); });
        EXPECT_EQ(form.MBListv->SaveColumns, u"FEDACBG"_s);
        EXPECT_EQ(model.columnCount(), 9);
        command("mmHeaderListFont")->trigger();
        EXPECT_EQ(form.MBListv->font().pointSize(), 13);
        form.MBListv->horizontalHeader()->resizeSection(3, 222);
        EXPECT_TRUE(form.findChild<QAction *>(u"mShowDecoded"_s)->isChecked());   // left so at the exit
        form.doExitClick();
    }

    // The restart finds the list, the format and the mailbox as they were left.
    {
        WindowUnderTest w(folder.env(msgs), msgs);
        TMainForm &form = w.form;
        EXPECT_EQ(form.ServList->currentText(), u"Loopback"_s);
        EXPECT_EQ(form.MBListv->SaveColumns, u"FEDACBG"_s);
        EXPECT_EQ(form.MailListModel->columnCount(), 9);
        EXPECT_EQ(form.MBListv->horizontalHeader()->sectionSize(3), 220);   // stored in steps of 5
        EXPECT_EQ(form.MBListv->font().pointSize(), 13);
        EXPECT_TRUE(form.findChild<QAction *>(u"mShowDecoded"_s)->isChecked());
        EXPECT_FALSE(form.findChild<QAction *>(u"mShowRaw"_s)->isChecked());
        screenshot(form, u"07-restarted"_s);
        form.doExitClick();
    }
}

TEST(MainWindowWalkThrough, ArchiveRoad)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.addMessage(u"ann"_s, reportMessage());
    server.seedMessages(u"ann"_s, 2);
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    ServSettings s = WindowFolder::loopback(server.pop3Port());
    s.ServMailDir = folder.path(u"arch"_s);
    ASSERT_TRUE(QDir().mkpath(s.ServMailDir));
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), s));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;

    // Edit POP3 Mailbox: archiving on, one file per message.
    ASSERT_TRUE(form.mmServersEdit->isEnabled());
    whileModal([&] {
        EXPECT_EQ(w.serv.ServTitle->text(), u"Loopback"_s);
        w.serv.ServPop3Archive->button(MailArchItem)->click();
        w.serv.doOK->click();
    }, [&] { form.mmServersEdit->trigger(); });
    EXPECT_EQ(w.serv.Settings().ServPop3Archive, MailArchItem);

    // Opening with archiving on writes a record for each new message and the index lines.
    form.doOpen->click();
    ASSERT_TRUE(waitForState(form, {DStateShowHeaders, DStateNone}));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    const QString index = form.Files().IFileName;
    QFile idx(index);
    ASSERT_TRUE(idx.open(QIODevice::ReadOnly)) << index.toStdString();
    EXPECT_EQ(idx.readAll().count('\n'), 3);
    const QStringList records = QDir(s.ServMailDir).entryList({u"ann-*.txt"_s}, QDir::Files);
    EXPECT_EQ(records.size(), 3) << records.join(u' ').toStdString();
    form.doClose->click();
    ASSERT_TRUE(waitForState(form, {DStateNone}));
    EXPECT_TRUE(server.waitForLog("retr=3/"));   // whole messages, not TOP

    // The archive: read the report decoded, with its attachments.
    ASSERT_TRUE(form.mmOpenArchive->isVisible());
    ASSERT_TRUE(form.mmOpenArchive->isEnabled());
    form.mmOpenArchive->trigger();
    ASSERT_EQ(form.DispState, DStateShowArchHdrs);
    HeaderListModel &model = *form.MailListModel;
    ASSERT_EQ(model.rowCount(), 3);
    screenshot(form, u"08-archive"_s);
    form.findChild<QAction *>(u"mShowDecoded"_s)->trigger();
    const int report = rowWithSubject(model, u"Quarterly report"_s);
    ASSERT_GE(report, 0);
    form.MBListv->selectRow(report);
    ASSERT_TRUE(form.doMessage->isEnabled());
    form.doMessage->click();
    ASSERT_EQ(form.DispState, DStateShowArchBody) << form.PopStatus->text().toStdString();
    EXPECT_EQ(form.MBRead->toPlainText().trimmed(), u"The figures are attached."_s);
    EXPECT_EQ(form.PopStatus->text(), u"Mail Item Read OK"_s);
    auto *attachments = form.findChild<QAction *>(u"mmAttachments"_s);
    ASSERT_TRUE(attachments && attachments->isEnabled());
    int partLines = -1;
    whileModal([&] {
        auto *dialog = form.findChild<TPartForm *>(u"PartForm"_s);
        ASSERT_NE(dialog, nullptr);
        partLines = dialog->PartList->topLevelItemCount();
        dialog->reject();
    }, [&] { attachments->trigger(); });
    EXPECT_GE(partLines, 2);
    screenshot(form, u"09-archived-message"_s);

    // "Close Mailbox" from the menu leaves the message and closes the archive.
    form.findChild<QAction *>(u"mmMailboxClose"_s)->trigger();
    EXPECT_FALSE(form.ArchiveFlag);
    EXPECT_EQ(form.DispState, DStateNone);
    EXPECT_EQ(form.PopStatus->text(), u"Mail Archive Closed"_s);
    EXPECT_TRUE(form.doOpen->isEnabled());
    form.doExitClick();
}

// Each opening starts without the sort marks of the session before.
TEST(MainWindowWalkThrough, SortMarksStartAfreshAtEachOpening)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.seedMessages(u"ann"_s, 3);
    TV_REQUIRE_DOVECOT(server);
    WindowFolder folder;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(server.pop3Port())));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    HeaderListModel &model = *form.MailListModel;

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        form.doOpen->click();
        ASSERT_TRUE(waitForState(form, {DStateShowHeaders, DStateNone}));
        ASSERT_EQ(form.DispState, DStateShowHeaders);
        const int item = 1;   // the "Item" column: message numbers
        form.MBListv->MBListvColumnClick(item);
        EXPECT_EQ(model.CellText(0, item), u"1"_s);   // ascending at the first click of a session
        form.doClose->click();
        ASSERT_TRUE(waitForState(form, {DStateNone}));
    }
    form.doExitClick();
}
