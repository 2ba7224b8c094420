// NetCharsetTable: the one table of charset names, code pages and iconv names (inside netpack only).
#pragma once

#include <span>
#include <QtGlobal>

#include <string_view>

namespace netcharset {

// How characters are laid out in bytes; decides NetStrNextChar and the converter used.
enum class CharKind : quint8 {
    SingleByte,
    Utf8,
    Utf16,
    Utf32,
    Dbcs,       // lead byte + one trail byte (lead ranges per code page)
    EucJp,      // 8E xx, 8F xx xx, A1-FE xx
    Gb18030,    // one, two or four bytes
    Stateful,   // escape or shift sequences: ISO-2022, UTF-7
    Hz,         // RFC 1843, decoded and encoded by our own code over GB2312
};

// One code page: its preferred MIME name and the iconv names used to read and to write it.
struct CodePageInfo {
    uint codePage = 0;
    const char *mimeName = nullptr;
    const char *iconvDecode = nullptr;
    const char *iconvEncode = nullptr;
    CharKind kind = CharKind::SingleByte;
    bool available = false;   // glibc iconv can open both directions
};

// The code page's entry, or nullptr when the table does not know it.
[[nodiscard]] const CodePageInfo *codePageInfo(uint codePage);
// Every code page of the table, ordered by number.
[[nodiscard]] std::span<const CodePageInfo> allCodePages();
// Code page of a charset name (any case; at most 64 characters), 0 when unknown.
[[nodiscard]] uint codePageOfName(std::string_view name);

} // namespace netcharset
