/*
 * Shows a HeaderListModel as a read-only table. A click on a column title sorts the model, and a
 * single selected item stays selected across the sort. Delete ticks change by a left click on the
 * tick strip or by Space, and only while the display state source allows it. The column layout
 * comes from SaveColumns through PlanListViewCols: class widths apply first, then stored widths,
 * then date columns are widened. SaveListViewColWidths writes the widths back to SavedColWidths
 * and calls OnColWidthsSaved. CreateHeaderListCommands wires six menu actions to the view.
 */
#include "mailhdrlist.h"

#include "mailcols.h"

#include <QAction>
#include <QFontDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QDateTime>
#include <QMouseEvent>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

// Gives nullopt when the dialog is cancelled (ok stays false), so callers keep the current font.
std::optional<QFont> WidgetFontChooser::ChooseFont(QWidget *parent, const QFont &initial)
{
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, initial, parent);
    return ok ? std::optional<QFont>(font) : std::nullopt;
}

// Only the two header display states allow ticks; every other TDispState refuses them.
bool TickAllowed(TDispState state)
{
    return state == DStateShowHeaders || state == DStateShowArchHdrs;
}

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
    // Rows are a fixed height of the font's line height plus 4 pixels; mmHeaderListFontClick
    // recomputes this after a font change.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);   // the columns fill a wide window
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            &THeaderListView::MBListvColumnClick);
    applyClassWidths();
    hide();
}

// Selection ranges can overlap or arrive out of order, so rows are sorted and de-duplicated:
// ranges 3–5 and 4–6 give 3,4,5,6. With no selection model the list is empty.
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

// The sort reorders rows, so the one selected item is remembered by its item index, not its row.
// If rows 4 and 7 are selected, remembered is -1 and nothing is selected afterwards.
void THeaderListView::MBListvColumnClick(int listCol)
{
    if (m_model.rowCount() == 0)
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const QList<int> selected = SelectedRows();
    const int remembered = selected.size() == 1 ? m_model.ItemIndexOfRow(selected.front()) : -1;
    clearSelection();
    m_model.SortByColumn(listCol);
    // RowOfItem gives a negative row for -1 or an item no longer listed, and then the selection
    // stays cleared.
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
    // Without a display state source, or on an empty list, ticks are refused.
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
    // Only a left press within TickBoxRight (16 pixels) of the left edge toggles a tick. The base
    // handler still runs, so the same click also selects the row.
    if (e->button() == Qt::LeftButton && ticksAllowed() && e->position().x() <= TickBoxRight) {
        const int row = rowAt(int(e->position().y()));
        if (row >= 0)
            m_model.ToggleRow(row);
    }
    QTableView::mousePressEvent(e);
}

void THeaderListView::keyPressEvent(QKeyEvent *e)
{
    // Space toggles only the topmost selected row. The key is consumed even with no selection, so
    // it never reaches QTableView's own Space handling while ticks are allowed.
    if (e->key() == Qt::Key_Space && ticksAllowed()) {
        const QList<int> rows = SelectedRows();
        if (!rows.isEmpty())
            m_model.ToggleRow(rows.front());
        e->accept();
        return;
    }
    QTableView::keyPressEvent(e);
}

void THeaderListView::applyClassWidths()
{
    QHeaderView *header = horizontalHeader();
    const ColumnMap &map = m_model.Columns();
    for (int col = 0; col < header->count(); ++col) {
        const int kind = map.KindOfListColumn(col);
        // Column 0 is the delete column and column 1 the item column, each with a fixed width;
        // later columns take the default width of their kind.
        header->resizeSection(col, col == 0   ? DelColWidth
                                   : col == 1 ? ItemColWidth
                                              : DefaultKindWidth(kind));
    }
    FitDateColumns();
}

