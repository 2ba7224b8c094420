// ColumnKinds: the header list's column kinds, one row each: its layout letter, default title,
// width class, cell text, sort key and the saved-header field it shows. Every count of kinds, the
// letters "A" to "R", the width classes (TypesHeaders) and the sort toggles are derived from the
// rows; static_asserts tie the rows to the kinds and to the saved-header line.
#pragma once

#include "MailItem.h"
#include "headerlist/HeaderRows.h"
#include "store/SavedHeaders.h"
#include "zepsubs1.h"

#include <QString>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

// Kinds of a list column. The two fixed leading columns are "Del?" (-1) and "Item" (0); a header
// column shows one of kinds 1 to 18, the field indexes of a saved-header line. Kind 0 in a header
// column (a layout letter outside "A" to "R") is an untitled, empty column.
enum HeaderColKind : int {
    KindDel = -1,
    KindItem = 0,
    KindFrom = 1,
    KindTo,
    KindSubject,
    KindDate,
    KindState,
    KindSize,
    KindXTo,
    KindCC,
    KindXFrom,
    KindSeqnr,
    KindFileName,
    KindRelay,
    KindNotify,
    KindExtra1,
    KindExtra2,
    KindExtra3,
    KindCharset,
    KindCodePage,
};

// How a column kind sorts.
enum class SortKeyClass {
    Number,     // kinds 0, 4, 6, 10: the value as a number
    Padded,     // kinds -1, 5: six-digit value, then six-digit message number, as text
    TextNumber, // kinds 1, 2, 3, 8 (and 7, 9 with the address reversed): text + message number
    Text,       // kinds 11 to 16: the field alone
    None,       // kinds 17, 18: every pair equal
};

// The pixel widths of the width classes; a kind of no class gets the widest.
inline constexpr int kTextWidth = 200;   // 'S'
[[nodiscard]] constexpr int WidthOfClass(char16_t widthClass)
{
    switch (widthClass) {
    case u'D': return 120;
    case u'M': return 60;
    case u'N': return 50;
    case u'C': return 95;
    default: return kTextWidth;
    }
}

struct ColumnKindInfo {
    HeaderColKind kind;
    char16_t letter;                                 // its letter in a layout code
    QStringView title;                               // its default title (HeaderStrings)
    char16_t widthClass;                             // S text, D date, M state, N number, C charset
    const QString &(*field)(const TMailItem &item);  // its text: the cell as it is, the text key's source
    QString (*cellText)(const TMailItem &item);      // a cell text of its own; nullptr: the field
    SortKeyClass sortKey;
    double (*sortNumber)(const TMailItem &item);     // the value a number key is
};

namespace columnkinds {

inline const QString &noText(const TMailItem &)
{
    static const QString empty;
    return empty;
}
template <QString TMailItem::*Field>
const QString &text(const TMailItem &m)
{
    return m.*Field;
}
template <int Extra>
const QString &extra(const TMailItem &m)
{
    return m.HdrExtra[Extra];
}
constexpr double noNumber(const TMailItem &)
{
    return 0;
}
// Dates of 10 days or less are no usable date.
inline constexpr double kNoUsableDate = 10.0;

} // namespace columnkinds

