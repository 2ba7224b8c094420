// ArchiveSession: archives the messages of one mailbox session and keeps their index lines
// (IdxMList) until the archive index is written.
#pragma once

#include "store/ArchiveFiles.h"
#include "MailItem.h"
#include "store/SavedHeaders.h"
#include "store/SequenceFile.h"

#include <QDate>
#include <QStringList>

#include <functional>

class ArchiveSession {
public:
    struct Settings {
        QString servUser;      // the mailbox's user name
        QString servMailDir;   // the archive folder as typed
        int servPop3Archive = MailArchNo;
        QString iFileName;     // the archive index, ".idx"
        QString servAddr;      // the mailbox's server: with the user name, whose records they are
    };
    using TodayFn = std::function<QDate()>;

    // The sequence file is repaired from the highest number in the index and in savedHeaders.
    ArchiveSession(Settings settings, SequenceFile &sequence, LogFn log, TodayFn today = {},
                   const SavedHeaders *savedHeaders = nullptr);
    ~ArchiveSession();
    ArchiveSession(const ArchiveSession &) = delete;
    ArchiveSession &operator=(const ArchiveSession &) = delete;

    [[nodiscard]] bool Archiving() const;

    // Before the filters run: every new message takes a sequence number.
    void AssignSequence(TMailItem &item);

    // After the filters: writes the record (to the daily spam file when the entry carries the
    // deletion mark) and, for a kept message, collects its index line. Once header reading has
    // ended, the index is written at once so late messages keep their lines.
    void ArchiveMessage(TMailItem &item, const QByteArray &message);

    // Header reading ended: writes the collected index lines.
    void EndHeaderReading();

    [[nodiscard]] const QStringList &IdxMList() const { return m_idxMList; }

    // Empty while every record was written; else how many messages could not be archived and
    // the last error ("Failed to Archive 3 Messages - No space left on device").
    [[nodiscard]] QString WriteProblem() const;
    // A message the caller would not archive (only its first part was received) counts as a
    // failed write with `why` as its error; the caller has logged it.
    void MessageRefused(const QString &why);

private:
    void loadIndex();
    void saveIndex();
    void writeFailed(const QString &error);
    [[nodiscard]] QByteArray tagOf(const TMailItem &item) const;
    [[nodiscard]] qint32 highestUsed() const;

    Settings m_settings;
    SequenceFile &m_sequence;
    LogFn m_log;
    TodayFn m_today;
    const SavedHeaders *m_savedHeaders;
    QStringList m_idxMList;
    bool m_indexUnreadable = false;   // the old index must not be overwritten by the new lines
    bool m_readingEnded = false;
    int m_failedWrites = 0;
    QString m_lastWriteError;
};
