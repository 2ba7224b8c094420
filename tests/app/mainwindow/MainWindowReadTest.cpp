// The main window reads a message of the open mailbox: formats, a second read from memory, parts.
#include "DovecotServer.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "FakeViewDialogs.h"
#include "mainwindow/WindowHarness.h"
#include "headerlist/HeaderListModel.h"
#include "IniStore.h"
#include "message/MessageDisplay.h"
#include "message/MessageTexts.h"
#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"
#include "HtmlViewer.h"
#include "mailhdrlist.h"
#include "mailpart.h"
#include "mainwindow/mailpop3.h"
#include "mailpref.h"
#include "mailsend.h"
#include "mailserv.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// A multipart/mixed message with a preamble line, a UTF-8 text part and a base64 attachment named
// figures.csv. It is added after two seeded messages, so it is message 3, and the list shows it in
// row 0.
const QByteArray kMultipart =
    "From: Ann Example <ann@example.test>\r\n"
    "To: bob@example.test\r\n"
    "Subject: Quarterly figures\r\n"
    "Date: Tue, 01 Dec 2026 10:00:00 +0000\r\n"
    "Message-ID: <q1@example.test>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "This is a multi-part message.\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "Hello Bob, the figures are attached.\r\n"
    "--b1\r\n"
    "Content-Type: text/csv; name=\"figures.csv\"\r\n"
    "Content-Disposition: attachment; filename=\"figures.csv\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "cXVhcnRlcixzYWxlcwpRMSwxMDAK\r\n"
    "--b1--\r\n"_ba;

} // namespace

