#include "diagnostics/DailyLogWriter.h"

#include "SecureFiles.h"

#include <QDir>
#include <QFile>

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
    if (!m_buffer.isEmpty() && t.date() != m_bufferDay)
        Flush();   // yesterday's lines stay in yesterday's file
    if (m_buffer.isEmpty()) {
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
    const QByteArray data = std::exchange(m_buffer, {});
    if (!EnsurePrivateDir(m_folder))
        return fail(u"Can not create log folder: "_s + m_folder);
    QFile f(FileNameFor(m_folder, m_bufferDay));
    const bool isNew = !f.exists() || f.size() == 0;
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(f.fileName() + u": "_s + f.errorString());
    // a file left by an older version, or by another program, may be readable by others
    if (m_privateFile != f.fileName()) {
        if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return fail(f.fileName() + u": "_s + f.errorString());
        m_privateFile = f.fileName();
    }
    QByteArray out;
    if (isNew) {
        out = "\xEF\xBB\xBF"_ba;   // UTF-8 byte-order mark
        out += m_headerLine.toUtf8();
        out += "\r\n"_ba;
    }
    out += data;
    if (f.write(out) != out.size() || !f.flush())
        return fail(f.fileName() + u": "_s + f.errorString());
    m_lastError.clear();
    return true;
}
