// ZepQueuePort: the mail queue (TNetMailQueue) as the sending logic sees it (IMailQueuePort).
#pragma once

#include "MailQueue.h"
#include "sending/MailSending.h"

#include <QList>

#include <memory>
#include <vector>

// TNetMailQueue as the sending logic sees it. The entries as they were made are kept beside the
// queue's, whose fields hold converted values.
class ZepQueuePort final : public IMailQueuePort {
public:
    explicit ZepQueuePort(std::unique_ptr<TNetMailQueue> queue)
        : m_owned(std::move(queue)), m_queue(*m_owned)
    {
    }
    ~ZepQueuePort() override;
    [[nodiscard]] TNetMailQueue &Queue() { return m_queue; }

    [[nodiscard]] bool Active() const override;
    [[nodiscard]] QList<QueueServerEntry> Servers() const override;
    void AddServer(const QueueServerEntry &entry) override;
    void ReplaceServer(int index, const QueueServerEntry &entry) override;
    void ClearServers();
    // MailQuStart has set the queue up (without a default server it leaves it stopped): the
    // mailbox's server is in the list now, so the queue can run.
    void Start() override;
    [[nodiscard]] int QueueMail(const OutgoingMessage &m, const QString &server) override;
    [[nodiscard]] std::vector<TMailQuItem> WaitingItems() const override;
    [[nodiscard]] bool UnQueueMail(int itemNr) override;

private:
    std::unique_ptr<TNetMailQueue> m_owned;
    TNetMailQueue &m_queue;
    QList<QueueServerEntry> m_made;
};