// The flow is open, read in Simple, switch to Raw, close, read again, then Decoded with the
// attachments dialog, a double click to close, and closing the mailbox. The server log at the end
// shows that only one RETR happened.
TEST(MainWindowRead, ReadsAMessageInTwoFormatsOnceAndListsItsParts)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.seedMessages(u"ann"_s, 2);
    server.addMessage(u"ann"_s, kMultipart);   // message 3: the top row
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    PrefSettings p = folder.prefs();
    p.PrefDirSave = folder.path(u"save"_s);
    ServSettings s = WindowFolder::loopback(server.pop3Port());
    s.ServMaxMess = 0;   // whole messages: RETR
    ASSERT_TRUE(folder.writeSettings(p, s));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    ASSERT_FALSE(form.Terminated());
    // A fixed size gives the screenshot saved below the same dimensions on every run.
    form.resize(900, 600);

    auto *simple = form.findChild<QAction *>(u"mShowSimple"_s);
    auto *attachments = form.findChild<QAction *>(u"mmAttachments"_s);
    ASSERT_NE(simple, nullptr);
    ASSERT_NE(attachments, nullptr);
    EXPECT_FALSE(form.mmHeaderBody->isEnabled()) << "nothing to read before the mailbox is open";

    form.doOpen->click();
    // A failed open ends in DStateNone, so the wait takes either state. The next assert then
    // reports the status text instead of timing out.
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    // Three rows: the two seeded messages plus kMultipart.
    ASSERT_EQ(form.MailListModel->rowCount(), 3);
    EXPECT_TRUE(form.mmHeaderBody->isEnabled());
    // Attachments stays disabled until a body is shown; it becomes enabled once the body is read.
    EXPECT_FALSE(attachments->isEnabled());

    // Simple: the header block goes, the body (MIME structure included) stays.
    simple->trigger();
    form.MBListv->selectRow(0);
    // Row 0 holds message number 3, the newest.
    ASSERT_EQ(form.MBListv->GetMessNr(0), 3);
    form.mmHeaderBody->trigger();
    // Reading sets DStateGetBody at once, before the server has replied. The pump then waits for
    // the state to move on.
    EXPECT_EQ(form.DispState, DStateGetBody);
    ASSERT_TRUE(pumpUntil([&] { return form.DispState != DStateGetBody; }));
    // Any state other than DStateShowBody means the read failed, and the status line is printed to
    // say why.
    ASSERT_EQ(form.DispState, DStateShowBody) << form.PopStatus->text().toStdString();
    EXPECT_EQ(form.PopStatus->text(), u"Mail Item Read OK"_s);
    EXPECT_FALSE(form.MBRead->isHidden());
    // The read view takes the list's place rather than sitting beside it.
    EXPECT_TRUE(form.MBListv->isHidden());
    const QString simpleText = form.MBRead->toPlainText();
    EXPECT_TRUE(simpleText.contains(u"Hello Bob, the figures are attached."_s)) << simpleText.toStdString();
    EXPECT_FALSE(simpleText.contains(u"Subject: Quarterly figures"_s));
    EXPECT_TRUE(form.mmBodyClose->isEnabled());
    EXPECT_TRUE(attachments->isEnabled());

    // Raw: the whole message as received, from memory.
    form.mShowRaw->trigger();
    // The format actions form an exclusive group, so triggering Raw unchecks Simple.
    EXPECT_FALSE(simple->isChecked()) << "the formats are one group";
    EXPECT_TRUE(form.MBRead->toPlainText().contains(u"Subject: Quarterly figures"_s));
    // Raw shows no title panel; Decoded shows it further down.
    EXPECT_TRUE(form.MBTitle->isHidden());

    // Close and read again: no second RETR.
    form.mmBodyClose->trigger();
    EXPECT_EQ(form.DispState, DStateShowHeaders);
    EXPECT_FALSE(form.MBListv->isHidden());
    EXPECT_TRUE(form.MBRead->isHidden());
    // value(0, -1) yields -1 when nothing is selected, so this checks that row 0 is still selected
    // after the close.
    EXPECT_EQ(form.MBListv->SelectedRows().value(0, -1), 0);
    form.mmHeaderBody->trigger();
    // The state is DStateShowBody straight after the trigger, with no DStateGetBody step and no
    // pumping, because the body is already held.
    EXPECT_EQ(form.DispState, DStateShowBody) << "shown straight from memory";

    // Decoded: the text part, a title, and the parts in the attachments dialog.
    auto *decoded = form.findChild<QAction *>(u"mShowDecoded"_s);
    ASSERT_NE(decoded, nullptr);
    decoded->trigger();
    // After trimming, only the text part remains: the preamble, the MIME boundaries and the
    // attachment are not shown.
    EXPECT_EQ(form.MBRead->toPlainText().trimmed(), u"Hello Bob, the figures are attached."_s);
    EXPECT_FALSE(form.MBTitle->isHidden());
    auto *titleFrom = form.findChild<QLabel *>(u"TitleFrom"_s);
    ASSERT_NE(titleFrom, nullptr);
    EXPECT_TRUE(titleFrom->text().contains(u"ann@example.test"_s)) << titleFrom->text().toStdString();
    auto *parts = form.findChild<QPushButton *>(u"doAttachment"_s);
    ASSERT_NE(parts, nullptr);
    EXPECT_FALSE(parts->isHidden());

    const QString dir = QCoreApplication::applicationDirPath() + u"/../screenshots"_s;
    QDir().mkpath(dir);
    // Only the save result is checked; mkpath may fail harmlessly when the folder already exists.
    EXPECT_TRUE(form.grab().toImage().save(dir + u"/mainwindow-message.png"_s));

    QStringList listed;
    // The attachments dialog blocks inside the trigger call, so this zero-delay timer runs within
    // the dialog's event loop. It collects column 3, the file names, and rejects the dialog so
    // that trigger returns. If no dialog exists, listed stays empty and the check after the
    // trigger fails with the list printed.
    QTimer::singleShot(0, &form, [&] {
        auto *dialog = form.findChild<TPartForm *>();
        if (!dialog)
            return;
        for (int i = 0; i < dialog->PartList->topLevelItemCount(); ++i)
            listed << dialog->PartList->topLevelItem(i)->text(3);
        dialog->reject();
    });
    attachments->trigger();
    EXPECT_TRUE(listed.contains(u"figures.csv"_s)) << listed.join(u',').toStdString();

    // A double click on the text closes the message.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers the double click synchronously to the viewport, so the state can be
    // checked on the next line.
    QCoreApplication::sendEvent(form.MBRead->viewport(), &dbl);
    EXPECT_EQ(form.DispState, DStateShowHeaders);
    // The fake message boxes answer No to the prompt that closing the mailbox raises.
    msgs.answers = {MsgButton::No};
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    // The log is waited for rather than read at once. "retr=1/" without "retr=2/" shows that the
    // second read came from memory.
    ASSERT_TRUE(server.waitForLog("retr=1/")) << server.log().toStdString();
    EXPECT_FALSE(server.log().contains("retr=2/"));
    form.doExitClick();
}

