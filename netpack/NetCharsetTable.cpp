// The charset table: MIME names and aliases -> Windows code page numbers -> glibc iconv names,
// and the lookups over it.
#include "NetCharset.h"
#include "NetCharsetTable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace netcharset {
namespace {

using K = CharKind;

// A row with iconv names introduces its code page and gives its preferred MIME name; a row without
// them is an alias. A name listed twice keeps its first code page (iso-2022-jp is 50220, not 50222).
struct Row {
    // Stored in lower case with no blanks: codePageOfName lowers and trims only the name it is
    // asked for and then compares bytes exactly, so a name here with a capital letter, or longer
    // than kMaxNameLength, could never be found.
    const char *name;
    // For an alias, this must be the code page of some row that has iconv names; buildIndex
    // asserts this in debug builds.
    uint codePage;
    // A null here marks the row as an alias. The decode name may differ from the encode name:
    // euc-kr is read with CP949 but written as EUC-KR, and iso-2022-jp is read with ISO-2022-JP-3.
    const char *iconvDecode = nullptr;
    const char *iconvEncode = nullptr;
    // Decides which conversion path NetCharsetConv takes, how NetStrNextChar steps over a
    // character, and whether NetIsMultiByteCodePage answers true. Plain single-byte rows leave it
    // at its default.
    CharKind kind = K::SingleByte;
};

// clang-format off
const Row kRows[] = {
    // Unicode
    {"utf-8", 65001, "UTF-8", "UTF-8", K::Utf8},
    {"utf8", 65001}, {"unicode-1-1-utf-8", 65001}, {"unicode-2-0-utf-8", 65001},
    {"x-unicode-1-1-utf-8", 65001}, {"x-unicode-2-0-utf-8", 65001},
    {"utf-7", 65000, "UTF-7", "UTF-7", K::Stateful},
    {"utf7", 65000}, {"unicode-1-1-utf-7", 65000}, {"unicode-2-0-utf-7", 65000},
    {"x-unicode-1-1-utf-7", 65000}, {"x-unicode-2-0-utf-7", 65000}, {"csunicode11utf7", 65000},
    {"utf-16le", 1200, "UTF-16LE", "UTF-16LE", K::Utf16},
    {"utf-16", 1200}, {"unicode", 1200}, {"ucs-2", 1200}, {"iso-10646-ucs-2", 1200},
    {"csunicode", 1200}, {"utf16", 1200}, {"utf16le", 1200},
    {"utf-16be", 1201, "UTF-16BE", "UTF-16BE", K::Utf16},
    {"unicodefffe", 1201}, {"utf16be", 1201},
    {"utf-32le", 12000, "UTF-32LE", "UTF-32LE", K::Utf32},
    {"utf-32", 12000}, {"utf32", 12000}, {"utf32le", 12000},
    {"utf-32be", 12001, "UTF-32BE", "UTF-32BE", K::Utf32},
    {"utf32be", 12001},

    // ASCII
    {"us-ascii", 20127, "ASCII", "ASCII"},
    {"ascii", 20127}, {"us", 20127}, {"ansi_x3.4-1968", 20127}, {"ansi_x3.4-1986", 20127},
    {"iso646-us", 20127}, {"iso_646.irv:1991", 20127}, {"cp367", 20127}, {"ibm367", 20127},
    {"csascii", 20127}, {"iso-ir-6", 20127},

    // ISO 8859
    {"iso-8859-1", 28591, "ISO-8859-1", "ISO-8859-1"},
    {"iso_8859-1", 28591}, {"iso8859-1", 28591}, {"iso_8859-1:1987", 28591}, {"latin1", 28591},
    {"l1", 28591}, {"iso-ir-100", 28591}, {"cp819", 28591}, {"ibm819", 28591},
    {"csisolatin1", 28591},
    {"iso-8859-2", 28592, "ISO-8859-2", "ISO-8859-2"},
    {"iso_8859-2", 28592}, {"iso8859-2", 28592}, {"iso_8859-2:1987", 28592}, {"latin2", 28592},
    {"l2", 28592}, {"iso-ir-101", 28592}, {"csisolatin2", 28592},
    {"iso-8859-3", 28593, "ISO-8859-3", "ISO-8859-3"},
    {"iso_8859-3", 28593}, {"iso8859-3", 28593}, {"latin3", 28593}, {"l3", 28593},
    {"iso-ir-109", 28593}, {"csisolatin3", 28593},
    {"iso-8859-4", 28594, "ISO-8859-4", "ISO-8859-4"},
    {"iso_8859-4", 28594}, {"iso8859-4", 28594}, {"latin4", 28594}, {"l4", 28594},
    {"iso-ir-110", 28594}, {"csisolatin4", 28594},
    {"iso-8859-5", 28595, "ISO-8859-5", "ISO-8859-5"},
    {"iso_8859-5", 28595}, {"iso8859-5", 28595}, {"cyrillic", 28595}, {"iso-ir-144", 28595},
    {"csisolatincyrillic", 28595},
    {"iso-8859-6", 28596, "ISO-8859-6", "ISO-8859-6"},
    {"iso_8859-6", 28596}, {"iso8859-6", 28596}, {"arabic", 28596}, {"ecma-114", 28596},
    {"iso-ir-127", 28596}, {"csisolatinarabic", 28596}, {"iso-8859-6-i", 28596},
    {"iso-8859-6-e", 28596},
    {"iso-8859-7", 28597, "ISO-8859-7", "ISO-8859-7"},
    {"iso_8859-7", 28597}, {"iso8859-7", 28597}, {"greek", 28597}, {"greek8", 28597},
    {"elot_928", 28597}, {"ecma-118", 28597}, {"iso-ir-126", 28597}, {"csisolatingreek", 28597},
    {"iso-8859-8", 28598, "ISO-8859-8", "ISO-8859-8"},
    {"iso_8859-8", 28598}, {"iso8859-8", 28598}, {"hebrew", 28598}, {"iso-ir-138", 28598},
    {"csisolatinhebrew", 28598}, {"visual", 28598}, {"iso-8859-8-e", 28598},
    {"iso-8859-8-i", 38598, "ISO-8859-8", "ISO-8859-8"},
    {"logical", 38598},
    {"iso-8859-9", 28599, "ISO-8859-9", "ISO-8859-9"},
    {"iso_8859-9", 28599}, {"iso8859-9", 28599}, {"latin5", 28599}, {"l5", 28599},
    {"iso-ir-148", 28599}, {"csisolatin5", 28599},
    {"iso-8859-10", 28600, "ISO-8859-10", "ISO-8859-10"},
    {"iso_8859-10", 28600}, {"iso8859-10", 28600}, {"latin6", 28600}, {"l6", 28600},
    {"iso-ir-157", 28600}, {"csisolatin6", 28600},
    {"iso-8859-11", 28601, "ISO-8859-11", "ISO-8859-11"},
    {"iso_8859-11", 28601}, {"iso8859-11", 28601},
    {"iso-8859-13", 28603, "ISO-8859-13", "ISO-8859-13"},
    {"iso_8859-13", 28603}, {"iso8859-13", 28603}, {"latin7", 28603}, {"l7", 28603},
    {"iso-8859-14", 28604, "ISO-8859-14", "ISO-8859-14"},
    {"iso_8859-14", 28604}, {"iso8859-14", 28604}, {"latin8", 28604}, {"l8", 28604},
    {"iso-ir-199", 28604},
    {"iso-8859-15", 28605, "ISO-8859-15", "ISO-8859-15"},
    {"iso_8859-15", 28605}, {"iso8859-15", 28605}, {"latin9", 28605}, {"l9", 28605},
    {"latin0", 28605}, {"csisolatin9", 28605},
    {"iso-8859-16", 28606, "ISO-8859-16", "ISO-8859-16"},
    {"iso_8859-16", 28606}, {"iso8859-16", 28606}, {"latin10", 28606}, {"l10", 28606},
    {"iso-ir-226", 28606},
    {"asmo-708", 708, "ISO-8859-6", "ISO-8859-6"},

    // Windows
    {"windows-1250", 1250, "CP1250", "CP1250"}, {"cp1250", 1250}, {"x-cp1250", 1250},
    {"windows-1251", 1251, "CP1251", "CP1251"}, {"cp1251", 1251}, {"x-cp1251", 1251},
    {"windows-1252", 1252, "CP1252", "CP1252"}, {"cp1252", 1252}, {"x-ansi", 1252},
    {"ms-ansi", 1252},
    {"windows-1253", 1253, "CP1253", "CP1253"}, {"cp1253", 1253},
    {"windows-1254", 1254, "CP1254", "CP1254"}, {"cp1254", 1254},
    {"windows-1255", 1255, "CP1255", "CP1255"}, {"cp1255", 1255},
    {"windows-1256", 1256, "CP1256", "CP1256"}, {"cp1256", 1256},
    {"windows-1257", 1257, "CP1257", "CP1257"}, {"cp1257", 1257},
    {"windows-1258", 1258, "CP1258", "CP1258"}, {"cp1258", 1258},
    {"windows-874", 874, "CP874", "CP874"},
    {"tis-620", 874}, {"tis620", 874}, {"dos-874", 874}, {"cp874", 874}, {"iso-ir-166", 874},

    // Cyrillic
    {"koi8-r", 20866, "KOI8-R", "KOI8-R"},
    {"koi8r", 20866}, {"koi", 20866}, {"koi8", 20866}, {"cskoi8r", 20866},
    {"koi8-u", 21866, "KOI8-U", "KOI8-U"},
    {"koi8u", 21866}, {"koi8-ru", 21866},

    // DOS
    {"ibm437", 437, "CP437", "CP437"}, {"cp437", 437}, {"437", 437}, {"cspc8codepage437", 437},
    {"ibm737", 737, "CP737", "CP737"}, {"cp737", 737},
    {"ibm775", 775, "CP775", "CP775"}, {"cp775", 775},
    {"ibm850", 850, "CP850", "CP850"}, {"cp850", 850}, {"850", 850}, {"cspc850multilingual", 850},
    {"ibm852", 852, "CP852", "CP852"}, {"cp852", 852},
    {"ibm855", 855, "CP855", "CP855"}, {"cp855", 855},
    {"ibm857", 857, "CP857", "CP857"}, {"cp857", 857},
    {"ibm00858", 858, "CP858", "CP858"}, {"cp858", 858}, {"ibm858", 858},
    {"ibm860", 860, "CP860", "CP860"}, {"cp860", 860},
    {"ibm861", 861, "CP861", "CP861"}, {"cp861", 861},
    {"dos-862", 862, "CP862", "CP862"}, {"ibm862", 862}, {"cp862", 862},
    {"ibm863", 863, "CP863", "CP863"}, {"cp863", 863},
    {"ibm864", 864, "CP864", "CP864"}, {"cp864", 864},
    {"ibm865", 865, "CP865", "CP865"}, {"cp865", 865},
    {"cp866", 866, "CP866", "CP866"}, {"ibm866", 866}, {"866", 866}, {"csibm866", 866},
    {"ibm869", 869, "CP869", "CP869"}, {"cp869", 869},

    // Macintosh
    {"macintosh", 10000, "MACINTOSH", "MACINTOSH"}, {"x-mac-roman", 10000}, {"mac", 10000},
    {"csmacintosh", 10000},
    {"x-mac-cyrillic", 10007, "MAC-CYRILLIC", "MAC-CYRILLIC"}, {"mac-cyrillic", 10007},
    {"x-mac-ukrainian", 10017, "MAC-UK", "MAC-UK"},
    {"x-mac-ce", 10029, "MAC-CENTRALEUROPE", "MAC-CENTRALEUROPE"},
    {"mac-centraleurope", 10029},
    {"x-mac-icelandic", 10079, "MAC-IS", "MAC-IS"},

    // Japanese
    {"shift_jis", 932, "CP932", "CP932", K::Dbcs},
    {"shift-jis", 932}, {"sjis", 932}, {"x-sjis", 932}, {"ms_kanji", 932}, {"csshiftjis", 932},
    {"windows-31j", 932}, {"cswindows31j", 932}, {"x-ms-cp932", 932}, {"cp932", 932},
    {"ms932", 932},
    {"euc-jp", 51932, "EUC-JP", "EUC-JP", K::EucJp},
    {"x-euc-jp", 51932}, {"x-euc", 51932}, {"eucjp", 51932}, {"cseucpkdfmtjapanese", 51932},
    {"extended_unix_code_packed_format_for_japanese", 51932},
    {"iso-2022-jp", 50220, "ISO-2022-JP-3", "ISO-2022-JP", K::Stateful},
    {"jis", 50220}, {"_iso-2022-jp", 50220},
    {"csiso2022jp", 50221, "ISO-2022-JP-3", "ISO-2022-JP", K::Stateful},
    {"iso-2022-jp", 50222, "ISO-2022-JP-3", "ISO-2022-JP", K::Stateful},
    {"_iso-2022-jp$sio", 50222},

    // Chinese
    {"gb2312", 936, "CP936", "CP936", K::Dbcs},
    {"gbk", 936}, {"x-gbk", 936}, {"cp936", 936}, {"ms936", 936}, {"windows-936", 936},
    {"csgb2312", 936}, {"gb_2312-80", 936}, {"gb_2312", 936}, {"chinese", 936},
    {"iso-ir-58", 936}, {"csiso58gb231280", 936}, {"cn-gb", 936}, {"x-euc-cn", 936},
    {"euc-cn", 51936, "CP936", "EUC-CN", K::Dbcs},
    {"euccn", 51936},
    {"gb18030", 54936, "GB18030", "GB18030", K::Gb18030},
    {"hz-gb-2312", 52936, "GB2312", "GB2312", K::Hz},
    {"hz", 52936},
    {"iso-2022-cn", 50227, "ISO-2022-CN-EXT", "ISO-2022-CN", K::Stateful},
    {"x-cp50227", 50227}, {"csiso2022cn", 50227},
    {"big5", 950, "CP950", "CP950", K::Dbcs},
    {"big-5", 950}, {"csbig5", 950}, {"cn-big5", 950}, {"x-x-big5", 950}, {"cp950", 950},
    {"big5-hkscs", 950},

    // Korean
    {"ks_c_5601-1987", 949, "CP949", "CP949", K::Dbcs},
    {"ks_c_5601", 949}, {"ks_c_5601-1989", 949}, {"ks_c_5601_1987", 949}, {"ksc5601", 949},
    {"ksc_5601", 949}, {"korean", 949}, {"csksc56011987", 949}, {"iso-ir-149", 949},
    {"cp949", 949}, {"windows-949", 949}, {"uhc", 949},
    // Mail marked euc-kr often holds the wider UHC set; reading it as such loses nothing.
    {"euc-kr", 51949, "CP949", "EUC-KR", K::Dbcs},
    {"cseuckr", 51949}, {"euckr", 51949},
    {"iso-2022-kr", 50225, "ISO-2022-KR", "ISO-2022-KR", K::Stateful},
    {"csiso2022kr", 50225},
    {"johab", 1361, "JOHAB", "JOHAB", K::Dbcs},
};
// clang-format on

constexpr std::size_t kMaxNameLength = 64;

// Both vectors are sorted so that lookups can use binary search. The string_views point into the
// string literals of kRows, so they stay valid for the whole run.
struct Index {
    std::vector<CodePageInfo> codePages;                       // sorted by code page
    std::vector<std::pair<std::string_view, uint>> names;     // sorted by name
};

// Opens a converter and closes it at once. It only asks whether this system's iconv knows the
// pair.
bool canOpen(const char *to, const char *from)
{
    const iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

// Every row adds its name to the name list, but only rows with iconv names add a code page entry.
// UTF-8 counts as available without a probe because NetCharsetConv decodes and encodes it through
// Qt. Any other code page is available only when iconv can open it in both directions.
Index buildIndex()
{
    Index ix;
    for (const Row &r : kRows) {
        ix.names.emplace_back(r.name, r.codePage);
        if (!r.iconvDecode)
            continue;
        CodePageInfo info{r.codePage, r.name, r.iconvDecode, r.iconvEncode, r.kind, false};
        // If either direction fails to open, the entry stays in the table but unavailable.
        // converterFor then falls back to the system code page, and MimeCharsetToCodePage returns
        // false for names of that code page.
        info.available = r.kind == K::Utf8
                         || (canOpen("UTF-16LE", r.iconvDecode) && canOpen(r.iconvEncode, "UTF-16LE"));
        ix.codePages.push_back(info);
    }
    // The rows are grouped by script, not by number, so the entries must be sorted before
    // codePageInfo can run lower_bound over them.
    std::sort(ix.codePages.begin(), ix.codePages.end(),
              [](const CodePageInfo &a, const CodePageInfo &b) { return a.codePage < b.codePage; });
    // Q_ASSERT compiles to nothing when QT_NO_DEBUG is defined, which is why the loop variable is
    // marked [[maybe_unused]].
    for ([[maybe_unused]] const Row &r : kRows)   // every alias names a code page of the table
        Q_ASSERT(std::any_of(ix.codePages.begin(), ix.codePages.end(),
                             [&](const CodePageInfo &i) { return i.codePage == r.codePage; }));
    // A stable sort keeps rows with equal names in table order, so the unique step below keeps the
    // first of them. For example, "iso-2022-jp" maps to 50220. The 50222 row still adds code page
    // 50222, whose preferred name is therefore also "iso-2022-jp".
    std::stable_sort(ix.names.begin(), ix.names.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    ix.names.erase(std::unique(ix.names.begin(), ix.names.end(),
                               [](const auto &a, const auto &b) { return a.first == b.first; }),
                   ix.names.end());
    return ix;
}

const Index &theIndex()
{
    // A function-local static is initialised once, and that initialisation is thread-safe. All
    // iconv probes therefore run on the first lookup made by any thread.
    static const Index ix = buildIndex();   // immutable after the first call
    return ix;
}

} // namespace

// Also returns entries whose code page is unavailable; callers check `available` themselves. No
// row uses 0, so codePageInfo(0) is null. The pointer refers into the static index, which lives
// until the program ends.
const CodePageInfo *codePageInfo(uint codePage)
{
    const auto &cps = theIndex().codePages;
    const auto it = std::lower_bound(cps.begin(), cps.end(), codePage,
                                     [](const CodePageInfo &i, uint cp) { return i.codePage < cp; });
    return it != cps.end() && it->codePage == codePage ? &*it : nullptr;
}

// The span covers every code page the table introduces, available or not, in ascending order.
std::span<const CodePageInfo> allCodePages() { return theIndex().codePages; }

// Returns 0 for names that are empty, too long or unknown. Because no code page in the table is 0,
// callers can treat 0 as "not found". Example: "  UTF-8*en " is cut at '*' to "  UTF-8", trimmed
// to "UTF-8", lowered to "utf-8", and yields 65001.
uint codePageOfName(std::string_view name)
{
    // RFC 2231 §5: an encoded word's charset may carry "*language"
    name = name.substr(0, name.find('*'));
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
        name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    // Longer names are rejected before the copy because the fixed buffer below holds at most
    // kMaxNameLength bytes.
    if (name.empty() || name.size() > kMaxNameLength)
        return 0;
    std::array<char, kMaxNameLength> lower{};
    // Lowers ASCII letters only, independent of the locale; bytes of 0x80 and above are kept as
    // they are.
    std::transform(name.begin(), name.end(), lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    });
    const std::string_view key(lower.data(), name.size());
    const auto &names = theIndex().names;
    const auto it = std::lower_bound(names.begin(), names.end(), key,
                                     [](const auto &e, std::string_view k) { return e.first < k; });
    // lower_bound returns the first name not less than the key, so the match must still be checked
    // for equality.
    return it != names.end() && it->first == key ? it->second : 0;
}

} // namespace netcharset

