/*
 * Exercises the header list view over a model of made-up messages: ticking the delete flag by
 * mouse and Space, sorting by a title click, the mark commands, stored and chosen column layouts,
 * the menu commands and the font command. ViewFixture builds the model with message numbers
 * running from count down to 1 and feeds the view its display state through a callback, so the
 * tests change that state between steps. ScriptedColsForm and FakeFontChooser replace the modal
 * dialogs, so the column and font commands run without user input.
 */
#include "mailcols.h"
#include "headerlist/HeaderRows.h"
#include "mailhdrlist.h"
#include "zepsubs1.h"

#include <QHeaderView>
#include <QListWidget>
#include <QLocale>
#include <QTest>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Records the font the command offers and returns the preset answer; an empty answer acts as a
// cancelled choice, as FontCommand checks.
class FakeFontChooser : public IFontChooser {
public:
    std::optional<QFont> ChooseFont(QWidget *, const QFont &initial) override
    {
        offered = initial;
        return answer;
    }
    QFont offered;
    std::optional<QFont> answer;
};

// The column dialog without its modal loop: it ticks the given titles and presses OK.
class ScriptedColsForm : public TColsForm {
public:
    QStringList tick;
    // Rebuilds the list from the stored code, then ticks exactly the titles in tick and clears the
    // rest before OK, so the outcome depends only on tick.
    int exec() override
    {
        BuildList(SaveColumns());
        for (int i = 0; i < ListFields->count(); ++i) {
            QListWidgetItem *item = ListFields->item(i);
            item->setCheckState(tick.contains(item->text()) ? Qt::Checked : Qt::Unchecked);
        }
        OKButtonClick();
        return result();
    }
};

struct ViewFixture {
    HeaderListModel model;
    // Starts in the state where headers are shown, one of the states in which mouse and Space
    // ticking work.
    TDispState state = DStateShowHeaders;
    THeaderListView view{model};

