#include "SecureFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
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

} // namespace

bool EnsurePrivateDir(const QString &dir)
{
    if (dir.isEmpty())
        return false;
    const QFileInfo fi(QDir::cleanPath(QFileInfo(dir).absoluteFilePath()));   // "a/b/" is "a/b"
    if (fi.isDir())
        return true;
    if (fi.isRoot() || !EnsurePrivateDir(fi.absolutePath()))
        return false;
    QDir parent = fi.absoluteDir();
    if (!parent.mkdir(fi.fileName()) && !parent.exists(fi.fileName()))
        return false;
    QFile::setPermissions(fi.absoluteFilePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

SaveResult SaveFileAtomically(const QString &fileName, const QByteArray &data, FileAccess access)
{
    if (fileName.isEmpty())
        return {false, u"No file name"_s};
    // A link is kept: its target gets the new content.
    const QFileInfo named(fileName);
    const QFileInfo target(named.isSymLink() ? named.symLinkTarget() : fileName);
    const QString dir = target.absolutePath();
    // a folder the user chose must be there; our own folders are made as needed
    if (access == FileAccess::Shared ? !QFileInfo(dir).isDir() : !EnsurePrivateDir(dir))
        return {false, u"Can not create directory: "_s + dir};
    mode_t mode = S_IRUSR | S_IWUSR;
    if (access == FileAccess::Shared) {
        struct stat old {};
        if (::stat(QFile::encodeName(target.absoluteFilePath()).constData(), &old) == 0) {
            mode = old.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
    }

    // The temporary file lies beside the target, so the rename never crosses file systems.
    QByteArray tmp = QFile::encodeName(target.absoluteFilePath()) + ".XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return {false, errnoText(errno) + u": "_s + fileName};
    // The folder is opened before anything is replaced: a save whose rename could not be made
    // durable fails while the old file is still there.
    const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int dirErr = dirFd < 0 ? errno : 0;
    auto fail = [&](int err) {
        ::unlink(tmp.constData());
        if (dirFd >= 0)
            ::close(dirFd);
        return SaveResult{false, errnoText(err) + u": "_s + fileName};
    };
    int err = dirErr != 0 ? dirErr : writeAll(fd, data);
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
    // The rename itself is durable once the folder is; a folder that cannot be synced is said.
    const int syncErr = ::fsync(dirFd) != 0 ? errno : 0;
    ::close(dirFd);
    if (syncErr != 0)
        return {false, errnoText(syncErr) + u": "_s + dir};
    return {true, {}};
}
