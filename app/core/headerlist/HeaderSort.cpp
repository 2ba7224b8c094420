#include "headerlist/HeaderSort.h"

#include "headerlist/ColumnLayout.h"
#include "zepsubs1.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Appends `text` with only the ASCII letters folded to upper case.
void appendAsciiUpper(QString &out, QStringView text)
{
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
    key.reserve(field.size() + (withNumber ? 6 : 0));
    appendAsciiUpper(key, field);
    if (withNumber)
        key += SixDigits(messNr);
    return key;
}

// The text a text kind's key is built from (the address kinds reverse it first).
const QString &keySource(const TMailItem &item, int kind)
{
    const ColumnKindInfo *k = ColumnKindOf(kind);
    return k ? k->field(item) : columnkinds::noText(item);
}

double numberKey(const TMailItem &item, int kind)
{
    if (kind == KindItem)
        return item.HdMessNr;
    const ColumnKindInfo *k = ColumnKindOf(kind);
    return k ? k->sortNumber(item) : 0;
}

int sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

const TMailItem &itemAt(const std::vector<TMailItem> &items, int index)
{
    static const TMailItem none;
    return (index >= 0 && size_t(index) < items.size()) ? items[size_t(index)] : none;
}

// The number LInt2ZStr(value, 6) spells for a value that is not negative: its first six digits.
qint64 sixDigitValue(int value)
{
    qint64 v = value;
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
    if (reverse)
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto &a, const auto &b) { return b.first < a.first; });
    else
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        order[i] = keyed[i].second;
}

} // namespace

bool SortState::Click(int listCol)
{
    const int col = listCol - 1;
    if (col < -1 || col > MaxColKinds)
        return false;
    ColumnToSort = col;
    bool &toggle = SortCols[size_t(col + 1)];
    RevSort = toggle;
    toggle = !RevSort;
    return true;
}

SortKeyClass SortKeyClassOf(int kind)
{
    if (kind == KindItem)
        return SortKeyClass::Number;
    if (kind == KindDel)
        return SortKeyClass::Padded;
    const ColumnKindInfo *k = ColumnKindOf(kind);
    return k ? k->sortKey : SortKeyClass::None;
}

QString SixDigits(int value)
{
    return LInt2ZStr(value, 6);
}

QString TextSortKey(const TMailItem &item, int kind)
{
    switch (SortKeyClassOf(kind)) {
    case SortKeyClass::Padded: {
        return SixDigits(paddedValue(item, kind)) + SixDigits(item.HdMessNr);
    }
    case SortKeyClass::TextNumber:
        if (kind == KindXTo || kind == KindXFrom)
            return foldedKey(ReverseEmail(keySource(item, kind)), item.HdMessNr, true);
        return foldedKey(keySource(item, kind), item.HdMessNr, true);
    case SortKeyClass::Text:
        return foldedKey(keySource(item, kind), item.HdMessNr, false);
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
        result = a < b ? -1 : (a > b ? 1 : 0);
        break;
    }
    default:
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
            if (value < 0 || item.HdMessNr < 0)
                break;
            keyed.emplace_back(sixDigitValue(value) * 1'000'000 + sixDigitValue(item.HdMessNr), idx);
        }
        if (keyed.size() == order.size()) {
            sortByKeys(order, keyed, reverse);
            return;
        }
        [[fallthrough]];
    }
    default: {
        std::vector<std::pair<QString, int>> keyed;
        keyed.reserve(order.size());
        for (const int idx : order)
            keyed.emplace_back(TextSortKey(itemAt(items, idx), kind), idx);
        sortByKeys(order, keyed, reverse);
        return;
    }
    }
}

bool SortKeyCache::current(const Entry &e, const TMailItem &item) const
{
    if (e.messNr != item.HdMessNr)
        return false;
    const QString &text = keySource(item, m_kind);
    // A text shared with the one the key was built from cannot have changed since: changing
    // either would have given it data of its own.
    if (e.source.isSharedWith(text) && e.source.constData() == text.constData() && e.source.size() == text.size())
        return true;
    return e.source == text;
}

void SortKeyCache::build(Entry &e, const TMailItem &item)
{
    e.source = keySource(item, m_kind);
    e.messNr = item.HdMessNr;
    e.key = TextSortKey(item, m_kind);
    ++m_built;
}

