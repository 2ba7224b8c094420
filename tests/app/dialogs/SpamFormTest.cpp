/*
 * Tests TSpamForm, the dialog that edits the spam and white lists kept under Prefs. They use a
 * real IniStore in a temporary folder and live HeaderFilters. The fixture stores the lists before
 * each form is built, since creating the form reads them into both the memos and the filters.
 * marks() probes the filters with a subject to show whether rules were applied. The dialog reports
 * problems in its status bar with a beep; FakeMessages counts any message box it asks for.
 */
#include "headers/HeaderFilters.h"
#include "IniStore.h"
#include "MessageBoxes.h"
#include "SStatBrU.h"
#include "mailspam.h"

#include <QCheckBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

class FakeMessages : public IMessageBoxes {
public:
    MsgButton Ask(const QString &, const QString &, MsgIcon, const QList<MsgButton> &) override
    {
        ++asked;   // the dialog never asks: it reports in its status bar
        return MsgButton::Ok;
    }
    void Beep() override { ++beeps; }
    int asked = 0;
    int beeps = 0;
};

class SpamFormTest : public ::testing::Test {
protected:
    SpamFormTest()
    {
        // Comma text: the quoted entry keeps its space and colon inside one line.
        store.WriteString(u"Prefs", u"SpamList", u"\"Subject: big lottery\",from:spam"_s);
        store.WriteString(u"Prefs", u"WhiteList", u"xfrom:friend"_s);
        store.WriteString(u"Prefs", u"PrefNonLatin_Checked", u"True"_s);
        // Registers x-spam-level: as an extra key, so a line using it validates.
        filters.SetExtraKeys({u"x-spam-level:"_s, u""_s, u""_s});
        filters.SetMailbox({}, false, true);
    }

    bool marks(const QString &subject)
    {
        TMailItem item;
        item.HdrSubject = subject;
        // The item carries only a subject; the log callback is dropped, and the return says
        // whether a rule marked it.
        return filters.TestNewHeader(item, [](const QString &) {});
    }

    QTemporaryDir dir;
    IniStore store{dir.filePath(u"tvgen.ini"_s)};
    // The domain lookup never finds a domain, so only the list rules decide a mark.
    BlockedDomains blocked{[](const QString &) { return std::nullopt; }};
    HeaderFilters filters{blocked};
    FakeMessages messages;
};

} // namespace

TEST_F(SpamFormTest, CreationReadsTheStoredListsIntoTheFilters)
{
    TSpamForm form(store, filters, messages);
    EXPECT_EQ(form.SpamLines(), (QStringList{u"Subject: big lottery"_s, u"from:spam"_s}));
    EXPECT_EQ(form.WhiteLines(), QStringList{u"xfrom:friend"_s});
    EXPECT_TRUE(form.PrefNonLatin->isChecked());
    EXPECT_TRUE(filters.NonLatin());
    EXPECT_TRUE(marks(u"A BIG LOTTERY win"_s));
    EXPECT_EQ(form.windowTitle(), u"Common Spam Filters"_s);
}

TEST_F(SpamFormTest, OkRefusesAnInvalidLineAndSelectsIt)
{
    TSpamForm form(store, filters, messages);
    form.show();
    EXPECT_FALSE(form.doOK->isEnabled());
    // The third line, "Subject", has no colon and is the first invalid one; the status message
    // shows it in lowercase.
    form.PrefSpamList->setPlainText(u"subject:ab\n* comment\nSubject\nsubject: free"_s);
    EXPECT_TRUE(form.doOK->isEnabled());
    form.doOK->click();
    EXPECT_EQ(form.StatusBar->currentMessage(), u"Invalid Filter Line: subject"_s);
    EXPECT_FALSE(form.doOK->isEnabled());
    EXPECT_EQ(messages.beeps, 1);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.PrefSpamList->textCursor().selectedText(), u"Subject\u2029"_s);
    // Nothing was stored or applied.
    EXPECT_EQ(store.ReadString(u"Prefs", u"SpamList", {}), u"\"Subject: big lottery\",from:spam"_s);
    EXPECT_FALSE(marks(u"free stuff"_s));

    // A bad white-list line is found in its own memo.
    form.PrefSpamList->setPlainText(u"subject: free"_s);
    form.PrefWhiteList->setPlainText(u"xfrom: friend\nX-Unknown: abc"_s);
    form.doOK->click();
    EXPECT_EQ(form.StatusBar->currentMessage(), u"Invalid Filter Line: x-unknown: abc"_s);
    EXPECT_EQ(form.PrefWhiteList->textCursor().selectedText(), u"X-Unknown: abc"_s);
}

