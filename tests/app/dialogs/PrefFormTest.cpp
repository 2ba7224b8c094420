/*
 * Drives the preferences dialog TPrefForm over an IniStore in a temporary folder and fake message
 * boxes, checking its first-run defaults, the checks OK makes before anything is stored, Cancel's
 * return to the stored values, the SMTP login and security fields, tooltips, field width and the
 * hidden password key sequence. Each test builds its own form from the fixture's store, data
 * folder and message boxes. Some tests show the form and wait until it is exposed, so that focus,
 * key clicks and tooltips behave as on screen. What OK wrote is read back through a fresh
 * IniStore, so a check sees the file and not the form's own copy.
 */
#include "FakeMessageBoxes.h"
#include "IniStore.h"
#include "settings/SettingsStores.h"
#include "mailpref.h"

#include "ColorButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives each test its own temporary folder holding a data folder, an existing headers folder and
// an ini file path; SetUp does not create the ini file, so a test can check that it appears only
// after a successful OK.
class PrefFormTest : public ::testing::Test {
protected:
    // Declared first because the members below are initialised from its path, and members
    // initialise in declaration order.
    QTemporaryDir tmp;
    QString appBase = QDir(tmp.path()).filePath(u"data"_s);
    QString hdrDir = QDir(tmp.path()).filePath(u"hdr"_s);
    QString iniFile = QDir(tmp.path()).filePath(u"tvgen.ini"_s);
    // Opened on a path with no file yet, so the form starts from its built-in defaults.
    IniStore store{iniFile};
    // Records the texts that would be shown in place of real message boxes; tests clear its texts
    // between cases so each comparison sees one case only.
    FakeMessageBoxes msgs;

    void SetUp() override
    {
        // Both folders must exist: appBase is what the form offers as its default folder, and
        // hdrDir is the valid headers folder that OK accepts.
        ASSERT_TRUE(QDir().mkpath(appBase));
        ASSERT_TRUE(QDir().mkpath(hdrDir));
    }
    // The preferences as another program start would read them.
    [[nodiscard]] QString stored(const char *key) const
    {
        // A separate store reloaded from disk, so a match proves the write reached the file rather
        // than staying in the fixture's store.
        IniStore again(iniFile);
        again.Reload();
        return again.ReadString(kPrefsSection, QString::fromLatin1(key), u"<none>"_s);
    }
};

TEST_F(PrefFormTest, FirstRunShowsTheCorrectedDefaultsWithOkDisabled)
{
    // Built over a store without a file, so every field shows its default.
    TPrefForm form(store, appBase, msgs);
    EXPECT_EQ(form.windowTitle(), u"Tarvolin Preferences"_s);
    // OK stays off until an edit signal arrives; setting text alone does not enable it, hence the
    // hand-emitted textEdited below.
    EXPECT_FALSE(form.doOK->isEnabled());
    EXPECT_EQ(form.PrefSmtpPort->value(), 25);
    EXPECT_EQ(form.PrefProxyDelim->text(), u"#"_s);
    EXPECT_EQ(form.PrefSslSecurity->currentIndex(), 9);
    EXPECT_EQ(form.PrefSmtpQuAttempts->text(), u"5,5,10,10,30,30,60,90,300,300,300,300"_s);
    EXPECT_EQ(form.PrefSmtpUserAuth->currentText(), u"consumers"_s);
    EXPECT_EQ(form.PrefDirHdr->text(), appBase);
    EXPECT_EQ(form.PrefDirSave->text(), appBase);
    EXPECT_EQ(form.PrefColorSpamMail->Color(), ColorFromStored(kDefColorSpamMail));
    // ExtraHdrs returns an optional list; the default has at least two entries, and the second is
    // named x-server:.
    ASSERT_TRUE(form.ExtraHdrs().has_value());
    EXPECT_EQ((*form.ExtraHdrs())[1].Name, u"x-server:"_s);

    form.PrefSmtpAddr->setText(u"smtp.example.org"_s);
    // QLineEdit::setText does not emit textEdited, so the test emits it as a typed edit would.
    Q_EMIT form.PrefSmtpAddr->textEdited(u"smtp.example.org"_s);
    EXPECT_TRUE(form.doOK->isEnabled());
}