    explicit ViewFixture(int count = 5)
    {
        // Sets the format settings from a fixed English (US) locale, so the tests do not depend on
        // the machine's locale.
        GetMyFormatSettings(QLocale(QLocale::English, QLocale::UnitedStates));
        std::vector<TMailItem> items(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k) {
            // With 5 messages, row 0 is message 5 and row 1 is message 4; senders alternate
            // between two values.
            items[size_t(k)].HdMessNr = count - k;
            items[size_t(k)].HdrFrom = u"from %1"_s.arg(k % 2);
        }
        model.SetMailItems(std::move(items));
        view.SetDispStateSource([this] { return state; });
        view.resize(600, 300);
        view.show();
    }
    // Looks a message up by its number rather than its row, so the checks still hold after sorting
    // moves rows.
    const TMailItem &msg(int n) const { return *model.Item(model.ItemIndexForMessNr(n)); }
    QPoint at(int x, int row) const
    {
        // Aims at pixel x on the vertical centre of the row, so clicks can land on or just beside
        // the tick box at the left edge.
        return {x, view.visualRect(model.index(row, 0)).center().y()};
    }
    void select(std::initializer_list<int> rows)
    {
        view.clearSelection();
        for (const int r : rows)
            view.selectionModel()->select(model.index(r, 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

TEST(HeaderListView, TickByMouseOnlyOnTheTickBox)
{
    struct Case {
        const char *name;
        Qt::MouseButton button;
        int x;
        TDispState state;
        bool ticks;
    };
    // The tick box covers x 0 through 16, so x = 17 misses it; only the two header-showing states
    // allow ticking.
    const Case cases[] = {
        {"left on the box", Qt::LeftButton, 5, DStateShowHeaders, true},
        {"left at the box's edge", Qt::LeftButton, 16, DStateShowArchHdrs, true},
        {"left at x = 17", Qt::LeftButton, 17, DStateShowHeaders, false},
        {"right click", Qt::RightButton, 5, DStateShowHeaders, false},
        {"headers still arriving", Qt::LeftButton, 5, DStateGetHeaders, false},
        {"body shown", Qt::LeftButton, 5, DStateShowBody, false},
    };
    for (const Case &c : cases) {
        ViewFixture f;
        f.state = c.state;
        QTest::mouseClick(f.view.viewport(), c.button, {}, f.at(c.x, 1));
        EXPECT_EQ(f.msg(4).DeleteFlag, c.ticks) << c.name;
        // Message 5 in row 0 stays clear, so a click changes only the row it lands on.
        EXPECT_FALSE(f.msg(5).DeleteFlag) << c.name;
    }
    ViewFixture f;
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.at(5, 1));
    QTest::mouseClick(f.view.viewport(), Qt::LeftButton, {}, f.at(5, 1));
    EXPECT_FALSE(f.msg(4).DeleteFlag);   // a second click clears it
}

TEST(HeaderListView, SpaceTicksTheFirstSelectedRow)
{
    ViewFixture f;
    f.view.setFocus();
    // Rows 3 and 1 are selected in that order, yet Space ticks message 4 in row 1: the first
    // selected row is counted by position, not by order of selection.
    f.select({3, 1});
    QTest::keyClick(&f.view, Qt::Key_Space);
    EXPECT_TRUE(f.msg(4).DeleteFlag);
    EXPECT_FALSE(f.msg(2).DeleteFlag);
    // With the body shown Space does nothing, and the flag set above stays.
    f.state = DStateShowBody;
    QTest::keyClick(&f.view, Qt::Key_Space);
    EXPECT_TRUE(f.msg(4).DeleteFlag);
}

TEST(HeaderListView, SortKeepsASingleSelection)
{
    ViewFixture f;
    f.select({1});                         // message 4
    // a click on the "Item" title sorts ascending: message 4 moves to row 3
    QHeaderView *h = f.view.horizontalHeader();
    // Clicks the middle of header section 1.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(1) + 5, h->height() / 2));
    EXPECT_EQ(f.view.SelectedRows(), QList<int>{3});
    EXPECT_EQ(f.view.currentIndex().row(), 3);
    f.select({0, 1});
    // A second click on column 1 flips to descending; with two rows selected, the selection is
    // dropped instead of kept.
    f.view.MBListvColumnClick(1);
    EXPECT_TRUE(f.view.SelectedRows().isEmpty());
    EXPECT_EQ(f.model.GetMessNr(0), 5);    // descending now

    HeaderListModel emptyModel;
    THeaderListView empty(emptyModel);
    empty.MBListvColumnClick(1);           // no rows: the toggle stays
    EXPECT_FALSE(emptyModel.Sort().SortCols[1]);
}

TEST(HeaderListView, MarkCommandsOnSelectedRows)
{
    ViewFixture f;
    f.view.mmHdrDelSelClick();             // nothing selected: nothing
    for (const TMailItem &m : f.model.MailItems())
        EXPECT_FALSE(m.DeleteFlag);
    // Rows 2 and 0 hold messages 3 and 5; message 4 between them stays clear.
    f.select({2, 0});
    f.view.mmHdrDelSelClick();
    EXPECT_TRUE(f.msg(5).DeleteFlag);
    EXPECT_TRUE(f.msg(3).DeleteFlag);
    EXPECT_FALSE(f.msg(4).DeleteFlag);
    // Clear acts on the same selection, while the All commands below ignore the selection.
    f.view.mmHdrDelClrClick();
    EXPECT_FALSE(f.msg(5).DeleteFlag);
    f.view.mmHdrDelAllClick();
    EXPECT_TRUE(f.msg(1).DeleteFlag);
    f.view.mmHdrClrAllClick();
    EXPECT_FALSE(f.msg(1).DeleteFlag);
}

TEST(HeaderListView, StoredColumnsAndTheColumnCommand)
{
    ViewFixture f;
    int saves = 0;
    f.view.OnColWidthsSaved = [&saves] { ++saves; };

    // start-up: the stored layout keeps its stored widths
    f.view.SaveColumns = u"ACFR"_s;
    f.view.OldSaveCols = u"ACFR"_s;
    // Six widths for the six sections; sections 2 and 3 are expected back at 300 and 400.
    f.view.SavedColWidths = WidthsCode({35, 60, 300, 400, 2, 25});
    f.view.SetListViewCols();
    QHeaderView *h = f.view.horizontalHeader();
    // Four letters in the code give six sections: the first two are there whatever the choice, as
    // the column command below shows again.
    ASSERT_EQ(h->count(), 6);
    EXPECT_EQ(h->sectionSize(2), 300);
    EXPECT_EQ(h->sectionSize(3), 400);
    EXPECT_EQ(h->sectionSize(4), 50);      // "@" (2 px) is not restored: the class width stays
    EXPECT_EQ(f.model.headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), u"CodePage"_s);
    // Restoring the layout at start-up does not fire the width-saved callback.
    EXPECT_EQ(saves, 0);

    // the column command rebuilds at the class widths and stores them
    ScriptedColsForm form;
    form.tick = QStringList{u"Subject"_s, u"Date"_s, u"x-To"_s, u"Charset"_s};
    QWidget mainWindow;
    // Runs the column command with the scripted dialog: the four ticked titles give a new code,
    // which both SaveColumns and OldSaveCols take.
    f.view.mmSelectHeadersClick(form, mainWindow);
    EXPECT_EQ(f.view.SaveColumns, u"CDGQ"_s);
    EXPECT_EQ(f.view.OldSaveCols, u"CDGQ"_s);
    ASSERT_EQ(h->count(), 6);
    EXPECT_EQ(h->sectionSize(0), 35);
    EXPECT_EQ(h->sectionSize(1), 50);
    EXPECT_EQ(h->sectionSize(2), 200);
    // The date column is widened past its class width to fit a formatted date, so only a lower
    // bound is checked, and the stored widths use its actual size.
    EXPECT_GT(h->sectionSize(3), 120) << "the date's class width would cut the date";
    EXPECT_EQ(h->sectionSize(5), 95);
    EXPECT_EQ(f.view.SavedColWidths, WidthsCode({35, 50, 200, h->sectionSize(3), 200, 95}));
    EXPECT_GE(saves, 1);
}

// A date column is never cut short by a column choice, whatever width the layout carries.
TEST(HeaderListView, AColumnChoiceNeverCutsTheDate)
{
    ViewFixture f;
    // Doubling the font makes any fixed date width too narrow, so the test passes only if the
    // width is measured from the text.
    QFont big = f.view.font();
    big.setPointSize(big.pointSize() * 2);
    f.view.setFont(big);
    ScriptedColsForm form;
    form.tick = QStringList{u"Subject"_s, u"Date"_s, u"From"_s};
    QWidget mainWindow;
    f.view.mmSelectHeadersClick(form, mainWindow);
    // Measures one formatted date/time in the doubled font; the date column must be wider than
    // that text.
    const QString date = LocaleDateTimeText(EncodeDateTime(2026, 11, 3, 6, 21, 0));
    const int needed = QFontMetrics(big).horizontalAdvance(date);
    int dateCol = -1;
    for (int c = 0; c < f.model.columnCount(); ++c)
        if (f.model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == u"Date"_s)
            dateCol = c;
    // The date must be among the chosen columns, which come after the two leading sections.
    ASSERT_GE(dateCol, 2);
    EXPECT_GT(f.view.horizontalHeader()->sectionSize(dateCol), needed) << date.toStdString();
}

TEST(HeaderListView, MenuCommandsFollowTheDisplayState)
{
    ViewFixture f;
    QWidget mainWindow;
    ScriptedColsForm cols;
    FakeFontChooser fonts;
    // Triggering the built actions changes the same flags as the view's mark methods: Delete All
    // flags every message, and Clear with row 0 selected clears only message 5.
    const HeaderListCommands c = CreateHeaderListCommands(f.view, cols, fonts, mainWindow);
    EXPECT_EQ(c.mmHdrDelSel->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    EXPECT_EQ(c.mmHdrDelClr->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Delete));

    c.mmHdrDelAll->trigger();
    EXPECT_TRUE(f.msg(1).DeleteFlag);
    f.select({0});
    c.mmHdrDelClr->trigger();
    EXPECT_FALSE(f.msg(5).DeleteFlag);
    EXPECT_TRUE(f.msg(4).DeleteFlag);
}

TEST(HeaderListView, FontCommand)
{
    ViewFixture f;
    FakeFontChooser chooser;
    const QFont before = f.view.font();
    // No answer is set, so the chooser returns nothing and the font stays.
    f.view.mmHeaderListFontClick(chooser);   // cancelled
    EXPECT_EQ(f.view.font(), before);
    QFont chosen = before;
    chosen.setPointSize(before.pointSize() + 5);
    chooser.answer = chosen;
    f.view.mmHeaderListFontClick(chooser);
    // The chooser is offered the font the view had before, not the one applied afterwards.
    EXPECT_EQ(chooser.offered, before);
    EXPECT_EQ(f.view.font().pointSize(), chosen.pointSize());
}

} // namespace
