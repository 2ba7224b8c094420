// MailQuDisk: the POSIX pieces the mail queue's store is built on: owned descriptors, locks
// shared with other programs, folder syncs and the names of unfinished spool files.
#pragma once

#include <QString>

#include <utility>

namespace MailQuDisk {

// A file descriptor closed with its owner (closing it also drops a lock taken on it).
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept
    {
        if (this != &o)
            reset(std::exchange(o.m_fd, -1));
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// The text of errno.
[[nodiscard]] QString ErrnoText();
// Opens a folder for locking and syncing.
[[nodiscard]] UniqueFd OpenDir(const QString &dir);
// An exclusive lock on fd, waiting at most timeoutMs for another holder; false with errno set.
[[nodiscard]] bool LockFd(int fd, int timeoutMs);
// The lock when nobody holds it, at once.
[[nodiscard]] bool TryLockFd(int fd);
void UnlockFd(int fd);
// Makes the names in a folder durable (after a create, link, rename or unlink there).
[[nodiscard]] bool SyncDir(int dirFd, QString &error);
[[nodiscard]] bool SyncDir(const QString &dir, QString &error);

// The spool file an item is composed in before it is queued: its number and the composing
// process are in the name, so a later start knows whether that process is gone.
[[nodiscard]] QString UnfinishedSpoolName(int itemNr);
// The process that composes in an unfinished spool file (or a temporary file of it); 0 when the
// name is not one.
[[nodiscard]] qint64 UnfinishedSpoolOwner(const QString &name);
// The process runs (another user's process counts as running).
[[nodiscard]] bool ProcessRuns(qint64 pid);

} // namespace MailQuDisk
