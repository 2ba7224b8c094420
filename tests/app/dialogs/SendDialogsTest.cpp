// The send dialog, the address book and the relay dialog offscreen, reached from the main
// window's commands and clicked as a person would.
#include "sending/AddressBook.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "FakeViewDialogs.h"
#include "FullDisk.h"
#include "IniStore.h"
#include "SStatBrU.h"
#include "mainwindow/WindowHarness.h"
#include "mailaddr.h"
#include "mailqu.h"
#include "mailrely.h"
#include "mailsend.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

class SendDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sender is set so that the send dialog's From field has a known value to check.
        ServSettings s = WindowFolder::loopback(1);
        s.ServMailFrom = u"ann@example.org"_s;
        ASSERT_TRUE(folder.writeSettings(folder.prefs(), s));
        IniStore reg(folder.registry());
        // One entry with a display name and one bare address; tests pick them by row, with Bob in
        // row 0 and cy in row 1 when the book first shows.
        ASSERT_TRUE(WriteAddrBook(reg, {u"\"Bob B\" <bob@example.org>"_s, u"<cy@example.org>"_s}));
        // The window is built after the files are written, so it reads them at start.
        w = std::make_unique<WindowUnderTest>(folder.env(msgs), msgs);
        // Every test needs a window that did not end during start-up.
        ASSERT_FALSE(w->form.Terminated());
    }

    // Runs `act` on the address book once it shows modally, then waits for it to close.
    void whenBookShows(const std::function<void(TAddrForm &)> &act)
    {
        // Queued on a zero timer because the book shows modally: the action that opens it blocks
        // in its own event loop, and this callback runs inside that loop.
        QTimer::singleShot(0, &w->form, [this, act] {
            TAddrForm *book = w->form.AddrForm();
            // Waits until the book is visible, since the timer can fire before it is shown.
            ASSERT_TRUE(pumpUntil([&] { return book->isVisible(); }));
            // act must close the book, or the command that opened it never returns.
            act(*book);
        });
    }

    // Declared before w so that the folder and the boxes are destroyed after the window that uses
    // them, since members are destroyed in reverse order.
    WindowFolder folder;
    FakeMessageBoxes msgs;
    std::unique_ptr<WindowUnderTest> w;
};

TEST_F(SendDialogs, SendMailOpensTheDialogWithTheMailboxSender)
{
    TMainForm &form = w->form;
    ASSERT_NE(form.doSendMail, nullptr);
    // The send dialog opens without blocking, so it is visible right after the trigger.
    form.doSendMail->trigger();
    TSendForm *send = form.SendForm();
    ASSERT_TRUE(send->isVisible());
    EXPECT_EQ(send->windowTitle(), u"Tarvolin - Send Mail"_s);
    EXPECT_EQ(send->SendFrom->text(), u"ann@example.org"_s);
    EXPECT_FALSE(form.doSendMail->isEnabled()) << "one send dialog at a time";

    // Blank lines only, then a parenthesis, then no text: each refused with a beep, nothing sent.
    send->SendTo->setPlainText(u"  \n\n"_s);
    // A refused send sets a status text and beeps instead of showing a message box; the three
    // beeps are counted at the end.
    send->doSend->click();
    EXPECT_EQ(send->StatusText(), u"Must Specify Mail Address"_s);
    // A parenthesis inside the quoted name makes the address invalid.
    send->SendTo->setPlainText(u"\"Bob (home)\" <bob@example.org>"_s);
    send->doSend->click();
    EXPECT_EQ(send->StatusText(), u"Invalid Mail Address"_s);
    // Valid addresses with no body: the lines are trimmed and the blank one dropped before the
    // body check refuses the send.
    send->SendTo->setPlainText(u" bob@example.org \n  \ncy@example.org"_s);
    send->doSend->click();
    EXPECT_EQ(send->StatusText(), u"Must Specify Mail Message"_s);
    EXPECT_EQ(send->SendTo->toPlainText(), u"bob@example.org\ncy@example.org"_s) << "lines trimmed, blanks gone";
    EXPECT_EQ(send->LabelNr->text(), u"Total: 2"_s);
    EXPECT_EQ(msgs.beeps, 3);
    EXPECT_TRUE(msgs.texts.isEmpty());
}

