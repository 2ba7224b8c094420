/*
 * Hands out the next archive sequence number from a small text file shared with other programs, so
 * that no two messages get the same number. NewMailSeq opens the file through tryOpen, retrying
 * with short waits while another program holds it locked or has just replaced it. It reads the
 * first 32 bytes with ParseSequence and repairs a missing or zero number from the highest-used
 * callback. It then rewrites the file atomically with the next number plus CR LF before returning
 * the current one. When the file cannot be opened or written, fallback logs and returns a random
 * number, and nothing is stored.
 */
#include "store/SequenceFile.h"

#include "store/LockedFile.h"

#include "SecureFiles.h"

#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {


enum class Attempt { Opened, Retry, Fail };

// One try to open (or create) the file with exclusive sharing. The file is replaced by rename
// when it is advanced, so a lock taken on a name that meanwhile points elsewhere is retried.
Attempt tryOpen(const QByteArray &path, LockedFile &out, bool &created)
{
    created = false;
    const QString name = QFile::decodeName(path);
    RegularFile opened = OpenRegularFile(name, O_RDWR);
    // Only a missing file is created; O_EXCL makes a creation race with another program end in
    // EEXIST, which is retried so the other program's new file is opened next time.
    if (opened.fd < 0 && opened.err == ENOENT) {
        opened = OpenRegularFile(name, O_RDWR | O_CREAT | O_EXCL);
        if (opened.fd < 0)
            return opened.err == EEXIST ? Attempt::Retry : Attempt::Fail;
        created = true;
    }
    const int fd = opened.fd;
    if (fd < 0)
        return Attempt::Fail;
    LockedFile file(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK || errno == EINTR ? Attempt::Retry : Attempt::Fail;
    struct stat byFd {};
    struct stat byName {};
    if (::fstat(fd, &byFd) != 0)
        return Attempt::Fail;
    // Matching inode and device proves the lock is on the file the name now points to; a rename
    // since the open leaves the lock on a replaced file, so the attempt is retried.
    if (::stat(path.constData(), &byName) != 0 || byFd.st_ino != byName.st_ino
        || byFd.st_dev != byName.st_dev)
        return Attempt::Retry;
    out = std::move(file);
    return Attempt::Opened;
}

} // namespace

SequenceFile::SequenceFile(QString fileName, LogFn log, WaitFn wait, RandomFn random)
    : m_fileName(std::move(fileName)), m_log(std::move(log)), m_wait(std::move(wait)),
      m_random(std::move(random))
{
    if (!m_random)
        m_random = [](quint32 bound) { return QRandomGenerator::global()->bounded(bound); };
}

qint32 SequenceFile::ParseSequence(QByteArrayView head)
{
    // Only the first 32 bytes are looked at, the same amount NewMailSeq reads.
    head = head.first(std::min<qsizetype>(head.size(), 32));
    QString text;
    if (head.startsWith("\xEF\xBB\xBF"))
        text = QString::fromUtf8(head.sliced(3));
    else if (head.startsWith(QByteArrayView("\xFF\xFE\0\0", 4)))
        text = QStringDecoder(QStringDecoder::Utf32LE).decode(head.sliced(4));
    else if (head.startsWith(QByteArrayView("\0\0\xFE\xFF", 4)))
        text = QStringDecoder(QStringDecoder::Utf32BE).decode(head.sliced(4));
    else if (head.startsWith("\xFF\xFE"))
        text = QStringDecoder(QStringDecoder::Utf16LE).decode(head.sliced(2));
    else if (head.startsWith("\xFE\xFF"))
        text = QStringDecoder(QStringDecoder::Utf16BE).decode(head.sliced(2));
    else
        text = QString::fromLatin1(head);
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    qint64 n = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        n = n * 10 + (text[i].unicode() - u'0');
        // Stops at INT_MAX so that number + 1 can still be written: "2147483646" parses and the
        // file advances to 2147483647, while "2147483647" gives Exhausted.
        if (n >= INT_MAX)   // the next number could not be stored
            return Exhausted;
    }
    return qint32(n);
}

qint32 SequenceFile::fallback()
{
    m_log(u"Failed to Open Sequence Number File: "_s + m_fileName);
    // The modulo keeps the result in range even if the random function ignores its bound, giving
    // 1,048,576 up to 105,906,175.
    return FallbackBase + qint32(m_random(FallbackRange) % FallbackRange);
}

qint32 SequenceFile::NewMailSeq()
{
    const QByteArray path = QFile::encodeName(m_fileName);
    if (path.isEmpty())
        return fallback();
    LockedFile file;
    bool created = false;
    for (int attempt = 0; attempt < OpenAttempts; ++attempt) {
        if (attempt > 0 && m_wait)
            m_wait(RetryWaitMs);
        const Attempt a = tryOpen(path, file, created);
        if (a == Attempt::Opened || a == Attempt::Fail)
            break;
    }
    if (!file.isOpen())
        return fallback();

    // A newly created file hands out 1 and stores 2.
    qint32 number = 1;
    if (!created) {
        char head[32];
        const ssize_t got = ::pread(file.fd(), head, sizeof head, 0);
        // A failed or empty read counts as 0 and goes through the repair below.
        number = got > 0 ? ParseSequence(QByteArrayView(head, got)) : 0;
        if (number == 0) {
            const qint32 highest = m_highest ? m_highest() : 0;
            // With a highest used number of 41 this gives 42; with none known it gives 1; at
            // INT_MAX - 1 the numbers are used up.
            number = highest > 0 ? (highest < INT_MAX - 1 ? highest + 1 : Exhausted) : 1;
            if (number != Exhausted)
                m_log(u"Repaired Sequence Number File: "_s + m_fileName + u", Next Number "_s
                      + QString::number(number));
        }
        if (number == Exhausted) {
            m_log(u"Sequence Numbers Used Up, Not Archiving: "_s + m_fileName);
            return 0;
        }
    }
    // Replaced whole while the lock is held: a crash leaves the old number or the new one.
    const SaveResult saved =
        SaveFileAtomically(m_fileName, QByteArray::number(number + 1) + "\r\n");
    if (!saved.ok)
        return fallback();
    return number;
}
