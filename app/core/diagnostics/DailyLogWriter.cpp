/*
 * Buffers diagnostic lines in memory and appends them to one log file per day. WriteLine adds each
 * line to the buffer and flushes it when the day changes or the buffer is full, and the timer
 * calls FlushIfDue every second. Flush makes sure the folder exists, opens the file of the
 * buffered day for appending, makes that file private once, starts a new file with a byte-order
 * mark and the header line, and then writes the buffer. Failures go through `fail`, which calls
 * OnWriteFailed only for the first failure after a good write.
 */
#include "diagnostics/DailyLogWriter.h"

#include "SecureFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

DailyLogWriter::DailyLogWriter(const QString &folder, const QString &headerLine, Clock clock,
                               QObject *parent)
    : QObject(parent), m_folder(folder), m_headerLine(headerLine), m_clock(std::move(clock))
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &DailyLogWriter::FlushIfDue);
    m_timer.start();
}

DailyLogWriter::~DailyLogWriter()
{
    // The final Flush may fail, and with the callback cleared it cannot call into an object that
    // is already gone.
    OnWriteFailed = nullptr;   // whoever listened may be going too
    Flush();
}

QString DailyLogWriter::FileNameFor(const QString &folder, QDate day)
{
    return QDir(folder).filePath(u"tarvolin-"_s + day.toString(u"yyyy-MM-dd"_s) + u".log"_s);
}

QString DailyLogWriter::CurrentFileName() const
{
    return FileNameFor(m_folder, now().date());
}

QDateTime DailyLogWriter::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

bool DailyLogWriter::SetFolder(const QString &folder)
{
    if (folder == m_folder)
        return false;
    Flush();
    m_folder = folder;
    return true;
}

void DailyLogWriter::WriteLine(const QString &line)
{
    const QDateTime t = now();
    // A line dated on a new day first flushes the old day's buffer, because the whole buffer goes
    // to the file named after m_bufferDay.
    if (!m_buffer.isEmpty() && t.date() != m_bufferDay)
        Flush();   // yesterday's lines stay in yesterday's file
    if (m_buffer.isEmpty()) {
        // The first line of an empty buffer sets both the file's day and the start of the
        // 30-second delay.
        m_bufferDay = t.date();
        m_firstUnwritten = t;
    }
    m_buffer += line.toUtf8();
    m_buffer += "\r\n"_ba;
    if (m_buffer.size() >= kBufferLimit)
        Flush();
}

void DailyLogWriter::FlushIfDue()
{
    if (!m_buffer.isEmpty() && m_firstUnwritten.secsTo(now()) >= kFlushSecs)
        Flush();
}

bool DailyLogWriter::fail(const QString &error)
{
    const bool first = m_lastError.isEmpty();
    m_lastError = error.isEmpty() ? u"Unknown error"_s : error;
    if (first && OnWriteFailed)
        OnWriteFailed(m_lastError);
    return false;
}

bool DailyLogWriter::Flush()
{
    if (m_buffer.isEmpty())
        return true;
    // The buffer is taken before writing, so on failure its lines are dropped rather than kept.
    const QByteArray data = std::exchange(m_buffer, {});
    QString why;
    if (!EnsurePrivateDir(m_folder, &why))
        return fail(u"Can not use log folder: "_s + why);
    const QString fileName = FileNameFor(m_folder, m_bufferDay);
    QFile f;
    if (!OpenRegularFile(f, fileName, QIODevice::WriteOnly | QIODevice::Append, &why))
        return fail(fileName + u": "_s + why);
    // Any empty file, whether new or already there, gets the byte-order mark and the header line.
    const bool isNew = f.size() == 0;
    // a file left by an older version, or by another program, may be readable by others
    if (m_privateFile != fileName) {
        if (::fchmod(f.handle(), S_IRUSR | S_IWUSR) != 0)
            return fail(fileName + u": "_s + QString::fromLocal8Bit(std::strerror(errno)));
        // Permissions are changed only when the file name changes, not on every flush.
        m_privateFile = fileName;
    }
    QByteArray out;
    if (isNew) {
        out = "\xEF\xBB\xBF"_ba;   // UTF-8 byte-order mark
        out += m_headerLine.toUtf8();
        out += "\r\n"_ba;
    }
    out += data;
    if (f.write(out) != out.size() || !f.flush())
        return fail(fileName + u": "_s + f.errorString());
    // Clearing the error lets the next failure be reported again.
    m_lastError.clear();
    return true;
}