// Keys beside their items, so that comparing two reads the keys' texts and nothing else.
std::vector<std::pair<QStringView, int>> SortKeyCache::keyed(const std::vector<int> &indexes) const
{
    std::vector<std::pair<QStringView, int>> out;
    out.reserve(indexes.size());
    for (const int idx : indexes)
        out.emplace_back(m_entries[size_t(idx)].key, idx);
    return out;
}

void SortKeyCache::rank(std::vector<int> changed)
{
    const size_t n = m_entries.size();
    const auto byKey = [](const auto &a, const auto &b) { return a.first < b.first; };
    if (changed.size() * 8 > n) {
        std::vector<std::pair<QStringView, int>> all = keyed(m_byKey);
        std::sort(all.begin(), all.end(), byKey);
        for (size_t k = 0; k < n; ++k)
            m_byKey[k] = all[k].second;
    } else {
        // Few changed: the others keep their order, and the changed ones are merged into it.
        std::vector<char> isChanged(n, 0);
        for (const int i : changed)
            isChanged[size_t(i)] = 1;
        std::vector<int> kept;
        kept.reserve(n - changed.size());
        for (const int i : m_byKey)
            if (!isChanged[size_t(i)])
                kept.push_back(i);
        std::vector<std::pair<QStringView, int>> a = keyed(kept), b = keyed(changed);
        std::sort(b.begin(), b.end(), byKey);
        std::vector<std::pair<QStringView, int>> merged(n);
        std::merge(a.begin(), a.end(), b.begin(), b.end(), merged.begin(), byKey);
        for (size_t k = 0; k < n; ++k)
            m_byKey[k] = merged[k].second;
    }
    rankByKey();
}

void SortKeyCache::rankByKey()
{
    m_rank.resize(m_byKey.size());
    int r = 0;
    for (size_t k = 0; k < m_byKey.size(); ++k) {
        if (k > 0 && m_entries[size_t(m_byKey[k])].key != m_entries[size_t(m_byKey[k - 1])].key)
            ++r;
        m_rank[size_t(m_byKey[k])] = r;
    }
    m_ranks = m_byKey.empty() ? 0 : r + 1;
}

void SortKeyCache::Sort(const std::vector<TMailItem> &items, std::vector<int> &order, int kind,
                        bool reverse)
{
    const SortKeyClass keyClass = SortKeyClassOf(kind);
    const size_t n = items.size();
    // Kept keys serve a display order that shows every item once, as the list's always does.
    std::vector<char> seen(n, 0);
    bool everyItemOnce = order.size() == n;
    for (size_t k = 0; everyItemOnce && k < n; ++k) {
        const int i = order[k];
        everyItemOnce = i >= 0 && size_t(i) < n && !seen[size_t(i)];
        if (everyItemOnce)
            seen[size_t(i)] = 1;
    }
    if ((keyClass != SortKeyClass::TextNumber && keyClass != SortKeyClass::Text) || !everyItemOnce) {
        SortItemList(items, order, kind, reverse);
        return;
    }
    if (kind != m_kind || m_entries.size() != n) {
        // New keys: sorted as SortItemList sorts them, and their order kept for the next click.
        m_kind = kind;
        m_entries.assign(n, Entry{});
        for (size_t i = 0; i < n; ++i)
            build(m_entries[i], items[i]);
        std::vector<std::pair<QStringView, int>> pairs = keyed(order);
        sortByKeys(order, pairs, reverse);
        m_byKey = order;
        if (reverse)
            std::reverse(m_byKey.begin(), m_byKey.end());
        rankByKey();
        return;
    }
    std::vector<int> changed;
    for (size_t i = 0; i < n; ++i) {
        if (!current(m_entries[i], items[i])) {
            build(m_entries[i], items[i]);
            changed.push_back(int(i));
        }
    }
    if (!changed.empty())
        rank(std::move(changed));
    // Ranks order the items as their keys do, equal keys having equal ranks, and run from 0 to
    // m_ranks - 1: a counting sort by rank is the stable sort by key, in one pass each way.
    std::vector<int> start(size_t(m_ranks) + 1, 0);
    const auto slot = [this, reverse](int idx) {
        const int r = m_rank[size_t(idx)];
        return size_t(reverse ? m_ranks - 1 - r : r) + 1;
    };
    for (const int idx : order)
        ++start[slot(idx)];
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<int> sorted(n);
    for (const int idx : order)
        sorted[size_t(start[slot(idx) - 1]++)] = idx;
    order = std::move(sorted);
}

void SortKeyCache::Clear()
{
    m_kind = -1;
    m_entries = {};
    m_byKey = {};
    m_rank = {};
    m_ranks = 0;
}
