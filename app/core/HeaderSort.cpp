/*
 * Orders and compares the header list by a column kind. Each kind falls into a key class: numeric
 * fields compare as doubles, the delete flag and mail state as two six-digit numbers, sender,
 * recipient, copy and subject as upper-cased text followed by the message number, and the
 * remaining text fields as upper-cased text alone. SortItemList builds each item's key once and
 * stable-sorts the index list by it, while CompareItems compares two items by the same keys.
 * SortState::Click turns a list-column click into the column to sort and its direction, which
 * alternates on each click of that column.
 */
#include "HeaderSort.h"

#include "ColumnLayout.h"
#include "zepsubs1.h"

#include <algorithm>
#include <cmath>

namespace {

// Appends `text` with only the ASCII letters folded to upper case.
void appendAsciiUpper(QString &out, QStringView text)
{
    // Writes straight into the string's buffer, since folding ASCII letters never changes the
    // length; any other character, such as "é", is copied unchanged.
    const qsizetype start = out.size();
    out.resize(start + text.size());
    char16_t *dst = reinterpret_cast<char16_t *>(out.data()) + start;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        *dst++ = (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
    }
}

QString foldedKey(QStringView field, int messNr, bool withNumber)
{
    QString key;
    // The extra room is for the six-digit message number appended below.
    key.reserve(field.size() + (withNumber ? 6 : 0));
    appendAsciiUpper(key, field);
    if (withNumber)
        key += SixDigits(messNr);
    return key;
}

const QString &textField(const TMailItem &item, int kind)
{
    // Kinds without a text field get this static empty string, so the returned reference never
    // dangles.
    static const QString empty;
    switch (kind) {
    case KindFrom: return item.HdrFrom;
    case KindTo: return item.HdrTo;
    case KindSubject: return item.HdrSubject;
    case KindCC: return item.HdrCC;
    case KindFileName: return item.BodyFName;
    case KindRelay: return item.RelayDate;
    case KindNotify: return item.NotifyDate;
    case KindExtra1: return item.HdrExtra[0];
    case KindExtra2: return item.HdrExtra[1];
    case KindExtra3: return item.HdrExtra[2];
    default: return empty;
    }
}

// A NaN date would break the ordering the sort relies on; it has no usable date, like 0.
double numberKey(const TMailItem &item, int kind)
{
    switch (kind) {
    case KindItem: return item.HdMessNr;
    case KindDate: return std::isnan(item.HdrDT) ? 0.0 : item.HdrDT;
    case KindSize: return item.HdrSize;
    case KindSeqnr: return item.Sequential;
    default: return 0;
    }
}

int sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

const TMailItem &itemAt(const std::vector<TMailItem> &items, int index)
{
    // An index outside the vector sorts as this default header, whose keys are zero or empty,
    // instead of reading past the vector.
    static const TMailItem none;
    return (index >= 0 && size_t(index) < items.size()) ? items[size_t(index)] : none;
}

// The number LInt2ZStr(value, 6) spells for a value that is not negative: its first six digits.
qint64 sixDigitValue(int value)
{
    qint64 v = value;
    // Drops trailing digits until six remain, e.g. 1234567 becomes 123456.
    while (v >= 1'000'000)
        v /= 10;
    return v;
}

int paddedValue(const TMailItem &item, int kind)
{
    return kind == KindDel ? int(item.DeleteFlag) : int(item.MState);
}

template <typename Key>
void sortByKeys(std::vector<int> &order, std::vector<std::pair<Key, int>> &keyed, bool reverse)
{
    // Both directions sort stably, and the reverse one compares b < a rather than negating, so
    // items with equal keys keep their previous relative order either way.
    if (reverse)
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto &a, const auto &b) { return b.first < a.first; });
    else
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
    // `keyed` was built from `order`, so the two have the same length.
    for (size_t i = 0; i < keyed.size(); ++i)
        order[i] = keyed[i].second;
}

} // namespace

bool SortState::Click(int listCol)
{
    // List column 0 maps to column -1, stored in slot 0 of SortCols; a column outside -1 to
    // MaxColKinds leaves the state unchanged.
    const int col = listCol - 1;
    if (col < -1 || col > MaxColKinds)
        return false;
    ColumnToSort = col;
    // Each column keeps its own toggle: a column clicked for the first time sorts ascending, and
    // the next click on it sorts in reverse.
    bool &toggle = SortCols[size_t(col + 1)];
    RevSort = toggle;
    toggle = !RevSort;
    return true;
}