TEST_F(PrefFormTest, OkRefusesBadFoldersAndTenantThenSaves)
{
    TPrefForm form(store, appBase, msgs);
    struct Case {
        const char *name;
        QString dir, authority, error;
    };
    // Each case makes one value bad and keeps the others valid, so the single message shown names
    // that one problem; the blank folder checks that whitespace-only text is refused like a
    // missing folder.
    const Case refused[] = {
        {"missing folder", QDir(tmp.path()).filePath(u"nowhere"_s), u"consumers"_s,
         u"Must specify valid Mail Headers Directory"_s},
        {"blank folder", u"   "_s, u"consumers"_s, u"Must specify valid Mail Headers Directory"_s},
        {"tenant placeholder", hdrDir, u"<tenant>"_s,
         u"Must specify replace <tenant> with long identifier from email supplier"_s},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the comparison sees only this case's message.
        msgs.texts.clear();
        form.PrefDirHdr->setText(c.dir);
        form.PrefSmtpUserAuth->setCurrentText(c.authority);
        form.doOKClick();
        EXPECT_EQ(msgs.texts, QStringList{c.error});
        EXPECT_NE(form.result(), QDialog::Accepted);
        // Since no ini file existed before, its absence proves a refused OK writes nothing at all,
        // not even part of the settings.
        EXPECT_FALSE(QFile::exists(iniFile));   // nothing stored
    }

    msgs.texts.clear();
    // A trailing separator on an existing folder is accepted; after the save the form shows the
    // folder without it.
    form.PrefDirHdr->setText(hdrDir + u'/');
    form.PrefSmtpUserAuth->setCurrentText(u"common"_s);
    form.PrefSmtpAddr->setText(u"smtp.example.org"_s);
    form.PrefDebugAll->setChecked(true);
    form.doOKClick();
    EXPECT_TRUE(msgs.texts.isEmpty());
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(stored("PrefSmtpAddr_Text"), u"smtp.example.org"_s);
    // Booleans are written as the text True.
    EXPECT_EQ(stored("PrefDebugAll_Checked"), u"True"_s);
    EXPECT_EQ(form.PrefDirHdr->text(), hdrDir);   // trailing separator removed after the write
}

