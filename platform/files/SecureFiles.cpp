#include "SecureFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Writes all of data to fd, checking every write: a full disk shows here (or at fsync), never later.
int writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        done += n;
    }
    return 0;
}

// The suffix mkostemp puts after "<name>.": six letters or digits.
bool isTempSuffix(const char *s)
{
    int n = 0;
    for (; s[n] != '\0'; ++n) {
        const char c = s[n];
        if (n >= 6 || !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return n == 6;
}

// A save's temporary file is locked (flock) by the program writing it until it has been renamed:
// one nobody holds was left by a program that ended in the middle of a save (the kernel freed
// its lock) and is removed. Another running program's temporary file is locked and stays; so
// does anything that is not a regular file of this exact name pattern.
void removeStaleTemps(int dirFd, const QByteArray &baseName)
{
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return;
    DIR *const dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    const QByteArray prefix = baseName + '.';
    while (const dirent *e = ::readdir(dir)) {
        if (std::strncmp(e->d_name, prefix.constData(), size_t(prefix.size())) != 0
            || !isTempSuffix(e->d_name + prefix.size()))
            continue;
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat byFd {};
        struct stat byName {};
        // Locked by us, and still the file at that name (not renamed into place meanwhile).
        if (::fstat(fd, &byFd) == 0 && S_ISREG(byFd.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(dirFd, e->d_name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && byName.st_dev == byFd.st_dev
            && byName.st_ino == byFd.st_ino)
            ::unlinkat(dirFd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Creates the temporary file beside the target and locks it (see removeStaleTemps); -1 with
// errno set when it cannot. A file another save removed before it was locked is made again.
int lockedTemp(QByteArray &tmp, const QByteArray &pattern)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        tmp = pattern;
        const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);   // held elsewhere only for the moment a cleaner looks at it
        } while (rc != 0 && errno == EINTR);
        struct stat st {};
        if (rc == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0)
            return fd;
        const int err = rc != 0 ? errno : 0;
        ::close(fd);
        if (err != 0) {
            ::unlink(tmp.constData());
            errno = err;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

} // namespace

QString PrivateDirProblem(const QString &dir)
{
    const QByteArray name = QFile::encodeName(dir);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return u"Can Not Find Directory: "_s + dir + u" - "_s + errnoText(errno);
    if (!S_ISDIR(st.st_mode))
        return u"Not a Directory: "_s + dir;
    if (st.st_uid != ::geteuid())
        return u"Directory Owned by Another User (uid "_s + QString::number(st.st_uid) + u"): "_s + dir;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return u"Directory Writable by Group or Others (mode "_s
             + u"%1"_s.arg(uint(st.st_mode & 07777), 4, 8, QLatin1Char('0')) + u"): "_s + dir;
    return {};
}

bool EnsurePrivateDir(const QString &dir, QString *why)
{
    auto refuse = [why](QString text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    if (dir.isEmpty())
        return refuse(u"No Directory Given"_s);
    const QFileInfo fi(QDir::cleanPath(QFileInfo(dir).absoluteFilePath()));   // "a/b/" is "a/b"
    if (fi.isDir()) {
        QString problem = PrivateDirProblem(fi.absoluteFilePath());
        return problem.isEmpty() || refuse(std::move(problem));
    }
    // Folders on the way that exist are only passed through; those made here are private.
    if (!fi.isRoot() && !fi.absoluteDir().exists() && !EnsurePrivateDir(fi.absolutePath(), why))
        return false;
    const QByteArray name = QFile::encodeName(fi.absoluteFilePath());
    if (::mkdir(name.constData(), S_IRWXU) != 0 && errno != EEXIST)
        return refuse(u"Can Not Create Directory: "_s + dir + u" - "_s + errnoText(errno));
    // Made by someone else meanwhile: only a private one is taken.
    QString problem = PrivateDirProblem(fi.absoluteFilePath());
    return problem.isEmpty() || refuse(std::move(problem));
}

RegularFile OpenRegularFile(const QString &path, int flags)
{
    RegularFile r;
    const auto fail = [&r](int err, QString text) {
        if (r.fd >= 0)
            ::close(r.fd);
        r.fd = -1;
        r.err = err;
        r.error = std::move(text);
        return r;
    };
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    r.fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  S_IRUSR | S_IWUSR);
    if (r.fd < 0)
        return fail(errno, errno == ELOOP ? u"Refused a Link"_s : errnoText(errno));
    struct stat st {};
    if (::fstat(r.fd, &st) != 0)
        return fail(errno, errnoText(errno));
    if (!S_ISREG(st.st_mode))
        return fail(EINVAL, u"Not a Regular File"_s);
    const int fl = ::fcntl(r.fd, F_GETFL);
    if (fl < 0 || ::fcntl(r.fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
        return fail(errno, errnoText(errno));
    return r;
}

bool OpenRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, QString *error)
{
    int flags = O_RDONLY;
    if (mode & QIODevice::WriteOnly) {
        flags = (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
        flags |= O_CREAT;
        if (mode & QIODevice::Append)
            flags |= O_APPEND;
        if (mode & QIODevice::Truncate)
            flags |= O_TRUNC;
        if (mode & QIODevice::NewOnly)
            flags |= O_EXCL;
    }
    const RegularFile r = OpenRegularFile(path, flags);
    if (r.fd < 0) {
        if (error)
            *error = r.error;
        return false;
    }
    if (!file.open(r.fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(r.fd);
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

SaveResult SaveFileAtomically(const QString &fileName, const QByteArray &data, FileAccess access)
{
    if (fileName.isEmpty())
        return {false, u"No file name"_s};
    // The name itself is replaced, a link there too: its target is never written.
    const QFileInfo target(fileName);
    const QString dir = target.absolutePath();
    // a folder the user chose must be there; our own folders are made as needed, and private
    QString why;
    if (access == FileAccess::Shared ? !QFileInfo(dir).isDir() : !EnsurePrivateDir(dir, &why))
        return {false, why.isEmpty() ? u"Can not create directory: "_s + dir : why};
    mode_t mode = S_IRUSR | S_IWUSR;
    if (access == FileAccess::Shared) {
        struct stat old {};
        if (::lstat(QFile::encodeName(target.absoluteFilePath()).constData(), &old) == 0 && S_ISREG(old.st_mode)) {
            mode = old.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
    }

    // The folder is opened before anything is replaced: a save whose rename could not be made
    // durable fails while the old file is still there.
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int dirErr = dirFd < 0 ? errno : 0;
    // What a save killed before its rename left of this file goes first (also making room on a
    // full disk). Only in the program's own folders: a folder the user chose may hold files of
    // that name pattern that are not ours.
    if (dirFd >= 0 && access == FileAccess::Private)
        removeStaleTemps(dirFd, QFile::encodeName(target.fileName()));
    // The temporary file lies beside the target, so the rename never crosses file systems. Its
    // lock lives in a second descriptor until the rename: checking the close of the first must
    // not free the file for another program's clean-up.
    QByteArray tmp;
    const int fd = lockedTemp(tmp, QFile::encodeName(target.absoluteFilePath()) + ".XXXXXX");
    if (fd < 0) {
        const int err = errno;
        if (dirFd >= 0)
            ::close(dirFd);
        return {false, errnoText(err) + u": "_s + fileName};
    }
    const int lockFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int lockErr = lockFd < 0 ? errno : 0;
    auto fail = [&](int err) {
        ::unlink(tmp.constData());
        if (dirFd >= 0)
            ::close(dirFd);
        if (lockFd >= 0)
            ::close(lockFd);
        return SaveResult{false, errnoText(err) + u": "_s + fileName};
    };
    int err = dirErr != 0 ? dirErr : lockErr != 0 ? lockErr : writeAll(fd, data);
    if (err == 0 && ::fchmod(fd, mode) != 0)
        err = errno;
    // Only data the disk has taken may replace the old file (a full disk fails here at the latest).
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        return fail(err);
    if (::rename(tmp.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
        return fail(errno);
    ::close(lockFd);
    // The rename itself is durable once the folder is; a folder that cannot be synced is said.
    const int syncErr = ::fsync(dirFd) != 0 ? errno : 0;
    ::close(dirFd);
    if (syncErr != 0)
        return {false, errnoText(syncErr) + u": "_s + dir};
    return {true, {}};
}
