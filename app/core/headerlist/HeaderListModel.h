// HeaderListModel: the header list's model: the mailbox's items (MailItems), their display order
// (MailItemList), the column map, the row texts and colours, the delete ticks and the sorting.
// Row texts are computed when a row is painted; the model keeps no row objects.
#pragma once

#include "headerlist/ColumnLayout.h"
#include "headerlist/HeaderSort.h"
#include "MailItem.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>

#include <array>
#include <vector>

class HeaderListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit HeaderListModel(QObject *parent = nullptr);

    // ---- items ----------------------------------------------------------------------------------
    // A new list of items (opening a mailbox or an archive): entry 0 holds the highest message
    // number; the display order becomes the array order. The only reset of the rows.
    void SetMailItems(std::vector<TMailItem> items);
    // Shows a list owned by someone else (the mailbox session) instead: it must stay alive while
    // attached; attach again whenever its size changes. The display order restarts.
    void AttachMailItems(std::vector<TMailItem> &items);
    // Repaints every row after the owner changed the items.
    void RefreshAll();
    [[nodiscard]] int MailTot() const { return int(m_items->size()); }
    [[nodiscard]] const std::vector<TMailItem> &MailItems() const { return *m_items; }
    [[nodiscard]] const std::vector<int> &MailItemList() const { return m_order; }
    // The item at an array index; null when the index is out of range.
    [[nodiscard]] TMailItem *Item(int index);
    [[nodiscard]] const TMailItem *Item(int index) const;
    // Repaints the row that shows the item at `index` (after the caller changed it).
    void ItemChanged(int index);
    // The same, batched: the rows changed during one event-loop turn (headers arriving one after
    // another) are repainted together once control is back in the loop.
    void ItemChangedLater(int index);
    // The array index of message `messNr` (MailTot - messNr), or -1 when it is out of range.
    [[nodiscard]] int ItemIndexForMessNr(int messNr) const;
    // The array index shown in `row`, or -1; the row that shows an array index, or -1.
    [[nodiscard]] int ItemIndexOfRow(int row) const;
    [[nodiscard]] int RowOfItem(int index) const;

    // ---- columns --------------------------------------------------------------------------------
    // New columns from a column map; the rows stay.
    void SetColumnMap(const ColumnMap &map);
    [[nodiscard]] const ColumnMap &Columns() const { return m_cols; }
    // The titles of kinds 1 to 18 (HeaderStrings); missing titles are empty.
    void SetHeaderStrings(const QStringList &titles);
    [[nodiscard]] const QStringList &HeaderStrings() const { return m_titles; }
    // Titles 14 to 16: the display names of the three extra headers.
    void SetExtraTitles(const std::array<QString, 3> &titles);

    // ---- rows -----------------------------------------------------------------------------------
    // Whether a row shows texts: a row inside the list, with header columns, whose item has a
    // message number (a header not listed yet shows nothing).
    [[nodiscard]] bool RowShowsTexts(int row) const;
    // The message number a row shows; 0 for a row outside the list or one that shows no texts.
    [[nodiscard]] int GetMessNr(int row) const;
    // The text of a list column of a row (column 0 "Del?" is always empty).
    [[nodiscard]] QString CellText(int row, int listCol) const;

    // ---- ticks ----------------------------------------------------------------------------------
    // The delete colour (PrefColorDeleteMail) and the new-mail colour (PrefColorNewMail).
    void SetMarkColours(const QColor &deleteColour, const QColor &newColour);
    // Toggles the delete tick of the message a row shows; false when the row shows none.
    bool ToggleRow(int row);
    // Set or Clear Delete Selected over rows in ascending order; a row that shows no message
    // ends the command there. Returns the number of messages changed.
    int MarkRows(const QList<int> &rows, bool set);
    // Set or Clear Delete All over every item.
    void MarkAll(bool set);

    // ---- sorting --------------------------------------------------------------------------------
    // A click on a column title: toggles its direction and sorts the display order. False when
    // there are no rows or the column is unknown.
    bool SortByColumn(int listCol);
    [[nodiscard]] SortState &Sort() { return m_sort; }
    [[nodiscard]] const SortState &Sort() const { return m_sort; }

    // ---- QAbstractTableModel --------------------------------------------------------------------
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    void setMark(TMailItem &item, bool set) const;
    void rebuildRowOf();
    void rowChanged(int row);
    void flushChangedRows();

    void resetOrder();
    std::vector<TMailItem> m_own;                // MailItems, when the model holds them
    std::vector<TMailItem> *m_items = &m_own;    // the items shown: m_own or an attached list
    std::vector<int> m_order;         // MailItemList: array index per row
    std::vector<int> m_rowOf;         // row per array index
    ColumnMap m_cols;
    QStringList m_titles;
    SortState m_sort;
    SortKeyCache m_sortKeys;          // the last text column's keys, kept between clicks
    QColor m_deleteColour;
    QColor m_newColour;
    int m_changedFirst = -1;          // rows waiting for ItemChangedLater's repaint, or -1
    int m_changedLast = -1;
};
