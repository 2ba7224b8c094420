/*
 * Saves a file through a raw POSIX descriptor, collecting writes into 64 KB pieces, and keeps it
 * only after a successful commit. open creates the file exclusively: a random temporary name
 * beside the target for Replace, the target itself for New. writeData fills the piece buffer or
 * passes whole pieces straight through; commit flushes the rest, optionally syncs, closes and, for
 * Replace, renames over the target. A failed write sets m_failed, so later writes and the commit
 * fail; discard, also run by the destructor, unlinks any file whose name is still held.
 */
#include "BufferedSaveFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

BufferedSaveFile::BufferedSaveFile(const QString &path, Place place, bool sync)
    : m_path(path), m_place(place), m_sync(sync)
{
}

BufferedSaveFile::~BufferedSaveFile()
{
    discard();
}

void BufferedSaveFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // m_temp is cleared only by a successful commit, so only uncommitted files are removed; in New
    // mode this is the target itself.
    if (!m_temp.isEmpty()) {
        ::unlink(m_temp.constData());
        m_temp.clear();
    }
    if (isOpen())
        QIODevice::close();
}

bool BufferedSaveFile::open(OpenMode mode)
{
    if (isOpen() || (mode & ReadOnly) || !(mode & WriteOnly)) {
        setErrorString(QStringLiteral("Write-only, and opened once"));
        return false;
    }
    const QByteArray target = QFile::encodeName(m_path);
    if (m_place == Place::New) {
        m_temp = target;
        // O_EXCL fails when the name exists, so an existing file is never touched.
        m_fd = ::open(m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    // Beside the target, so that the rename into place stays on one file system.
    for (int tries = 0; m_place == Place::Replace && tries < 16 && m_fd < 0; ++tries) {
        // Up to 16 random hex suffixes: EEXIST tries another name, any other error stops at once.
        m_temp = target + ".tmp" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
        m_fd = ::open(m_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0) {
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        m_temp.clear();
        return false;
    }
    m_failed = false;
    m_written = 0;
    m_buf.reserve(PieceSize);
    // Unbuffered makes QIODevice pass every write straight to writeData.
    return QIODevice::open(WriteOnly | Unbuffered);
}

bool BufferedSaveFile::writePiece(const char *data, qsizetype len)
{
    while (len > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(len));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes is reported as ENOSPC rather than looping forever.
            setErrorString(QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC)));
            m_failed = true;
            return false;
        }
        data += n;
        len -= n;
    }
    return true;
}

qint64 BufferedSaveFile::writeData(const char *data, qint64 len)
{
    if (m_fd < 0 || m_failed)
        return -1;
    qint64 left = len;
    while (left > 0) {
        // Example: 150 KB into an empty buffer sends two whole pieces directly and buffers 22 KB;
        // with 10 KB buffered, 54 KB completes a piece, which is flushed.
        if (m_buf.isEmpty() && left >= PieceSize) {   // a whole piece needs no copy
            if (!writePiece(data, PieceSize))
                return -1;
            data += PieceSize;
            left -= PieceSize;
            continue;
        }
        const qsizetype take = qsizetype(qMin<qint64>(left, PieceSize - m_buf.size()));
        m_buf.append(data, take);
        data += take;
        left -= take;
        if (m_buf.size() == PieceSize) {
            if (!writePiece(m_buf.constData(), m_buf.size()))
                return -1;
            m_buf.truncate(0);
        }
    }
    m_written += len;
    return len;
}

bool BufferedSaveFile::commit()
{
    if (m_fd < 0 || m_failed) {
        discard();
        return false;
    }
    const auto fail = [this] {
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    // An empty buffer writes nothing and succeeds.
    bool ok = writePiece(m_buf.constData(), m_buf.size());   // says why itself
    m_buf = QByteArray();
    if (ok && m_sync && ::fdatasync(m_fd) != 0)
        ok = fail();
    // close's error counts only if nothing failed before, so errorString keeps the first cause.
    if (::close(m_fd) != 0 && ok)
        ok = fail();
    m_fd = -1;
    if (ok && m_place == Place::Replace)
        ok = ::rename(m_temp.constData(), QFile::encodeName(m_path).constData()) == 0 || fail();
    if (ok)
        m_temp.clear();   // kept
    // After success m_temp is empty and only the device state is reset.
    discard();   // the file after a failure, and the device state
    return ok;
}