TEST_F(SendDialogs, ClosingWithUnsentEditsAsksOnceAndCancelKeepsTheText)
{
    TMainForm &form = w->form;
    form.doSendMail->trigger();
    TSendForm *send = form.SendForm();
    send->SendBody->setPlainText(u"draft"_s);

    // Answering Cancel to the question keeps the dialog open with its text.
    msgs.answers = {MsgButton::Cancel};
    send->doCancel->click();
    EXPECT_EQ(msgs.texts, QStringList{u"Confirm Abandon Message?"_s});
    EXPECT_TRUE(send->isVisible());
    EXPECT_EQ(send->SendBody->toPlainText(), u"draft"_s);

    msgs.answers = {MsgButton::Cancel};
    // close() goes through the close event as the frame's button does; only one more question must
    // appear, not one for the close and another for a cancel behind it.
    send->close();   // the frame's close button
    EXPECT_EQ(msgs.texts.size(), 2) << "the frame asks exactly once";
    EXPECT_TRUE(send->isVisible());

    // Answering Ok abandons the draft: the dialog hides and Send Mail is enabled again.
    msgs.answers = {MsgButton::Ok};
    send->close();
    EXPECT_EQ(msgs.texts.size(), 3);
    EXPECT_FALSE(send->isVisible());
    EXPECT_TRUE(form.doSendMail->isEnabled());

    // Without edits nothing is asked.
    form.doSendMail->trigger();
    // The reopened dialog has no edits, so Cancel closes it without asking and the count stays at
    // three.
    send->doCancel->click();
    EXPECT_EQ(msgs.texts.size(), 3);
    EXPECT_FALSE(send->isVisible());
}

// A send that queued nothing (this mailbox has no SMTP server) leaves the typed text unsent:
// Close asks before it goes, and Cancel keeps it.
TEST_F(SendDialogs, ARefusedSendKeepsTheTextAndCloseStillAsks)
{
    TMainForm &form = w->form;
    form.doSendMail->trigger();
    TSendForm *send = form.SendForm();
    ASSERT_TRUE(send->isVisible());
    // Typed keystrokes mark the dialog as changed, as a person's edits do.
    QTest::keyClicks(send->SendTo, u"bob@example.org"_s);
    QTest::keyClicks(send->SendBody, u"A text worth keeping"_s);
    // The send queues nothing; the status says why and the dialog stays open.
    send->doSend->click();
    EXPECT_FALSE(send->StatusText().isEmpty()) << "the dialog says why";
    EXPECT_TRUE(send->doCancel->isEnabled());

    // Closing after the refused send still asks, because the text was never sent.
    msgs.answers = {MsgButton::Cancel};
    send->doCancel->click();
    EXPECT_EQ(msgs.texts, QStringList{u"Confirm Abandon Message?"_s});
    EXPECT_TRUE(send->isVisible());
    EXPECT_EQ(send->SendBody->toPlainText(), u"A text worth keeping"_s);

    msgs.answers = {MsgButton::Ok};
    send->doCancel->click();
    EXPECT_FALSE(send->isVisible());
}

TEST_F(SendDialogs, ComposeMailFillsTheDialog)
{
    // ComposeMail fills the recipients, subject and body; the sender still comes from the mailbox
    // settings.
    w->form.ComposeMail({u"bob@example.org"_s}, u"Re: Plans"_s, u"> quoted"_s);
    TSendForm *send = w->form.SendForm();
    ASSERT_TRUE(send->isVisible());
    EXPECT_EQ(send->SendTo->toPlainText(), u"bob@example.org"_s);
    EXPECT_EQ(send->SendSubject->text(), u"Re: Plans"_s);
    EXPECT_EQ(send->SendBody->toPlainText(), u"> quoted"_s);
    EXPECT_EQ(send->SendFrom->text(), u"ann@example.org"_s);
    // A dialog filled this way counts as changed, so closing it would ask first.
    EXPECT_TRUE(send->ChangeFlag());
}

