// CommaText: the string list's comma-text form, used for list settings and saved lines.
#pragma once

#include <QString>
#include <QStringList>

// Joins items with ",". An item holding a blank or control character, a double quote or a
// comma is written in double quotes with inner quotes doubled; any other item (an empty one
// too) is written bare.
[[nodiscard]] QString CommaTextJoin(const QStringList &items);

// Splits comma text the way the string list reads it: blanks and control characters before an
// item are skipped, a quoted item runs to its closing quote, a bare item ends at a comma or at
// the first blank, and a comma at the very end adds one empty item. An empty text is no item.
[[nodiscard]] QStringList CommaTextSplit(QStringView text);
