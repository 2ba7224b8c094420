// MimeDecTokens: the header token readers of the MIME decoder (internal to MimeDec*.cpp).
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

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
// A parameter value: a quoted string as it stands, or a token, lower-cased unless `keepCase`.
// `quoted` (when given) tells which of the two it was.
qsizetype GetValue(QByteArrayView s, qsizetype pos, QByteArray &value, char &delim,
                   bool keepCase = false, bool *quoted = nullptr);
// The quoted string at `pos` as it stands, or the whole rest of the text when it is not quoted.
[[nodiscard]] QByteArray GetQuoted(QByteArrayView s, qsizetype pos);

// A "cut here" marker line around uuencoded data ("--" and "cut here", any case).
[[nodiscard]] bool IsCutHereLine(QByteArrayView line);

// One Content-Type or Content-Disposition parameter, its RFC 2231 sections joined.
struct MimeParam {
    QByteArray name;      // lower case, without the RFC 2231 "*" marks
    QByteArray value;     // case kept; RFC 2231 percent escapes decoded
    QByteArray charset;   // the RFC 2231 charset of the value; empty when none was given
    bool quoted = false;  // the value (its first section) was a quoted string
    // The value as the decoder reads a plain token: lower-cased unless it was quoted.
    [[nodiscard]] QByteArray token() const { return quoted ? value : value.toLower(); }
};
// Every "name=value" parameter from `pos` on (none when pos < 0), in the order of their first
// section. RFC 2231: "name*" values carry charset'language'%XX text; "name*0", "name*1*", ... are
// sections joined in number order, the first one giving the charset; an RFC 2231 form wins over a
// plain parameter of the same name.
[[nodiscard]] std::vector<MimeParam> ReadParameters(QByteArrayView s, qsizetype pos);
// The bytes of an RFC 2231 value as an RFC 2047 encoded word when it names a charset, so that
// the Unicode views decode it like any other header text; as they stand otherwise.
[[nodiscard]] QByteArray ParamText(const MimeParam &param);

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
