/*
 * Presents a vector of mail items as a table whose rows follow a sort order and whose columns
 * follow a column map. The items are either owned (SetMailItems) or referenced (AttachMailItems).
 * m_order maps each row to an item index and m_rowOf is its inverse; both are rebuilt whenever the
 * items or the sort change. Callers address items by index or by message number, which counts from
 * the end of the vector, and the model turns these into rows before signalling changes. Rows whose
 * item has message number 0 show no text or tick but still show their background colour.
 */
#include "headerlist/HeaderListModel.h"

#include "headerlist/HeaderRows.h"
#include "settings/Preferences.h"

#include <algorithm>
#include <numeric>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// Rows and columns arrive from the view as ints; the containers count in size_t.
bool inRange(int index, size_t size)
{
    return index >= 0 && size_t(index) < size;
}

} // namespace

HeaderListModel::HeaderListModel(QObject *parent)
    : QAbstractTableModel(parent),
      m_cols(ParseLayoutCode(DefHeaderCols)),
      m_titles(DefaultHeaderStrings()),
      m_deleteColour(ColorFromStored(kDefColorDeleteMail)),
      m_newColour(ColorFromStored(kDefColorNewMail))
{
}

// The model keeps its own copy; sort keys built for the previous items are dropped and rows return
// to item order.
void HeaderListModel::SetMailItems(std::vector<TMailItem> items)
{
    beginResetModel();
    m_own = std::move(items);
    m_items = &m_own;
    m_sortKeys.Clear();
    resetOrder();
    endResetModel();
}

// Only a pointer to the caller's vector is kept, so the vector must outlive the attachment or be
// replaced by another call.
void HeaderListModel::AttachMailItems(std::vector<TMailItem> &items)
{
    beginResetModel();
    m_own.clear();
    m_items = &items;
    m_sortKeys.Clear();
    resetOrder();
    endResetModel();
}

// Row i shows item i, and the inverse map m_rowOf starts as the same identity.
void HeaderListModel::resetOrder()
{
    m_order.resize(m_items->size());
    std::iota(m_order.begin(), m_order.end(), 0);
    m_rowOf = m_order;
}

