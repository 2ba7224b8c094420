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

// Reads the items of CommaTextSplit one by one, without a list or a string for every item: for
// readers of long files that need the items only briefly.
class CommaTextReader {
public:
    // The text must outlive the reader.
    explicit CommaTextReader(QStringView text);

    // The next item, false after the last. The view is into the text, or, for a quoted item with
    // doubled quotes, into a string the reader keeps: valid as long as the text and the reader.
    bool Next(QStringView &item);

    // Up to `max` next items into `items` (views as Next gives them); returns how many.
    qsizetype Read(QStringView *items, qsizetype max);

    // True when the last item had doubled quotes, so its view is into the reader's own string.
    [[nodiscard]] bool Unquoted() const { return m_lastUnquoted; }

private:
    bool next(QStringView &item);

    QStringView m_text;
    qsizetype m_p = 0;
    bool m_trailing = false;
    bool m_lastUnquoted = false;
    QStringList m_unquoted;
};
