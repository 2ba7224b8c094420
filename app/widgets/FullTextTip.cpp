#include "FullTextTip.h"

#include <QEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QToolTip>

namespace {

QString FieldText(const QWidget &field)
{
    if (const auto *label = qobject_cast<const QLabel *>(&field))
        return label->text();
    if (const auto *bar = qobject_cast<const QStatusBar *>(&field))
        return bar->currentMessage();
    return {};
}

class FullTextTipFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
            return false;
        auto *field = static_cast<QWidget *>(watched);
        if (!TextCutShort(*field))
            return false;   // the field's own tool tip, or none
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), FieldText(*field), field);
        return true;
    }
};

// Decides when the pointer rests on a cell: the columns, the scrolling and the window's size
// may all have changed since the cells were filled.
class CutCellTipFilter final : public QObject {
public:
    explicit CutCellTipFilter(QTableWidget &table) : QObject(&table), m_table(table) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::ToolTip)
            return false;
        const auto *help = static_cast<QHelpEvent *>(event);
        const QTableWidgetItem *item = m_table.itemAt(help->pos());
        if (!item || !cellCut(*item))
            return false;   // the table's own tool tip, or none
        QToolTip::showText(help->globalPos(), item->text(), m_table.viewport());
        return true;
    }

private:
    [[nodiscard]] bool cellCut(const QTableWidgetItem &item) const
    {
        const QString text = item.text();
        if (text.isEmpty())
            return false;
        // The part of the cell in view: the view's edge cuts a column that reaches beyond it.
        const QRect shown = m_table.visualItemRect(&item) & m_table.viewport()->rect();
        const int pad = 2 * (m_table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &m_table) + 1);
        return m_table.fontMetrics().horizontalAdvance(text) + pad > shown.width() || text.contains(u'\n');
    }

    QTableWidget &m_table;
};

} // namespace

bool TextCutShort(const QWidget &field)
{
    const QString text = FieldText(field);
    if (text.isEmpty())
        return false;
    QRect room = field.contentsRect();
    if (const auto *label = qobject_cast<const QLabel *>(&field)) {
        const int m = label->margin() + (label->indent() > 0 ? label->indent() : 0);
        room.adjust(m, m, -m, -m);
    } else {
        room.adjust(3, 0, -3, 0);   // the status bar's message keeps a small gap at its edges
    }
    const QSize needed = field.fontMetrics().size(0, text);
    return needed.width() > room.width() || needed.height() > room.height();
}

void ShowFullTextTip(QWidget &field)
{
    field.installEventFilter(new FullTextTipFilter(&field));
}

void ShowCutCellsWhole(QTableWidget &table)
{
    table.viewport()->installEventFilter(new CutCellTipFilter(table));
}
