// MailQuWorkerSide: what the mail queue offers its worker thread, and nothing more: the table,
// the folder and index steps of the worker's turns, the TLS context of its calls, and the
// hand-off of log lines and change notices to the owning thread.
#pragma once

#include "MailQuFiles.h"
#include "MailQuTable.h"

#include <QDateTime>
#include <QString>

#include <memory>

class TMailServers;
class TMsCertChainEngine;
class TSslContext;

class TMailQuWorkerSide {
public:
    virtual ~TMailQuWorkerSide() = default;

    virtual TMailQuTable &Table() = 0;
    // The servers: an entry is read whole with Copy, a token stored with SetToken.
    virtual TMailServers &Servers() = 0;
    // False once the queue stops: the worker leaves its loop.
    [[nodiscard]] virtual bool KeepRunning() const = 0;
    // The worker runs its turns; or it ended after an exception and the queue counts as stopped.
    virtual void WorkerRunning() = 0;
    virtual void WorkerFailed() = 0;
    // Takes the folder's lock for this program's worker and reloads the table from the index;
    // false while another program delivers.
    virtual bool TakeFolder() = 0;
    // While another program delivers: reads the index again when its file changed.
    virtual void FollowIndex() = 0;
    // Takes in the items other programs added to the index since the last look.
    virtual void PickUpOthers() = 0;
    // Rewrites the index whole; the caller holds the table's lock.
    virtual void SaveIndex(const TMailQuTable::Held &held) = 0;
    // Logs the lines kept while the lock was held, and announces a change; call without the lock.
    virtual void FlushLockedLog() = 0;
    virtual void RaiseChanged() = 0;
    // Hands a log line to the owning thread and waits for it.
    virtual void LogFromWorker(TMailLogLevel level, const QString &text) = 0;
    // Asks the owning thread's token event for a new token of the server entry `servNr` and
    // waits for the answer; false when the queue has no token event.
    virtual bool TokenFromOwner(int servNr, QString &token, QString &account, QDateTime &expire) = 0;
    [[nodiscard]] virtual QDateTime Now() const = 0;
    [[nodiscard]] virtual QString SpoolDir() const = 0;
    // The TLS context of the worker's calls and the chain engine made for it on first use.
    virtual TSslContext &SslContext() = 0;
    virtual std::unique_ptr<TMsCertChainEngine> &ChainEngine() = 0;
};
