/*
 * Shows a label's text or a status bar's current message in full as a tool tip when the field's
 * contents rect cannot hold it, and gives table cells whose text outruns the column the full text
 * as their tool tip. ShowFullTextTip parents a filter to the field. On each tool-tip event the
 * filter asks TextCutShort, which measures FieldText with the field's font. A field whose text
 * fits lets the event go on to its own tool tip.
 */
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

// Any other widget type gives an empty string, which TextCutShort never counts as cut short.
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
        // Returning true after showing the text keeps Qt from also showing the field's own tool
        // tip over it.
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), FieldText(*field), field);
        return true;
    }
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

void TipCutCells(QTableWidget &table)
{
    const int pad = 2 * (table.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &table) + 1);
    for (int r = 0; r < table.rowCount(); ++r) {
        for (int c = 0; c < table.columnCount(); ++c) {
            QTableWidgetItem *item = table.item(r, c);
            if (!item)
                continue;
            const int wide = table.fontMetrics().horizontalAdvance(item->text()) + pad;
            if (wide > table.columnWidth(c) || item->text().contains(u'\n'))
                item->setToolTip(item->text());
        }
    }
}