namespace {

// An outer text part plus a message/rfc822 part whose own header names another sender and subject.
// Reply and print are expected to use that inner header.
const QByteArray kForwarded =
    "From: Ann Example <ann@example.test>\r\n"
    "To: bob@example.test\r\n"
    "Subject: Fwd: the offer\r\n"
    "Date: Tue, 01 Dec 2026 10:00:00 +0000\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "See the message below.\r\n"
    "--b1\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "From: Cy Seller <cy@shop.example>\r\n"
    "To: ann@example.test\r\n"
    "Subject: The deal\r\n"
    "Date: Mon, 30 Nov 2026 09:00:00 +0000\r\n"
    "\r\n"
    "Buy now.\r\n"
    "--b1--\r\n"_ba;

} // namespace

// A message attached to another and shown through Attachments > View is the one replied to and
// printed.
TEST(MainWindowRead, ReplyAndPrintOfAnEmbeddedMessageUseItsOwnHeader)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.addMessage(u"ann"_s, kForwarded);
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    ServSettings s = WindowFolder::loopback(server.pop3Port());
    s.ServMailFrom = u"bob@example.test"_s;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), s));
    FakeMessageBoxes msgs;
    FakeViewDialogs dialogs;
    // Printing goes through the fake dialogs into this PDF, which pdfText reads back after the
    // print.
    dialogs.pdf = folder.path(u"out.pdf"_s);
    MainFormEnv env = folder.env(msgs);
    env.viewDialogs = &dialogs;
    WindowUnderTest w(env, msgs);
    TMainForm &form = w.form;
    // Decoded is chosen before opening, so the first read of the body already uses it.
    form.findChild<QAction *>(u"mShowDecoded"_s)->trigger();
    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    form.MBListv->selectRow(0);
    form.mmHeaderBody->trigger();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowBody; }));

    // The parts dialog runs modally inside the attachments trigger, so this queued lambda drives
    // it. It selects only rows whose column 2, the type, is message/rfc822, then presses View. An
    // ASSERT here returns only from the lambda; the checks after the trigger then fail instead.
    QTimer::singleShot(0, &form, [&] {
        TPartForm *dialog = form.PartForm();
        ASSERT_NE(dialog, nullptr);
        for (int i = 0; i < dialog->PartList->topLevelItemCount(); ++i)
            dialog->PartList->topLevelItem(i)->setSelected(dialog->PartList->topLevelItem(i)->text(2) == u"message/rfc822"_s);
        ASSERT_TRUE(dialog->doView->isEnabled());
        dialog->doView->click();
    });
    form.findChild<QAction *>(u"mmAttachments"_s)->trigger();
    // Viewing the embedded message keeps DStateShowBody and puts the inner message's text in the
    // read view.
    ASSERT_EQ(form.DispState, DStateShowBody);
    EXPECT_TRUE(form.MBRead->toPlainText().contains(u"Buy now."_s)) << form.MBRead->toPlainText().toStdString();

    form.findChild<QAction *>(u"mmMailReply"_s)->trigger();
    TSendForm *send = form.SendForm();
    ASSERT_TRUE(send->isVisible());
    // The reply goes to the inner sender, with the display name quoted, and its subject prefixes
    // "Re:" to the inner subject.
    EXPECT_EQ(send->SendTo->toPlainText(), u"\"Cy Seller\" <cy@shop.example>"_s);
    EXPECT_EQ(send->SendSubject->text(), u"Re: The deal"_s);
    // The send form is hidden so it does not stay open while printing.
    send->hide();

    form.findChild<QAction *>(u"mmPrint"_s)->trigger();
    const QString text = pdfText(dialogs.pdf);
    EXPECT_TRUE(text.trimmed().startsWith(u"From: Cy Seller <cy@shop.example>"_s)) << text.toStdString();
    // The pattern allows any whitespace between "Subject:" and the words, since text taken from a
    // PDF may space them differently.
    EXPECT_TRUE(text.contains(QRegularExpression(u"Subject:\\s+The deal"_s))) << text.toStdString();
    form.doExitClick();
}

