// The queue's table: its entries, kept in due order by a sorted index of keys, and the count of
// entries due now.
#include "MailQuTable.h"

#include <algorithm>
#include <limits>

namespace {

// Spare capacity reserved at construction, after Clear and after ReplaceAll, so the first
// additions do not reallocate the table.
constexpr size_t kTableStep = 32;

} // namespace

TMailQuTable::TMailQuTable(std::function<qint64()> dueLimitMs) : m_dueLimitMs(std::move(dueLimitMs))
{
    m_items.reserve(kTableStep);
}

// An entry with no next attempt time gets the largest key and so sorts after every timed entry.
qint64 TMailQuTable::dueKey(const TMailQuItem &item)
{
    const QDateTime &dt = item.NextAttemptDT;
    return dt.isNull() ? std::numeric_limits<qint64>::max() : dt.toMSecsSinceEpoch();
}

void TMailQuTable::rebuildOrder()
{
    // The keys are kept beside the items: converting a local time costs far more than the sort.
    m_order.resize(m_items.size());
    for (size_t i = 0; i < m_order.size(); ++i)
        m_order[i] = int(i);
    const std::vector<qint64> &keys = m_keys;
    // Stable sort: entries with equal due times keep their table order, so rebuilding never
    // reshuffles items that were already in place.
    std::stable_sort(m_order.begin(), m_order.end(), [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
    countDueNow();
}

void TMailQuTable::insertInOrder(int itemIndex)
{
    // One entry in its place: adding an item never sorts the whole index again.
    const std::vector<qint64> &keys = m_keys;
    const qint64 key = keys[size_t(itemIndex)];
    // upper_bound puts the new entry after every entry with the same key, which matches the stable
    // sort; with keys 5, 7, 7, 9 a new 7 lands in the fourth place.
    const auto at = std::upper_bound(m_order.begin(), m_order.end(), key,
                                     [&](qint64 k, int i) { return k < keys[size_t(i)]; });
    m_order.insert(at, itemIndex);
    countDueNow();
}

void TMailQuTable::dropAt(int index)
{
    // An index outside the table is ignored, so nothing is dropped.
    if (index < 0 || size_t(index) >= m_items.size())
        return;
    m_items.erase(m_items.begin() + index);
    m_keys.erase(m_keys.begin() + index);
    m_total = int(m_items.size());
    // The others keep their order: the entry leaves the index, and those after it in the
    // table move one place up. A finished delivery never sorts the whole index again.
    std::erase(m_order, index);
    // Renumbering the remaining indexes: the order 2, 0, 3, 1 with index 1 dropped becomes 2, 0, 3
    // and then 1, 0, 2.
    for (int &i : m_order) {
        if (i > index)
            --i;
    }
    countDueNow();
}

void TMailQuTable::countDueNow()
{
    // Without a limit function every entry counts as due now, because no key is above the largest
    // qint64.
    const qint64 limit = m_dueLimitMs ? m_dueLimitMs() : std::numeric_limits<qint64>::max();
    const std::vector<qint64> &keys = m_keys;
    // Counts the leading run of the order whose keys are at or below the limit; the order is
    // sorted, so that run is exactly the due entries.
    const auto end = std::upper_bound(m_order.begin(), m_order.end(), limit,
                                      [&](qint64 k, int i) { return k < keys[size_t(i)]; });
    m_dueNow = int(end - m_order.begin());
    // Every change to the order passes through here, so TakeChanged reports each one.
    m_changed = true;
}

bool TMailQuTable::TakeNextDue(const QDateTime &now, const QDateTime &farAhead, TMailQuItem &out)
{
    std::lock_guard lock(m_lock);
    if (m_order.empty())
        return false;
    // A copy, so the worker can use the item after the lock is let go while the table changes
    // under the owning thread.
    out = m_items[size_t(m_order.front())];
    if (out.NextAttemptDT.isValid() && out.NextAttemptDT > farAhead)
        out.NextAttemptDT = now;
    const bool due = !out.NextAttemptDT.isValid() || now >= out.NextAttemptDT;
    if (due)
        m_sending = out.ItemNr;
    return due;
}

bool TMailQuTable::Settle(const Held &held, const TMailQuItem &attempt, const std::function<bool(TMailQuItem &)> &requeue)
{
    Q_ASSERT(held.Of(*this));
    // Found by item number rather than by position, because the table may have been reordered or
    // shrunk while the attempt ran without the lock.
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [&](const TMailQuItem &e) { return e.ItemNr == attempt.ItemNr; });
    if (it == m_items.end())
        return false;
    TMailQuItem &e = *it;
    e.LastAttemptDT = attempt.LastAttemptDT;
    e.NextAttemptDT = attempt.NextAttemptDT;
    e.AttemptNr = attempt.AttemptNr;
    // The server list is copied only when its count differs; an equal count keeps the entry's own
    // list.
    if (e.SmtpSrvTot != attempt.SmtpSrvTot) {
        e.SmtpSrvs = attempt.SmtpSrvs;
        e.SmtpSrvTot = attempt.SmtpSrvTot;
    }
    e.LastResp = attempt.LastResp;
    const int index = int(it - m_items.begin());
    // requeue may change the entry, for example its due time, so the key is computed afterwards; a
    // moved key can land anywhere, so the whole order is rebuilt.
    if (requeue(e)) {
        m_keys[size_t(index)] = dueKey(e);
        rebuildOrder();
    } else {
        dropAt(index);
    }
    return true;
}

TMailQuTable::Removal TMailQuTable::Remove(const Held &held, int itemNr, QString &fileName)
{
    Q_ASSERT(held.Of(*this));
    // Checked under the lock: the worker marks its item before it lets the lock go.
    if (itemNr <= 0 || itemNr == m_sending)
        return Removal::Sending;
    const auto it = std::find_if(m_items.begin(), m_items.end(), [&](const TMailQuItem &e) { return e.ItemNr == itemNr; });
    if (it == m_items.end())
        return Removal::NotFound;
    fileName = it->FName;
    dropAt(int(it - m_items.begin()));
    return Removal::Removed;
}

void TMailQuTable::Clear(const Held &held)
{
    Q_ASSERT(held.Of(*this));
    m_items.clear();
    // Shrinking first gives back the memory of a table that was large, then the usual spare
    // capacity is reserved again.
    m_items.shrink_to_fit();
    m_items.reserve(kTableStep);
    m_keys.clear();
    m_order.clear();
    m_total = 0;
    countDueNow();
}

void TMailQuTable::Add(const Held &held, TMailQuItem item)
{
    Q_ASSERT(held.Of(*this));
    // The key goes in before the item so both vectors stay the same length and share indexes; the
    // new entry is the last index.
    m_keys.push_back(dueKey(item));
    m_items.push_back(std::move(item));
    m_total = int(m_items.size());
    insertInOrder(int(m_items.size()) - 1);
}

void TMailQuTable::ReplaceAll(const Held &held, std::vector<TMailQuItem> items)
{
    Q_ASSERT(held.Of(*this));
    m_items = std::move(items);
    m_items.reserve(m_items.size() + kTableStep);
    m_keys.clear();
    // Keys reserved to the items' capacity, so later Add calls grow both vectors alike.
    m_keys.reserve(m_items.capacity());
    for (const TMailQuItem &item : m_items)
        m_keys.push_back(dueKey(item));
    m_total = int(m_items.size());
    rebuildOrder();
}

std::unordered_set<int> TMailQuTable::ItemNumbers(const Held &held) const
{
    Q_ASSERT(held.Of(*this));
    std::unordered_set<int> out;
    for (const TMailQuItem &item : m_items)
        out.insert(item.ItemNr);
    return out;
}

void TMailQuTable::ForEachDue(const Held &held, const std::function<void(const TMailQuItem &)> &f)
{
    Q_ASSERT(held.Of(*this));
    for (int i : m_order)
        f(m_items[size_t(i)]);
}

QList<TMailQuItem> TMailQuTable::CopyForViewer() const
{
    // Takes the lock itself: calling it while this thread holds a Held of the same table would
    // deadlock, since std::mutex does not lock twice.
    std::lock_guard lock(m_lock);
    QList<TMailQuItem> out;
    out.reserve(qsizetype(m_order.size()));
    for (int i : m_order)
        out.append(m_items[size_t(i)]);
    return out;
}
