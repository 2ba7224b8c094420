/*
 * Reads queued spool files line by line and removes finished ones in the background.
 * MailQuSpoolReader opens a regular file, fills a fixed buffer with read(), and splits it on LF.
 * It drops a trailing CR, caps each line at MaxLine, and can push back one line.
 * MailQuSpoolRemover renames each file to its Suffix name at once. A worker thread started on
 * first use unlinks these names once Batch of them are pending, when flushed, or at finish.
 * removeLeftOvers clears marked names from a previous run.
 */
#include "MailQuSpool.h"

#include "SecureFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

MailQuSpoolReader::~MailQuSpoolReader()
{
    close();
}

void MailQuSpoolReader::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // Releasing the buffer frees its memory; open sizes it again.
    m_buf = QByteArray();
    m_pos = m_end = 0;
    m_hasUnread = false;
    m_unread.clear();
}

bool MailQuSpoolReader::open(const QString &path)
{
    close();
    m_error.clear();
    m_tooLong = false;
    // A link or a FIFO planted under a spool name is refused, and never blocks the worker.
    const RegularFile opened = OpenRegularFile(path, O_RDONLY);
    m_fd = opened.fd;
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        // The error comes from the open helper or, when fstat failed, from errno.
        m_error = m_fd < 0 ? opened.error : QString::fromLocal8Bit(std::strerror(errno));
        close();
        return false;
    }
    m_size = st.st_size;
    m_buf.resize(PieceSize);
    // rewind clears m_eof along with the other read state, so a reopened file starts fresh.
    return rewind();
}

bool MailQuSpoolReader::rewind()
{
    if (::lseek(m_fd, 0, SEEK_SET) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_pos = m_end = 0;
    m_eof = false;
    m_hasUnread = false;
    m_unread.clear();
    return true;
}

bool MailQuSpoolReader::fill()
{
    for (;;) {
        const ssize_t n = ::read(m_fd, m_buf.data(), size_t(m_buf.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        m_pos = 0;
        m_end = n;
        m_eof = n == 0;
        // A zero-byte read sets m_eof, so later calls stop asking the file.
        return n > 0;
    }
}

bool MailQuSpoolReader::readLine(QByteArray &line)
{
    // A pushed-back line is returned before any check, even after the end of the file.
    if (m_hasUnread) {
        m_hasUnread = false;
        line = std::move(m_unread);
        m_unread = QByteArray();
        return true;
    }
    if (m_fd < 0 || failed())
        return false;
    line.clear();
    bool any = false;
    for (;;) {
        if (m_pos >= m_end && (m_eof || !fill())) {
            // At the end, false is returned only when nothing was read; a last line without LF is
            // still returned.
            if (failed() || !any)
                return false;
            break;   // a last line without a line end
        }
        const char *from = m_buf.constData() + m_pos;
        const auto *nl = static_cast<const char *>(std::memchr(from, '\n', size_t(m_end - m_pos)));
        const qsizetype len = nl ? qsizetype(nl - from) : m_end - m_pos;
        // Length excludes the LF. Reading stops at the first line over MaxLine and leaves that
        // line unread.
        if (line.size() + len > MaxLine) {
            m_tooLong = true;
            m_error = u"Line Longer Than "_s + QString::number(MaxLine) + u" Bytes"_s;
            return false;
        }
        line.append(from, len);
        any = true;
        m_pos += len;
        if (nl) {
            ++m_pos;
            break;
        }
    }
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

void MailQuSpoolReader::unread(QByteArray line)
{
    // Only one line is held; a second unread replaces the first.
    m_unread = std::move(line);
    m_hasUnread = true;
}

bool MailQuSpoolReader::hasLines(int count)
{
    QByteArray line;
    int n = 0;
    while (n < count && readLine(line))
        ++n;
    // The counted lines are consumed, so the file is rewound whatever the result. For example,
    // hasLines(2) on a one-line file gives false.
    return rewind() && n >= count && !failed();
}

MailQuSpoolRemover::~MailQuSpoolRemover()
{
    finish();
}

bool MailQuSpoolRemover::markDone(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // The Suffix name marks the file done at once; the thread unlinks it later.
    return ::rename(name.constData(), (name + Suffix).constData()) == 0;
}

bool MailQuSpoolRemover::remove(const QString &path)
{
    if (!markDone(path)) {
        const QByteArray name = QFile::encodeName(path);
        // When the rename fails, the file is unlinked at once, and a file already gone counts as
        // removed.
        return ::unlink(name.constData()) == 0 || errno == ENOENT;
    }
    removeMarked(path);
    return true;
}

void MailQuSpoolRemover::removeMarked(const QString &path)
{
    const QByteArray done = QFile::encodeName(path) + Suffix;
    bool wake = false;
    {
        std::lock_guard lock(m_lock);
        m_pending.push_back(done);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        // Only the call that brings the pending count to Batch wakes the thread; m_go stays set
        // until the queue drains.
        wake = m_pending.size() >= Batch && !m_go;
        m_go = m_go || wake;
    }
    if (wake)
        m_wake.notify_one();
}

void MailQuSpoolRemover::flush()
{
    {
        std::lock_guard lock(m_lock);
        // Nothing to do when the queue is empty or a drain is already running.
        if (m_pending.empty() || m_go)
            return;
        m_go = true;
    }
    m_wake.notify_one();
}

void MailQuSpoolRemover::removeLeftOvers(const QString &dir)
{
    const QStringList names = QDir(dir).entryList({u"*"_s + QLatin1StringView(Suffix)}, QDir::Files | QDir::Hidden);
    for (const QString &n : names)
        ::unlink(QFile::encodeName(QDir(dir).filePath(n)).constData());
}

void MailQuSpoolRemover::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        // Wakes on stop, or once a drain is asked for with names pending.
        m_wake.wait(lock, [this] { return m_stop || (m_go && !m_pending.empty()); });
        if (m_pending.empty()) {
            if (m_stop)
                return;   // stopped with nothing left
            // Once drained, m_go is cleared, so the next wake waits for Batch names or a flush.
            m_go = false;
            continue;
        }
        const QByteArray name = std::move(m_pending.front());
        m_pending.pop_front();
        // The lock is released for each unlink, so removeMarked can add names meanwhile.
        lock.unlock();
        ::unlink(name.constData());
        lock.lock();
    }
}

void MailQuSpoolRemover::finish()
{
    {
        std::lock_guard lock(m_lock);
        // With m_stop set, the loop drains every pending name before it returns.
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    // Both flags are reset after the join, so the remover can be used again.
    m_stop = false;
    m_go = false;
}
