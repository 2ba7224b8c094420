// MailQueue: the on-disk SMTP mail queue (spool files, header index, control file), its list of
// SMTP servers and the worker thread that delivers the waiting items.
#pragma once

#include "MailQuDisk.h"
#include "MailQuFiles.h"
#include "MailQuSettings.h"
#include "MailQuTable.h"
#include "MailQuTimings.h"
#include "MailQuWorkerSide.h"
#include "NetWndControl.h"
#include "SmtpProt.h"
#include "SslContext.h"
#include "SslX509.h"
#include "WSocket.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class THtmlSmtpCli;
class TMailQuThread;
class TMsCertChainEngine;

// One SMTP server with the settings used to reach it.
class TMailServer {
public:
    QString Host;
    QString Port = QStringLiteral("25");
    QString Username;
    QString Password;
    QString SignOn;
    TSmtpAuthType AuthType = smtpAuthNone;
    TSmtpSslType SslType = smtpTlsNone;
    QString LocalAddr = QStringLiteral("0.0.0.0");
    QString LocalAddr6 = QStringLiteral("::");
    TSocketFamily SocketFamily = sfIPv4;
    bool RetryWithoutSsl = false;
    TSslCliSecurity SslCliSecurity = sslCliSecTls12;
    TX509Base SslCliCert;        // kept for the settings; delivery does not use it
    QString OAuthToken;
    QDateTime TokenExpireDT;
};

// The queue's SMTP servers. Adding an entry while the worker reads is safe: an entry goes into
// the list whole under the list's own lock, keeps its place, and a reader takes a whole copy of
// one entry under the same lock.
class TMailServers {
public:
    explicit TMailServers(QObject *owner) : m_owner(owner) {}
    [[nodiscard]] QObject *GetOwner() const { return m_owner; }

    // Appends a copy of the whole entry; its index.
    int Add(const TMailServer &entry);
    void Clear();
    [[nodiscard]] int Count() const;
    // The entry at index, to be changed only before the queue starts (a running worker copies
    // entries: change one then with Replace or SetToken).
    [[nodiscard]] TMailServer &Items(int index);
    // A copy of the entry at index; false when there is none.
    bool Copy(int index, TMailServer &out) const;
    // Index of the first entry whose host equals host without regard to case; -1 when none.
    [[nodiscard]] int IndexOfHost(const QString &host) const;
    // Stores a token got for the entry at index.
    void SetToken(int index, const QString &token, const QDateTime &expire);
    // Replaces the settings of the entry at index (a reader copies it whole, before or after).
    void Replace(int index, const TMailServer &entry);

private:
    QObject *m_owner;
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<TMailServer>> m_items;
};

using TMailLogEvent = std::function<void(TMailLogLevel LogLevel, const QString &Info)>;
// ServNr: index of the entry in MailServers; an expiry not later than now: no token came.
using TMailOATokenEvent = std::function<void(int ServNr, QString &Token, QString &TokAccount, QDateTime &TokExpireDT)>;
using TMailQuChangedEvent = std::function<void(QObject *sender)>;
using TMailClock = std::function<QDateTime()>;

// The mail queue: QueueMail writes a spool file and a header index line at once; the worker
// thread delivers the items later. Every public operation runs in the thread owning the queue.
// Several programs may share one queue folder: each queues into it, and the worker of the one
// that holds the folder's lock delivers (a later one takes over when that program ends).
// The worker reaches the queue only through TMailQuWorkerSide, and the items only through the
// table (TMailQuTable), whose lock also guards the index file's state kept here. It reads the
// settings below as a copy taken when the queue starts (TMailQuSettings), never these fields.
class TNetMailQueue : public TNetWndControl, private TMailQuWorkerSide {
    Q_OBJECT
public:
    explicit TNetMailQueue(QObject *owner = nullptr);
    ~TNetMailQueue() override;

    // The message builder the caller fills before QueueMail, and the servers; both are the
    // queue's own objects for its whole life.
    [[nodiscard]] THtmlSmtpCli &QuHtmlSmtp() { return *m_htmlSmtp; }
    [[nodiscard]] const THtmlSmtpCli &QuHtmlSmtp() const { return *m_htmlSmtp; }
    [[nodiscard]] TMailServers &MailServers() { return m_mailServers; }

    [[nodiscard]] bool Active() const { return m_active; }
    void SetActive(bool value);

