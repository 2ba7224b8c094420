/*
 * Tests drive the mailbox dialog TServForm through its widgets against a settings file in a
 * temporary folder. The fixture writes a mailbox with ProcIniServ, the fake host's rebuild selects
 * it, and EditServer loads it before the tests click and type as a user would. Results are checked
 * in the widgets and also by rereading the file through a fresh IniStore, so only what was saved
 * counts. FakePrompts answers confirmations and records error texts and beeps instead of showing
 * boxes.
 */
#include "FakeServFormHost.h"
#include "mailserv.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Answers the dialog's questions and records what it showed.
class FakePrompts : public IServFormPrompts {
public:
    void ShowError(QWidget *, const QString &text, bool) override { errors.append(text); }
    Answer AskYesNoCancel(QWidget *, const QString &text) override
    {
        questions.append(text);
        return answer;
    }
    // Returns an empty path, as a cancelled folder chooser would.
    QString ChooseDirectory(QWidget *, const QString &, const QString &) override { return {}; }
    void Beep() override { ++beeps; }

    QStringList errors;
    QStringList questions;
    // No is the default answer, so a delete the test did not set up to confirm erases nothing.
    Answer answer = Answer::No;
    int beeps = 0;
};

// Members are built in declaration order: host needs tmp's path, and form needs host and prompts,
// so reordering these fields would hand the form unbuilt objects.
struct DialogFixture {
    QTemporaryDir tmp;
    FakeServFormHost host{tmp.filePath(u"tvserv.ini"_s)};
    FakePrompts prompts;
    TServForm form{host, tmp.path(), &prompts};

    // ASSERT_TRUE in a void helper returns only from the helper, so the calling test keeps running
    // after a failed write.
    void store(int number, ServSettings s) { ASSERT_TRUE(ProcIniServ(host.store, true, number, s)); }
    // The store as the next start of the program reads it.
    ServerList listOnDisk()
    {
        IniStore disk(host.store.FileName());
        EXPECT_TRUE(disk.Reload());
        return GetServerList(disk, {});
    }
    ServSettings onDisk(int number)
    {
        // A separate IniStore on the same file sees only what was written, not the host's
        // in-memory copy.
        IniStore disk(host.store.FileName());
        EXPECT_TRUE(disk.Reload());
        ServSettings s;
        (void)ProcIniServ(disk, false, number, s);
        return s;
    }
};

ServSettings homeMailbox()
{
    ServSettings s;
    s.ServTitle = u"Home"_s;
    s.ServAddr = u"pop.example.org"_s;
    s.ServUser = u"ann"_s;
    s.ServPass = QString(40, u'p');   // long, but an ordinary password
    s.ServPop3Auth = 1;               // "Login"
    s.ServPort = 1110;
    s.ServSmtpUser = u"ann@example.org"_s;
    s.ServSmtpPass = u"smtp-secret"_s;
    s.ServValidAcc = {u"To: ann@example.org"_s, u"Subject: hello"_s};
    s.ServDelSpam = true;
    // The dialog shows this value as "None", and the first test expects it back unchanged from
    // disk.
    s.ServPop3SslSecurity = 1;
    return s;
}

} // namespace

