// CommaText: the string list's comma-text form, used for list settings and saved lines.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <type_traits>

// Joins items with ",". An item holding a blank or control character, a double quote or a
// comma is written in double quotes with inner quotes doubled; any other item (an empty one
// too) is written bare.
[[nodiscard]] QString CommaTextJoin(const QStringList &items);

// Splits comma text the way the string list reads it: blanks and control characters before an
// item are skipped, a quoted item runs to its closing quote, a bare item ends at a comma or at
// the first blank, and a comma at the very end adds one empty item. An empty text is no item.
[[nodiscard]] QStringList CommaTextSplit(QStringView text);

// Reads the items of CommaTextSplit one by one, without a list or a string for every item: for
// readers of long files that need the items only briefly. The text is a QStringView, or a
// QByteArrayView of UTF-8: quotes, commas and blanks are ASCII, and UTF-8 never uses those bytes
// inside a character, so the bytes give the items of the decoded text, each as its own bytes.
template <typename View>
class BasicCommaTextReader {
public:
    // The text must outlive the reader.
    explicit BasicCommaTextReader(View text);

    // The next item, false after the last. The view is into the text, or, for a quoted item with
    // doubled quotes, into a string the reader keeps: valid as long as the text and the reader.
    bool Next(View &item);

    // Up to `max` next items into `items` (views as Next gives them); returns how many.
    qsizetype Read(View *items, qsizetype max);

    // True when the last item had doubled quotes, so its view is into the reader's own string.
    [[nodiscard]] bool Unquoted() const { return m_lastUnquoted; }

private:
    using Owned = std::conditional_t<std::is_same_v<View, QStringView>, QString, QByteArray>;

    bool next(View &item);

    View m_text;
    qsizetype m_p = 0;
    bool m_trailing = false;
    bool m_lastUnquoted = false;
    QList<Owned> m_unquoted;
};

extern template class BasicCommaTextReader<QStringView>;
extern template class BasicCommaTextReader<QByteArrayView>;

using CommaTextReader = BasicCommaTextReader<QStringView>;
using CommaTextByteReader = BasicCommaTextReader<QByteArrayView>;
