/*
 * Wraps the POSIX calls the queue store needs: descriptors that close themselves, exclusive flock
 * locks with a bounded wait, fsync of folders, and naming of unfinished spool files. The composing
 * process's id is written into the temporary name. UnfinishedSpoolOwner reads it back, and
 * ProcessRuns tells whether that process is still alive.
 */
#include "MailQuDisk.h"

#include "MailQuFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace MailQuDisk {

void UniqueFd::reset(int fd)
{
    // The old descriptor is closed before the new one is adopted, so reset(get()) would leave a
    // closed number.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

QString ErrnoText()
{
    // Reads errno when called, so it must come before any other call that could change errno.
    return QString::fromLocal8Bit(std::strerror(errno));
}

UniqueFd OpenDir(const QString &dir)
{
    // O_CLOEXEC keeps the folder descriptor, and a lock on it, out of any child process.
    return UniqueFd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool TryLockFd(int fd)
{
    // A signal can interrupt flock; only other failures, EWOULDBLOCK among them, end the attempt.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

bool LockFd(int fd, int timeoutMs)
{
    // Others hold these locks only for a write or two; a wait that long means a stuck program.
    QElapsedTimer t;
    t.start();
    int pauseUs = 50;
    while (!TryLockFd(fd)) {
        // Any failure other than contention ends the wait at once, with errno left as flock set
        // it.
        if (errno != EWOULDBLOCK || t.elapsed() >= timeoutMs)
            return false;
        ::usleep(useconds_t(pauseUs));
        // Pauses double from 50 µs (50, 100, 200 … 3200) and stay at 5000 µs after that.
        pauseUs = std::min(pauseUs * 2, 5000);
    }
    return true;
}

void UnlockFd(int fd)
{
    if (fd >= 0)
        ::flock(fd, LOCK_UN);
}

bool SyncDir(int dirFd, QString &error)
{
    // For dirFd < 0 the error text is whatever errno the failed open left.
    if (dirFd < 0 || ::fsync(dirFd) != 0) {
        error = ErrnoText();
        return false;
    }
    return true;
}

bool SyncDir(const QString &dir, QString &error)
{
    const UniqueFd fd = OpenDir(dir);
    if (!fd.valid()) {
        error = ErrnoText();
        return false;
    }
    return SyncDir(fd.get(), error);
}

QString UnfinishedSpoolName(int itemNr)
{
    QString name = MailQuFiles::SpoolFileName(itemNr);
    name.chop(4);   // ".eml"
    // For example, item 12 in process 4321 gives item00000012.4321.tmp.
    return name + u'.' + QString::number(::getpid()) + u".tmp"_s;
}

qint64 UnfinishedSpoolOwner(const QString &name)
{
    // "item" digits "." pid ".tmp", and anything a save adds after it.
    if (!name.startsWith(u"item"_s))
        return 0;
    qsizetype p = 4;
    const qsizetype start = p;
    while (p < name.size() && name[p].isDigit())
        ++p;
    if (p == start || p >= name.size() || name[p] != u'.')
        return 0;
    const qsizetype pidStart = ++p;
    while (p < name.size() && name[p].isDigit())
        ++p;
    // Text after ".tmp" is allowed, so item00000012.4321.tmp.x still yields 4321.
    if (p == pidStart || QStringView(name).sliced(p).left(4) != u".tmp")
        return 0;
    bool ok = false;
    const qint64 pid = QStringView(name).sliced(pidStart, p - pidStart).toLongLong(&ok);
    return ok ? pid : 0;
}

bool ProcessRuns(qint64 pid)
{
    // Zero and negative values would address process groups in kill, and values above pid_t's
    // range would wrap, so both count as not running.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 only probes. EPERM means the process exists but belongs to another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace MailQuDisk