// "Set Send Font" sets the text's and the subject's font and stores them: the next run's dialog
// has them.
TEST_F(SendDialogs, SendFontIsStoredForTheNextRun)
{
    FakeViewDialogs dialogs;
    // Destroys any running window before building a new one over the same folder with the fake
    // font dialog, as a new program start would.
    const auto start = [&] {
        w.reset();
        MainFormEnv env = folder.env(msgs);
        env.viewDialogs = &dialogs;
        w = std::make_unique<WindowUnderTest>(env, msgs);
    };
    start();
    QAction *sendFont = w->form.findChild<QAction *>(u"mmSendFont"_s);
    ASSERT_NE(sendFont, nullptr);
    // The font the fake dialog returns when asked.
    dialogs.font = QFont(u"DejaVu Serif"_s, 15);
    sendFont->trigger();
    // The chosen font applies at once to the body of the existing dialog.
    EXPECT_EQ(w->form.SendForm()->SendBody->font().pointSize(), 15);

    start();
    w->form.doSendMail->trigger();
    TSendForm *send = w->form.SendForm();
    ASSERT_TRUE(send->isVisible());
    for (const QWidget *field : {static_cast<QWidget *>(send->SendBody), static_cast<QWidget *>(send->SendSubject)}) {
        EXPECT_EQ(field->font().family(), u"DejaVu Serif"_s) << field->objectName().toStdString();
        EXPECT_EQ(field->font().pointSize(), 15) << field->objectName().toStdString();
    }
    // w is a fixture member and would otherwise outlive the local FakeViewDialogs.
    w.reset();   // before the dialogs it points at
}

TEST_F(SendDialogs, ToPicksBookEntriesOnceEach)
{
    w->form.doSendMail->trigger();
    TSendForm *send = w->form.SendForm();
    // Picks the same entry twice; the second pick must not add a duplicate line.
    for (int round = 0; round < 2; ++round) {
        whenBookShows([](TAddrForm &book) {
            book.AddrList->clearSelection();
            book.AddrList->selectRow(0);
            book.doOK->click();
        });
        // doMailTo opens the book modally, so the queued callback runs inside it and the click
        // returns only after OK.
        send->doMailTo->click();
    }
    EXPECT_EQ(send->SendTo->toPlainText(), u"\"Bob B\" <bob@example.org>"_s);
    EXPECT_EQ(send->LabelNr->text(), u"Total: 1"_s);
}

// The address book opened by "To" belongs, while it shows, to the dialog whose button opened it,
// and that dialog has the keyboard again after the pick.
TEST_F(SendDialogs, TheBookGivesTheKeyboardBackToTheDialogThatOpenedIt)
{
    w->form.doSendMail->trigger();
    TSendForm *send = w->form.SendForm();
    TRelayForm *relay = w->form.RelayForm();
    relay->show();   // as the relay command shows it
    // Each dialog is paired with its own To button.
    const std::pair<QWidget *, QPushButton *> openers[] = {{send, send->doMailTo}, {relay, relay->doMailTo}};
    for (const auto &pair : openers) {
        QWidget *const opener = pair.first;
        SCOPED_TRACE(opener->objectName().toStdString());
        // The opener is made active first, so the check afterwards shows the keyboard came back
        // and was not simply never taken.
        opener->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == opener; }));
        bool picked = false;
        whenBookShows([&](TAddrForm &book) {
            EXPECT_EQ(book.parentWidget(), opener);
            ASSERT_NE(book.windowHandle(), nullptr);
            EXPECT_EQ(book.windowHandle()->transientParent(), opener->windowHandle()) << "in front of it";
            book.AddrList->clearSelection();
            book.AddrList->selectRow(1);
            book.doOK->click();
            picked = true;
        });
        // A real mouse click, so the book opens from the button as a person would open it.
        QTest::mouseClick(pair.second, Qt::LeftButton);
        ASSERT_TRUE(picked);
        EXPECT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == opener; }))
            << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->window(), opener) << "typing goes to the dialog";
    }
    // Each dialog received the entry picked from row 1; the relay field shows it in its stored
    // form, angle brackets included.
    EXPECT_EQ(send->SendTo->toPlainText(), u"<cy@example.org>"_s);
    EXPECT_EQ(relay->RelayTo->text(), u"<cy@example.org>"_s);
    relay->hide();
    send->hide();
}