TEST(TServForm, EditShowsTheMailboxAndOkWritesTheStore)
{
    DialogFixture f;
    f.store(2, homeMailbox());
    f.host.rebuild(u"Home"_s);
    f.form.EditServer();

    EXPECT_EQ(f.form.Settings().ServTitle, u"Home"_s);
    EXPECT_EQ(f.form.ServAddr->currentText(), u"pop.example.org"_s);
    EXPECT_EQ(f.form.ServPort->value(), 1110);
    EXPECT_EQ(f.form.ServPass->text(), QString(40, u'p'));   // not wiped under "Login"
    EXPECT_EQ(f.form.ServValidAcc->toPlainText(), u"To: ann@example.org\nSubject: hello"_s);
    EXPECT_EQ(f.form.ServPop3SslSecurity->currentText(), u"None"_s);
    // Loading counts as no change, so OK stays off until the first edit.
    EXPECT_FALSE(f.form.doOK->isEnabled());
    EXPECT_TRUE(f.form.doDelete->isEnabled());
    EXPECT_EQ(f.prompts.beeps, 0);

    // Without an SMTP login the mailbox's user and password fields stay open.
    f.form.ServSmtpAuth->button(kSmtpAuthNone)->click();
    EXPECT_TRUE(f.form.ServSmtpUser->isEnabled());
    EXPECT_TRUE(f.form.ServSmtpPass->isEnabled());
    EXPECT_EQ(f.form.LabelSmtpPw->text(), u"Password"_s);
    EXPECT_EQ(f.form.ServSmtpPass->text(), u"smtp-secret"_s);

    // Switching to XOAuth2 turns the password field into the token field.
    f.form.ServSmtpAuth->button(kSmtpAuthXOAuth2)->click();
    EXPECT_FALSE(f.form.ServSmtpPass->isEnabled());
    EXPECT_EQ(f.form.LabelSmtpPw->text(), u"OAuth Token"_s);
    // The auth switch is the first edit, which enables OK.
    EXPECT_TRUE(f.form.doOK->isEnabled());

    // Picking a security mode overwrites the stored port 1110 with that mode's default, 995 or
    // 110.
    f.form.ServPopSecure->setCurrentIndex(kSecureImplicitTls);
    EXPECT_EQ(f.form.ServPort->value(), 995);
    f.form.ServPopSecure->setCurrentIndex(kSecureExplicitTls);
    EXPECT_EQ(f.form.ServPort->value(), 110);
    // keyClicks appends to the loaded "ann", giving "ann-x".
    QTest::keyClicks(f.form.ServUser, u"-x"_s);
    QTest::mouseClick(f.form.doOK, Qt::LeftButton);

    EXPECT_TRUE(f.prompts.errors.isEmpty()) << f.prompts.errors.join(u' ').toStdString();
    EXPECT_EQ(f.form.result(), QDialog::Accepted);
    const ServSettings disk = f.onDisk(2);
    EXPECT_EQ(disk.ServUser, u"ann-x"_s);
    EXPECT_EQ(disk.ServPort, 110);
    EXPECT_EQ(disk.ServPass, QString(40, u'p'));
    EXPECT_EQ(disk.ServSmtpAuth, kSmtpAuthXOAuth2);
    // The SMTP password survives the switch to XOAuth2 even though its field was disabled.
    EXPECT_EQ(disk.ServSmtpPass, u"smtp-secret"_s);
    EXPECT_EQ(disk.ServPop3SslSecurity, 1);   // "None" is kept for a mailbox
    EXPECT_EQ(disk.ServValidAcc, homeMailbox().ServValidAcc);
}

TEST(TServForm, NewMailboxIsListedAfterTheStoreIsReadAgain)
{
    DialogFixture f;
    f.store(7, homeMailbox());
    f.host.rebuild(u"Home"_s);
    f.form.EditServer();
    // SetNewServer clears the title and disables Delete, but keeps other fields from the loaded
    // "Home", as the next checks show.
    f.form.SetNewServer();
    EXPECT_FALSE(f.form.doDelete->isEnabled());
    EXPECT_TRUE(f.form.ServTitle->text().isEmpty());
    EXPECT_EQ(f.form.ServPort->value(), 110);
    EXPECT_EQ(f.form.ServSmtpUser->text(), u"ann@example.org"_s);   // kept from "Home"
    EXPECT_TRUE(f.form.ServDelSpam->isChecked());

    // Incomplete: the error box, and the dialog stays open.
    QTest::keyClicks(f.form.ServTitle, u"Work"_s);
    QTest::mouseClick(f.form.doOK, Qt::LeftButton);
    EXPECT_EQ(f.prompts.errors, QStringList{u"Must Complete All Server Fields"_s});
    EXPECT_TRUE(f.form.doOK->isEnabled());
    EXPECT_NE(f.form.result(), QDialog::Accepted);

    f.form.ServAddr->setEditText(u"pop.work.example"_s);
    QTest::keyClicks(f.form.ServUser, u"bob"_s);
    f.form.ServMaxMess->setValue(40);
    f.form.ServMailDir->setText(f.tmp.path());
    f.form.ServPop3Archive->button(2)->click();
    // Choosing archive mode 2 forces the message limit to 0, overriding the 40 set just before.
    EXPECT_EQ(f.form.ServMaxMess->value(), 0);
    f.form.ServSmtpSecure->setCurrentIndex(kSecureImplicitTls);
    EXPECT_EQ(f.form.ServSmtpPort->value(), 465);
    // Apply saves without closing; the error count stays at the one from the earlier OK.
    QTest::mouseClick(f.form.doApply, Qt::LeftButton);
    EXPECT_EQ(f.prompts.errors.size(), 1);
    EXPECT_FALSE(f.form.doApply->isEnabled());
    EXPECT_TRUE(f.form.doDelete->isEnabled());

    const ServerList disk = f.listOnDisk();
    EXPECT_EQ(disk.servnames, (QStringList{u"Home"_s, u"Work"_s}));
    // The new mailbox takes key 8, one past the stored key 7.
    EXPECT_EQ(disk.GetServerKey(u"Work"_s), 8);
    EXPECT_EQ(f.host.list.Selection, u"Work"_s);
    EXPECT_EQ(f.onDisk(8).ServPop3Archive, 2);

    // Saved again under its number, not as another new mailbox.
    QTest::keyClicks(f.form.ServTitle, u" Box"_s);
    QTest::mouseClick(f.form.doOK, Qt::LeftButton);
    EXPECT_EQ(f.listOnDisk().servnames, (QStringList{u"Home"_s, u"Work Box"_s}));
}

