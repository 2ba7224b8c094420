// DailyLogWriter: the diagnostics' daily log file, written in blocks from a memory buffer.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// One file per day, "tarvolin-" + yyyy-mm-dd + ".log" in a folder: UTF-8 with a byte-order mark
// and a header line at the top of each new file, lines ended by CR LF. Lines are buffered and
// written when the buffer reaches 32 KB, 30 seconds after the first unwritten line, when the
// folder changes, when a line of a later day arrives, and when the writer is destroyed. A line
// belongs to the file of the day on which it was added. Files are kept 0600, also ones that
// were there before.
class DailyLogWriter : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    static constexpr qsizetype kBufferLimit = 32 * 1024;
    static constexpr int kFlushSecs = 30;

    // `headerLine` opens every new file. Without a clock the local time is used. The writer
    // checks once a second whether its buffer is due (tests call FlushIfDue themselves).
    DailyLogWriter(const QString &folder, const QString &headerLine, Clock clock = {},
                   QObject *parent = nullptr);
    ~DailyLogWriter() override;

    // The log file of `day` in `folder`.
    [[nodiscard]] static QString FileNameFor(const QString &folder, QDate day);

    // The file today's lines go to.
    [[nodiscard]] QString CurrentFileName() const;

    // Changes the folder; false (nothing done) when it is the same. Buffered lines are written
    // to the old folder first.
    bool SetFolder(const QString &folder);

    // Adds one line (CR LF is added here).
    void WriteLine(const QString &line);

    // Writes the buffer when it has waited 30 seconds; called every second.
    void FlushIfDue();
    // Writes the buffer now; false when the file could not be written (the lines are dropped,
    // so a broken disk cannot grow memory).
    bool Flush();

    [[nodiscard]] bool HasUnwritten() const { return !m_buffer.isEmpty(); }
    // The last write error, empty after a good write.
    [[nodiscard]] const QString &LastError() const { return m_lastError; }
    // Told of the first failing write after good ones (or the start), with the error: a broken
    // disk is reported once, not for every block, and again after it has recovered.
    std::function<void(const QString &error)> OnWriteFailed;

private:
    [[nodiscard]] QDateTime now() const;

    QString m_folder;
    QString m_headerLine;
    Clock m_clock;
    QByteArray m_buffer;
    QDate m_bufferDay;             // the day the buffered lines belong to
    QDateTime m_firstUnwritten;    // when the oldest buffered line was added
    bool fail(const QString &error);

    QString m_lastError;
    QString m_privateFile;         // the file last made 0600
    QTimer m_timer;
};
