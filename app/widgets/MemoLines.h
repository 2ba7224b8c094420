#pragma once
// A memo's lines as the forms' string lists hold them.
#include <QStringList>

class QPlainTextEdit;

// No lines for an empty memo, and a final line break adds no empty line.
[[nodiscard]] QStringList MemoLines(const QPlainTextEdit *memo);