    bool ArchiveSent = false;
    bool DeleteFailed = true;
    bool Debug = false;
    bool BodyDebug = false;
    QString RetryList = DefaultRetryList.toString();
    QString MailQuDir;
    int QuStartDelay = QuStartDelaySecs;
    TMailVerifyMethod SslVerMethod = MailSslVerNone;
    bool SslRevocation = false;
    bool SslReportChain = false;
    // Where "PEM Bundle File" looks for its trusted roots (in the program's folder when relative),
    // at the start and at each TLS connection; the system's roots when there is no such file.
    QString SslRootFile;
    [[nodiscard]] TSslCliSecurity MailCliSecurity() const { return m_mailCliSecurity; }
    void SetMailCliSecurity(TSslCliSecurity value);
    TMailSmtpMethod SmtpMethod = MailSmtpRelay;
    // Date mask of the sent log (QDateTime format; quoted text is literal).
    QString FileQuSent = QStringLiteral("'MailQuSent-'yyyyMMdd'.log'");
    bool LogQuSent = false;
    bool MxSrvUseSsl = false;
    QStringList DnsServers;
    QString LocalAddr;
    QString LocalAddr6;
    TSocketFamily MxSocketFamily = sfIPv4;
    QString OcspCacheFile = QStringLiteral("ocspmailqucache.recs");
    // Certificate checks accepted by the user: server name + SHA-1 of its certificate, or a
    // bare server name whose failing certificate is accepted (then remembered with its hash).
    QStringList SslAcceptableHosts;

    TMailLogEvent LogEvent;
    TMailQuChangedEvent QuChangedEvent;     // always raised in the owning thread
    TMailOATokenEvent OATokenEvent;

    // Local time now; tests put in their own clock. Read by both threads.
    TMailClock Clock;
    // How long the worker sleeps between looks at the queue.
    int WorkerPollMs = QuWorkerPollMs;

    // Queues the message of QuHtmlSmtp; the item number, or 0 after a logged failure.
    int QueueMail(const QString &Srv1, const QString &Srv2 = {}, const QString &Srv3 = {});
    bool UnQueueMail(int ItemNr);
    bool StartMailQu();
    // Stops the worker (aborting a delivery under way) and waits for it; true when it still
    // runs afterwards (never, since it is joined).
    bool StopMailQu();
    bool WaitSend(int Secs, bool Any);
    bool WaitSendandStop(int Secs);
    bool ClearQueue();
    bool CheckOAuthLogins();
    int RebuiltQueue() { return 0; }

    [[nodiscard]] int MailTotItems() const { return m_table.Total(); }
    [[nodiscard]] int MailImmItems() const { return m_table.DueNow(); }
    [[nodiscard]] bool QuThreadRunning() const { return m_quThreadRunning; }
    // Deliveries under way (the kill bench waits for none before it ends a run).
    [[nodiscard]] int SendInProgress() const { return m_table.Sending(); }
    // This queue's worker holds the folder's lock (only one program's worker delivers).
    [[nodiscard]] bool DeliversFolder() const { return m_folderOwned; }
    [[nodiscard]] QString FileQuItemsHdr() const { return m_fileQuItemsHdr; }
    // The live items in index order (earliest next attempt first), copied under the lock.
    [[nodiscard]] QList<TMailQuItem> CopyQuItems() const;

    void DoLogEvent(TMailLogLevel level, const QString &text);

    // The bundle the check mode reads now: SslRootFile in "PEM Bundle File" mode while the file is
    // there; empty otherwise (no other mode reads it). `missing` gets a name looked for in vain.
    [[nodiscard]] QString BundleInUse(QString *missing = nullptr) const;

private:
    // TMailQuWorkerSide: the worker's view of the queue.
    TMailQuTable &Table() override { return m_table; }
    TMailServers &Servers() override { return m_mailServers; }
    [[nodiscard]] bool KeepRunning() const override { return m_active && !m_quThreadStopping; }
    void WorkerRunning() override { m_quThreadRunning = true; }
    void WorkerFailed() override { m_active = false; }
    bool TakeFolder() override;
    void FollowIndex() override;
    void PickUpOthers() override;
    void SaveIndex(const TMailQuTable::Held &held) override { SaveQuHdrs(held); }
    void FlushLockedLog() override { flushLockedLog(); }
    void RaiseChanged() override { raiseChanged(); }
    void LogFromWorker(TMailLogLevel level, const QString &text) override { logFromWorker(level, text); }
    bool TokenFromOwner(int servNr, QString &token, QString &account, QDateTime &expire) override;
    [[nodiscard]] QDateTime Now() const override { return now(); }
    [[nodiscard]] QString SpoolDir() const override { return spoolDir(); }
    TSslContext &SslContext() override { return m_mailSslContext; }
    std::unique_ptr<TMsCertChainEngine> &ChainEngine() override { return m_msCertChainEngine; }

