// The mailbox session's texts built from parts.
#include "session/SessionTexts.h"

#include "TextControls.h"
#include "zepsubs1.h"

#include <QLocale>

using namespace Qt::Literals::StringLiterals;

namespace sessiontext {

// Begins with a line break so each opening starts its own line in the log; the server and user
// follow on a second line.
QString OpeningLog(const QString &title, const QString &server, const QString &user)
{
    return u"\r\nOpening Mailbox: "_s + title + u"\r\nServer: "_s + server + u", User: "_s + user;
}

QString SavedHeadersFrom(const QString &file)
{
    return u"Getting Saved Headers from "_s + file;
}

QString SavedHeadersFailed(const QString &file, const QString &error)
{
    return u"Failed to Read Old Headers: "_s + file + u" - "_s + error;
}

QString NoSavedHeaders(const QString &file)
{
    return u"No Old Saved Headers in "_s + file;
}

QString SavedHeadersTotal(int count)
{
    return u"Total Old Headers: "_s + IntToCStr(count);
}

QString TlsFailed(const QString &error)
{
    return u"Error Starting SSL - "_s + error;
}

QString OpenFailed(const QString &error)
{
    return u"Failed to Open Mailbox - "_s + error;
}

QString SessionConnected(const QString &addressAndPort)
{
    return u"POP3 Session Connected to "_s + addressAndPort;
}

// The count goes through AddThouSeps, and the command name is set in as given between the count
// and the fixed tail.
QString IgnoredLines(qint64 count, const QString &command)
{
    return u"Ignored "_s + AddThouSeps(QString::number(count)) + u" "_s + command
        + u" Lines Naming No Message or One Named Before"_s;
}

QString IgnoredFarOff(int count)
{
    return u"Ignored "_s + IntToCStr(count) + u" LIST Lines Naming Numbers Far Past the Others"_s;
}

// The listed count is shown first though it is the second argument, and each number goes through
// AddThouSeps; afterStat passes the capped STAT total here and DoneHeaders passes listedCount().
QString ListCut(qint64 claimed, qint64 listed)
{
    return u"Only the First "_s + AddThouSeps(QString::number(listed)) + u" of "_s
        + AddThouSeps(QString::number(claimed)) + u" Messages Listed"_s;
}

QString ListMemory(int messages)
{
    return u"Not Enough Memory for "_s + IntToCStr(messages) + u" Messages"_s;
}

// Listed comes before stated; the road logs this only when the list size differs from STAT's
// capped count.
QString ServerListed(int listed, int stated)
{
    return u"Server Listed "_s + IntToCStr(listed) + u" of "_s + IntToCStr(stated) + u" Items"_s;
}

// The fixed head comes from the header constant, so a search for kGotIndexAndSize matches every
// text built here.
QString GotIndexAndSize(int msgNum)
{
    return kGotIndexAndSize.toString() + IntToCStr(msgNum);
}

QString GotIdentifier(int msgNum)
{
    return kGotIdentifier.toString() + IntToCStr(msgNum);
}

QString ItemsText(int count)
{
    return u"Items: "_s + IntToCStr(count);
}

QString SizeText(const QString &size)
{
    return u"Size: "_s + size;
}

QString ItemsSizeLog(const QString &items, const QString &size)
{
    return items + u", "_s + size;
}

QString PreparingDisplay(int count)
{
    return u"Preparing Display for "_s + IntToCStr(count) + u" Items in Mailbox"_s;
}

QString CheckingOldHeader(int entry)
{
    return kCheckingOldHeader.toString() + IntToCStr(entry);
}

// `all` picks the all-headers head over the new-headers one; for example, done 3 and total 40 end
// the text with the counts 3 and 40 joined by " of ".
QString GettingHeaders(bool all, int done, int total)
{
    return (all ? kGettingAllHeaders : kGettingNewHeaders).toString()
        + IntToCStr(done) + u" of "_s + IntToCStr(total);
}

QString StartedHeader(qint64 msgNum)
{
    return u"Started Request = Read Header for Message "_s + QString::number(msgNum);
}

QString StartedNextHeader(qint64 msgNum)
{
    return u"Started Request = Read Header for "_s + QString::number(msgNum);
}

// Builds the base note, then adds a field clause when a cut field name was kept and a block clause
// when the block filled; the block clause opens with ": " only if no field clause came first.
QString HeaderCutNote(qint64 msgNum, const Pop3Wire::HeaderBudget &budget)
{
    QString note = u"Header of Message "_s + QString::number(msgNum) + u" Cut, "_s
        + AddThouSeps(QString::number(budget.cutBytes())) + u" Bytes Dropped"_s;
    // The field name is turned into text by UndeclaredText and trimmed before it is shown.
    if (!budget.cutField().isEmpty())
        note += u": Field "_s + UndeclaredText(budget.cutField()).trimmed() + u" Longer Than "_s
            + IntToCStr(int(Pop3Wire::HeaderBudget::MaxField)) + u" Bytes"_s;
    // For example, a cut field and a full block give "...Dropped: Field X Longer Than ... Bytes,
    // Header Longer Than ... Bytes".
    if (budget.blockFull())
        note += (budget.cutField().isEmpty() ? u": "_s : u", "_s) + u"Header Longer Than "_s
            + IntToCStr(int(Pop3Wire::HeaderBudget::MaxBlock)) + u" Bytes"_s;
    return note;
}

QString BodyCutNote(qint64 msgNum, qint64 kept)
{
    return u"Message "_s + QString::number(msgNum) + u" Too Large, Cut at "_s
        + AddThouSeps(QString::number(kept)) + u" Bytes: Never Relayed, Archived or Shown as Whole"_s;
}

QString BodyRead(qsizetype entry)
{
    return u"Finished Reading Body for Item "_s + QString::number(entry);
}

// The reason is appended only when the completion counts as failed, so a CAPA error without an
// abort reason shows its error number alone.
QString RequestDone(const QString &request, int error, bool failed, const QString &why)
{
    return kRequestDone.toString() + request + u", Error = "_s + QString::number(error)
        + (failed ? u", "_s + why : QString());
}

QString ErrorStatus(const QString &error)
{
    return kError.toString() + error;
}

QString ServerNotFound(const QString &host)
{
    return u"Mail Server Not Found - "_s + host;
}

QString ConnectTimedOut(const QString &host)
{
    return u"Connected Timed Out to Mail Server - "_s + host;
}

QString RequestFailed(int error)
{
    return u"Request Failed, Error "_s + QString::number(error);
}

QString NoDataAbort(int seconds)
{
    return u"No Data from Mail Server for "_s + QString::number(seconds) + u" Seconds, Connection Aborted"_s;
}

QString EndlessHeaderAbort(qint64 msgNum, qint64 cap)
{
    return u"Header of Message "_s + QString::number(msgNum) + u" Longer Than "_s + AddThouSeps(QString::number(cap))
        + u" Bytes, Connection Aborted"_s;
}

QString NotPop3(QByteArrayView greeting)
{
    QString sent = UndeclaredText(greeting).trimmed();
    // Cut to kForeignGreetingShown characters, or one fewer when the last kept one is a high
    // surrogate, so a surrogate pair is never split; e.g. 250 characters with a high surrogate at
    // index 199 keep 199, then "...".
    if (sent.size() > kForeignGreetingShown) {
        sent.truncate(kForeignGreetingShown - (sent[kForeignGreetingShown - 1].isHighSurrogate() ? 1 : 0));
        sent += u"..."_s;
    }
    return kNotPop3.toString() + sent;
}

QString MailboxLockFailed(const QString &error)
{
    return u"Mailbox Not Locked Against Other Programs - "_s + error;
}

// Count and longest use the current locale's number form; the limit is a plain number.
QString LongUidls(qint64 count, qint64 longest, qsizetype limit)
{
    return QLocale().toString(count) + u" Identifiers Longer Than "_s + QString::number(limit)
        + u" Characters (Longest "_s + QLocale().toString(longest) + u" Bytes) Kept as Prefix and Digest"_s;
}

// The seconds come before the deletion count in the text, though they are the second argument.
QString QuitWaitLog(qint64 deletions, int seconds)
{
    return u"Waiting up to "_s + QString::number(seconds) + u" Seconds for QUIT, Server Removes "_s
        + QLocale().toString(deletions) + u" Messages"_s;
}

// The never-archived clause is added only for a positive count: ConfirmDelete(5, 2) reads "Confirm
// Delete 5 Messages? - 2 of Them Never Archived", while ConfirmDelete(5) stops at the question
// mark.
QString ConfirmDelete(int count, int notArchived)
{
    QString question = u"Confirm Delete "_s + QString::number(count) + u" Messages?"_s;
    if (notArchived > 0)
        question += u" - "_s + QString::number(notArchived) + u" of Them Never Archived"_s;
    return question;
}

QString Deleting(int number, int total)
{
    return u"Deleting Message "_s + QString::number(number) + u" of "_s + QString::number(total);
}

QString StartedDelete(qint64 msgNum)
{
    return u"Started Request = Delete Message "_s + QString::number(msgNum);
}

QString CloseFatal(const QString &error)
{
    return u"Fatal Error Closing Mailbox - "_s + error;
}

QString SavedHeadersTo(const QString &file)
{
    return u"Saved Mailbox Headers to "_s + file;
}

QString SaveFailed(const QString &file, const QString &error)
{
    return u"Failed to Save Mailbox Headers: "_s + file + u" - "_s + error;
}

} // namespace sessiontext
