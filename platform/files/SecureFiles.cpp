#include "SecureFiles.h"

#include "OwnTemporaries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// The mode of a file saved over `target`: a private file is 0600; a shared one keeps the mode of
// the user's own regular file it replaces, less set-ID and sticky bits, and is otherwise made as
// any new file of the user (0666 less umask): another user's mode is never copied.
mode_t saveMode(const QByteArray &target, FileAccess access)
{
    if (access == FileAccess::Private)
        return S_IRUSR | S_IWUSR;
    struct stat old {};
    if (::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode) && old.st_uid == ::geteuid())
        return old.st_mode & 0777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Puts the written temporary file under its name: over an old file, or only where none is. The
// errno, or 0; `linked` tells that the temporary name still holds the file as well.
int putInPlace(int dirFd, const QByteArray &tmp, const QByteArray &name, bool replace, bool &linked)
{
    linked = false;
    if (replace)
        return ::renameat(dirFd, tmp.constData(), dirFd, name.constData()) == 0 ? 0 : errno;
    if (::renameat2(dirFd, tmp.constData(), dirFd, name.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without that kind of rename: a second link claims the name just as surely.
    if (::linkat(dirFd, tmp.constData(), dirFd, name.constData(), 0) != 0)
        return errno;
    linked = true;
    return 0;
}

// Writes `data` under `fileName` through a temporary file of the program (see SaveFileAtomically).
SaveResult saveWhole(const QString &fileName, const QByteArray &data, FileAccess access, bool replace,
                     bool *exists)
{
    if (exists)
        *exists = false;
    if (fileName.isEmpty())
        return {false, u"No file name"_s};
    // The name itself is replaced, a link there too: its target is never written.
    const QFileInfo target(fileName);
    const QString dir = target.absolutePath();
    // a folder the user chose must be there; our own folders are made as needed, and private
    QString why;
    if (access == FileAccess::Shared ? !QFileInfo(dir).isDir() : !EnsurePrivateDir(dir, &why))
        return {false, why.isEmpty() ? u"Can not create directory: "_s + dir : why};
    const QByteArray name = QFile::encodeName(target.fileName());
    // A file that never replaces one is the owner's alone.
    const mode_t mode = replace ? saveMode(QFile::encodeName(target.absoluteFilePath()), access) : S_IRUSR | S_IWUSR;

    // The folder is opened before anything is replaced: a save whose rename could not be made
    // durable fails while the old file is still there.
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return {false, errnoText(errno) + u": "_s + fileName};
    // The temporary file lies beside the target, so the rename never crosses file systems; what a
    // save of this name killed midway left goes first (also making room on a full disk).
    OwnTempFile tmp(dirFd, name);
    int err = tmp.error() != 0 ? tmp.error() : writeAll(tmp.fd(), data);
    if (err == 0 && ::fchmod(tmp.fd(), mode) != 0)
        err = errno;
    // Only data the disk has taken may replace the old file (a full disk fails here at the latest).
    if (err == 0 && ::fsync(tmp.fd()) != 0)
        err = errno;
    if (const int closeErr = tmp.closeWrite(); err == 0)
        err = closeErr;
    bool linked = false;
    if (err == 0) {
        err = putInPlace(dirFd, tmp.name(), name, replace, linked);
        if (err == EEXIST && exists)
            *exists = true;
    }
    if (err != 0) {
        ::close(dirFd);
        return {false, errnoText(err) + u": "_s + fileName};
    }
    if (!linked)
        tmp.taken();   // else its destructor removes the temporary name, the file keeps its own
    // The rename itself is durable once the folder is; a folder that cannot be synced is said.
    const int syncErr = ::fsync(dirFd) != 0 ? errno : 0;
    ::close(dirFd);
    if (syncErr != 0)
        return {false, errnoText(syncErr) + u": "_s + dir};
    return {true, {}};
}

} // namespace

QString PrivateDirProblem(const QString &dir)
{
    const QByteArray name = QFile::encodeName(dir);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return u"Can Not Find Directory: "_s + dir + u" - "_s + errnoText(errno);
    // A link is judged itself: one another user put there chooses the folder for us, whatever
    // folder it points to. The user's own link leads to a folder that must pass as well.
    if (S_ISLNK(st.st_mode)) {
        if (st.st_uid != ::geteuid())
            return u"Link Owned by Another User (uid "_s + QString::number(st.st_uid) + u"): "_s + dir;
        if (::stat(name.constData(), &st) != 0)
            return u"Can Not Find Directory: "_s + dir + u" - "_s + errnoText(errno);
    }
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
    return saveWhole(fileName, data, access, true, nullptr);
}

SaveResult SaveNewFile(const QString &fileName, const QByteArray &data, bool *exists)
{
    return saveWhole(fileName, data, FileAccess::Shared, false, exists);
}