inline constexpr ColumnKindInfo kColumnKinds[] = {
    {KindFrom, u'A', u"From", u'S', columnkinds::text<&TMailItem::HdrFrom>, nullptr, SortKeyClass::TextNumber,
     columnkinds::noNumber},
    {KindTo, u'B', u"To", u'S', columnkinds::text<&TMailItem::HdrTo>, nullptr, SortKeyClass::TextNumber,
     columnkinds::noNumber},
    {KindSubject, u'C', u"Subject", u'S', columnkinds::text<&TMailItem::HdrSubject>, nullptr,
     SortKeyClass::TextNumber, columnkinds::noNumber},
    {KindDate, u'D', u"Date", u'D', columnkinds::noText,
     [](const TMailItem &m) {
         return m.HdrDT > columnkinds::kNoUsableDate ? LocaleDateTimeText(m.HdrDT) : m.HdrDate;
     },
     // A NaN date would break the ordering the sort relies on; it has no usable date, like 0.
     SortKeyClass::Number, [](const TMailItem &m) { return std::isnan(m.HdrDT) ? 0.0 : m.HdrDT; }},
    {KindState, u'E', u"State", u'M', columnkinds::noText,
     [](const TMailItem &m) { return LitMState[size_t(std::clamp(int(m.MState), 0, MStateCount - 1))]; },
     SortKeyClass::Padded, columnkinds::noNumber},
    {KindSize, u'F', u"Size", u'N', columnkinds::noText,
     [](const TMailItem &m) { return Int2Kbytes(m.HdrSize).trimmed(); }, SortKeyClass::Number,
     [](const TMailItem &m) { return double(m.HdrSize); }},
    // The address columns sort by the address reversed (HeaderSort).
    {KindXTo, u'G', u"x-To", u'S', columnkinds::text<&TMailItem::HdrXTo>, nullptr, SortKeyClass::TextNumber,
     columnkinds::noNumber},
    {KindCC, u'H', u"CC", u'S', columnkinds::text<&TMailItem::HdrCC>, nullptr, SortKeyClass::TextNumber,
     columnkinds::noNumber},
    {KindXFrom, u'I', u"x-From", u'S', columnkinds::text<&TMailItem::HdrXFrom>, nullptr, SortKeyClass::TextNumber,
     columnkinds::noNumber},
    {KindSeqnr, u'J', u"Seqnr", u'N', columnkinds::noText,
     [](const TMailItem &m) { return IntToCStr(m.Sequential); }, SortKeyClass::Number,
     [](const TMailItem &m) { return double(m.Sequential); }},
    {KindFileName, u'K', u"FileName", u'S', columnkinds::text<&TMailItem::BodyFName>, nullptr, SortKeyClass::Text,
     columnkinds::noNumber},
    // The packed relay and notify dates sort as stored and show as dates.
    {KindRelay, u'L', u"Relay", u'D', columnkinds::text<&TMailItem::RelayDate>,
     [](const TMailItem &m) { return PackedDateColumnText(m.RelayDate); }, SortKeyClass::Text,
     columnkinds::noNumber},
    {KindNotify, u'M', u"Notify", u'D', columnkinds::text<&TMailItem::NotifyDate>,
     [](const TMailItem &m) { return PackedDateColumnText(m.NotifyDate); }, SortKeyClass::Text,
     columnkinds::noNumber},
    {KindExtra1, u'N', u"Extra 1", u'S', columnkinds::extra<0>, nullptr, SortKeyClass::Text, columnkinds::noNumber},
    {KindExtra2, u'O', u"Extra 2", u'S', columnkinds::extra<1>, nullptr, SortKeyClass::Text, columnkinds::noNumber},
    {KindExtra3, u'P', u"Extra 3", u'S', columnkinds::extra<2>, nullptr, SortKeyClass::Text, columnkinds::noNumber},
    {KindCharset, u'Q', u"Charset", u'C', columnkinds::text<&TMailItem::HdrCharSet>, nullptr, SortKeyClass::None,
     columnkinds::noNumber},
    {KindCodePage, u'R', u"CodePage", u'N', columnkinds::noText,
     [](const TMailItem &m) { return m.HdrCodePage > 0 ? QString::number(m.HdrCodePage) : QString(); },
     SortKeyClass::None, columnkinds::noNumber},
};

inline constexpr int MaxColKinds = int(std::size(kColumnKinds));

// The row of a header column kind, nullptr for any other kind (the fixed columns, 0).
[[nodiscard]] constexpr const ColumnKindInfo *ColumnKindOf(int kind)
{
    return kind >= 1 && kind <= MaxColKinds ? &kColumnKinds[kind - 1] : nullptr;
}

// One width class letter per kind, kind 1 first.
inline constexpr std::array<char16_t, MaxColKinds> TypesHeaders = [] {
    std::array<char16_t, MaxColKinds> classes{};
    for (int i = 0; i < MaxColKinds; ++i)
        classes[size_t(i)] = kColumnKinds[i].widthClass;
    return classes;
}();

namespace columnkinds {

[[nodiscard]] constexpr bool rowsInKindOrder()
{
    for (int i = 0; i < MaxColKinds; ++i) {
        const ColumnKindInfo &k = kColumnKinds[i];
        if (k.kind != i + 1 || k.letter != u'A' + i)
            return false;
    }
    return true;
}

// Whether a row's text and number sources fit its sort key and cell. Run time only: the address of
// an inline function template is no constant expression in a position-independent build.
[[nodiscard]] inline bool sourcesFitTheirKeys(const ColumnKindInfo &k)
{
    const bool textKey = k.sortKey == SortKeyClass::Text || k.sortKey == SortKeyClass::TextNumber;
    return !(textKey && k.field == noText) && !(k.field == noText && k.cellText == nullptr)
        && (k.sortKey == SortKeyClass::Number) == (k.sortNumber != noNumber);
}

} // namespace columnkinds

static_assert(columnkinds::rowsInKindOrder(),
              "one row per kind in kind order: letters from A");
static_assert(MaxColKinds == KindCodePage && MaxColKinds == hlastfield,
              "every kind but the fixed columns is a saved-header field after the identifier");
static_assert(int(hfrom) == int(KindFrom) && int(huidl) == int(KindItem), "kind n shows saved field n; field 0 is no column");
