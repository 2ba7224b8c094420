#include "headerlist/HeaderListModel.h"
#include "headerlist/HeaderRows.h"
#include "settings/Preferences.h"
#include "zepsubs1.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

const QColor spamColour = ColorFromStored(kDefColorSpamMail);
const QColor deleteColour(Qt::red);
const QColor newColour(Qt::green);

// A mailbox of `count` listed messages: entry 0 is the highest number.
struct ModelFixture {
    HeaderListModel model;

    explicit ModelFixture(int count = 4)
    {
        GetMyFormatSettings(QLocale(QLocale::English, QLocale::UnitedStates));
        std::vector<TMailItem> items(static_cast<size_t>(count));
        for (int k = 0; k < count; ++k) {
            TMailItem &m = items[size_t(k)];
            m.HdMessNr = count - k;
            m.HdrFrom = u"sender%1@example.org"_s.arg(m.HdMessNr);
            m.HdrSubject = u"Subject %1"_s.arg(m.HdMessNr);
            m.HdrSize = 1000 * m.HdMessNr;
            m.BackColour = spamColour;
        }
        model.SetMailItems(std::move(items));
        model.SetMarkColours(deleteColour, newColour);
    }
    const TMailItem &msg(int n) const { return *model.Item(model.ItemIndexForMessNr(n)); }
    QString text(int row, int col) const
    {
        return model.data(model.index(row, col), Qt::DisplayRole).toString();
    }
};

TEST(HeaderListModel, RowTextsByKind)
{
    ModelFixture f(1);
    f.model.SetColumnMap(ParseLayoutCode(u"FEDACBLMRQJ?"_s));
    TMailItem &m = *f.model.Item(0);
    m.HdMessNr = 12345;
    m.HdrDT = 0;
    m.HdrDate = NotYetReadText;
    m.RelayDate = u"18991231-000000"_s;   // decodes to 1.0: no usable date
    m.NotifyDate.clear();
    m.HdrCodePage = 0;
    m.HdrCharSet = u"utf-8"_s;
    m.Sequential = 1234567;
    f.model.ItemChanged(0);
    const QStringList expected{QString(), u"12,345"_s, u"1K"_s, u"None"_s, NotYetReadText,
                               u"sender1@example.org"_s, u"Subject 1"_s, QString(), u"None"_s,
                               QString(), QString(), u"utf-8"_s, u"1,234,567"_s, QString()};
    ASSERT_EQ(f.model.columnCount(), expected.size());
    for (int col = 0; col < expected.size(); ++col)
        EXPECT_EQ(f.text(0, col), expected[col]) << col;
    EXPECT_EQ(f.model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), u"Del?"_s);
    EXPECT_EQ(f.model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), u"Size"_s);
    EXPECT_EQ(f.model.headerData(13, Qt::Horizontal, Qt::DisplayRole).toString(), QString());

    m.HdrCodePage = 1252;
    m.HdrDT = 45000.25;
    m.RelayDate = u"20240315-101500"_s;
    EXPECT_EQ(HeaderCellText(m, KindCodePage), u"1252"_s);
    const auto shown = [](QDate d, QTime t) {
        return QLocale().toString(QDateTime(d, t), QLocale::ShortFormat);
    };
    EXPECT_EQ(HeaderCellText(m, KindDate), shown(QDate(2023, 3, 15), QTime(6, 0)));
    EXPECT_EQ(LocaleDateTimeText(45000.99999999999), shown(QDate(2023, 3, 16), QTime(0, 0)));
    EXPECT_EQ(LocaleDateTimeText(std::nan("")), QString());
    EXPECT_NE(HeaderCellText(m, KindRelay), u"None"_s);
    EXPECT_FALSE(HeaderCellText(m, KindRelay).isEmpty());
}

TEST(HeaderListModel, DeletedMessageShowsOnlyItsState)
{
    ModelFixture f(1);
    TMailItem &m = *f.model.Item(0);
    m.MState = MStateDeleted;
    m.DeleteFlag = true;
    // default layout: Size, State, Date, From, Subject, To
    EXPECT_EQ(f.text(0, 1), u"1"_s);
    EXPECT_EQ(f.text(0, 3), u"Deleted"_s);
    for (const int col : {2, 4, 5, 6, 7})
        EXPECT_EQ(f.text(0, col), QString()) << col;
    EXPECT_EQ(f.model.data(f.model.index(0, 0), Qt::CheckStateRole), Qt::Checked);
    f.model.SetColumnMap(ParseLayoutCode(u"ABCD"_s));   // no State column: no state text
    for (int col = 2; col < f.model.columnCount(); ++col)
        EXPECT_EQ(f.text(0, col), QString()) << col;
}

