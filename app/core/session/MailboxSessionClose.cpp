// The mailbox session: closing with deletions, the end of a session, saving the headers file, the
// timer's keep-alive, and fetching every header again.
#include "session/MailboxSession.h"
#include "session/SessionTexts.h"
#include "store/ArchiveFiles.h"

#include "ExceptionText.h"
#include "InstanceLock.h"
#include "VectorState.h"
#include "zepsubs1.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

void MailboxSession::doCloseClick()
{
    m_closeCancelled = false;
    try {
        if (!m_pop.Connected()) {
            m_view.EnableClose(false);
            abortClient();
            MBDone();
            return;
        }
        if (!m_stopFlag) {
            m_stopFlag = true;
            AddDebugTime(sessiontext::kStopPressed.toString());
            m_view.EnableClose(false);
            // the request in flight ends the reading; one the server never ends is cut off
            if (clientBusy())
                m_stopAbortTrg = trgSecs(StopAbortSecs);
            return;
        }
        if (m_dispState == DStateClosing)
            return;   // the deletions and QUIT are on their way
        // a shown message was closed with the question: the list is what stays
        const TDispState before = m_dispState == DStateShowBody ? DStateShowHeaders : m_dispState;
        SetDispState(DStateClosing);
        // The messages counted in the question are the ones deleted, whatever runs meanwhile.
        m_delSet.clear();
        for (qsizetype i = qsizetype(m_items.size()) - 1; i >= 0; --i)
            if (deletable(m_items[size_t(i)]))
                m_delSet.push_back(i);   // the highest index holds the lowest message number
        m_delTot = qint32(m_delSet.size());
        m_delDone = 0;
        if (m_delTot > 0 && !m_setup.Pref.PrefSkipConf) {
            switch (m_view.Confirm(sessiontext::ConfirmDelete(m_delTot, notArchived(m_delSet)))) {
            case TConfirmAnswer::Cancel:
                m_delSet.clear();
                m_closeCancelled = true;
                if (m_dispState == DStateClosing)
                    SetDispState(before);   // what ran before the question goes on
                return;
            case TConfirmAnswer::No:
                m_delSet.clear();
                m_delTot = 0;
                break;
            case TConfirmAnswer::Yes:
                break;
            }
        }
        if (!m_pop.Connected() || m_dispState == DStateNone) {   // the dialog ran events: the connection may have gone
            if (!m_delSet.empty() && m_lastErrorMsg.isEmpty())
                m_lastErrorMsg = sessiontext::kLostNotDeleted.toString();
            MBDone();
            return;
        }
        m_view.EnableClose(false);
        m_view.EnableMessage(false);
        if (clientBusy()) {
            // A body, a keep-alive or a relay's message is still arriving: the deletions follow
            // its end (PopxRequestDone).
            m_closeAfterRequest = true;
            status(sessiontext::kWaitingForRequest.toString());
            return;
        }
        startDeletions();
    } catch (const std::exception &e) {
        const QString text = sessiontext::CloseFatal(ExceptionText(e));
        status(text);
        if (m_lastErrorMsg.isEmpty())
            m_lastErrorMsg = text;   // a close that did not delete never reports success
        m_view.Beep();
        abortClient();
        MBDone();
    }
}

int MailboxSession::notArchived(const std::vector<qsizetype> &entries) const
{
    const int mode = m_setup.Serv.ServPop3Archive;
    if (mode != MailArchItem && mode != MailArchDay)
        return 0;
    // An archived message has its archive file, or "SPAM" for the daily spam file; a message
    // whose record could not be written has neither.
    return int(std::count_if(entries.begin(), entries.end(),
                             [this](qsizetype i) { return m_items[size_t(i)].BodyFName.isEmpty(); }));
}

bool MailboxSession::deletable(const TMailItem &item) const
{
    // A number the server did not list names no message of ours: "DELE 0" or a stranger's never goes out.
    return item.DeleteFlag && item.HdMessNr >= 1 && item.HdMessNr <= m_mailTot;
}

void MailboxSession::startDeletions()
{
    m_closeAfterRequest = false;
    m_delDone = 0;
    if (!m_delSet.empty()) {
        m_delNr = m_delSet.front();
        m_pop.MsgNum = m_items[size_t(m_delNr)].HdMessNr;
        status(sessiontext::Deleting(1, m_delTot) + QString(16, u' '));
        AddDebugTime(sessiontext::StartedDelete(m_pop.MsgNum));
        request(&TCustomPop3Cli::Dele);
        return;
    }
    startQuit();
}

int MailboxSession::QuitGuardSecsFor(qint64 deletions)
{
    const qint64 secs = QuitGuardSecs + qMax<qint64>(deletions, 0) / DeletionsPerQuitSec;
    return int(qMin<qint64>(secs, QuitGuardMaxSecs));
}

