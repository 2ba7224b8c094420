/*
 * Archives each message of one mailbox session into the archive files and keeps the new messages'
 * index lines until the index is rewritten. The constructor makes highestUsed the sequence file's
 * repair source. AssignSequence numbers a message before the filters run, and ArchiveMessage
 * appends its record afterwards. EndHeaderReading writes the collected lines, and any message
 * archived after that is saved to the index at once. Failed writes are only counted, and
 * WriteProblem sums them up.
 */
#include "store/ArchiveSession.h"

#include "store/ArchiveTexts.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

ArchiveSession::ArchiveSession(Settings settings, SequenceFile &sequence, LogFn log, TodayFn today,
                               const SavedHeaders *savedHeaders)
    : m_settings(std::move(settings)), m_sequence(sequence), m_log(std::move(log)),
      m_today(std::move(today)), m_savedHeaders(savedHeaders)
{
    // The day chooses the daily and spam file names, so a caller can fix it; without one the
    // current date is used.
    if (!m_today)
        m_today = [] { return QDate::currentDate(); };
    // The callback captures this, which is why the destructor clears it before the session goes
    // away.
    m_sequence.SetHighestUsed([this] { return highestUsed(); });
}

ArchiveSession::~ArchiveSession()
{
    m_sequence.SetHighestUsed({});   // the repair source points into this session
}

bool ArchiveSession::Archiving() const
{
    return m_settings.servPop3Archive == MailArchItem || m_settings.servPop3Archive == MailArchDay;
}

qint32 ArchiveSession::highestUsed() const
{
    // The highest of the collected lines, the index file and the saved headers; an index that
    // cannot be read is skipped. Example: memory 12, file 40, saved 35 gives 40.
    qint32 top = HighestSequential(m_idxMList);
    if (!m_settings.iFileName.isEmpty() && QFileInfo::exists(m_settings.iFileName)) {
        const LinesResult r = LoadSavedLines(m_settings.iFileName);
        if (r.ok)
            top = std::max(top, HighestSequential(r.lines));
    }
    if (m_savedHeaders)
        top = std::max(top, HighestSequential(m_savedHeaders->Lines()));
    return top;
}

void ArchiveSession::AssignSequence(TMailItem &item)
{
    // When not archiving, Sequential is left as it was.
    if (Archiving())
        item.Sequential = m_sequence.NewMailSeq();
}

void ArchiveSession::loadIndex()
{
    // Read only while the list is empty, so the list always holds the index's old lines before the
    // new ones; after saveIndex clears it, the next kept message reads the rewritten file again. A
    // missing index starts an empty list.
    if (!m_idxMList.isEmpty() || m_settings.iFileName.isEmpty()
        || !QFileInfo::exists(m_settings.iFileName))
        return;
    m_log(archivetext::IndexReading(m_settings.iFileName));
    LinesResult r = LoadSavedLines(m_settings.iFileName);
    if (!r.ok) {
        m_log(archivetext::kIndexReadFailed.toString());
        // Without this flag, saveIndex would replace the old index with the new lines alone.
        m_indexUnreadable = true;
        return;
    }
    m_idxMList = std::move(r.lines);
}

void ArchiveSession::ArchiveMessage(TMailItem &item, const QByteArray &message)
{
    if (!Archiving())
        return;
    const QString folder = ArchiveFolder(m_settings.servMailDir);
    const QDate today = m_today();
    // A message marked for deletion gets a record in the daily spam file but no index line.
    if (item.DeleteFlag) {
        const QString path = ArchiveFileName(folder, m_settings.servUser,
                                             m_settings.servPop3Archive, item.Sequential, true, today);
        if (path.isEmpty()) {
            writeFailed(archivetext::kNoFolder.toString());
            return;
        }
        m_log(archivetext::ArchivingSpam(path));
        const QString err = AppendArchiveRecord(path, item.Sequential, message, tagOf(item));
        if (!err.isEmpty()) {   // no "SPAM": the message is in no archive file
            writeFailed(err);
            return;
        }
        item.BodyFName = u"SPAM"_s;
        return;
    }
    if (item.Sequential <= 0 && m_settings.servPop3Archive == MailArchItem) {
        writeFailed(archivetext::kNoSequence.toString());   // never another's file
        return;
    }
    // Loaded before this message's line is appended, so the old entries stay first.
    loadIndex();
    const QString path = ArchiveFileName(folder, m_settings.servUser, m_settings.servPop3Archive,
                                         item.Sequential, false, today);
    if (path.isEmpty()) {
        writeFailed(archivetext::kNoFolder.toString());
        return;
    }
    const QString err = AppendArchiveRecord(path, item.Sequential, message, tagOf(item));
    if (!err.isEmpty()) {   // no file name: the message is read from the server, not the archive
        writeFailed(err);
        return;
    }
    item.BodyFName = path;
    // Empty for an entry without a saved line (deleted state, empty or bracketed date); its record
    // is written all the same.
    const QString line = SavedHeaderLine(item, false);
    if (!line.isEmpty())
        m_idxMList.append(line);
    m_log(archivetext::BodySaved(path));
    // Reading has ended, so nothing else would save this late line.
    if (m_readingEnded)
        saveIndex();
}

QByteArray ArchiveSession::tagOf(const TMailItem &item) const
{
    // The user name and server tell this mailbox's records apart from another's under the same
    // number.
    return ArchiveRecordTag({m_settings.servUser, m_settings.servAddr}, item.Uidl);
}

void ArchiveSession::writeFailed(const QString &error)
{
    m_log(archivetext::WriteFailed(error));
    MessageRefused(error);
}

void ArchiveSession::MessageRefused(const QString &why)
{
    // Only counted here; writeFailed has already logged the error.
    ++m_failedWrites;
    m_lastWriteError = why;
}

QString ArchiveSession::WriteProblem() const
{
    if (m_failedWrites == 0)
        return {};
    return archivetext::WriteProblem(m_failedWrites, m_lastWriteError);
}

void ArchiveSession::EndHeaderReading()
{
    m_readingEnded = true;
    saveIndex();
}

void ArchiveSession::saveIndex()
{
    if (m_idxMList.isEmpty())
        return;
    if (m_indexUnreadable) {   // try once more, so the old entries are kept, never replaced
        LinesResult r = LoadSavedLines(m_settings.iFileName);
        if (!r.ok && QFileInfo::exists(m_settings.iFileName)) {
            m_log(archivetext::kIndexSaveFailed.toString());
            return;   // kept in memory; a later save may read the index again
        }
        // Old entries first, then new. When the file is gone, r.lines is empty and the new lines
        // are written alone.
        m_idxMList = r.lines + m_idxMList;
        m_indexUnreadable = false;
    }
    m_log(archivetext::IndexSaving(m_settings.iFileName));
    const SaveResult saved = SaveSavedLines(m_settings.iFileName, m_idxMList);
    if (!saved.ok) {   // the lines stay for the next save instead of being dropped
        m_log(archivetext::kIndexSaveFailed.toString());
        return;
    }
    m_log(archivetext::kIndexSaved.toString());
    // Cleared so the next save does not write these lines twice.
    m_idxMList.clear();
}
