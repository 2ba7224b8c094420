// RecordingQueue: a mail queue for the sending logic's tests that records the items it is given.
#pragma once

#include "sending/MailSending.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

class RecordingQueue : public IMailQueuePort {
public:
    bool active = false;
    bool startWorks = true;
    QList<QueueServerEntry> servers;
    QList<std::pair<OutgoingMessage, QString>> queued;
    int nextItem = 1;
    QStringList refusedTo;    // items to these To lines are refused (0)
    QStringList throwingTo;   // composing items to these throws, as the message builder may

    [[nodiscard]] bool Active() const override { return active; }
    [[nodiscard]] QList<QueueServerEntry> Servers() const override { return servers; }
    void AddServer(const QueueServerEntry &e) override { servers.append(e); }
    void ReplaceServer(int index, const QueueServerEntry &e) override { servers[index] = e; }
    void Start() override { active = startWorks; }
    [[nodiscard]] int QueueMail(const OutgoingMessage &m, const QString &server) override
    {
        if (server.isEmpty() || refusedTo.contains(m.HdrTo))
            return 0;   // the queue refuses an item without a server
        if (throwingTo.contains(m.HdrTo))
            throw std::runtime_error("cannot compose");
        queued.append({m, server});
        return nextItem++;
    }
    [[nodiscard]] std::vector<TMailQuItem> WaitingItems() const override { return waiting; }
    [[nodiscard]] bool UnQueueMail(int itemNr) override
    {
        const auto it = std::find_if(waiting.begin(), waiting.end(),
                                     [itemNr](const TMailQuItem &i) { return i.ItemNr == itemNr; });
        if (it == waiting.end())
            return false;
        waiting.erase(it);
        return true;
    }
    std::vector<TMailQuItem> waiting;
};