TEST_F(SendDialogs, AddressBookUpdatesAndKeepsItsEntries)
{
    TMainForm &form = w->form;
    ASSERT_NE(form.mmAddrBook, nullptr);
    whenBookShows([](TAddrForm &book) {
        EXPECT_EQ(book.windowTitle(), u"Tarvolin - Address Book"_s);
        // The two stored entries plus the blank rows the book always adds for new entries.
        ASSERT_EQ(book.AddrList->rowCount(), 2 + kAddrBlankRows);
        EXPECT_EQ(book.AddrList->item(0, 0)->text(), u"Bob B"_s);
        // Update stays disabled until an edit arrives.
        EXPECT_FALSE(book.doUpdate->isEnabled());
        // A new entry in the blank row selected at showing.
        book.NewName->setText(u"Amy"_s);
        book.NewAddr->setText(u"amy@example.org"_s);
        // Emitted by hand, since setText does not send textEdited.
        Q_EMIT book.NewAddr->textEdited(book.NewAddr->text());
        book.doOK->click();   // applies the edits first and stays open
        EXPECT_TRUE(book.isVisible());
        // Sorted by name (an empty name first); emptying Bob's address removes him.
        EXPECT_EQ(book.AddrList->item(1, 0)->text(), u"Amy"_s);
        book.AddrList->clearSelection();
        // After the sort, Bob is in row 2; selecting him loads his name into the edit fields.
        book.AddrList->selectRow(2);
        EXPECT_EQ(book.NewName->text(), u"Bob B"_s);
        book.NewAddr->clear();
        Q_EMIT book.NewAddr->textEdited(QString());
        // Update with an emptied address removes the entry.
        book.doUpdate->click();
        // Cancel closes the book, and the earlier OK and Update are kept.
        book.doCancel->click();
    });
    form.mmAddrBook->trigger();
    IniStore reg(folder.registry());
    // As stored after the edits: the nameless cy first, then Amy, and Bob gone.
    EXPECT_EQ(ReadAddrBook(reg), (QStringList{u"<cy@example.org>"_s, u"\"Amy\" <amy@example.org>"_s}));
}