namespace {

// An HTML text part plus an application/octet-stream attachment, tool.bin. Viewing it is expected
// to be refused.
const QByteArray kProgramPart =
    "From: Ann Example <ann@example.test>\r\n"
    "To: bob@example.test\r\n"
    "Subject: The tool\r\n"
    "Date: Tue, 01 Dec 2026 10:00:00 +0000\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "\r\n"
    "<p>Here is the tool you asked for.</p>\r\n"
    "--b1\r\n"
    "Content-Type: application/octet-stream; name=\"tool.bin\"\r\n"
    "Content-Disposition: attachment; filename=\"tool.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "f0VMRgIBAQAAAAAAAAAAAA==\r\n"
    "--b1--\r\n"_ba;

} // namespace

// Attachments > View on a program part: the plain text view shows the message's text and the
// refusal on a line below it; nothing is saved or opened.
TEST(MainWindowRead, ViewingAProgramPartShowsTheMessageAndTheRefusalBelowIt)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.addMessage(u"ann"_s, kProgramPart);
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    PrefSettings p = folder.prefs();
    p.PrefDirSave = folder.path(u"save"_s);
    ASSERT_TRUE(QDir().mkpath(p.PrefDirSave));
    ASSERT_TRUE(folder.writeSettings(p, WindowFolder::loopback(server.pop3Port())));
    FakeMessageBoxes msgs;
    MainFormEnv env = folder.env(msgs);
    QStringList opened;
    // openUrl only records the URL and reports success, so nothing is launched. The list must
    // still be empty at the end.
    env.openUrl = [&](const QUrl &url) { opened << url.toString(); return true; };
    WindowUnderTest w(env, msgs);
    TMainForm &form = w.form;
    form.findChild<QAction *>(u"mShowHTML"_s)->trigger();   // View takes application parts only here
    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    form.MBListv->selectRow(0);
    form.mmHeaderBody->trigger();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowBody; }));
    // Returns the text of whichever view is showing: the HTML viewer, or the plain text view when
    // the viewer is hidden.
    const auto shownText = [&] {
        return form.HtmlViewer->isHidden() ? form.MBRead->toPlainText() : form.HtmlViewer->toPlainText();
    };
    ASSERT_TRUE(shownText().contains(u"Here is the tool you asked for."_s)) << shownText().toStdString();

    // The flag is set only if the lambda runs to its end. An ASSERT failing inside the lambda
    // leaves it false, which the check after the trigger catches.
    bool viewed = false;
    QTimer::singleShot(0, &form, [&] {
        TPartForm *dialog = form.PartForm();
        ASSERT_NE(dialog, nullptr);
        QTreeWidgetItem *bin = nullptr;
        for (int i = 0; i < dialog->PartList->topLevelItemCount(); ++i)
            if (dialog->PartList->topLevelItem(i)->text(3) == u"tool.bin"_s)
                bin = dialog->PartList->topLevelItem(i);
        ASSERT_NE(bin, nullptr);
        // A real click at the item's centre selects tool.bin the way a user would, so the View
        // button's enabled state follows that selection.
        const QRect at = dialog->PartList->visualItemRect(bin);
        QTest::mouseClick(dialog->PartList->viewport(), Qt::LeftButton, {}, at.center());
        ASSERT_TRUE(dialog->doView->isEnabled());
        dialog->doView->click();
        viewed = true;
    });
    form.findChild<QAction *>(u"mmAttachments"_s)->trigger();
    ASSERT_TRUE(viewed);

    EXPECT_EQ(form.DispState, DStateShowBody);
    // The refusal switches from the HTML viewer to the plain text view.
    ASSERT_TRUE(form.HtmlViewer->isHidden()) << "the plain text view";
    ASSERT_TRUE(form.MBRead->isVisible());
    const QString read = form.MBRead->toPlainText();
    EXPECT_TRUE(read.contains(u"Here is the tool you asked for."_s)) << read.toStdString();
    // The refusal is the last line, after a newline that follows the message text.
    EXPECT_TRUE(read.endsWith(u"\n!! Attachment Not Opened: Programs, Scripts and Launchers Are Never Opened"_s))
        << read.toStdString();
    EXPECT_EQ(form.PopStatus->text(), u"Mail Item Read OK"_s);
    EXPECT_TRUE(opened.isEmpty());
    // Nothing was written to the save folder, and no message box was shown.
    EXPECT_TRUE(QDir(p.PrefDirSave).isEmpty());
    EXPECT_TRUE(msgs.texts.isEmpty()) << msgs.texts.join(u" | "_s).toStdString();
    form.doExitClick();
}

