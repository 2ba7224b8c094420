// zepsubs4: text routines of the maker's library, and its Base64 and password scrambling.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>

// ---------------------------------------------------------------------------------------------
// Base64 and password scrambling (zepsubs4_scramble.cpp)
//
// Printable forms of short secrets for the settings store. The scrambling only hides a password
// from a casual reader of the settings file; it is no encryption. Bad input gives an empty
// result, never an exception.
// ---------------------------------------------------------------------------------------------

// The RFC 4648 Base64 alphabet (values 0 to 63), then "=" as value 64.
inline constexpr char code64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

// Base64 of 8-bit text, "=" padded, no line breaks; empty input gives empty output.
[[nodiscard]] QString ZepBase64encode(QByteArrayView s);

// One output group: `count` (1 to 3) bytes of b0, b1, b2; positions beyond the count are "=".
[[nodiscard]] QString codeb64(int count, quint8 b0, quint8 b1, quint8 b2);

// The bytes of a Base64 text; empty when a group is short or holds anything outside `code64`
// (line breaks and blanks included). "=" may close any group, so padded groups may follow each other.
[[nodiscard]] QByteArray ZepBase64decode(QStringView s);

// One input group of four characters.
struct Base64Group {
    quint8 bytes[3] = {0, 0, 0};
    int count = 0;          // bytes produced; -1 for a character outside `code64` or four "="
};
[[nodiscard]] Base64Group decodeb64(QByteArrayView group4);

// Source of the scrambler's salt: a number from 0 to 65,534. The default draws from the system's
// random generator; tests pass a fixed value.
using ScrambleSaltSource = std::function<quint16()>;

// Salted scrambling: two salt bytes (low byte first), then one byte per input byte.
// Callers keep to 253 bytes for the printable form; longer input is scrambled all the same.
[[nodiscard]] QByteArray strREncrypt(QByteArrayView s, quint16 key, const ScrambleSaltSource &salt = {});
// The inverse of strREncrypt; empty for fewer than 3 bytes. A wrong key gives other bytes.
[[nodiscard]] QByteArray strRDecrypt(QByteArrayView s, quint16 key);

// Printable scrambling of a text's UTF-8 bytes: Base64 of the scrambled length as two digits
// followed by the scrambled bytes. Empty when the text has more than 97 UTF-8 bytes.
[[nodiscard]] QString strBEncrypt(QStringView s, quint16 key, const ScrambleSaltSource &salt = {});
// The inverse of strBEncrypt; empty on any fault (not Base64, short, wrong length prefix).
[[nodiscard]] QString strBDecrypt(QStringView s, quint16 key);

// ---- text routines ------------------------------------------------------------------------------
// Positions count from 1; 0 means not found. None raises for bad input.

// Paths use "/" here; strAddSlash and strDelSlash add and remove this separator.
inline constexpr QChar PathDelim = u'/';
// Passed to StripChar in place of a character: removes every control character (below 32).
inline constexpr QChar StripControlChars = QChar(0xFF);

// Removes one surrounding pair of '…', "…" or <…>; anything else is returned unchanged.
[[nodiscard]] QString StripQuotes(const QString &text);
[[nodiscard]] QString StripChar(const QString &text, QChar ch);
[[nodiscard]] QString StripCommas(const QString &text);
[[nodiscard]] QString CopyFrom(const QString &text, int start);
[[nodiscard]] QString CopyLeft(const QString &text, int count);
[[nodiscard]] QString FillStr(QChar ch, int n);
[[nodiscard]] QString PadChLeftStr(const QString &text, QChar ch, int len);
[[nodiscard]] QString strTrim(const QString &text);   // blanks only
[[nodiscard]] QString strTrimChL(const QString &text, QChar ch);
[[nodiscard]] QString strTrimChR(const QString &text, QChar ch);
[[nodiscard]] QString strPadChL(const QString &text, QChar ch, int len);
[[nodiscard]] QString strPadZeroL(const QString &text, int len);   // trimmed, never cut
// QString::toLower, quick for ASCII text (header lines mostly are); any other character leaves
// the whole text to toLower's Unicode mapping.
[[nodiscard]] QString LowerCased(const QString &text);
[[nodiscard]] bool strContains(QStringView s1, QStringView s2);     // s1 occurs in s2
[[nodiscard]] QChar strLastCh(const QString &text);                // #0 when empty
[[nodiscard]] QString strAddSlash(const QString &text);
[[nodiscard]] QString strDelSlash(const QString &text);
[[nodiscard]] int CharPos(char ch, QByteArrayView text);
[[nodiscard]] int PosRev(QStringView subStr, QStringView s);

// ---- end of text routines -----------------------------------------------------------------------