TEST_F(SpamFormTest, OkStoresAndAppliesTheNewRules)
{
    TSpamForm form(store, filters, messages);
    form.show();
    form.PrefSpamList->setPlainText(u"subject: free, really\nX-Spam-Level: ***\n"_s);
    form.PrefNonLatin->click();
    form.doOK->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
    // Entries holding a comma or space are quoted in the stored comma text.
    EXPECT_EQ(store.ReadString(u"Prefs", u"SpamList", {}), u"\"subject: free, really\",\"X-Spam-Level: ***\""_s);
    EXPECT_EQ(store.ReadString(u"Prefs", u"PrefNonLatin_Checked", {}), u"False"_s);
    IniStore reread(store.FileName());
    ASSERT_TRUE(reread.Reload());
    EXPECT_EQ(reread.ReadString(u"Prefs", u"WhiteList", {}), u"xfrom:friend"_s);
    EXPECT_TRUE(marks(u"FREE, REALLY"_s));
    // The old lottery rule is gone: OK replaced the rules rather than adding to them.
    EXPECT_FALSE(marks(u"a big lottery"_s));
    EXPECT_FALSE(filters.NonLatin());
}

TEST_F(SpamFormTest, CancelAndShowDiscardEdits)
{
    TSpamForm form(store, filters, messages);
    form.show();
    form.PrefSpamList->setPlainText(u"subject: edited"_s);
    form.doCancel->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(form.SpamLines(), (QStringList{u"Subject: big lottery"_s, u"from:spam"_s}));
    EXPECT_FALSE(marks(u"edited"_s));

    form.SetColours(QColor(0xFF, 0xCC, 0xFF), QColor(0xEE, 0xEE, 0xEE));
    form.show();
    form.PrefWhiteList->setPlainText(u"xfrom: other"_s);
    form.hide();
    // Showing again reloads from the store, dropping the unsaved white-list edit and turning OK
    // off.
    form.show();
    EXPECT_EQ(form.WhiteLines(), QStringList{u"xfrom:friend"_s});
    EXPECT_FALSE(form.doOK->isEnabled());
    EXPECT_EQ(form.PrefSpamList->palette().color(QPalette::Base), QColor(0xFF, 0xCC, 0xFF));
    QList<int> helps;
    QObject::connect(&form, &TSpamForm::helpRequested, [&helps](int context) { helps << context; });
    form.doHelp->click();
    EXPECT_EQ(helps, QList<int>{8});
    EXPECT_EQ(messages.asked, 0);
}

TEST_F(SpamFormTest, FailedSaveKeepsTheDialogAndTheOldRules)
{
    QTemporaryDir other;
    const QString blocker = other.filePath(u"file"_s);
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Saving must fail because a plain file sits where the folder should be.
    IniStore unwritable(blocker + u"/tvgen.ini"_s);   // a file where its folder should be
    TSpamForm form(unwritable, filters, messages);
    form.show();
    form.PrefSpamList->setPlainText(u"subject: new rule"_s);
    form.doOK->click();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.StatusBar->currentMessage().startsWith(u"Failed to Save Spam Filters: "_s));
    // A failed save leaves the filters on the old rules.
    EXPECT_FALSE(marks(u"new rule"_s));
}