namespace {

// Both strings contain U+200C, a zero-width non-joiner, which must survive every place the test
// looks. The second is the attachment's expected file name.
const QString kPersianSubject = u"\u06AF\u0632\u0627\u0631\u0634\u200C\u0647\u0627\u06CC \u0645\u0627\u0647"_s;
const QString kPersianPart = u"\u06AF\u0632\u0627\u0631\u0634\u200C\u0647\u0627.pdf"_s;

// body is appended directly after the MIME-Version line, so the Persian case passes its
// Content-Type header and blank line inside body.
QByteArray scriptMessage(const QByteArray &subject, const QByteArray &body = "Hello.\r\n")
{
    return "From: Ann Example <ann@example.test>\r\nTo: bob@example.test\r\nSubject: " + subject
           + "\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n" + body;
}

} // namespace

// Words of Persian, Hindi, Malayalam and Thai and emoji sequences keep their joiners, non-joiners
// and zero-width spaces in the list, the read view, the status line, the saved headers file and a
// part's file name; only an override that would turn "Pay<U+202E>txt.exe" around is blanked.
TEST(MainWindowRead, OtherScriptsKeepTheirJoinersWhileOverridesAreBlanked)
{
    // Each row pairs the subject bytes as sent (raw UTF-8 or an encoded word) with the text
    // expected on screen. In the first row U+202E is expected as a space, and every other row must
    // come out unchanged.
    const struct {
        QByteArray subject;   // as the message carries it
        QString shown;
    } rows[] = {
        {"Pay" + u"\u202E"_s.toUtf8() + "txt.exe", u"Pay txt.exe"_s},
        {"=?utf-8?b?8J+RqeKAjfCfkrsg4p2k77iPIHRlYW0=?=", u"\U0001F469\u200D\U0001F4BB \u2764\uFE0F team"_s},
        {u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u200B\u0E04\u0E23\u0E31\u0E1A"_s.toUtf8(),
         u"\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u200B\u0E04\u0E23\u0E31\u0E1A"_s},
        {u"\u0D05\u0D35\u0D28\u0D4D\u200D"_s.toUtf8(), u"\u0D05\u0D35\u0D28\u0D4D\u200D"_s},
        {"=?utf-8?q?=E0=A4=A8=E0=A4=AE=E0=A4=B8=E0=A5=8D=E0=A4=A4=E0=A5=87=20=E0=A4=95=E0=A5=8D=E2=80=8D=E0=A4=B7?=",
         u"\u0928\u092E\u0938\u094D\u0924\u0947 \u0915\u094D\u200D\u0937"_s},
        {"=?utf-8?b?2q/Ystin2LHYtOKAjNmH2KfbjCDZhdin2Yc=?=", kPersianSubject},   // the top row
    };
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    for (const auto &r : rows) {
        // Only the Persian row gets a multipart body: a text part of the same words plus a PDF
        // whose encoded file name must show as kPersianPart.
        const bool persian = r.shown == kPersianSubject;
        server.addMessage(u"ann"_s, !persian ? scriptMessage(r.subject)
            : scriptMessage(r.subject,
                  "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                  + kPersianSubject.toUtf8() + "\r\n--b1\r\n"
                  "Content-Type: application/pdf; name=\"=?utf-8?b?2q/Ystin2LHYtOKAjNmH2KcucGRm?=\"\r\n"
                  "Content-Disposition: attachment; filename=\"=?utf-8?b?2q/Ystin2LHYtOKAjNmH2KcucGRm?=\"\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKJSVFT0YK\r\n--b1--\r\n"));
    }
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    PrefSettings p = folder.prefs();
    p.PrefDirSave = folder.path(u"save"_s);
    ASSERT_TRUE(QDir().mkpath(p.PrefDirSave));
    ServSettings s = WindowFolder::loopback(server.pop3Port());
    s.ServMaxMess = 0;
    ASSERT_TRUE(folder.writeSettings(p, s));
    FakeMessageBoxes msgs;
    MainFormEnv env = folder.env(msgs);
    QStringList opened;
    env.openUrl = [&](const QUrl &url) { opened << url.toLocalFile(); return true; };
    WindowUnderTest w(env, msgs);
    TMainForm &form = w.form;
    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();

    // The list, newest message on top.
    HeaderListModel &model = *form.MailListModel;
    ASSERT_EQ(model.rowCount(), int(std::size(rows)));
    // The Subject column is located by its header title rather than a fixed index.
    int subjectCol = -1;
    for (int c = 0; c < model.columnCount(); ++c)
        if (model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == u"Subject"_s)
            subjectCol = c;
    ASSERT_GE(subjectCol, 0);
    for (int i = 0; i < model.rowCount(); ++i)
        EXPECT_EQ(model.CellText(i, subjectCol), rows[std::size(rows) - 1 - std::size_t(i)].shown) << i;

    // The read view: the title and the text.
    form.findChild<QAction *>(u"mShowDecoded"_s)->trigger();
    form.MBListv->selectRow(0);
    form.mmHeaderBody->trigger();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowBody; }));
    auto *titleDate = form.findChild<QLabel *>(u"TitleDate"_s);
    ASSERT_NE(titleDate, nullptr);
    // The TitleDate label ends with the subject.
    EXPECT_TRUE(titleDate->text().endsWith(kPersianSubject)) << titleDate->text().toStdString();
    // Decoded shows only the text part, which holds the Persian words themselves.
    EXPECT_EQ(form.MBRead->toPlainText().trimmed(), kPersianSubject);

    // The part's file name, in the attachments dialog and in the read view's line as it is opened.
    form.findChild<QAction *>(u"mShowHTML"_s)->trigger();   // View takes application parts only here
    QStringList listed;
    QTimer::singleShot(0, &form, [&] {
        TPartForm *dialog = form.PartForm();
        ASSERT_NE(dialog, nullptr);
        QTreeWidgetItem *pdf = nullptr;
        for (int i = 0; i < dialog->PartList->topLevelItemCount(); ++i) {
            listed << dialog->PartList->topLevelItem(i)->text(3);
            if (dialog->PartList->topLevelItem(i)->text(3) == kPersianPart)
                pdf = dialog->PartList->topLevelItem(i);
        }
        // Clicking the PDF row selects it. If the row is missing or View is disabled, rejecting
        // the dialog lets the trigger return, and the checks below print what was listed.
        if (pdf)
            QTest::mouseClick(dialog->PartList->viewport(), Qt::LeftButton, {},
                              dialog->PartList->visualItemRect(pdf).center());
        if (!pdf || !dialog->doView->isEnabled()) {
            dialog->reject();   // the checks below say what is missing
            return;
        }
        // Any question View asks before opening the part is answered Yes.
        msgs.answers = {MsgButton::Yes};
        dialog->doView->click();
    });
    form.findChild<QAction *>(u"mmAttachments"_s)->trigger();
    EXPECT_TRUE(listed.contains(kPersianPart)) << listed.join(u',').toStdString();
    // The part is saved under its decoded name in PrefDirSave. That same path appears in the read
    // view's launch line and is the one URL passed to openUrl.
    const QString path = QDir(p.PrefDirSave).filePath(kPersianPart);
    EXPECT_TRUE(form.MBRead->toPlainText().contains(u"Launching Attachment: "_s + path))
        << form.MBRead->toPlainText().toStdString();
    EXPECT_EQ(opened, QStringList{path});

    // The saved headers file holds the words as written, and the override blanked.
    form.mmBodyCloseClick();
    msgs.answers = {MsgButton::No};
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    // HFileName is the headers file written when the mailbox closes. It is read as UTF-8 and must
    // hold each shown subject and no U+202E.
    QFile saved(form.Files().HFileName);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(saved.readAll());
    for (const auto &r : rows)
        EXPECT_TRUE(text.contains(r.shown)) << r.shown.toStdString();
    EXPECT_FALSE(text.contains(QChar(0x202E)));
    form.doExitClick();
}