using namespace netcharset;

namespace {

bool isUnicodeWide(uint codePage)
{
    return codePage == CP_UTF16LE || codePage == CP_UTF16BE || codePage == CP_UTF32LE
           || codePage == CP_UTF32BE;
}

} // namespace

// nl_langinfo(CODESET) follows the locale set with setlocale or uselocale. The codeset name is
// therefore compared on every call, and the cache is rebuilt whenever the name changes.
uint NetSystemCodePage()
{
    // Looking the codeset's name up costs far more than a short conversion, so the answer is
    // kept per thread (a thread may have its own locale) while the locale names the same codeset.
    thread_local std::string t_codeset;
    // A value of 0 means "not yet looked up", which forces a lookup on the thread's first call.
    thread_local uint t_cp = 0;
    const char *codeset = nl_langinfo(CODESET);
    // A null codeset is stored as an empty name so that the string comparison still works and the
    // answer stays cached.
    const char *name = codeset ? codeset : "";
    if (t_cp == 0 || t_codeset != name) {
        // The C locale's ASCII is taken as UTF-8, as Qt does for local 8-bit text.
        const uint cp = codeset ? codePageOfName(codeset) : 0;
        // The result is always a code page that NetIsValidAnsiCodePage accepts, or 65001. glibc's
        // C locale reports "ANSI_X3.4-1968", an alias of 20127, so it becomes UTF-8. Unknown
        // codesets, unavailable ones and the UTF-16/UTF-32 code pages also become UTF-8.
        t_cp = cp && cp != CP_USASCII && NetIsValidAnsiCodePage(cp) ? cp : CP_UTF8;
        t_codeset = name;
    }
    return t_cp;
}

