// zepsubs4: text routines of the maker's library, and its Base64 and password scrambling.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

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
[[nodiscard]] bool strContains(QStringView s1, QStringView s2);     // s1 occurs in s2
[[nodiscard]] QChar strLastCh(const QString &text);                // #0 when empty
[[nodiscard]] QString strAddSlash(const QString &text);
[[nodiscard]] QString strDelSlash(const QString &text);
[[nodiscard]] int CharPos(char ch, QByteArrayView text);
[[nodiscard]] int PosRev(QStringView subStr, QStringView s);

// ---- end of text routines -----------------------------------------------------------------------
