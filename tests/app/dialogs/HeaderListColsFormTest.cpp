/*
 * Drives the header column dialog offscreen: it loads a stored column code, moves and ticks lines
 * with the arrow buttons and the list's check boxes, then checks the code that OK stores and the
 * code that Cancel keeps. The titles helper reads the dialog's lines back in their order, so each
 * step is checked against the dialog's own line list.
 */
#include "mailcols.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Titles of the dialog's lines in their current order; tick states are dropped, so checks that
// need them compare whole ColsLine values.
QStringList titles(const TColsForm &form)
{
    QStringList out;
    for (const ColsLine &line : form.Lines())
        out.append(line.Title);
    return out;
}

TEST(HeaderListColsForm, ListArrowsAndOk)
{
    TColsForm form;
    form.SetSaveColumns(u"CA"_s);   // too short: the default
    form.show();
    EXPECT_EQ(form.windowTitle(), u"Header Column Selection"_s);
    // The list holds 18 lines, so row 17 below is the last one.
    ASSERT_EQ(form.ListFields->count(), 18);
    EXPECT_EQ(titles(form).mid(0, 7), (QStringList{u"Size"_s, u"State"_s, u"Date"_s, u"From"_s,
                                                   u"Subject"_s, u"To"_s, u"x-To"_s}));

    // without a selection and at either end the arrows do nothing
    form.ListFields->clearSelection();
    form.ListFields->setCurrentRow(-1);
    form.UpButton->click();
    form.ListFields->setCurrentRow(0);
    form.UpButton->click();
    // Row 17 is the last line, so Down has nowhere to move it; the front and back checks confirm
    // that neither end moved.
    form.ListFields->setCurrentRow(17);
    form.DownButton->click();
    EXPECT_EQ(titles(form).front(), u"Size"_s);
    EXPECT_EQ(titles(form).back(), u"CodePage"_s);

    // "x-To" (unticked) moves up twice, keeping its tick and the selection
    form.ListFields->setCurrentRow(6);
    form.UpButton->click();
    form.UpButton->click();
    // Two Up clicks from row 6 end at row 4, and the current row follows the moved line.
    EXPECT_EQ(form.ListFields->currentRow(), 4);
    EXPECT_EQ(form.Lines()[4], (ColsLine{u"x-To"_s, false}));
    form.ListFields->item(4)->setCheckState(Qt::Checked);
    form.DownButton->click();
    EXPECT_EQ(form.Lines()[5], (ColsLine{u"x-To"_s, true}));
    EXPECT_EQ(form.ListFields->currentRow(), 5);

    // OK accepts and stores the code of the reordered list, in which x-To is now ticked.
    form.OKButton->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(form.SaveColumns(), u"FEDACGB"_s);
}

TEST(HeaderListColsForm, DefaultsCancelThreeTicksAndHelp)
{
    TColsForm form;
    int help = 0;
    // The handler receives the help context number; F1 in this dialog is expected to send 61.
    form.SetHelpHandler([&help](int context) { help = context; });
    // A four-letter code replaces the default order; the check below expects its first line to be
    // CodePage, ticked.
    form.SetSaveColumns(u"RQPO"_s);
    form.show();
    EXPECT_EQ(form.Lines()[0], (ColsLine{u"CodePage"_s, true}));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));   // F1 goes to the window with the keyboard
    QTest::keyClick(&form, Qt::Key_F1);
    EXPECT_EQ(help, 61);

    // Default rebuilds the default lines but leaves the stored code alone, which Cancel below then
    // keeps.
    form.DefaultButton->click();
    EXPECT_EQ(form.Lines()[0], (ColsLine{u"Size"_s, true}));
    EXPECT_EQ(form.Lines()[6], (ColsLine{u"x-To"_s, false}));

    form.CancelButton->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(form.SaveColumns(), u"RQPO"_s);

    // only three ticked titles give the default layout
    form.show();
    // Ticks the first three rows and clears every other one before OK.
    for (int i = 0; i < form.ListFields->count(); ++i)
        form.ListFields->item(i)->setCheckState(i < 3 ? Qt::Checked : Qt::Unchecked);
    form.OKButton->click();
    EXPECT_EQ(form.SaveColumns(), u"FEDACB"_s);
}

} // namespace