// The settings live on a full disk: an update that cannot be written is said in the dialog, and
// the typed entry and the list stay as they were, so a second "Update" once there is room saves it.
TEST(AddressBookOnAFullDisk, AnUpdateNotSavedIsSaidAndTheTypedEntryStays)
{
    FullDisk disk;
    TV_REQUIRE_FULL_DISK(disk);
    WindowFolder folder;
    const QString registry = disk.path(u"Tarvolin.ini"_s);
    {
        IniStore reg(registry);
        PrefSettings p = folder.prefs();
        ServSettings s = WindowFolder::loopback(1);
        ASSERT_TRUE(ProcIniPref(reg, true, p, folder.path(u"data"_s)));
        ASSERT_TRUE(ProcIniServ(reg, true, 1, s));
        ASSERT_TRUE(WriteAddrBook(reg, {u"\"Bob B\" <bob@example.org>"_s}));
    }
    // From here on, writes to the registry file fail.
    ASSERT_TRUE(disk.fill());
    FakeMessageBoxes msgs;
    MainFormEnv env = folder.env(msgs);
    // The window reads its settings from the file on the full disk.
    env.registryFile = registry;
    WindowUnderTest w(env, msgs);
    TMainForm &form = w.form;

    bool checked = false;
    QTimer::singleShot(0, &form, [&] {
        TAddrForm *book = form.AddrForm();
        ASSERT_TRUE(pumpUntil([&] { return book->isVisible(); }));
        book->NewName->setText(u"Amy"_s);
        book->NewAddr->setText(u"amy@example.org"_s);
        Q_EMIT book->NewAddr->textEdited(book->NewAddr->text());
        // This first Update cannot be written: the status starts with the not-saved text and
        // contains the disk's error, while the typed entry, the list and the book are unchanged
        // and Update stays enabled for another try.
        book->doUpdate->click();
        EXPECT_TRUE(book->LabelStatus->text().startsWith(AddrBookNotSaved(QString())))
            << book->LabelStatus->text().toStdString();
        EXPECT_TRUE(book->LabelStatus->text().contains(disk.errorText())) << book->LabelStatus->text().toStdString();
        EXPECT_EQ(book->NewName->text(), u"Amy"_s);
        EXPECT_EQ(book->NewAddr->text(), u"amy@example.org"_s);
        EXPECT_TRUE(book->doUpdate->isEnabled());
        EXPECT_EQ(book->AddrList->rowCount(), 1 + kAddrBlankRows);
        EXPECT_EQ(book->AddrList->item(0, 0)->text(), u"Bob B"_s);
        EXPECT_EQ(book->AddrBook(), QStringList{u"\"Bob B\" <bob@example.org>"_s});

        // Frees room on the disk so the same Update can now be written.
        disk.drain();
        book->doUpdate->click();
        // A successful save clears the status and the entry fields.
        EXPECT_TRUE(book->LabelStatus->text().isEmpty()) << book->LabelStatus->text().toStdString();
        EXPECT_TRUE(book->NewName->text().isEmpty());
        EXPECT_EQ(book->AddrList->item(0, 0)->text(), u"Amy"_s);
        checked = true;
        book->doCancel->click();
    });
    form.mmAddrBook->trigger();
    // Fails if the book never showed and the callback never ran.
    ASSERT_TRUE(checked);
    IniStore reg(registry);
    // Amy before Bob, in name order.
    EXPECT_EQ(ReadAddrBook(reg), (QStringList{u"\"Amy\" <amy@example.org>"_s, u"\"Bob B\" <bob@example.org>"_s}));
}

TEST_F(SendDialogs, RelayDialogTakesTheBookEntryAsStored)
{
    TRelayForm *relay = w->form.RelayForm();
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(relay->windowTitle(), u"Relay Mail to Another Account"_s);
    whenBookShows([](TAddrForm &book) {
        book.AddrList->clearSelection();
        book.AddrList->selectRow(0);
        book.doOK->click();
    });
    relay->doMailTo->click();
    // The relay field takes the entry as stored, with its display name and quotes.
    EXPECT_EQ(relay->RelayTo->text(), u"\"Bob B\" <bob@example.org>"_s);
}

} // namespace

namespace {

TEST_F(SendDialogs, ViewMailQueueOpensTheViewerUntilItCloses)
{
    TMainForm &form = w->form;
    ASSERT_NE(form.ViewMailQueue, nullptr);
    // The viewer opens without blocking, so it is visible right after the trigger.
    form.ViewMailQueue->trigger();
    TViewQuForm *viewer = form.ViewQuForm();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->windowTitle(), u"View Mail Queue"_s);
    ASSERT_NE(viewer->windowHandle(), nullptr);
    EXPECT_EQ(viewer->windowHandle()->transientParent(), form.windowHandle()) << "kept in front of its owner";
    // A second trigger while the viewer shows reuses the same viewer.
    form.ViewMailQueue->trigger();
    EXPECT_EQ(form.ViewQuForm(), viewer) << "one viewer at a time";
    viewer->doClose->click();
    // The form's pointer clears only once the close has been processed, so events are pumped until
    // it is null.
    EXPECT_TRUE(pumpUntil([&] { return form.ViewQuForm() == nullptr; }));
}

} // namespace
