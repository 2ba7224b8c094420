// The queue's table in due order: the sorted index of the live items, its keys and the count of
// items due now; the caller holds the queue's lock (CopyQuItems takes it).
#include "MailQueue.h"

#include <algorithm>
#include <limits>

qint64 TNetMailQueue::dueKey(const TMailQuItem &item)
{
    const QDateTime &dt = item.NextAttemptDT;
    return dt.isNull() ? std::numeric_limits<qint64>::max() : dt.toMSecsSinceEpoch();
}

void TNetMailQueue::BuildQuIdx()
{
    m_mailQuIdx.clear();
    const int tot = m_mailTotItems;
    // The keys are kept beside the items: converting a local time costs far more than the
    // sort, and the index is rebuilt on every change.
    if (m_quKeys.size() != m_mailQuItems.size()) {
        m_quKeys.clear();
        for (const TMailQuItem &item : m_mailQuItems)
            m_quKeys.push_back(dueKey(item));
    }
    for (int i = 0; i < tot; ++i)
        m_mailQuIdx.push_back(i);
    const std::vector<qint64> &keys = m_quKeys;
    std::stable_sort(m_mailQuIdx.begin(), m_mailQuIdx.end(),
                     [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
    countImmItems();
}

void TNetMailQueue::countImmItems()
{
    const qint64 limit = now().addSecs(QuStartDelay + 1).toMSecsSinceEpoch();
    const std::vector<qint64> &keys = m_quKeys;
    const auto end = std::upper_bound(m_mailQuIdx.begin(), m_mailQuIdx.end(), limit,
                                      [&](qint64 k, int i) { return k < keys[size_t(i)]; });
    m_mailImmItems = int(end - m_mailQuIdx.begin());
    m_changedPending = true;
}

void TNetMailQueue::dropQuItem(int index)
{
    if (index < 0 || index >= m_mailTotItems)
        return;
    const bool inStep = m_quKeys.size() == m_mailQuItems.size() && m_mailQuIdx.size() == size_t(m_mailTotItems);
    RemoveQuItem(index);
    if (!inStep) {
        BuildQuIdx();
        return;
    }
    // The others keep their order: the entry leaves the index, and those after it in the
    // table move one place up. A finished delivery never sorts the whole index again.
    std::erase(m_mailQuIdx, index);
    for (int &i : m_mailQuIdx) {
        if (i > index)
            --i;
    }
    countImmItems();
}

void TNetMailQueue::insertIdx(int itemIndex)
{
    if (m_quKeys.size() != m_mailQuItems.size() || m_mailQuIdx.size() + 1 != size_t(m_mailTotItems)) {
        m_quKeys.clear();   // out of step: rebuilt whole
        BuildQuIdx();
        return;
    }
    // One entry in its place: adding an item never sorts the whole index again.
    const std::vector<qint64> &keys = m_quKeys;
    const qint64 key = keys[size_t(itemIndex)];
    const auto at = std::upper_bound(m_mailQuIdx.begin(), m_mailQuIdx.end(), key,
                                     [&](qint64 k, int i) { return k < keys[size_t(i)]; });
    m_mailQuIdx.insert(at, itemIndex);
    countImmItems();
}

void TNetMailQueue::RemoveQuItem(int index)
{
    if (index < 0 || index >= m_mailTotItems)
        return;
    m_mailQuItems.erase(m_mailQuItems.begin() + index);
    if (size_t(index) < m_quKeys.size())
        m_quKeys.erase(m_quKeys.begin() + index);
    m_mailTotItems = m_mailTotItems - 1;
}

QList<TMailQuItem> TNetMailQueue::CopyQuItems() const
{
    std::lock_guard lock(m_quItemsCritSect);
    QList<TMailQuItem> out;
    for (int i : m_mailQuIdx) {
        if (i < m_mailTotItems)
            out.append(m_mailQuItems[size_t(i)]);
    }
    return out;
}