TEST(HeaderListModel, GetMessNrIsRangeChecked)
{
    ModelFixture f(3);
    f.model.Item(1)->HdMessNr = 0;   // not listed yet
    EXPECT_EQ(f.model.GetMessNr(0), 3);
    EXPECT_EQ(f.model.GetMessNr(1), 0);
    EXPECT_EQ(f.text(1, 1), QString());
    EXPECT_EQ(f.model.GetMessNr(-1), 0);
    EXPECT_EQ(f.model.GetMessNr(3), 0);
    EXPECT_EQ(f.model.ItemIndexForMessNr(4), -1);
    EXPECT_EQ(f.model.ItemIndexForMessNr(0), -1);
    EXPECT_EQ(f.model.ItemIndexForMessNr(-7), -1);
    // a number beyond the item array (a stale or hostile number) ticks nothing
    f.model.Item(2)->HdMessNr = 99;
    EXPECT_FALSE(f.model.ToggleRow(2));
    EXPECT_FALSE(f.model.ToggleRow(-1));
    EXPECT_FALSE(f.model.ToggleRow(17));
    // the number comes from the item, whatever the locale's separator looks like
    f.model.Item(0)->HdMessNr = 3;
    GetMyFormatSettings(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(f.model.GetMessNr(0), 3);
}

TEST(HeaderListModel, MarkCommands)
{
    ModelFixture f(4);
    QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);

    // clearing a spam-coloured row gives it the new-mail colour
    ASSERT_TRUE(f.model.ToggleRow(0));
    EXPECT_TRUE(f.msg(4).DeleteFlag);
    EXPECT_EQ(f.msg(4).BackColour, deleteColour);
    ASSERT_TRUE(f.model.ToggleRow(0));
    EXPECT_FALSE(f.msg(4).DeleteFlag);
    EXPECT_EQ(f.msg(4).BackColour, newColour);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 0);   // one row repainted
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 0);

    // selected rows top to bottom; a row without a number ends the command there
    f.model.Item(2)->HdMessNr = 0;   // row 2 shows message "2" no more
    EXPECT_EQ(f.model.MarkRows({0, 1, 2, 3}, true), 2);
    EXPECT_TRUE(f.msg(4).DeleteFlag);
    EXPECT_TRUE(f.msg(3).DeleteFlag);
    EXPECT_FALSE(f.msg(1).DeleteFlag);
    EXPECT_EQ(f.model.MarkRows({0}, false), 1);
    EXPECT_FALSE(f.msg(4).DeleteFlag);
    EXPECT_EQ(f.model.MarkRows({}, true), 0);

    f.model.MarkAll(true);
    for (const TMailItem &m : f.model.MailItems()) {
        EXPECT_TRUE(m.DeleteFlag);
        EXPECT_EQ(m.BackColour, deleteColour);
    }
    f.model.MarkAll(false);
    for (const TMailItem &m : f.model.MailItems()) {
        EXPECT_FALSE(m.DeleteFlag);
        EXPECT_EQ(m.BackColour, newColour);
    }
}

TEST(HeaderListModel, SortMovesRowsWithoutReset)
{
    ModelFixture f(4);
    QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
    const QPersistentModelIndex kept = f.model.index(0, 1);   // message 4
    ASSERT_TRUE(f.model.SortByColumn(1));                     // "Item" ascending
    EXPECT_EQ(f.model.MailItemList(), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(kept.row(), 3);
    EXPECT_EQ(f.model.RowOfItem(0), 3);
    EXPECT_EQ(f.text(0, 1), u"1"_s);
    ASSERT_TRUE(f.model.SortByColumn(1));                     // then descending
    EXPECT_EQ(f.text(0, 1), u"4"_s);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_FALSE(f.model.SortByColumn(99));

    // a header arriving after the sort repaints the row that shows it
    QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
    ASSERT_TRUE(f.model.SortByColumn(1));                     // ascending again: item 0 in row 3
    f.model.Item(0)->HdrSubject = u"arrived"_s;
    f.model.ItemChanged(0);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 3);

    HeaderListModel empty;
    EXPECT_FALSE(empty.SortByColumn(1));
}

TEST(HeaderListModel, HeadersArrivingInOneTurnAreRepaintedTogether)
{
    ModelFixture f(6);
    QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
    f.model.ItemChangedLater(4);
    f.model.ItemChangedLater(1);
    f.model.ItemChangedLater(99);   // no such item: nothing to paint
    EXPECT_EQ(changed.count(), 0);  // nothing until the loop runs
    QCoreApplication::processEvents();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().row(), 4);
    EXPECT_EQ(changed.at(0).at(1).value<QModelIndex>().column(), f.model.columnCount() - 1);

    // a list replaced before the turn ends never gets a repaint of rows it no longer has
    f.model.ItemChangedLater(5);
    f.model.SetMailItems(std::vector<TMailItem>(2));
    changed.clear();
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
}

} // namespace

// A headers file written before a character joined the control rule restores it as it stands:
// the list still never shows it.
TEST(HeaderListModel, CellsBlankFormatCharactersOfRestoredFields)
{
    TMailItem m;
    m.HdrSubject = u"Pay\u202Etxt.exe"_s;
    m.HdrFrom = u"ann\u200B@example.org"_s;
    m.HdrTo = u"\u05E9\u05DC\u05D5\u05DD <bob@example.org>"_s;
    EXPECT_EQ(HeaderCellText(m, KindSubject), u"Pay txt.exe"_s);
    EXPECT_EQ(HeaderCellText(m, KindFrom), m.HdrFrom);   // a zero-width space reorders nothing
    EXPECT_EQ(HeaderCellText(m, KindTo), m.HdrTo);
}
