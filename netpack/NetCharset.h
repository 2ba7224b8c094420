// NetCharset: MIME charset names, Windows code page numbers and conversions through iconv.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Code pages are named by their Windows numbers everywhere (saved files keep them). Where a
// conversion takes a code page, 0 (the Windows CP_ACP) and code pages this system cannot convert
// mean NetSystemCodePage().
inline constexpr uint CP_UTF16LE = 1200;
inline constexpr uint CP_UTF16BE = 1201;
inline constexpr uint CP_UTF32LE = 12000;
inline constexpr uint CP_UTF32BE = 12001;
inline constexpr uint CP_USASCII = 20127;
inline constexpr uint CP_UTF7 = 65000;
inline constexpr uint CP_UTF8 = 65001;

// The system's ANSI code page: the locale's, which on Linux is UTF-8 (65001); the C locale's ASCII
// counts as UTF-8.
[[nodiscard]] uint NetSystemCodePage();

// True when the code page can be converted here; false for 0 and for the UTF-16/UTF-32 code pages.
[[nodiscard]] bool NetIsValidAnsiCodePage(uint codePage);

// Charset name (any case, aliases included) -> code page. False when the name is unknown or the
// code page cannot be converted here; the code page is then left as it was. Blanks around the name
// and an RFC 2231 "*language" suffix are ignored. The Ex form also accepts the UTF-16/UTF-32 code
// pages.
[[nodiscard]] bool MimeCharsetToCodePage(QByteArrayView charset, uint &codePage);
[[nodiscard]] bool MimeCharsetToCodePageEx(QByteArrayView charset, uint &codePage);
// As the Ex form, with NetSystemCodePage() when the name is unknown.
[[nodiscard]] uint MimeCharsetToCodePageExDef(QByteArrayView charset);
// The preferred MIME name of a code page ("utf-8", "iso-8859-1", ...); empty when unknown.
[[nodiscard]] QByteArray CodePageToMimeCharset(uint codePage);

// Bytes in a code page -> UTF-16. Never fails: bytes the code page does not define become U+FFFD
// (Qt's rules for UTF-8). UTF-16 text may start with a byte-order mark, which is honoured and dropped.
[[nodiscard]] QString NetBufferToUnicode(QByteArrayView bytes, uint codePage);
// The same text appended to `out`, converted in place behind what it holds for UTF-8 and the
// iconv code pages: with the room reserved first, a large text is never held twice.
void NetAppendBufferToUnicode(QString &out, QByteArrayView bytes, uint codePage);
// 8-bit text whose charset nobody declared (raw header bytes outside encoded words) as the system
// code page shows it. Where that is UTF-8 and the bytes are not valid UTF-8, they are read as
// windows-1252, the single-byte code page such mail was written for; its five undefined bytes
// become the C1 controls of the same number, as Windows reads them. Never U+FFFD.
[[nodiscard]] QString NetUndeclaredToUnicode(QByteArrayView bytes);
// UTF-16 -> bytes in a code page; characters it cannot hold (and lone surrogates) become "?".
// Stateful code pages (ISO-2022-JP, HZ-GB-2312) end in their initial state.
[[nodiscard]] QByteArray NetUnicodeToBuffer(QStringView text, uint codePage);

// Position after the character that starts at `pos` in `s`, for a code page (UTF-8 by its
// lead-byte rules, taking only the continuation bytes that are there; DBCS, EUC and GB18030 code
// pages by their lead bytes; stateful code pages byte by byte). Never past s.size().
[[nodiscard]] qsizetype NetStrNextChar(QByteArrayView s, qsizetype pos, uint codePage);
// True when a character of the code page may take more than one byte (DBCS, EUC, GB18030, UTF-x,
// ISO-2022, HZ); false for single-byte and unknown code pages.
[[nodiscard]] bool NetIsMultiByteCodePage(uint codePage);
// The language of a code page's script ("Cyrillic", "Japanese", ...), empty for Latin scripts
// and unknown code pages.
[[nodiscard]] QString GetCharSetLang(int codePage);

// UTF-16 to code page converter, asked once for the byte count and once for the bytes.
class TNetCsc {
public:
    explicit TNetCsc(uint codePage);
    [[nodiscard]] uint CodePage() const { return m_codePage; }
    [[nodiscard]] QByteArray FromWc(QStringView text) const;
    [[nodiscard]] QString ToWc(QByteArrayView bytes) const;

private:
    uint m_codePage;
};
