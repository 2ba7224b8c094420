#include "OwnTemporaries.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr const char *kTempMark = kOwnTempMark;
constexpr char kWorkMark[] = "tarvolin-work-";
constexpr int kRandomChars = 6;
constexpr qsizetype kNameMax = 255;
constexpr int kAttempts = 100;

bool isAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

QByteArray randomChars()
{
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray out(kRandomChars, '\0');
    for (char &c : out)
        c = kChars[QRandomGenerator::system()->bounded(int(sizeof kChars - 1))];
    return out;
}

// `name` is `prefix` followed by exactly the random characters.
bool hasOwnMark(const char *name, const QByteArray &prefix)
{
    if (std::strncmp(name, prefix.constData(), size_t(prefix.size())) != 0)
        return false;
    const char *rest = name + prefix.size();
    int n = 0;
    for (; rest[n] != '\0'; ++n)
        if (n >= kRandomChars || !isAlnum(rest[n]))
            return false;
    return n == kRandomChars;
}

// Opens the entry `name` of `dirFd` when it is of the kind wanted, the user's own, the only
// name of its file and locked by nobody; the descriptor then holds its lock. -1 otherwise.
int openUnheld(int dirFd, const char *name, bool folder)
{
    const int fd = ::openat(dirFd, name,
                            (folder ? O_DIRECTORY : 0) | O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat byFd {};
    struct stat byName {};
    const bool kind = ::fstat(fd, &byFd) == 0 && (folder ? S_ISDIR(byFd.st_mode) : S_ISREG(byFd.st_mode));
    // Locked by us, and still the entry at that name (not renamed into place meanwhile).
    if (kind && byFd.st_uid == ::geteuid() && (folder || byFd.st_nlink == 1)
        && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dirFd, name, &byName, AT_SYMLINK_NOFOLLOW) == 0
        && byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino)
        return fd;
    ::close(fd);
    return -1;
}

// Calls `each` for every entry of the folder `dirFd` (not "." and "..").
template <typename Each>
void forEachEntry(int dirFd, Each each)
{
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return;
    DIR *const dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (const dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            each(e->d_name);
    }
    ::closedir(dir);
}

// Empties a work folder of ours (it holds files only) and removes it.
void removeWorkDir(int parentFd, const QByteArray &name, int fd)
{
    forEachEntry(fd, [fd](const char *entry) { ::unlinkat(fd, entry, 0); });
    ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR);
}

// Removes the entries of `dirFd` named `prefix` and the random characters that a killed program
// of ours left (see openUnheld): work folders with the files in them, or temporary files.
void removeLeft(int dirFd, const QByteArray &prefix, bool folders)
{
    forEachEntry(dirFd, [&](const char *name) {
        if (!hasOwnMark(name, prefix))
            return;
        const int fd = openUnheld(dirFd, name, folders);
        if (fd < 0)
            return;
        if (folders)
            removeWorkDir(dirFd, name, fd);
        else
            ::unlinkat(dirFd, name, 0);
        ::close(fd);
    });
}

// Locks a file or folder just made under `name`; -1 with errno set, or with errno 0 when a
// clean-up removed it before the lock was had (the caller makes another).
int lockMade(int fd, int dirFd, const QByteArray &name, bool folder)
{
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);   // held elsewhere only for the moment a clean-up looks at it
    } while (rc != 0 && errno == EINTR);
    struct stat st {};
    if (rc == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
        return fd;
    const int err = rc != 0 ? errno : 0;
    ::close(fd);
    if (err != 0)
        ::unlinkat(dirFd, name.constData(), folder ? AT_REMOVEDIR : 0);
    errno = err;
    return -1;
}

// The name of a temporary file for `baseName` without its random characters.
QByteArray ownTempPrefix(const QByteArray &baseName)
{
    qsizetype room = kNameMax - qsizetype(std::strlen(kTempMark)) - kRandomChars;
    if (room < baseName.size()) {
        // Never cut inside a character: a file system that checks its names' UTF-8 refuses that.
        while (room > 0 && (uchar(baseName.at(room)) & 0xC0) == 0x80)
            --room;
    }
    return baseName.left(room) + kTempMark;
}

} // namespace

OwnTempFile::OwnTempFile(int dirFd, const QByteArray &baseName) : m_dirFd(::fcntl(dirFd, F_DUPFD_CLOEXEC, 0))
{
    if (m_dirFd < 0) {
        m_err = errno;
        return;
    }
    dirFd = m_dirFd;   // the caller may close its own before this is destroyed
    const QByteArray prefix = ownTempPrefix(baseName);
    removeLeft(dirFd, prefix, false);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        m_name = prefix + randomChars();
        const int fd = ::openat(dirFd, m_name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                S_IRUSR | S_IWUSR);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            m_err = errno;
            return;
        }
        if (lockMade(fd, dirFd, m_name, false) < 0) {
            if (errno == 0)
                continue;
            m_err = errno;
            return;
        }
        m_lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (m_lockFd < 0) {
            m_err = errno;
            ::unlinkat(dirFd, m_name.constData(), 0);
            ::close(fd);
            return;
        }
        m_fd = fd;
        return;
    }
    m_err = EEXIST;
}

OwnTempFile::~OwnTempFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_lockFd >= 0) {
        ::unlinkat(m_dirFd, m_name.constData(), 0);
        ::close(m_lockFd);
    }
    if (m_dirFd >= 0)
        ::close(m_dirFd);
}

int OwnTempFile::closeWrite()
{
    if (m_fd < 0)
        return 0;
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc != 0 ? errno : 0;
}

void OwnTempFile::taken()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
}

OwnWorkDir::OwnWorkDir(const QString &parent)
{
    m_parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int parentFd = m_parentFd;
    if (parentFd < 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno)) + u": "_s + parent;
        return;
    }
    removeLeft(parentFd, kWorkMark, true);
    int err = EEXIST;
    for (int attempt = 0; attempt < kAttempts && m_fd < 0; ++attempt) {
        const QByteArray name = kWorkMark + randomChars();
        if (::mkdirat(parentFd, name.constData(), S_IRWXU) != 0) {
            err = errno;
            if (err == EEXIST)
                continue;
            break;
        }
        const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            err = errno;
            if (err == ENOENT)
                continue;   // another program's clean-up took it before the lock: make another
            ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR);
            break;
        }
        if (lockMade(fd, parentFd, name, true) < 0) {
            err = errno;
            if (err == 0)
                continue;
            break;
        }
        m_fd = fd;
        m_name = name;
        m_path = QDir(parent).filePath(QFile::decodeName(name));
    }
    if (m_fd < 0)
        m_error = QString::fromLocal8Bit(std::strerror(err)) + u": "_s + parent;
}

OwnWorkDir::~OwnWorkDir()
{
    if (m_fd >= 0) {
        removeWorkDir(m_parentFd, m_name, m_fd);
        ::close(m_fd);
    }
    if (m_parentFd >= 0)
        ::close(m_parentFd);
}

QString OwnWorkDir::filePath(const QString &name) const
{
    return QDir(m_path).filePath(name);
}