// A big message goes into the text view by parts from the event loop: the window answers while it
// fills (a posted event runs before the text is all there), the progress panel shows meanwhile,
// and "Mail Item Read OK" comes once the view holds the whole text, the same text a single fill
// gives. Save As while the view fills saves the whole text; Close Message while it fills stops it
// at once.
TEST(MainWindowRead, ABigMessageFillsTheViewWhileTheWindowAnswersAndCloseStopsIt)
{
    QByteArray message = "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: Big\r\n"
                         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    // Numbered lines until the message passes 6 MiB, so the view needs many fill steps. The final
    // line marks the end.
    for (int n = 0; message.size() < 6 * 1024 * 1024; ++n)
        message += "Line " + QByteArray::number(n) + " of the report, with words to make it a line.\r\n";
    message += "The last line.\r\n";

    WindowFolder folder;
    // The message comes from the archive, so no server is needed and opening it is synchronous.
    ASSERT_TRUE(folder.writeArchivedMessage(message, u"Big"_s));
    FakeMessageBoxes msgs;
    FakeViewDialogs dialogs;
    MainFormEnv env = folder.env(msgs);
    env.viewDialogs = &dialogs;
    WindowUnderTest w(env, msgs);
    TMainForm &form = w.form;
    auto *showRaw = form.findChild<QAction *>(u"mShowRaw"_s);
    auto *showSimple = form.findChild<QAction *>(u"mShowSimple"_s);
    ASSERT_TRUE(showRaw && showSimple);
    // Triggering only when unchecked makes sure the first fill uses Raw.
    if (!showRaw->isChecked())
        showRaw->trigger();
    form.mmOpenArchive->trigger();
    ASSERT_EQ(form.DispState, DStateShowArchHdrs);
    form.MBListv->selectRow(0);

    bool answeredWhileFilling = false;
    // This zero-delay timer runs on the first event-loop turn after the trigger. The progress
    // panel still showing then proves the window handled an event mid-fill.
    QTimer::singleShot(0, &form, [&] { answeredWhileFilling = !form.PanelUpdating->isHidden(); });
    form.mmHeaderBody->trigger();
    ASSERT_EQ(form.DispState, DStateShowArchBody);
    // The text a single fill of the view gives, from the body the window holds.
    int item = -1;
    TMimeDecodeEx decoder;
    QTextDocument whole;
    // ShownMessage fills item by reference. The expected text uses a fresh decoder in the same Raw
    // format, and passing it through a QTextDocument makes it comparable with MBRead's plain text.
    whole.setPlainText(TMessageDisplay(decoder, {}).Build(form.ShownMessage(item), TShowFormat::Raw, -1, false).Text);
    const QString expected = whole.toPlainText();
    ASSERT_TRUE(expected.contains(u"The last line."_s));
    EXPECT_FALSE(form.PanelUpdating->isHidden());
    EXPECT_NE(form.PopStatus->text().toStdString(), messagetext::kReadOk.toString().toStdString());
    // Right after the trigger, the view holds less than the whole text, the panel shows, and the
    // status is not yet "Read OK".
    EXPECT_LT(form.MBRead->document()->characterCount(), expected.size());
    EXPECT_TRUE(form.MBRead->toPlainText().startsWith(u"From: Ann"_s));   // its start shows at once
    // Up to 60 seconds for the fill to finish.
    ASSERT_TRUE(pumpUntil([&] { return form.PanelUpdating->isHidden(); }, 60000));
    EXPECT_TRUE(answeredWhileFilling);
    EXPECT_EQ(form.PopStatus->text(), messagetext::kReadOk.toString());
    // EXPECT_TRUE is used instead of EXPECT_EQ, so a failure prints the two sizes rather than
    // megabytes of text.
    EXPECT_TRUE(form.MBRead->toPlainText() == expected) << "filled " << form.MBRead->toPlainText().size()
                                                         << " of " << expected.size() << " characters";

    // Save As in the middle of a fill saves the whole text.
    TMimeDecodeEx simpleDecoder;
    QTextDocument simple;
    // The expected Simple text is built before switching formats, from the same held message.
    simple.setPlainText(
        TMessageDisplay(simpleDecoder, {}).Build(form.ShownMessage(item), TShowFormat::Simple, -1, false).Text);
    // Switching to Simple starts a new fill, which the next line confirms is under way.
    showSimple->trigger();
    ASSERT_FALSE(form.PanelUpdating->isHidden());
    // The fake save dialog returns this path. Saving mid-fill must write the whole Simple text,
    // and the fill is no longer running afterwards.
    dialogs.save = TSaveChoice{folder.path(u"saved.txt"_s), 0};
    form.findChild<QAction *>(u"mmSaveAs"_s)->trigger();
    QFile saved(folder.path(u"saved.txt"_s));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(saved.readAll()) == simple.toPlainText()) << "saved " << saved.size() << " bytes";
    EXPECT_TRUE(form.PanelUpdating->isHidden());

    // Another format fills again; Close Message in the middle stops it for good.
    showRaw->trigger();
    EXPECT_FALSE(form.PanelUpdating->isHidden());
    // Closing the message mid-fill hides the panel at once and returns to the archive's header
    // list.
    form.mmBodyClose->trigger();
    EXPECT_EQ(form.DispState, DStateShowArchHdrs);
    EXPECT_TRUE(form.PanelUpdating->isHidden());
    // Pumping for 300 ms lets any queued fill step run; the view must still stay hidden and empty,
    // and an empty document counts one character.
    pumpFor(300);
    EXPECT_TRUE(form.MBRead->isHidden());
    EXPECT_LE(form.MBRead->document()->characterCount(), 1);
    // A stopped fill never reports "Read OK".
    EXPECT_NE(form.PopStatus->text().toStdString(), messagetext::kReadOk.toString().toStdString());
}