TEST_F(PrefFormTest, CancelBringsBackTheStoredValues)
{
    {
        TPrefForm first(store, appBase, msgs);
        first.PrefDirHdr->setText(hdrDir);
        first.PrefColorSpamMail->SetColor(QColor(1, 2, 3));
        first.doOKClick();
        ASSERT_EQ(first.result(), QDialog::Accepted);
    }
    TPrefForm form(store, appBase, msgs);
    // Resets the colours to their defaults and enables OK as a change does; Cancel must then undo
    // this reset.
    form.doDefaultColorsClick();
    EXPECT_EQ(form.PrefColorSpamMail->Color(), ColorFromStored(kDefColorSpamMail));
    EXPECT_TRUE(form.doOK->isEnabled());
    form.PrefSmtpAddr->setText(u"typed but cancelled"_s);
    // Cancel reloads the stored values into the fields: the saved colour 1,2,3 returns and the
    // address, typed but never saved, is empty again.
    form.doCancelClick();
    EXPECT_EQ(form.PrefColorSpamMail->Color(), QColor(1, 2, 3));
    EXPECT_EQ(form.PrefSmtpAddr->text(), QString());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(PrefFormTest, SmtpLoginAndSecurityFieldsFollowTheChoices)
{
    TPrefForm form(store, appBase, msgs);
    // The handler is called directly after each index change, so the test does not depend on which
    // signal it is connected to.
    form.PrefSmtpAuth->setCurrentIndex(0);   // None
    form.PrefSmtpAuthClick();
    EXPECT_FALSE(form.PrefSmtpUser->isEnabled());
    EXPECT_TRUE(form.PrefSmtpPass->isEnabled()) << "only the user field goes grey";

    // With XOAuth2 the password field is closed and relabelled for a token.
    form.PrefSmtpAuth->setCurrentIndex(7);   // XOAuth2
    form.PrefSmtpAuthClick();
    EXPECT_FALSE(form.PrefSmtpPass->isEnabled());
    EXPECT_EQ(form.LabelSmtpPw->text(), u"OAuth Token"_s);
    // Fills the closed field as a received token would, to check that switching to a password
    // login clears it.
    form.PrefSmtpPass->setText(QString(100, u't'));   // a refresh token arrived

    form.PrefSmtpAuth->setCurrentIndex(2);   // Login
    form.PrefSmtpAuthClick();
    EXPECT_TRUE(form.PrefSmtpUser->isEnabled());
    EXPECT_TRUE(form.PrefSmtpPass->isEnabled());
    EXPECT_EQ(form.LabelSmtpPw->text(), u"Password"_s);
    EXPECT_TRUE(form.PrefSmtpPass->text().isEmpty());   // the left-over token is gone

    // The port follows the security choice each time: index 1 gives 465, and index 2 gives 25
    // rather than keeping 465.
    form.PrefSmtpSecure->setCurrentIndex(1);
    form.PrefSmtpSecureChange();
    EXPECT_EQ(form.PrefSmtpPort->value(), 465);
    form.PrefSmtpSecure->setCurrentIndex(2);
    form.PrefSmtpSecureChange();
    EXPECT_EQ(form.PrefSmtpPort->value(), 25);
}

// Chosen from the list as a person does: without a login the user field and both labels go grey
// while the password field stays open; a login method opens them all again.
TEST_F(PrefFormTest, WithoutSmtpLoginOnlyTheUserFieldGoesGrey)
{
    TPrefForm form(store, appBase, msgs);
    // Shown and exposed so that key clicks reach the combo box through real focus handling.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // True when the user field and both labels match the given states and the password field is
    // enabled; the password field is expected open in every call.
    const auto fields = [&](bool user, bool labels) {
        return form.PrefSmtpUser->isEnabled() == user && form.LabelSmtpUser->isEnabled() == labels
            && form.LabelSmtpPw->isEnabled() == labels && form.PrefSmtpPass->isEnabled();
    };
    EXPECT_EQ(form.PrefSmtpAuth->currentIndex(), 0);
    EXPECT_TRUE(fields(false, false)) << "None when the dialog opens";
    form.PrefSmtpAuth->setFocus();
    // A key press changes the index as a person would, so the fields must update through the
    // dialog's own signal connection, with no direct handler call.
    QTest::keyClick(form.PrefSmtpAuth, Qt::Key_Down);   // Plain
    ASSERT_EQ(form.PrefSmtpAuth->currentIndex(), 1);
    EXPECT_TRUE(fields(true, true));
    QTest::keyClick(form.PrefSmtpAuth, Qt::Key_Up);     // None again
    ASSERT_EQ(form.PrefSmtpAuth->currentIndex(), 0);
    EXPECT_TRUE(fields(false, false));
    // Going from Plain back to None leaves the password label as Password, not the token label.
    EXPECT_EQ(form.LabelSmtpPw->text(), u"Password"_s);
}

// Each debug box says what it does, when the pointer rests on it, in the dialog.
TEST_F(PrefFormTest, DebugChoicesExplainThemselves)
{
    TPrefForm form(store, appBase, msgs);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QStringList tips;
    // Each box gets a synthetic tooltip event at its centre; the previous tip is hidden first so
    // isVisible reflects this box only.
    for (QCheckBox *box : {form.PrefDebugAll, form.PrefDebugSome}) {
        QToolTip::hideText();
        const QPoint at = box->rect().center();
        // QHelpEvent takes the position local to the box and the matching global one; sendEvent
        // delivers it synchronously.
        QHelpEvent hover(QEvent::ToolTip, at, box->mapToGlobal(at));
        QApplication::sendEvent(box, &hover);
        ASSERT_TRUE(QToolTip::isVisible()) << box->text().toStdString();
        tips << QToolTip::text();
        EXPECT_TRUE(QToolTip::text().contains(u"diagnostics"_s)) << QToolTip::text().toStdString();
    }
    QToolTip::hideText();
    // The two tips must differ, and each must mention diagnostics, so neither can be a shared
    // generic text.
    EXPECT_NE(tips[0], tips[1]) << "each says which it is";
    EXPECT_TRUE(tips[1].contains(u"Debug Window command"_s)) << tips[1].toStdString();
}

// The retry list as it comes by default is shown whole in its field.
TEST_F(PrefFormTest, TheDefaultRetryListIsShownWhole)
{
    TPrefForm form(store, appBase, msgs);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QLineEdit *field = form.PrefSmtpQuAttempts;
    ASSERT_EQ(field->text(), u"5,5,10,10,30,30,60,90,300,300,300,300"_s);
    // The text's room: the field less its frame and the line edit's own margin of 2 on each side.
    const int frame = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, field);
    // For example, a field 200 pixels wide with a frame of 2 leaves 200 - 4 - 4 = 192 pixels for
    // the text.
    const int room = field->width() - 2 * frame - 4;
    // The field's width is printed on failure to show how narrow it was.
    EXPECT_GE(room, field->fontMetrics().horizontalAdvance(field->text())) << field->width();
}