    [[nodiscard]] QDateTime now() const;
    // The settings the worker reads, copied at its start.
    [[nodiscard]] TMailQuSettings workerSettings(std::vector<int> attemptTimes) const;
    // The next item number, stored on the disk before it is given out; 0 with the reason.
    int NewMailSeq(QString &failure, bool &randomLogged);
    // Creates the control file holding 1 where there is none (never replacing one).
    bool createControlFile(QString &error);
    // Indexes the item and puts its composed file in place under the spool name.
    bool AddtoQueue(const TMailQuItem &item, const QString &composed);
    // Removes what a failed or killed QueueMail left (never a queued item's file).
    void removeLeftovers();
    // The owner's view of lines other programs added to the index; the caller holds both locks.
    void mergeIndexTail(const TMailQuTable::Held &held);
    // Notes the index file's size and identity after a write of ours (both locks held).
    void noteIndexFile();
    // Adds an item read from the index when it may be sent: its file lies in the spool folder.
    bool acceptReadItem(TMailQuItem &item);
    // The lock of every write of the index (and of reading it whole), shared with other
    // programs; taken with the table's lock held, and nestable.
    bool lockIndex(QString &error);
    void unlockIndex();
    // Reads the whole index into the table; the caller holds the table's lock.
    void loadIndex(const TMailQuTable::Held &held);
    // Rewrites the header index whole; with sync it is on the disk when this returns (a lost
    // rewrite otherwise only brings back an item that was already finished or rescheduled).
    // The caller holds the table's lock.
    bool SaveQuHdrs(const TMailQuTable::Held &held, bool sync = false);
    void ReadQuHdrs();
    [[nodiscard]] QString spoolDir() const;
    [[nodiscard]] QString dirFile(const QString &sub) const;
    bool prepareTls(bool anyTls);
    // The builder's envelope and the servers can be queued as they are; false (logged) when a
    // recipient is missing or blank, or an address or server holds a line break.
    bool queueableEnvelope(const QStringList &rcpts, const QString &subject, const QStringList &servers);
    // A free item number and its spool file and composing names; 0 (logged) when none is free.
    int freeSpoolItem(const QString &spool, const QString &subject, QString &path, QString &composed);
    // Writes the envelope lines and the builder's message into a new spool file as it composes;
    // false with the reason. `bodySize`: the message's bytes after the envelope.
    bool composeSpool(const QString &path, const QByteArray &envelope, qint64 &bodySize, QString &failure);
    // Logs the lines kept while the lock was held; call without the lock.
    void flushLockedLog();
    // Runs QuChangedEvent in the owning thread when the table changed; call without the lock.
    void raiseChanged();
    // Hands a log line to the owning thread and waits for it (worker side).
    void logFromWorker(TMailLogLevel level, const QString &text);
    void onThreadTerminate();

    std::unique_ptr<THtmlSmtpCli> m_htmlSmtp;
    TMailServers m_mailServers;
    TSslContext m_mailSslContext;
    std::unique_ptr<TMsCertChainEngine> m_msCertChainEngine;
    TSslCliSecurity m_mailCliSecurity = sslCliSecTls12;

    TMailQuTable m_table;                             // the items; its lock guards the fields below too
    std::atomic<bool> m_changedPosted{false};         // an announcement waits in the owning thread
    QStringList m_lockedLog;                          // lines made under the lock, logged after

    QString m_fileQuItemsHdr;
    QString m_fileQuItemsCtl;
    std::atomic<bool> m_active{false};
    std::atomic<bool> m_quThreadRunning{false};
    std::atomic<bool> m_quThreadStopping{false};
    TMailQuThread *m_mailQuThread = nullptr;          // owned; joined before it is freed

    MailQuDisk::UniqueFd m_folderFd;                  // the queue folder: the deliverer's lock
    MailQuDisk::UniqueFd m_controlFd;                 // "control": the lock of every index write
    std::atomic<bool> m_folderOwned{false};
    qint64 m_indexKnownSize = -1;                     // index bytes this queue has read or written
    quint64 m_indexIno = 0;
    qint64 m_indexModified = 0;                       // its modification time, ns
    int m_indexLockDepth = 0;                         // under the table's lock
    MailQuFiles::LocalTimeTable m_zone;               // under the table's lock
};

