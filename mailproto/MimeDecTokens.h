// MimeDecTokens: the header token readers of the MIME decoder (internal to MimeDec*.cpp).
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace MimeTokens {

// Blanks are the fold mark, TAB, LF, CR and space.
[[nodiscard]] bool IsBlank(char c);
[[nodiscard]] qsizetype SkipBlanks(QByteArrayView s, qsizetype pos);

// A lower-cased token up to NUL, TAB, space, ":", ";" or "="; `delim` gets the delimiter that
// ended it (a ":", ";" or "=" after blanks wins over the blank). Returns the position after the
// delimiter and the blanks that follow.
qsizetype GetToken(QByteArrayView s, qsizetype pos, QByteArray &token, char &delim);
// As GetToken; parentheses nest comments whose bytes are kept, without the parentheses.
qsizetype GetTokenEx(QByteArrayView s, qsizetype pos, QByteArray &token, char &delim);
// A parameter value: a quoted string as it stands, or a lower-cased token.
qsizetype GetValue(QByteArrayView s, qsizetype pos, QByteArray &value, char &delim);
// The quoted string at `pos` as it stands, or the whole rest of the text when it is not quoted.
[[nodiscard]] QByteArray GetQuoted(QByteArrayView s, qsizetype pos);

// A "cut here" marker line around uuencoded data ("--" and "cut here", any case).
[[nodiscard]] bool IsCutHereLine(QByteArrayView line);

// Calls `fn(name, value)` for every "name=value" parameter from `pos` on (nothing when pos < 0).
// With `firstOnly`, the first value is read by GetQuoted and reading stops there.
template <typename Fn>
void forEachParameter(QByteArrayView s, qsizetype pos, bool firstOnly, Fn fn)
{
    if (pos < 0)
        return;
    while (pos < s.size()) {
        QByteArray name;
        char delim = 0;
        qsizetype next = GetToken(s, pos, name, delim);
        if (delim == '=') {
            QByteArray value;
            if (firstOnly) {
                fn(name, GetQuoted(s, next));
                return;
            }
            next = GetValue(s, next, value, delim);
            fn(name, value);
        }
        if (delim != ';' || next <= pos)
            return;
        pos = next;
    }
}

} // namespace MimeTokens