void MailboxSession::startQuit()
{
    status(sessiontext::kClosing.toString());
    AddDebugTime(sessiontext::kStartedClose.toString());
    const qint64 marked = std::count(m_delePending.begin(), m_delePending.end(), true);
    const int guard = QuitGuardSecsFor(marked);
    if (guard > QuitGuardSecs)
        AddDebugTime(sessiontext::QuitWaitLog(marked, guard));
    m_closingMBTrg = trgSecs(guard);
    request(&TCustomPop3Cli::Quit);
}

void MailboxSession::afterDele()
{
    // RFC 1939 §6: DELE only marks; the server removes the message at a successful QUIT
    if (m_delNr >= 0 && m_delNr < qsizetype(m_delePending.size()))
        m_delePending[size_t(m_delNr)] = true;
    ++m_delDone;
    if (m_delDone >= qint32(m_delSet.size())) {
        m_delNr = -1;
        startQuit();
        m_view.RefreshHeaders();
        return;
    }
    m_delNr = m_delSet[size_t(m_delDone)];
    status(sessiontext::Deleting(m_delDone + 1, m_delTot) + QString(16, u' '), false, true);
    m_pop.MsgNum = m_items[size_t(m_delNr)].HdMessNr;
    AddDebugTime(sessiontext::StartedDelete(m_pop.MsgNum));
    request(&TCustomPop3Cli::Dele);
}

void MailboxSession::afterQuit()
{
    // QUIT +OK: the server has now removed what DELE marked (RFC 1939 §6)
    for (size_t i = 0; i < m_delePending.size() && i < m_items.size(); ++i)
        if (m_delePending[i])
            m_items[i].MState = MStateDeleted;
    m_delePending.assign(m_delePending.size(), false);
    m_keepAliveTrg = TriggerDisabled;
    if (m_dispState == DStateNone)
        return;
    SetDispState(DStateClosing);
    if (m_pop.Connected())
        m_closingMBTrg = trgSecs(QuitGuardSecs);
    else
        MBDone();
}

void MailboxSession::MBDone()
{
    if (m_dispState == DStateNone)
        return;
    AddDebugTime(sessiontext::kMailboxDone.toString());
    SetDispState(DStateClosing);
    m_keepAliveTrg = TriggerDisabled;
    m_closingMBTrg = TriggerDisabled;
    m_stopAbortTrg = TriggerDisabled;
    m_view.EnableClose(false);
    setCloseForClosing();
    m_view.EnableMessage(false);
    m_stopFlag = true;
    saveHeaders(true);
    m_mailboxLock.reset();   // saved: another program may open the mailbox now
    const QString archive = m_view.ArchiveProblem();
    if (!m_lastErrorMsg.isEmpty() && !archive.isEmpty())
        status(m_lastErrorMsg + u"; "_s + archive, true);   // both failures, neither hiding the other
    else if (!m_lastErrorMsg.isEmpty())
        status(m_lastErrorMsg);
    else if (!archive.isEmpty())
        status(archive, true);   // the messages not archived are still worth a look on the server
    else
        status(sessiontext::kClosedOk.toString(), true);
    SetDispState(DStateNone);
    m_view.SetItemsSize({}, {});
    m_view.EnableOpen(true);
    m_view.SetBusy(false);
}

namespace {

// The line entry i keeps when it was not read this time (stopped, re-download cut short, a line
// this version cannot restore): the message is still on the server, so its saved line and states
// stay. That is the line it had when "Download Headers Again" began (`before`; the LIST and UIDL
// lines of a re-download empty the entries first), else its line of the file read at opening.
// Empty when there is none.
QByteArrayView keptLine(const TMailItem &item, const SavedHeaders &saved, const std::vector<QByteArray> &before,
                        size_t i)
{
    if (item.MState == MStateDeleted)
        return {};
    if (i < before.size() && !before[i].isEmpty())
        return before[i];
    if (item.Uidl.isEmpty())
        return {};
    const qsizetype k = saved.Find(item.Uidl);
    return k >= 0 ? saved.File().Line(k) : QByteArrayView();
}

// True when the entries' lines would be `written` again, checked line by line in place: an
// opening whose headers were all known ends here with every line as it was read.
bool linesUnchanged(const std::vector<TMailItem> &items, const SavedHeaders &saved,
                    const std::vector<QByteArray> &before, const SavedFileLines &written)
{
    ClearUpperVectorHalves();
    qsizetype k = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const TMailItem &item = items[i];
        if (HasSavedHeaderLine(item)) {
            if (k == written.Size() || !SavedHeaderLineIs(item, true, written.Line(k)))
                return false;
            ++k;
        } else if (const QByteArrayView kept = keptLine(item, saved, before, i); !kept.isEmpty()) {
            if (k == written.Size() || kept != written.Line(k))
                return false;
            ++k;
        }
    }
    return k == written.Size();
}

} // namespace

