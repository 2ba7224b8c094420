// What passes between the queue and its worker thread: the folder taken over and the index
// followed on the worker's turns, log lines and change notices handed to the owning thread, and
// the end of the worker.
#include "MailQueue.h"

#include "MailQuDisk.h"
#include "MailQuThread.h"
#include "MailQueueShared.h"
#include "ThreadHandOff.h"

#include <QFile>
#include <QThread>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using namespace MailQueueShared;

bool TNetMailQueue::TakeFolder()
{
    if (m_folderOwned)
        return true;
    if (!MailQuDisk::TryLockFd(m_folderFd.get()))
        return false;
    {
        const TMailQuTable::Held held = m_table.Lock();
        m_folderOwned = true;
        // What the other program left: the index is the whole truth now.
        loadIndex(held);
        m_lockedLog.append(u"Mail Queue Directory Free Again, Sending: "_s + MailQuDir);
    }
    flushLockedLog();
    raiseChanged();
    return true;
}

void TNetMailQueue::PickUpOthers()
{
    {
        const TMailQuTable::Held held = m_table.Lock();
        struct stat st {};
        if (::stat(QFile::encodeName(m_fileQuItemsHdr).constData(), &st) != 0
            || (quint64(st.st_ino) == m_indexIno && st.st_size == m_indexKnownSize))
            return;
        QString error;
        if (!lockIndex(error))
            return;
        mergeIndexTail(held);
        unlockIndex();
    }
    flushLockedLog();
    raiseChanged();
}

void TNetMailQueue::FollowIndex()
{
    {
        const TMailQuTable::Held held = m_table.Lock();
        struct stat st {};
        const bool same = ::stat(QFile::encodeName(m_fileQuItemsHdr).constData(), &st) == 0
                              ? quint64(st.st_ino) == m_indexIno && st.st_size == m_indexKnownSize
                                    && modifiedNs(st) == m_indexModified
                              : m_indexKnownSize == 0 && m_indexIno == 0;
        if (same)
            return;
        loadIndex(held);
    }
    flushLockedLog();
    raiseChanged();
}

void TNetMailQueue::flushLockedLog()
{
    QStringList lines;
    {
        const TMailQuTable::Held held = m_table.Lock();
        lines.swap(m_lockedLog);
    }
    for (const QString &line : std::as_const(lines)) {
        if (QThread::currentThread() == thread())
            DoLogEvent(MLogLevelInfo, line);
        else
            logFromWorker(MLogLevelInfo, line);
    }
}

void TNetMailQueue::raiseChanged()
{
    if (!m_table.TakeChanged())
        return;
    if (QThread::currentThread() == thread()) {
        if (QuChangedEvent)
            QuChangedEvent(this);
        return;
    }
    // One announcement waiting in the owning thread covers the changes made before it runs.
    if (m_changedPosted.exchange(true))
        return;
    handoff::Post(this, [this] {
        m_changedPosted = false;
        if (QuChangedEvent)
            QuChangedEvent(this);
    });
}

void TNetMailQueue::logFromWorker(TMailLogLevel level, const QString &text)
{
    // The events are read in the owning thread only: the window clears them as it goes.
    if (level != MLogLevelInfo && level != MLogLevelDiag)
        return;
    if (QThread::currentThread() == thread()) {
        DoLogEvent(level, text);
        return;
    }
    // The worker waits until the owning thread has taken the line (never under the lock).
    handoff::Call(this, [&] { DoLogEvent(level, text); });
}

bool TNetMailQueue::TokenFromOwner(int servNr, QString &token, QString &account, QDateTime &expire)
{
    bool asked = false;
    const auto ask = [&] {
        if (OATokenEvent) {
            asked = true;
            OATokenEvent(servNr, token, account, expire);
        }
    };
    if (QThread::currentThread() == thread())
        ask();
    else
        handoff::Call(this, ask);
    return asked;
}

void TNetMailQueue::onThreadTerminate()
{
    if (!m_mailQuThread || !m_mailQuThread->isFinished())
        return;
    m_mailQuThread->wait();
    handoff::Acquire(m_mailQuThread);
    delete std::exchange(m_mailQuThread, nullptr);
    if (m_quThreadRunning.exchange(false))
        DoLogEvent(MLogLevelInfo, u"Mail Queue Processing Stopped"_s);
}
