// HeaderSort: sorting the header list's display order by one column kind, with the sort keys
// computed once per sort instead of once per comparison.
#pragma once

#include "MailItem.h"
#include "headerlist/ColumnKinds.h"

#include <QString>

#include <array>
#include <utility>
#include <vector>

// The sort toggles of the list (SortCols, ColumnToSort, RevSort).
struct SortState {
    int ColumnToSort = 0;                      // list column of the last sort minus one
    std::array<bool, MaxColKinds + 2> SortCols{};   // indexed -1..18 at index + 1: next sort descending
    bool RevSort = false;

    // The toggle of a click on list column `listCol`: sets ColumnToSort and RevSort and flips
    // the column's toggle. False for a column outside -1..18.
    bool Click(int listCol);
    void Clear() { SortCols.fill(false); RevSort = false; ColumnToSort = 0; }
};

[[nodiscard]] SortKeyClass SortKeyClassOf(int kind);

// The first six digits of a number, zero-padded (LInt2ZStr(value, 6)), as text.
[[nodiscard]] QString SixDigits(int value);

// The text sort key of an item for a text kind, already folded: only the 26 ASCII letters fold to
// upper case, every other character keeps its code.
[[nodiscard]] QString TextSortKey(const TMailItem &item, int kind);

// CompareFNext: -1, 0 or 1 for two items by `kind`, the sign changed when `reverse`.
[[nodiscard]] int CompareItems(const TMailItem &first, const TMailItem &second, int kind,
                               bool reverse);

// Sorts `order` (indexes into `items`) by `kind`; equal items keep their previous order. An index
// outside `items` sorts as an empty item.
void SortItemList(const std::vector<TMailItem> &items, std::vector<int> &order, int kind,
                  bool reverse);

// SortItemList for the text kinds, keeping the keys of the last text kind sorted and their order
// between sorts: the next sort by that kind builds keys only for items whose texts or message
// number changed since (a text assigned or edited is no longer the one the key was built from),
// and the sort itself is a counting sort by the keys' ranks: clicking a text column again takes
// time in proportion to the rows.
class SortKeyCache {
public:
    void Sort(const std::vector<TMailItem> &items, std::vector<int> &order, int kind, bool reverse);
    void Clear();
    // Keys built by the sorts so far (for tests: an unchanged list builds none).
    [[nodiscard]] qint64 KeysBuilt() const { return m_built; }

private:
    struct Entry {
        QString source;   // the text the key was built from, shared with the item
        int messNr = 0;
        QString key;
    };
    [[nodiscard]] bool current(const Entry &e, const TMailItem &item) const;
    void build(Entry &e, const TMailItem &item);
    [[nodiscard]] std::vector<std::pair<QStringView, int>> keyed(const std::vector<int> &indexes) const;
    void rank(std::vector<int> changed);
    void rankByKey();

    int m_kind = -1;
    std::vector<Entry> m_entries;   // per array index
    std::vector<int> m_byKey;       // array indexes in key order (equal keys in any order)
    std::vector<int> m_rank;        // per array index: equal keys, equal ranks
    int m_ranks = 0;                // distinct keys
    qint64 m_built = 0;
};
