// MailQuTable: the mail queue's items in memory, their due order and the one lock both threads
// take to reach them. The queue (owning thread) and its worker only use the operations below.
#pragma once

#include "MailQuFiles.h"

#include <QList>

#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

class TMailQuTable {
public:
    // Proof that the caller holds this table's own lock: only the table makes one (Lock), and it
    // holds the lock for its life. Operations that are one step of a longer piece of work (an
    // index file written beside them) take it; the others lock by themselves.
    class Held {
    public:
        Held(Held &&) noexcept = default;
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;
        Held &operator=(Held &&) = delete;
        ~Held() = default;
        // It holds the lock of `table`.
        [[nodiscard]] bool Of(const TMailQuTable &table) const { return m_table == &table && m_lock.owns_lock(); }

    private:
        friend class TMailQuTable;
        explicit Held(const TMailQuTable &table) : m_table(&table), m_lock(table.m_lock) {}
        const TMailQuTable *m_table;
        std::unique_lock<std::mutex> m_lock;
    };

    // `dueLimitMs`: the time (ms since the epoch) up to which an entry counts as due now.
    explicit TMailQuTable(std::function<qint64()> dueLimitMs);

    [[nodiscard]] Held Lock() const { return Held(*this); }

    // Read without the lock.
    [[nodiscard]] int Total() const { return m_total; }
    [[nodiscard]] int DueNow() const { return m_dueNow; }
    // The item the worker is sending, 0 for none.
    [[nodiscard]] int Sending() const { return m_sending; }
    // True once after the table changed (for the change notice).
    bool TakeChanged() { return m_changed.exchange(false); }

    // The worker's steps. TakeNextDue copies the entry due first when its time has come (a due
    // time beyond `farAhead` counts as now: the clock was put back) and marks it as being sent
    // before the lock goes, so that Remove refuses it; false when nothing is due.
    bool TakeNextDue(const QDateTime &now, const QDateTime &farAhead, TMailQuItem &out);
    void EndSending() { m_sending = 0; }
    // Records the outcome of an attempt on the entry of `attempt.ItemNr` (times, attempt count,
    // servers, reply); `requeue` then either moves its due time (true: it stays, in its new
    // place) or it leaves the table. False when the table has no such entry.
    bool Settle(const Held &, const TMailQuItem &attempt, const std::function<bool(TMailQuItem &)> &requeue);

    // The owning thread's steps.
    enum class Removal { Removed, Sending, NotFound };
    // Removes the entry of itemNr unless it is being sent; `fileName` gets its spool file.
    Removal Remove(const Held &, int itemNr, QString &fileName);
    void Clear(const Held &);
    // Adds one entry in its due place.
    void Add(const Held &, TMailQuItem item);
    // Replaces the whole table (the index read again).
    void ReplaceAll(const Held &, std::vector<TMailQuItem> items);
    // The item numbers of the live entries.
    [[nodiscard]] std::unordered_set<int> ItemNumbers(const Held &) const;
    // Calls `f` for each live entry in due order.
    void ForEachDue(const Held &, const std::function<void(const TMailQuItem &)> &f);
    // The live entries in due order, for the viewer.
    [[nodiscard]] QList<TMailQuItem> CopyForViewer() const;

private:
    [[nodiscard]] static qint64 dueKey(const TMailQuItem &item);
    void rebuildOrder();
    void insertInOrder(int itemIndex);
    void dropAt(int index);
    void countDueNow();

    mutable std::mutex m_lock;
    std::function<qint64()> m_dueLimitMs;
    std::vector<TMailQuItem> m_items;     // live entries
    std::vector<int> m_order;             // indexes into m_items, due order
    std::vector<qint64> m_keys;           // due time of each entry (dueKey)
    std::atomic<int> m_total{0};
    std::atomic<int> m_dueNow{0};
    std::atomic<int> m_sending{0};
    std::atomic<bool> m_changed{false};
};
