// MailQuSpool: reads a spool file line by line through one buffer of a fixed size, so that the
// worker delivers a message of any size with the memory of a piece and a line.
#pragma once

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class MailQuSpoolReader {
public:
    // A longer line cannot be sent (RFC 5321 4.5.3.1.6 allows 1,000 bytes) and is not read.
    static constexpr qsizetype MaxLine = 4 * 1024 * 1024;
    static constexpr qsizetype PieceSize = 64 * 1024;

    MailQuSpoolReader() = default;
    ~MailQuSpoolReader();
    MailQuSpoolReader(const MailQuSpoolReader &) = delete;
    MailQuSpoolReader &operator=(const MailQuSpoolReader &) = delete;

    // Opens the file at its start; false with errorString().
    bool open(const QString &path);
    void close();
    // The next line without its line end (CR LF or LF); false at the end of the file, or after a
    // read error or a line longer than MaxLine (then failed() is set).
    bool readLine(QByteArray &line);
    // Hands `line` out again as the next line.
    void unread(QByteArray line);
    // Whether the file holds at least `count` lines; reads from the start and goes back there.
    bool hasLines(int count);
    [[nodiscard]] bool failed() const { return !m_error.isEmpty(); }
    [[nodiscard]] const QString &errorString() const { return m_error; }
    // The failure is a line longer than MaxLine: no later reading can send the file.
    [[nodiscard]] bool lineTooLong() const { return m_tooLong; }
    // The file's size when it was opened.
    [[nodiscard]] qint64 size() const { return m_size; }

private:
    bool rewind();
    bool fill();

    int m_fd = -1;
    qint64 m_size = 0;
    QByteArray m_buf;
    qsizetype m_pos = 0;
    qsizetype m_end = 0;
    bool m_eof = false;
    bool m_hasUnread = false;
    QByteArray m_unread;
    QString m_error;
    bool m_tooLong = false;
};

// Removes spool files the worker has finished with, off the worker's path. The name goes at once
// (a rename: the file is never taken for a waiting item again, even after a crash) and the data
// later, by a thread of its own: freeing a file's blocks can cost milliseconds on file systems
// that discard freed blocks, more than the delivery itself.
class MailQuSpoolRemover {
public:
    // Ends the names of files waiting to be removed; an earlier run's are removed at start.
    static constexpr char Suffix[] = ".done";
    // Files renamed before the thread is woken: one wake-up per batch, not per message.
    static constexpr size_t Batch = 32;

    MailQuSpoolRemover() = default;
    ~MailQuSpoolRemover();
    MailQuSpoolRemover(const MailQuSpoolRemover &) = delete;
    MailQuSpoolRemover &operator=(const MailQuSpoolRemover &) = delete;

    // False when the file could not be renamed nor removed. The data goes when a batch is
    // ready or at the next flush().
    bool remove(const QString &path);
    // The rename alone: from its return on the file counts as finished, also for a start after
    // a crash (the worker's record of a delivery). False when it could not be renamed.
    static bool markDone(const QString &path);
    // Removes a file markDone renamed (`path` is its name before).
    void removeMarked(const QString &path);
    // Lets the thread remove what is pending now (the worker calls it when it goes idle).
    void flush();
    // Removes the files an earlier run renamed and did not get to remove, in `dir`.
    void removeLeftOvers(const QString &dir);
    // Removes everything still pending and ends the thread.
    void finish();

private:
    void run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_pending;
    bool m_go = false;          // remove what is pending
    bool m_stop = false;
    std::thread m_thread;
};
