#include "InstanceLock.h"

#include "SecureFiles.h"
#include "UserFolders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {
QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}
} // namespace

InstanceLock::InstanceLock(const QString &folder, const QString &name)
{
    QString safeName = name;
    safeName.replace(u'/', u'_');   // the name is one path component, never a path
    m_fileName = QDir(folder).filePath(safeName + u".lock"_s);

    const QByteArray path = QFile::encodeName(m_fileName);
    do {
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        m_error = u"Can Not Open Lock File: "_s + m_fileName + u": "_s + errnoText(errno);
        return;
    }
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        m_result = Result::Acquired;
        return;
    }
    const int err = errno;
    ::close(m_fd);
    m_fd = -1;
    if (err == EWOULDBLOCK) {
        m_result = Result::HeldElsewhere;
        return;
    }
    m_error = u"Can Not Lock File: "_s + m_fileName + u": "_s + errnoText(err);
}

InstanceLock::~InstanceLock()
{
    if (m_fd >= 0)
        ::close(m_fd);   // closing the only descriptor releases the flock
}

QString InstanceLockFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Only a folder no other user may write in: where others may, they could plant the lock
    // file and hold it, and the program would never start.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && PrivateDirProblem(runtime).isEmpty())
        return runtime;
    return UserDataFolder();
}