void THeaderListView::FitDateColumns()
{
    // The widest date and time text of the locale, in the list's font.
    const QString sample = QLocale().toString(QDateTime(QDate(2028, 12, 28), QTime(23, 58, 58)),
                                              QLocale::ShortFormat);
    // The 16 pixels leave room for cell padding around the sample text.
    const int needed = QFontMetrics(font()).horizontalAdvance(sample) + 16;
    QHeaderView *header = horizontalHeader();
    const ColumnMap &map = m_model.Columns();
    for (int col = 2; col < header->count(); ++col) {
        const int kind = map.KindOfListColumn(col);
        // Date, relay and notify columns are only widened, never narrowed.
        if ((kind == KindDate || kind == KindRelay || kind == KindNotify) && header->sectionSize(col) < needed)
            header->resizeSection(col, needed);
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
    // A width entry without a value leaves that column at its current or class width.
    for (int col = 0; col < plan.Widths.size() && col < header->count(); ++col) {
        if (plan.Widths[col])
            header->resizeSection(col, *plan.Widths[col]);
    }
    // A stored width, or one a moved column inherited, never cuts a date short.
    FitDateColumns();
    // On a rebuild the plan's code becomes OldSaveCols and the current widths are stored at once.
    if (plan.Rebuild) {
        OldSaveCols = plan.Map.Code;
        SaveListViewColWidths();
    }
}

void THeaderListView::FitToWidth(int width)
{
    // Only the wide text columns give way, in proportion, down to a readable width each.
    constexpr int MinTextWidth = 80;
    QHeaderView *header = horizontalHeader();
    const ColumnMap &map = m_model.Columns();
    int total = 0;
    int textTotal = 0;
    for (int col = 0; col < header->count(); ++col) {
        total += header->sectionSize(col);
        const int kind = map.KindOfListColumn(col);
        // A column counts as a text column when its kind has the same default width as KindFrom.
        if (col > 1 && DefaultKindWidth(kind) == DefaultKindWidth(KindFrom))
            textTotal += header->sectionSize(col);
    }
    const int excess = total - width;
    if (width <= 0 || excess <= 0 || textTotal <= 0)
        return;
    for (int col = 2; col < header->count(); ++col) {
        const int kind = map.KindOfListColumn(col);
        if (DefaultKindWidth(kind) != DefaultKindWidth(KindFrom))
            continue;
        const int size = header->sectionSize(col);
        // Each text column gives up its share of the excess. With excess 100, textTotal 400 and a
        // 200-pixel column: 200 − 100·200/400 − 1 = 99, kept because it is above 80. The extra
        // pixel covers what integer division drops.
        header->resizeSection(col, std::max(MinTextWidth, size - int(qint64(excess) * size / textTotal) - 1));
    }
}

void THeaderListView::SaveListViewColWidths()
{
    QList<int> widths;
    const QHeaderView *header = horizontalHeader();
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
    // A cancelled dialog leaves SaveColumns and the columns as they were.
    if (form.exec() != QDialog::Accepted)
        return;
    SaveColumns = form.SaveColumns();
    SetListViewCols();
    // The widths are stored after every accepted change, even when SetListViewCols already stored
    // them during a rebuild.
    SaveListViewColWidths();
}

void THeaderListView::mmHeaderListFontClick(IFontChooser &chooser)
{
    if (const std::optional<QFont> font = chooser.ChooseFont(window(), this->font())) {
        setFont(*font);
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
        FitDateColumns();
    }
}

HeaderListCommands CreateHeaderListCommands(THeaderListView &view, TColsForm &cols,
                                            IFontChooser &fonts, QWidget &mainWindow)
{
    // Each action is a child of mainWindow, so the main window owns and deletes it.
    auto make = [&mainWindow](const QString &name, const QString &text, const QKeySequence &key) {
        auto *action = new QAction(text, &mainWindow);
        action->setObjectName(name);
        action->setShortcut(key);
        return action;
    };
    HeaderListCommands c;
    c.mmHdrDelSel = make(u"mmHdrDelSel"_s, u"&Set Delete Selected"_s,
                         QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    c.mmHdrDelClr = make(u"mmHdrDelClr"_s, u"Clear &Delete Selected"_s,
                         QKeySequence(Qt::CTRL | Qt::Key_Delete));
    c.mmHdrDelAll = make(u"mmHdrDelAll"_s, u"Set Delete &All"_s, {});
    c.mmHdrClrAll = make(u"mmHdrClrAll"_s, u"Clea&r Delete All"_s, {});
    c.mmSelectHeaders = make(u"mmSelectHeaders"_s, u"Select &Headers to View"_s, {});
    c.mmHeaderListFont = make(u"mmHeaderListFont"_s, u"&Set Header List Font"_s, {});
    // The view is the connection context, so the connections end when the view is destroyed.
    THeaderListView *v = &view;
    QObject::connect(c.mmHdrDelSel, &QAction::triggered, v, [v] { v->mmHdrDelSelClick(); });
    QObject::connect(c.mmHdrDelClr, &QAction::triggered, v, [v] { v->mmHdrDelClrClick(); });
    QObject::connect(c.mmHdrDelAll, &QAction::triggered, v, [v] { v->mmHdrDelAllClick(); });
    QObject::connect(c.mmHdrClrAll, &QAction::triggered, v, [v] { v->mmHdrClrAllClick(); });
    QObject::connect(c.mmSelectHeaders, &QAction::triggered, v,
                     [v, &cols, &mainWindow] { v->mmSelectHeadersClick(cols, mainWindow); });
    QObject::connect(c.mmHeaderListFont, &QAction::triggered, v,
                     [v, &fonts] { v->mmHeaderListFontClick(fonts); });
    return c;
}