void HeaderListModel::RefreshAll()
{
    if (m_order.size() != m_items->size()) {   // the owner resized without attaching again
        // A size change restarts the rows in item order, so any sort is lost.
        beginResetModel();
        resetOrder();
        endResetModel();
        return;
    }
    if (!m_order.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

TMailItem *HeaderListModel::Item(int index)
{
    return inRange(index, m_items->size()) ? &(*m_items)[size_t(index)] : nullptr;
}

const TMailItem *HeaderListModel::Item(int index) const
{
    return inRange(index, m_items->size()) ? &(*m_items)[size_t(index)] : nullptr;
}

void HeaderListModel::ItemChanged(int index)
{
    rowChanged(RowOfItem(index));
}

// Changes are merged: the first call queues one flush, and later calls before it runs only widen
// the range, so rows 5, 2 and 9 give one signal for rows 2 to 9.
void HeaderListModel::ItemChangedLater(int index)
{
    const int row = RowOfItem(index);
    if (row < 0 || row >= rowCount())
        return;
    if (m_changedFirst < 0) {
        m_changedFirst = m_changedLast = row;
        QMetaObject::invokeMethod(this, &HeaderListModel::flushChangedRows, Qt::QueuedConnection);
        return;
    }
    m_changedFirst = std::min(m_changedFirst, row);
    m_changedLast = std::max(m_changedLast, row);
}

void HeaderListModel::flushChangedRows()
{
    // Resetting both ends to -1 lets the next ItemChangedLater queue a new flush.
    const int first = std::exchange(m_changedFirst, -1);
    const int last = std::min(std::exchange(m_changedLast, -1), rowCount() - 1);
    if (first >= 0 && first <= last)   // the list may have shrunk meanwhile
        Q_EMIT dataChanged(index(first, 0), index(last, columnCount() - 1));
}

int HeaderListModel::ItemIndexForMessNr(int messNr) const
{
    // Message numbers count from the end: with MailTot() 10, number 10 is index 0 and number 1 is
    // index 9.
    if (messNr <= 0 || messNr > MailTot())
        return -1;
    return MailTot() - messNr;
}

int HeaderListModel::ItemIndexOfRow(int row) const
{
    if (!inRange(row, m_order.size()))
        return -1;
    const int index = m_order[size_t(row)];
    return inRange(index, m_items->size()) ? index : -1;
}

int HeaderListModel::RowOfItem(int index) const
{
    return inRange(index, m_rowOf.size()) ? m_rowOf[size_t(index)] : -1;
}

void HeaderListModel::SetColumnMap(const ColumnMap &map)
{
    // With the same column count the view keeps its columns and only repaints; a different count
    // needs a model reset.
    if (map.ListColumnCount() == m_cols.ListColumnCount()) {
        m_cols = map;
        Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
        if (!m_items->empty())
            Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
        return;
    }
    beginResetModel();
    m_cols = map;
    endResetModel();
}

void HeaderListModel::SetHeaderStrings(const QStringList &titles)
{
    // Titles are cut or padded to exactly one per kind, so lookups by kind - 1 stay within the
    // list.
    m_titles = titles.mid(0, MaxColKinds);
    while (m_titles.size() < MaxColKinds)
        m_titles.append(QString());
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void HeaderListModel::SetExtraTitles(const std::array<QString, 3> &titles)
{
    for (int k = 0; k < 3; ++k)
        m_titles[KindExtra1 - 1 + k] = titles[size_t(k)];
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

bool HeaderListModel::RowShowsTexts(int row) const
{
    // A row shows text only when the layout has header columns and its item has a non-zero message
    // number.
    if (m_cols.TotMapCols <= 0)
        return false;
    const TMailItem *item = Item(ItemIndexOfRow(row));
    return item && item->HdMessNr != 0;
}

int HeaderListModel::GetMessNr(int row) const
{
    return RowShowsTexts(row) ? Item(ItemIndexOfRow(row))->HdMessNr : 0;
}

QString HeaderListModel::CellText(int row, int listCol) const
{
    if (!RowShowsTexts(row) || listCol <= 0 || listCol >= columnCount())
        return {};
    const TMailItem &item = *Item(ItemIndexOfRow(row));
    if (listCol == 1)
        return ItemColumnText(item);
    return HeaderCellText(item, m_cols.KindOfListColumn(listCol));
}

void HeaderListModel::SetMarkColours(const QColor &deleteColour, const QColor &newColour)
{
    m_deleteColour = deleteColour;
    m_newColour = newColour;
}

void HeaderListModel::setMark(TMailItem &item, bool set) const
{
    item.DeleteFlag = set;
    item.BackColour = set ? m_deleteColour : m_newColour;
}

bool HeaderListModel::ToggleRow(int row)
{
    // The row is turned into an item through its message number, so a row without one toggles
    // nothing and returns false.
    TMailItem *item = Item(ItemIndexForMessNr(GetMessNr(row)));
    if (!item)
        return false;
    setMark(*item, !item->DeleteFlag);
    ItemChanged(ItemIndexForMessNr(item->HdMessNr));
    return true;
}

int HeaderListModel::MarkRows(const QList<int> &rows, bool set)
{
    int changed = 0;
    for (const int row : rows) {
        TMailItem *item = Item(ItemIndexForMessNr(GetMessNr(row)));
        // Marking stops at the first row without an item; rows before it stay marked and are
        // counted.
        if (!item)
            break;
        setMark(*item, set);
        ++changed;
    }
    if (changed > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    return changed;
}

void HeaderListModel::MarkAll(bool set)
{
    for (TMailItem &item : *m_items)
        setMark(item, set);
    if (!m_items->empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

bool HeaderListModel::SortByColumn(int listCol)
{
    if (m_items->empty() || listCol < 0 || listCol >= columnCount())
        return false;
    // Click decides whether this click sorts at all; when it does not, the order is left as it is.
    if (!m_sort.Click(listCol))
        return false;
    const int kind = m_cols.Colmap(m_sort.ColumnToSort);
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const std::vector<int> oldOrder = m_order;
    m_sortKeys.Sort(*m_items, m_order, kind, m_sort.RevSort);
    rebuildRowOf();
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &p : before) {
        // Persistent indexes follow their item: the old order gives the item a row showed, and
        // RowOfItem gives that item's new row. A selection on row 3 showing item 7 moves to item
        // 7's new row.
        const int item = inRange(p.row(), oldOrder.size()) ? oldOrder[size_t(p.row())] : -1;
        const int row = RowOfItem(item);
        after.append(row >= 0 ? index(row, p.column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

void HeaderListModel::rebuildRowOf()
{
    // Items that no row shows keep -1.
    m_rowOf.assign(m_items->size(), -1);
    for (size_t row = 0; row < m_order.size(); ++row) {
        if (inRange(m_order[row], m_rowOf.size()))
            m_rowOf[size_t(m_order[row])] = int(row);
    }
}

void HeaderListModel::rowChanged(int row)
{
    if (row >= 0 && row < rowCount())
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int HeaderListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_order.size());
}

int HeaderListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_cols.ListColumnCount();
}

QVariant HeaderListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::BackgroundRole) {
        // Every row of the list is painted on its item's colour, listed yet or not.
        const TMailItem *item = Item(ItemIndexOfRow(index.row()));
        if (!item || m_cols.TotMapCols <= 0 || !item->BackColour.isValid())
            return {};
        return item->BackColour;
    }
    // Text and tick need a row that shows texts, while the background above does not.
    if (!RowShowsTexts(index.row()))
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return CellText(index.row(), index.column());
    case Qt::CheckStateRole:
        // Only column 0 carries the tick, taken from the item's delete mark.
        if (index.column() != 0)
            return {};
        return Item(ItemIndexOfRow(index.row()))->DeleteFlag ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

QVariant HeaderListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    if (section == 0)
        return u"Del?"_s;
    if (section == 1)
        return u"Item"_s;
    // Sections from 2 on take the title of their kind; kind 0, or a kind past the titles, gets an
    // empty title.
    const int kind = m_cols.KindOfListColumn(section);
    if (kind >= 1 && kind <= m_titles.size())
        return m_titles.at(kind - 1);
    return QString();
}

Qt::ItemFlags HeaderListModel::flags(const QModelIndex &index) const
{
    // Read-only rows; the tick is changed by the list's own mouse and key handling.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