// The External Browser box is stored but chooses nothing; the dialog says so beside it, where a
// person looking at the box reads it.
TEST_F(PrefFormTest, ExternalBrowserBoxSaysItChangesNothing)
{
    TPrefForm form(store, appBase, msgs);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Found by object name, so the label must keep the name LabelExtBrowserNote.
    auto *note = form.findChild<QLabel *>(u"LabelExtBrowserNote"_s);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(note->text().contains(u"changes nothing"_s)) << note->text().toStdString();
    EXPECT_TRUE(form.PrefExtBrowser->toolTip().contains(u"always run in your own web browser"_s));
    // Beside the box: the same row, to its right.
    const QRect box = form.PrefExtBrowser->geometry();
    const QRect text = note->geometry();
    // The same parent puts both geometries in one coordinate system, so they can be compared.
    EXPECT_EQ(note->parentWidget(), form.PrefExtBrowser->parentWidget());
    // The note starts at or past the box's right edge, and the next check requires their vertical
    // spans to overlap; together these mean the same row, to the right.
    EXPECT_GE(text.left(), box.right());
    EXPECT_TRUE(text.top() < box.bottom() && box.top() < text.bottom());
}

TEST_F(PrefFormTest, HiddenKeySequenceShowsThePassword)
{
    TPrefForm form(store, appBase, msgs);
    // Counts the emissions of showPasswordsUnlocked.
    QSignalSpy unlocked(&form, &TPrefForm::showPasswordsUnlocked);
    EXPECT_EQ(form.PrefSmtpPass->echoMode(), QLineEdit::Password);
    // The keys go to the address field rather than to the form itself, so the sequence must be
    // caught while a child field receives the keys.
    for (const Qt::Key k : {Qt::Key_F12, Qt::Key_S, Qt::Key_H, Qt::Key_O, Qt::Key_W})
        QTest::keyClick(form.PrefSmtpAddr, k);
    // Exactly one emission for the whole sequence.
    EXPECT_EQ(unlocked.count(), 1);
    EXPECT_EQ(form.PrefSmtpPass->echoMode(), QLineEdit::Normal);
}

} // namespace
