/*
 * Shows a HeaderListModel as a table and turns the user's clicks and keys into calls on that
 * model. A click on a column title makes the model sort itself, and a single selected message
 * stays selected after the sort. A left click in the tick-box strip, or Space, toggles a row's
 * tick, but only in the two header display states. The column layout comes from PlanListViewCols
 * over SaveColumns, SavedColWidths and OldSaveCols: class widths come first, stored widths
 * override them, and SaveListViewColWidths encodes the current widths and calls OnColWidthsSaved.
 * The font chooser is passed in as an IFontChooser, so any implementation can answer it.
 */
#include "mailhdrlist.h"

#include "mailcols.h"

#include <QFontDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

// Returns no value when the dialog is cancelled, so the caller keeps its current font.
std::optional<QFont> WidgetFontChooser::ChooseFont(QWidget *parent, const QFont &initial)
{
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, initial, parent);
    return ok ? std::optional<QFont>(font) : std::nullopt;
}

// Ticks may change only while the list shows mailbox or archive headers; every other display state
// refuses them.
bool TickAllowed(TDispState state)
{
    return state == DStateShowHeaders || state == DStateShowArchHdrs;
}

// The view is built hidden and the model does its own sorting. Every row has the same height, the
// font height plus 4 pixels.
THeaderListView::THeaderListView(HeaderListModel &model, QWidget *parent)
    : QTableView(parent), m_model(model)
{
    setObjectName(u"MBListv"_s);
    setModel(&m_model);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);   // the model sorts itself on a title click
    setWordWrap(false);
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            &THeaderListView::MBListvColumnClick);
    applyClassWidths();
    hide();
}

// With extended selection the ranges can overlap and come in any order, so the rows are sorted and
// duplicates removed. For example, ranges 5–6 and 2–3 give 2, 3, 5, 6. The result is empty when
// there is no selection model.
QList<int> THeaderListView::SelectedRows() const
{
    QList<int> rows;
    if (!selectionModel())
        return rows;
    for (const QItemSelectionRange &range : selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom(); ++r)
            rows.append(r);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void THeaderListView::MBListvColumnClick(int listCol)
{
    if (m_model.rowCount() == 0)
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const QList<int> selected = SelectedRows();
    // The item index is remembered rather than the row, because the sort moves rows. Only a single
    // selection is carried over; with none or several selected, -1 is used.
    const int remembered = selected.size() == 1 ? m_model.ItemIndexOfRow(selected.front()) : -1;
    // The selection is cleared before sorting so it cannot cling to rows that now hold other
    // messages.
    clearSelection();
    m_model.SortByColumn(listCol);
    const int row = m_model.RowOfItem(remembered);
    if (row >= 0) {
        const QModelIndex index = m_model.index(row, 0);
        selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(index);
    }
    viewport()->update();
    QGuiApplication::restoreOverrideCursor();
}

bool THeaderListView::ticksAllowed() const
{
    // Without a display-state callback, ticks are never allowed.
    return m_dispState && TickAllowed(m_dispState()) && m_model.rowCount() > 0;
}

void THeaderListView::markSelected(bool set)
{
    const QList<int> rows = SelectedRows();
    if (m_model.rowCount() == 0 || rows.isEmpty())
        return;
    m_model.MarkRows(rows, set);
}

void THeaderListView::mousePressEvent(QMouseEvent *e)
{
    // A click within TickBoxRight pixels of the left edge toggles the row under the pointer. The
    // event still reaches the table afterwards, so the click also selects that row.
    if (e->button() == Qt::LeftButton && ticksAllowed() && e->position().x() <= TickBoxRight) {
        const int row = rowAt(int(e->position().y()));
        if (row >= 0)
            m_model.ToggleRow(row);
    }
    QTableView::mousePressEvent(e);
}

void THeaderListView::keyPressEvent(QKeyEvent *e)
{
    // Space toggles only the first, lowest selected row and is consumed so the table does not act
    // on it. When ticks are not allowed, Space falls through to the table.
    if (e->key() == Qt::Key_Space && ticksAllowed()) {
        const QList<int> rows = SelectedRows();
        if (!rows.isEmpty())
            m_model.ToggleRow(rows.front());
        e->accept();
        return;
    }
    QTableView::keyPressEvent(e);
}

// Column 0 gets DelColWidth, column 1 gets ItemColWidth, and every other column gets the default
// width of the kind the column map gives it.
void THeaderListView::applyClassWidths()
{
    QHeaderView *header = horizontalHeader();
    const ColumnMap &map = m_model.Columns();
    for (int col = 0; col < header->count(); ++col) {
        const int kind = map.KindOfListColumn(col);
        header->resizeSection(col, col == 0   ? DelColWidth
                                   : col == 1 ? ItemColWidth
                                              : DefaultKindWidth(kind));
    }
}

void THeaderListView::SetListViewCols()
{
    const ColumnPlan plan = PlanListViewCols(SaveColumns, SavedColWidths, OldSaveCols);
    // Columns new to the table start at their class widths; stored widths then apply on top.
    const bool newColumns = m_model.Columns().Code != plan.Map.Code;
    m_model.SetColumnMap(plan.Map);
    if (newColumns)
        applyClassWidths();
    QHeaderView *header = horizontalHeader();
    // A column with no stored width keeps the width it already has.
    for (int col = 0; col < plan.Widths.size() && col < header->count(); ++col) {
        if (plan.Widths[col])
            header->resizeSection(col, *plan.Widths[col]);
    }
    // When the plan asks for a rebuild, the new column code becomes OldSaveCols and the widths are
    // stored at once, so the next plan matches them.
    if (plan.Rebuild) {
        OldSaveCols = plan.Map.Code;
        SaveListViewColWidths();
    }
}

void THeaderListView::SaveListViewColWidths()
{
    QList<int> widths;
    const QHeaderView *header = horizontalHeader();
    // Every section's width is encoded in column order.
    for (int col = 0; col < header->count(); ++col)
        widths.append(header->sectionSize(col));
    SavedColWidths = WidthsCode(widths);
    if (OnColWidthsSaved)
        OnColWidthsSaved();
}

void THeaderListView::mmSelectHeadersClick(TColsForm &form, const QWidget &mainWindow)
{
    form.PlaceBeside(mainWindow);
    form.SetHeaderStrings(m_model.HeaderStrings());
    form.SetSaveColumns(SaveColumns);
    // Cancel leaves the columns as they were; OK applies the chosen columns and stores their
    // widths.
    if (form.exec() != QDialog::Accepted)
        return;
    SaveColumns = form.SaveColumns();
    SetListViewCols();
    SaveListViewColWidths();
}

void THeaderListView::mmHeaderListFontClick(IFontChooser &chooser)
{
    if (const std::optional<QFont> font = chooser.ChooseFont(window(), this->font()))
        setFont(*font);
}