bool NetIsValidAnsiCodePage(uint codePage)
{
    // An unknown name has already become 0 in codePageOfName, and 0 has no entry, so both cases
    // fail here.
    const CodePageInfo *info = codePageInfo(codePage);
    return info && info->available && !isUnicodeWide(codePage);
}

bool MimeCharsetToCodePage(QByteArrayView charset, uint &codePage)
{
    // The view is not null-terminated, so its length is passed along explicitly.
    const uint cp = codePageOfName(std::string_view(charset.data(), size_t(charset.size())));
    if (!NetIsValidAnsiCodePage(cp))
        return false;
    codePage = cp;
    return true;
}

// Differs from MimeCharsetToCodePage only in letting the UTF-16/UTF-32 code pages through,
// provided iconv opened them.
bool MimeCharsetToCodePageEx(QByteArrayView charset, uint &codePage)
{
    const uint cp = codePageOfName(std::string_view(charset.data(), size_t(charset.size())));
    const CodePageInfo *info = codePageInfo(cp);
    if (!info || !info->available)
        return false;
    codePage = cp;
    return true;
}

// On failure the local is ignored and the system code page is returned instead.
uint MimeCharsetToCodePageExDef(QByteArrayView charset)
{
    uint cp = 0;
    return MimeCharsetToCodePageEx(charset, cp) ? cp : NetSystemCodePage();
}

