// ArchiveFiles: names of the archive files, appending one message record, and reading one back.
#pragma once

#include "store/SavedHeaders.h"

#include <QByteArray>
#include <QDate>
#include <QIODevice>
#include <QString>

#include <utility>

// The mailbox's archive mode (ServPop3Archive).
enum : int { MailArchNo, MailArchItem, MailArchDay };

// The archive folder: the mailbox's directory setting as typed with "/" appended. Empty when
// the setting is empty: archiving then is refused, never sent to the root folder.
[[nodiscard]] QString ArchiveFolder(const QString &servMailDir);

// The user name as it starts the archive file names: "\", ":" and "/" become "_".
[[nodiscard]] QString ArchiveUserName(const QString &servUser);

// The full path of the archive file for a message: per message (user-000000007.txt), per day
// (user-20241231.txt) or, for a message the filters marked, the daily spam file
// (user-spam-20241231.txt). Empty when the folder is empty or the mode archives nothing.
[[nodiscard]] QString ArchiveFileName(const QString &folder, const QString &servUser, int mode,
                                      qint32 sequential, bool spam, QDate today);

// True when the path is a body file this program writes: directly inside the folder and named
// after one of the archive patterns. Only such files are ever deleted.
[[nodiscard]] bool IsArchiveBodyFile(const QString &folder, const QString &path);

// Parts 1 and 2 of a record: "!MF:" CR LF "Memo #" seq " (" length ")" CR LF, where the length
// counts the message and the eight closing bytes.
[[nodiscard]] QByteArray ArchiveRecordHead(qint32 sequential, qint64 messageSize);

// The mailbox a message was archived for: its user name and server.
struct ArchiveOwner {
    QString User;   // ServUser
    QString Addr;   // ServAddr
};

// Mailboxes with one user name on different servers share the archive's file names, and each
// numbers its messages itself, so one number may stand on records of several messages. A record
// therefore follows a tag record naming whose message it holds: a record of its own numbered 0
// (a number no message gets, so earlier versions pass it over) holding "Archive-Tag: " and this
// tag, a digest of the mailbox and the message's unique identifier, in 32 hexadecimal digits.
[[nodiscard]] QByteArray ArchiveRecordTag(const ArchiveOwner &owner, const QString &uidl);

// What a reader knows of the message it wants from an archive file.
struct ArchivedMessageId {
    // By number alone: the first whole record of that number, whoever archived it.
    ArchivedMessageId(qint32 sequential) : Sequential(sequential) {}
    ArchivedMessageId(qint32 sequential, QByteArray tag, qint64 size)
        : Sequential(sequential), Tag(std::move(tag)), Size(size)
    {
    }
    qint32 Sequential = 0;
    QByteArray Tag;      // ArchiveRecordTag of the entry
    qint64 Size = -1;    // the entry's size as listed (HdrSize); below 0 unknown
};

// The id of an entry of the owner's mailbox or archive.
[[nodiscard]] ArchivedMessageId ArchivedIdOf(const TMailItem &item, const ArchiveOwner &owner);

// The eight bytes that close every record.
inline constexpr char ArchiveRecordTail[] = "\r\n\r\n\r\n\r\n";

// The record's closing bytes are the archive's, not the message's.
inline void CutArchiveTail(const TMailItem &item, QByteArray &body)
{
    constexpr qsizetype tail = sizeof ArchiveRecordTail - 1;
    if (body.size() == item.HdrSize + tail && body.endsWith(ArchiveRecordTail))
        body.chop(tail);
}

// Appends one record holding the message exactly as received, after its tag record when a tag
// is given, under a lock on the file that makes a second program wait until the record is
// written, and on the disk before it returns. A record cut short at the end of the file (a kill
// or a full disk while it was written) is cut off first. Empty on success, else the error text; a
// failed append is cut off again, so the file keeps only whole records, and a file left empty is
// removed.
[[nodiscard]] QString AppendArchiveRecord(const QString &path, qint32 sequential,
                                          const QByteArray &message, const QByteArray &tag = {});

// GetArchBody: fills body with the record of the wanted message (the message and its eight
// closing bytes) and returns an empty text, or returns the error text to show. A record of the
// number whose tag names another message is never taken; of the records written before records
// carried tags, the one record of the number is taken, or of several the one of the entry's size,
// and none when that leaves more than one (the message is read from the server then, when it
// can be). The records are walked by
// their lengths from the start of the file, so a message holding a fake record marker cannot
// hide a later record, and only the wanted record is read into memory. After damage (a head that
// cannot be read, a record that does not end with its closing bytes right before the next record
// or the end of the file, as one cut short does) the walk goes on at the next marker, so a record
// cut short never hides the ones behind it; a record cut short is never read as the message. The
// walk only moves forward, so the file is read about once whatever the damage. Logs through log.
[[nodiscard]] QString GetArchBody(const QString &fileName, const ArchivedMessageId &wanted, QByteArray &body,
                                  const LogFn &log);

// GetArchBody's walk over an archive already open for reading, without the file checks and the
// first log line.
[[nodiscard]] QString ReadArchBody(QIODevice &archive, const ArchivedMessageId &wanted, QByteArray &body,
                                   const LogFn &log);