SortKeyClass SortKeyClassOf(int kind)
{
    switch (kind) {
    case KindItem:
    case KindDate:
    case KindSize:
    case KindSeqnr:
        return SortKeyClass::Number;
    case KindDel:
    case KindState:
        return SortKeyClass::Padded;
    case KindFrom:
    case KindTo:
    case KindSubject:
    case KindCC:
    case KindXTo:
    case KindXFrom:
        return SortKeyClass::TextNumber;
    case KindFileName:
    case KindRelay:
    case KindNotify:
    case KindExtra1:
    case KindExtra2:
    case KindExtra3:
        return SortKeyClass::Text;
    default:
        return SortKeyClass::None;
    }
}

QString SixDigits(int value)
{
    return LInt2ZStr(value, 6);
}

QString AsciiUpper(const QString &text)
{
    QString out;
    appendAsciiUpper(out, text);
    return out;
}

QString TextSortKey(const TMailItem &item, int kind)
{
    switch (SortKeyClassOf(kind)) {
    case SortKeyClass::Padded: {
        // State 4 of message 12 gives "000004000012": grouped by state, then ordered by message
        // number.
        return SixDigits(paddedValue(item, kind)) + SixDigits(item.HdMessNr);
    }
    case SortKeyClass::TextNumber:
        // The two address kinds key on ReverseEmail of the address rather than on the address as
        // stored.
        if (kind == KindXTo || kind == KindXFrom)
            return foldedKey(ReverseEmail(kind == KindXTo ? item.HdrXTo : item.HdrXFrom),
                             item.HdMessNr, true);
        return foldedKey(textField(item, kind), item.HdMessNr, true);
    case SortKeyClass::Text:
        return foldedKey(textField(item, kind), item.HdMessNr, false);
    default:
        return {};
    }
}

int CompareItems(const TMailItem &first, const TMailItem &second, int kind, bool reverse)
{
    int result = 0;
    switch (SortKeyClassOf(kind)) {
    case SortKeyClass::None:
        return 0;
    case SortKeyClass::Number: {
        const double a = numberKey(first, kind);
        const double b = numberKey(second, kind);
        // numberKey has already turned NaN dates into 0, so this three-way comparison is
        // consistent.
        result = a < b ? -1 : (a > b ? 1 : 0);
        break;
    }
    default:
        // The keys are already upper-cased, so a case-sensitive comparison is enough; sign reduces
        // the result to -1, 0 or 1.
        result = sign(QString::compare(TextSortKey(first, kind), TextSortKey(second, kind),
                                       Qt::CaseSensitive));
        break;
    }
    return reverse ? -result : result;
}

void SortItemList(const std::vector<TMailItem> &items, std::vector<int> &order, int kind,
                  bool reverse)
{
    switch (SortKeyClassOf(kind)) {
    case SortKeyClass::None:
        return;   // every pair compares equal: the order stays as it is
    case SortKeyClass::Number: {
        std::vector<std::pair<double, int>> keyed;
        keyed.reserve(order.size());
        for (const int idx : order)
            keyed.emplace_back(numberKey(itemAt(items, idx), kind), idx);
        sortByKeys(order, keyed, reverse);
        return;
    }
    case SortKeyClass::Padded: {
        // Two six-digit texts side by side compare as the number they spell, as long as no
        // minus sign is among them; otherwise the texts themselves are compared below.
        std::vector<std::pair<qint64, int>> keyed;
        keyed.reserve(order.size());
        for (const int idx : order) {
            const TMailItem &item = itemAt(items, idx);
            const int value = paddedValue(item, kind);
            // A negative value would spell a minus sign in the text key, so the numeric shortcut
            // stops and `keyed` comes out shorter than `order`.
            if (value < 0 || item.HdMessNr < 0)
                break;
            // State 4 of message 12 gives 4 × 1,000,000 + 12 = 4000012, which orders like the text
            // "000004000012".
            keyed.emplace_back(sixDigitValue(value) * 1'000'000 + sixDigitValue(item.HdMessNr), idx);
        }
        // Only a complete key set is used; otherwise the loop below sorts by the text keys.
        if (keyed.size() == order.size()) {
            sortByKeys(order, keyed, reverse);
            return;
        }
        [[fallthrough]];
    }
    default: {
        std::vector<std::pair<QString, int>> keyed;
        keyed.reserve(order.size());
        // The text key is built once per item here, rather than twice per comparison as in
        // CompareItems.
        for (const int idx : order)
            keyed.emplace_back(TextSortKey(itemAt(items, idx), kind), idx);
        sortByKeys(order, keyed, reverse);
        return;
    }
    }
}