QByteArray CodePageToMimeCharset(uint codePage)
{
    // Gives the name from the row that introduced the code page, even when that code page is
    // unavailable here; for example, 38598 gives "iso-8859-8-i".
    const CodePageInfo *info = codePageInfo(codePage);
    return info ? QByteArray(info->mimeName) : QByteArray();
}

// Everything other than SingleByte counts, including UTF-7 (Stateful), HZ and the UTF-16/UTF-32
// code pages. An unknown code page has no entry and returns false.
bool NetIsMultiByteCodePage(uint codePage)
{
    const CodePageInfo *info = codePageInfo(codePage ? codePage : NetSystemCodePage());
    return info && info->kind != CharKind::SingleByte;
}

// Depends only on the number, not on the table, so it also answers for code pages that are
// unavailable here or that the table lacks. Code pages for Latin scripts fall through to the empty
// default.
QString GetCharSetLang(int codePage)
{
    switch (codePage) {
    case 855: case 866: case 1251: case 20866: case 21866: case 28595:
        return u"Cyrillic"_s;
    case 864: case 1256: case 28596:
        return u"Arabic"_s;
    case 1253: case 28597:
        return u"Greek"_s;
    case 862: case 1255: case 28598:
        return u"Hebrew"_s;
    case 857: case 1254: case 28599:
        return u"Turkish"_s;
    case 775: case 1257: case 28594:
        return u"Baltic"_s;
    case 949: case 50225: case 51949:
        return u"Korean"_s;
    case 936: case 950: case 20936: case 50227: case 51936: case 52936: case 54936:
        return u"Chinese"_s;
    case 932: case 20932: case 50220: case 50221: case 50222: case 51932:
        return u"Japanese"_s;
    case 1258:
        return u"Vietnamese"_s;
    case 874:
        return u"Thai"_s;
    default:
        return {};
    }
}