QByteArray MailboxSession::savedFileData() const
{
    QByteArray data;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const TMailItem &item = m_items[i];
        if (HasSavedHeaderLine(item))
            AppendSavedLine(data, SavedHeaderLine(item, true).toUtf8());
        else if (const QByteArrayView kept = keptLine(item, m_saved, m_rereadKept, i); !kept.isEmpty())
            AppendSavedLine(data, kept);
    }
    return data;
}

void MailboxSession::saveHeaders(bool logged)
{
    // Only a list that met the whole saved file may replace it: a session that broke before or
    // during the restore knows too little and would lose the user's states. An empty listing
    // leaves the file as it was: the messages may come back (a server that lists none for a
    // while), and their relay marks, dates, sequence numbers and archive names with them.
    if (m_mailTot <= 0 || !m_restoreDone)
        return;
    const QString &file = m_setup.Files.HFileName;
    if (logged)
        status(sessiontext::kSavingHeaders.toString(), true);
    // Unchanged since it was read or last written: the file already says this.
    SaveResult r{true, {}};
    if (!linesUnchanged(m_items, m_saved, m_rereadKept, m_written)) {
        QByteArray data = savedFileData();
        r = SaveFileAtomically(file, data);
        if (r.ok)
            m_written = SavedFileLines(std::move(data));
    }
    if (r.ok) {
        if (logged)
            status(sessiontext::SavedHeadersTo(file), true);
        else
            AddDebugTime(sessiontext::SavedHeadersTo(file));
    } else {
        const QString text = sessiontext::SaveFailed(file, r.error);
        AddDebugTime(text);
        if (logged && m_lastErrorMsg.isEmpty())
            m_lastErrorMsg = text;
    }
}

void MailboxSession::TimerTick()
{
    if (trgDue(m_keepAliveTrg) && m_dispState >= DStateShowHeaders && m_dispState <= DStateShowArchBody) {
        m_keepAliveTrg = TriggerDisabled;
        // Never between a request's end and its posted completion, nor once closing has begun:
        // a NOOP there would overlap the request that is really next.
        const TPop3State st = m_pop.State();
        if (m_dispState != DStateClosing && m_pop.Connected() && !m_pop.CompletionPending()
            && (st == pop3Ready || st == pop3InternalReady)) {
            try {
                request(&TCustomPop3Cli::Noop);
            } catch (const std::exception &e) {
                AddDebugTime(sessiontext::kPop3Exception.toString() + ExceptionText(e));
            }
        }
    }
    if (trgDue(m_closingMBTrg)) {
        m_closingMBTrg = TriggerDisabled;
        if (m_pop.Connected()) {
            AddDebugTime(sessiontext::kQuitStillConnected.toString());
            m_abortReason = clientBusy() ? sessiontext::kQuitUnanswered.toString() : sessiontext::kQuitKeptOpen.toString();
            abortClient();
        }
    }
    if (m_dispState == DStateNone || !clientBusy()) {
        m_lastDataTick = m_clock.Ticks();   // the silence of a request counts from its start
        m_stopAbortTrg = TriggerDisabled;
        return;
    }
    if (trgDue(m_stopAbortTrg))
        abortRequest(sessiontext::kStopUnanswered.toString());
    // a QUIT has its own guard, which may be longer (the server removes the deleted messages first)
    else if (m_closingMBTrg == TriggerDisabled && m_clock.Ticks() - m_lastDataTick >= quint32(IdleAbortSecs) * 1000u)
        abortRequest(sessiontext::NoDataAbort(IdleAbortSecs));
}

void MailboxSession::mmDownloadHeadersAgainClick()
{
    if (!m_pop.Connected() || m_mailTot <= 0 || m_dispState != DStateShowHeaders)
        return;
    // Each entry's line as it stands: one that is not read again keeps it, wherever the reading
    // stops (the LIST and UIDL lines empty the entries before their headers come again).
    try {
        std::vector<QByteArray> before(m_items.size());
        for (size_t i = 0; i < m_items.size(); ++i) {
            const TMailItem &item = m_items[i];
            before[i] = HasSavedHeaderLine(item) ? SavedHeaderLine(item, true).toUtf8()
                                                 : keptLine(item, m_saved, m_rereadKept, i).toByteArray();
        }
        m_rereadKept = std::move(before);
    } catch (const std::bad_alloc &) {
        status(sessiontext::kRereadMemory.toString(), true);
        return;
    }
    m_view.SetBusy(true);
    m_redownloadHdrFlag = true;
    SetDispState(DStateGetHeaders);
    setCloseForStop();
    m_stopFlag = false;
    AddDebugTime(sessiontext::kRereading.toString());
    m_newHeadTot = m_mailTot;
    m_newHeadDone = 0;
    m_pop.MsgLines = m_headTopLines;
    status(sessiontext::GettingHeaders(true, 0, m_mailTot));
    m_pop.MsgNum = 0;
    AddDebugTime(sessiontext::kStartedList.toString());
    status(sessiontext::kGettingSizes.toString());
    request(&TCustomPop3Cli::List);
}
