/*
 * Splits a memo's text at line breaks, first dropping one trailing break.
 */
#include "MemoLines.h"

#include <QPlainTextEdit>

QStringList MemoLines(const QPlainTextEdit *memo)
{
    QString text = memo->toPlainText();
    if (text.isEmpty())
        return {};
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.split(u'\n');
}