// `pos` must be the start of a character. A negative `pos` gives 0, and any `pos` at or past the
// end gives s.size().
qsizetype NetStrNextChar(QByteArrayView s, qsizetype pos, uint codePage)
{
    const qsizetype size = s.size();
    if (pos < 0)
        return 0;
    if (pos >= size)
        return size;
    // Reads past the end as 0 so that lookahead at a truncated tail never indexes out of range;
    // the final clamp drops whatever length was guessed beyond the end.
    const auto at = [&](qsizetype i) { return i < size ? quint8(s[i]) : 0; };
    const quint8 b = at(pos);
    if (codePage == 0)
        codePage = NetSystemCodePage();
    const CodePageInfo *info = codePageInfo(codePage);
    qsizetype len = 1;
    // A code page with no table entry is stepped byte by byte.
    switch (info ? info->kind : CharKind::SingleByte) {
    // Example: "\xC3" followed by "A" gives want 1, but 'A' is not a continuation byte, so len
    // stays 1 and the 'A' is read next. "\xE2\x82" at the end of s gives len 2.
    case CharKind::Utf8: {
        // Lead byte says how many continuation bytes follow; stop at the first that is not one,
        // so a stray 8-bit byte never swallows the ASCII after it.
        const int want = b >= 0xF0 && b <= 0xF4   ? 3
                         : b >= 0xE0 && b <= 0xEF ? 2
                         : b >= 0xC2 && b <= 0xDF ? 1
                                                  : 0;
        for (int i = 1; i <= want && pos + i < size && (at(pos + i) & 0xC0) == 0x80; ++i)
            len = i + 1;
        break;
    }
    // Any UTF-16 code page other than CP_UTF16LE is read big-endian. Example: the little-endian
    // bytes 3D D8 00 DE form the high surrogate 0xD83D followed by the low surrogate 0xDE00, so
    // the character takes 4 bytes. A lone high surrogate takes 2.
    case CharKind::Utf16: {
        len = 2;
        const bool le = codePage == CP_UTF16LE;
        const quint16 unit = le ? quint16(b | at(pos + 1) << 8) : quint16(b << 8 | at(pos + 1));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const quint16 next = le ? quint16(at(pos + 2) | at(pos + 3) << 8)
                                    : quint16(at(pos + 2) << 8 | at(pos + 3));
            if (next >= 0xDC00 && next <= 0xDFFF)
                len = 4;
        }
        break;
    }
    case CharKind::Utf32:
        len = 4;
        break;
    // Only the lead byte is checked. A lead byte always takes two bytes, whatever byte follows it,
    // apart from the clamp at the end.
    case CharKind::Dbcs: {
        bool lead = false;
        switch (codePage) {
        case 932:
            lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
            break;
        case 1361:
            lead = (b >= 0x84 && b <= 0xD3) || (b >= 0xD8 && b <= 0xDE) || (b >= 0xE0 && b <= 0xF9);
            break;
        default:   // GBK, Big5, UHC and the EUC forms read through them
            lead = b >= 0x81 && b <= 0xFE;
            break;
        }
        len = lead ? 2 : 1;
        break;
    }
    // 0x8F opens a three-byte character; 0x8E or any byte from A1 to FE opens a two-byte one. Any
    // other byte stands alone.
    case CharKind::EucJp:
        len = b == 0x8F ? 3 : (b == 0x8E || (b >= 0xA1 && b <= 0xFE)) ? 2 : 1;
        break;
    // A second byte from 0x30 to 0x39 marks the four-byte form. For example, 81 30 81 30 takes 4
    // bytes, while 81 40 takes 2.
    case CharKind::Gb18030:
        if (b >= 0x81 && b <= 0xFE)
            len = at(pos + 1) >= 0x30 && at(pos + 1) <= 0x39 ? 4 : 2;
        break;
    // In stateful code pages an escape changes the meaning of the bytes after it, so they can only
    // be stepped one byte at a time.
    case CharKind::SingleByte:
    case CharKind::Stateful:
    case CharKind::Hz:
        break;
    }
    // The clamp keeps a multi-byte character cut short by the end of s from pointing past
    // s.size().
    return std::min(pos + len, size);
}