TEST(TServForm, DeleteAsksAndOnlyYesErases)
{
    // Each pass builds a fresh fixture, so a deletion in one pass cannot affect the next.
    for (const auto answer : {IServFormPrompts::Answer::No, IServFormPrompts::Answer::Cancel,
                              IServFormPrompts::Answer::Yes}) {
        DialogFixture f;
        f.store(1, homeMailbox());
        f.host.rebuild(u"Home"_s);
        f.form.EditServer();
        f.prompts.answer = answer;
        QTest::mouseClick(f.form.doDelete, Qt::LeftButton);
        EXPECT_EQ(f.prompts.questions, QStringList{u"Confirm Delete Server - Home"_s});
        const bool yes = answer == IServFormPrompts::Answer::Yes;
        EXPECT_EQ(f.listOnDisk().TotServers, yes ? 0 : 1);
        EXPECT_EQ(f.host.list.Selection, yes ? QString() : u"Home"_s);
        EXPECT_TRUE(f.prompts.errors.isEmpty());   // closing after the deletion saves nothing
    }
}

TEST(TServForm, CloseRunsTheSaveAndHiddenKeysShowPasswords)
{
    DialogFixture f;
    f.store(1, homeMailbox());
    f.host.rebuild(u"Home"_s);
    f.form.EditServer();
    QSignalSpy shown(&f.form, &TServForm::PasswordsShown);
    // F12 and then s, h, o, w shows the passwords: PasswordsShown fires once and the password
    // field echoes normally.
    for (Qt::Key k : {Qt::Key_F12, Qt::Key_S, Qt::Key_H, Qt::Key_O, Qt::Key_W})
        QTest::keyClick(f.form.ServMailFrom, k);
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(f.form.ServPass->echoMode(), QLineEdit::Normal);

    // Close saves a valid change and refuses an invalid one with its error box.
    f.form.ServMailFrom->clear();   // the sequence typed "show" into it
    f.form.ServMailFrom->setText(u"ann@example.org"_s);
    QTest::mouseClick(f.form.doClose, Qt::LeftButton);
    EXPECT_EQ(f.form.result(), QDialog::Rejected);
    EXPECT_EQ(f.onDisk(1).ServMailFrom, u"ann@example.org"_s);

    f.form.ServPop3UserAuth->setEditText(u"<tenant>"_s);
    // reject runs the same check as Close; the placeholder "<tenant>" is refused, so the stored
    // value stays "consumers".
    f.form.reject();
    EXPECT_EQ(f.prompts.errors,
              QStringList{u"Must specify replace <tenant> with long identifier from email supplier"_s});
    EXPECT_EQ(f.onDisk(1).ServPop3UserAuth, u"consumers"_s);

    int helpContext = 0;
    QObject::connect(&f.form, &TServForm::helpRequested, [&](int context) { helpContext = context; });
    QTest::mouseClick(f.form.doHelp, Qt::LeftButton);
    EXPECT_EQ(helpContext, 2);
}

TEST(TServForm, ReadingForTheMainWindowCountsNoChange)
{
    DialogFixture f;
    ServSettings s = homeMailbox();
    s.RelayTo = u"old@example.org"_s;
    f.store(4, s);
    f.host.rebuild(u"Home"_s);
    // Reading with false fills the widgets without marking a change, so ChangedFlag stays false
    // and the host counts one read.
    ASSERT_TRUE(f.form.ProcIniServ(false, 0));   // as at start-up, before the dialog was used
    EXPECT_EQ(f.form.ServUser->text(), u"ann"_s);
    EXPECT_EQ(f.form.ServPop3Family->currentIndex(), 1);
    EXPECT_EQ(f.host.reads, 1);
    EXPECT_EQ(f.host.relayTo, u"old@example.org"_s);
    EXPECT_FALSE(f.form.Logic().ChangedFlag());
    EXPECT_FALSE(f.form.doOK->isEnabled());

    // The relay command stores a new target with the mailbox.
    f.host.relayTo = u"new@example.org"_s;
    // Writing with true takes the host's new relayTo and keeps the 40-character password intact.
    ASSERT_TRUE(f.form.ProcIniServ(true, 0));
    EXPECT_EQ(f.onDisk(4).RelayTo, u"new@example.org"_s);
    EXPECT_EQ(f.onDisk(4).ServPass, QString(40, u'p'));
}
