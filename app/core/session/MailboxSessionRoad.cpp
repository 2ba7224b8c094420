// The mailbox session: the request road (each completed request starts the next) and the reading
// of headers.
#include "session/MailboxSession.h"
#include "session/SessionTexts.h"
#include "TextControls.h"

#include "CommaText.h"
#include "ExceptionText.h"
#include "VectorState.h"
#include "zepsubs1.h"

#include <utility>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The platform's short byte-count text: binary K, M and G units.
QString IntToKbyte(qint64 bytes)
{
    static const char units[] = {'K', 'M', 'G', 'T'};
    if (bytes < 1024)
        return QString::number(qMax<qint64>(bytes, 0));
    double v = double(bytes);
    int u = -1;
    while (v >= 1024.0 && u < 3) {
        v /= 1024.0;
        ++u;
    }
    return QString::number(v, 'f', v < 10 ? 1 : 0) + QChar::fromLatin1(units[u]);
}

} // namespace

void MailboxSession::PopxRequestDone(TPop3Request rq, quint16 error)
{
    m_requestRunning = false;
    m_stopAbortTrg = TriggerDisabled;
    if (rq == pop3Retr)
        m_relayFetch = false;
    m_keepAliveTrg = m_pop.Connected() ? trgSecs(KeepAliveSecs) : TriggerDisabled;
    // The reply to a header request sent before a date stopped the reading is not wanted,
    // whatever it says; only a connection lost on it ends the session as a failure.
    const bool unwanted = m_dropInFlight && m_dispState == DStateGetHeaders && (rq == pop3Top || rq == pop3Retr)
        && m_pop.Connected();
    // a server without CAPA still works; a request we cut off has failed whatever it got
    const bool failed = (error != 0 && rq != pop3Capa && !unwanted) || !m_abortReason.isEmpty();
    if (failed)
        m_lastErrorMsg = failureText(error);
    if (m_debugFlag)
        AddDebugTime(sessiontext::RequestDone(Pop3Str(rq), error, failed, m_lastErrorMsg));
    if (m_dispState == DStateNone) {
        extractPending();   // nothing left to fill
        return;   // the session ended before this completion ran
    }
    // The header that just arrived is decoded after the next TOP went out (nextHeader); on every
    // other road, and while diagnostics are on (so that its lines stand under its own request),
    // it is decoded now, before anything reads the list.
    const bool overlap = !failed && !m_debugFlag && m_pop.Connected() && !m_stopFlag
        && m_dispState == DStateGetHeaders && (rq == pop3Top || rq == pop3Retr);
    if (!overlap)
        extractPending();
    if (!failed && rq != pop3Quit && !m_pop.Connected()) {
        // a reply, then the connection went: no next request can go out
        m_lastErrorMsg = m_pop.ErrorMessage().isEmpty() ? sessiontext::kServerClosed.toString()
                                                        : m_pop.ErrorMessage();
        requestFailed(rq);
        return;
    }
    if (failed) {
        requestFailed(rq);
        return;
    }
    if (m_closeAfterRequest && m_dispState == DStateClosing) {
        m_relayBody.clear();   // the close came first: the run that asked for it has ended
        m_relayCut = false;
        startDeletions();
        return;
    }
    if (m_stopFlag && m_dispState == DStateGetHeaders) {
        DoneHeaders(false);
        return;
    }
    startNextRequest(rq);
}

QString MailboxSession::failureText(quint16 error) const
{
    if (!m_abortReason.isEmpty())
        return m_abortReason;   // we cut the connection: say why
    if (const std::optional<QByteArray> &foreign = m_pop.ForeignGreeting())
        return sessiontext::NotPop3(*foreign);   // its greeting alone would not say what is wrong
    QString text;
    if (error == 11001)
        text = sessiontext::ServerNotFound(m_pop.Host);
    else if (error == 10060)
        text = sessiontext::ConnectTimedOut(m_pop.Host);
    else
        text = m_pop.ErrorMessage();
    if (text.startsWith(u"- "_s))
        text = text.mid(2);
    text = BlankControls(std::move(text));   // the server's words reach the status line and the log
    if (text.isEmpty())   // a drop leaves the client without a text: never "OK"
        text = error == 10004 ? sessiontext::kServerClosed.toString() : sessiontext::RequestFailed(error);
    return text;
}

// The road goes on from the request that completed without an error.
void MailboxSession::startNextRequest(TPop3Request rq)
{
    switch (rq) {
    case pop3Pass: case pop3APop: case pop3Open: case pop3Auth: case pop3OpenEx: case pop3UserPass:
        AddDebugTime(sessiontext::kStartedCapa.toString());
        request(&TCustomPop3Cli::Capa);
        break;
    case pop3Capa:
        status(sessiontext::kCheckingStatus.toString());
        m_pop.MsgNum = 0;
        AddDebugTime(sessiontext::kStartedStat.toString());
        request(&TCustomPop3Cli::Stat);
        break;
    case pop3Stat:
        afterStat();
        break;
    case pop3List:
        if (m_items.empty() && !buildListedItems())
            break;
        m_view.SetHeaderRows(m_mailTot);
        m_view.RefreshHeaders();
        status(sessiontext::kGettingIds.toString());
        m_pop.MsgNum = 0;
        AddDebugTime(sessiontext::kStartedUidl.toString());
        request(&TCustomPop3Cli::Uidl);
        break;
    case pop3Uidl:
        restoreKnownHeaders();
        break;
    case pop3Retr: case pop3Top:
        if (m_dispState == DStateGetBody || m_dispState == DStateShowBody)
            break;
        if (m_dispState == DStateShowHeaders && rq == pop3Retr && OnRelayBody) {
            OnRelayBody(m_pop.MsgNum, std::exchange(m_relayBody, {}), std::exchange(m_relayCut, false));
            break;
        }
        if (m_dispState == DStateGetHeaders)
            nextHeader();
        break;
    case pop3Dele:
        afterDele();
        break;
    case pop3Quit:
        afterQuit();
        break;
    default:
        break;
    }
}

void MailboxSession::requestFailed(TPop3Request rq)
{
    m_closeAfterRequest = false;   // nothing is deleted: the error text says why
    status(sessiontext::ErrorStatus(m_lastErrorMsg));
    DoneHeaders(true);
    AddDebugTime(sessiontext::kClosedOnError.toString());
    m_keepAliveTrg = TriggerDisabled;
    if (rq == pop3Quit) {
        // a server that refuses QUIT but stays connected would get QUIT forever
        AddDebugTime(sessiontext::kQuitFailed.toString());
        abortClient();
        MBDone();
    } else if (m_pop.Connected()) {
        startQuit();
        status(sessiontext::ErrorStatus(m_lastErrorMsg));   // the error, not "Closing", until the session ends
        m_view.RefreshHeaders();
    } else {
        MBDone();
    }
    m_view.SetBusy(false);
}

void MailboxSession::PrepareMailItems()
{
    m_items.assign(size_t(qMax(m_mailTot, 0)), TMailItem{});
    m_delePending.assign(m_items.size(), false);
    const QColor old = ColorFromStored(m_setup.Pref.PrefColorOldMail);
    for (size_t i = 0; i < m_items.size(); ++i) {
        m_items[i].ItemNr = qint32(i);
        m_items[i].BackColour = old;
    }
}

bool MailboxSession::buildListedItems()
{
    // The list holds the numbers up to the highest one LIST named (STAT may have claimed more);
    // a number it skipped keeps message number 0, which nothing reads, shows or deletes. It ends
    // before the first number with more than MaxUnlisted numbers missing below it: its entries
    // follow the lines the server sent, not the numbers it named.
    std::sort(m_listed.begin(), m_listed.end());   // each number once (firstListing)
    size_t kept = 0;
    while (kept < m_listed.size() && m_listed[kept].first - qint64(kept + 1) <= MaxUnlisted)
        ++kept;
    const size_t farOff = m_listed.size() - kept;
    m_listed.resize(kept);
    if (farOff > 0)
        AddDebugTime(sessiontext::IgnoredFarOff(int(farOff)));
    const qint32 top = m_listed.empty() ? 0 : m_listed.back().first;
    try {
        m_mailTot = top;
        PrepareMailItems();
        for (const auto &[n, size] : m_listed)
            resetListedEntry(m_items[size_t(entryOf(n))], n, size);
    } catch (const std::bad_alloc &) {
        m_mailTot = 0;
        m_items.clear();
        m_items.shrink_to_fit();
        m_delePending.clear();
        m_lastErrorMsg = sessiontext::ListMemory(top);
        m_listed.clear();
        m_listed.shrink_to_fit();
        requestFailed(pop3List);
        return false;
    }
    m_listed.clear();
    m_listed.shrink_to_fit();
    if (m_mailTot != m_statTot)
        AddDebugTime(sessiontext::ServerListed(listedCount(), m_statTot));
    if (m_mailTot == 0) {
        // every line the server sent was ignored: say so, it is no empty mailbox
        if (farOff > 0 || m_listingIgnored > 0)
            status(sessiontext::kNoUsableItems.toString(), true);
        else
            status(sessiontext::kEmpty.toString());
        DoneHeaders(true);
        return false;
    }
    return true;
}

void MailboxSession::afterStat()
{
    // STAT's count only bounds the numbers LIST may name: the list is sized from LIST itself, so
    // a server claiming millions of messages costs nothing until it lists them, and never more
    // than MaxListed entries.
    m_statTot = qint32(qBound<qint64>(0, m_pop.MsgCount(), MaxListed));
    m_statClaim = m_pop.MsgCount() > MaxListed ? m_pop.MsgCount() : 0;
    m_mailTot = 0;
    m_items.clear();
    m_delePending.clear();
    m_listed.clear();
    const QString items = sessiontext::ItemsText(m_statTot);
    const QString size = sessiontext::SizeText(IntToKbyte(m_pop.MsgSize()));
    m_view.SetItemsSize(items, size);
    AddDebugTime(sessiontext::ItemsSizeLog(items, size));
    if (m_statClaim > 0)
        AddDebugTime(sessiontext::ListCut(m_statClaim, m_statTot));
    if (m_statTot == 0) {
        status(sessiontext::kEmpty.toString());
        DoneHeaders(true);
        return;
    }
    SetDispState(DStateGetHeaders);
    setCloseForStop();
    m_view.SetMessageHint(sessiontext::kMessageHint.toString());
    m_view.EnableClose(true);
    status(sessiontext::PreparingDisplay(m_statTot));
    m_pop.MsgNum = 0;
    AddDebugTime(sessiontext::kStartedList.toString());
    status(sessiontext::kGettingSizes.toString());
    request(&TCustomPop3Cli::List);
}

void MailboxSession::restoreKnownHeaders()
{
    m_newHeadTot = m_mailTot;
    m_newHeadDone = 0;
    m_restoreNext = 0;
    m_restoreCursor = 0;
    const quint64 run = ++m_restoreRun;
    status(sessiontext::CheckingOldHeader(0) + QString(16, u' '), false, true);
    // The first slice too runs from the event loop: a stop already on its way is seen first.
    QTimer::singleShot(0, &m_sliceContext, [this, run] { restoreSlice(run); });
}

void MailboxSession::restoreSlice(quint64 run)
{
    // The restore runs in slices on the event loop, never in a loop of its own that pumps: the
    // stop command, the timer and a dropped connection act between two slices.
    if (run != m_restoreRun)
        return;   // a later opening began its own
    if (m_dispState != DStateGetHeaders || !m_pop.Connected())
        return;   // the session ended meanwhile: the half-restored list is never saved
    if (m_stopFlag) {
        DoneHeaders(true);
        return;
    }
    constexpr qint64 SliceMs = 20;
    QElapsedTimer slice;
    slice.start();
    ClearUpperVectorHalves();   // the event loop may have left them in use
    const qsizetype total = qsizetype(m_items.size());
    for (qsizetype &i = m_restoreNext; i < total; ++i) {
        if (i % 100 == 0)
            status(sessiontext::CheckingOldHeader(int(i)) + QString(16, u' '), false, true);
        if (i % 16 == 0 && i > 0 && slice.hasExpired(SliceMs)) {
            QTimer::singleShot(0, &m_sliceContext, [this, run] { restoreSlice(run); });
            return;
        }
        TMailItem &item = m_items[size_t(i)];
        if (m_saved.HdrMTot() > 0 && !item.Uidl.isEmpty() && !m_redownloadHdrFlag
            && m_saved.Restore(item, &m_restoreCursor))
            --m_newHeadTot;
    }
    m_restoreDone = true;
    m_view.RefreshHeaders();
    if (m_setup.Pref.PrefNoHeaders)
        m_newHeadTot = 0;
    if (m_newHeadTot == 0) {
        DoneHeaders(false);
        return;
    }
    for (qint64 n = m_mailTot; n > 0; --n) {
        if (m_items[size_t(entryOf(n))].HdrDate.startsWith(u'[')) {
            m_pop.MsgNum = n;
            ++m_newHeadDone;
            status(sessiontext::GettingHeaders(false, m_newHeadDone, m_newHeadTot));
            AddDebugTime(sessiontext::StartedHeader(n));
            m_lvRefreshCount = 24;
            try {
                fetchHeader();
            } catch (const std::exception &e) {
                // no completion will come: the session ends here as for a failed request
                m_lastErrorMsg = ExceptionText(e);
                requestFailed(pop3Top);
            }
            return;
        }
    }
    DoneHeaders(false);
}

void MailboxSession::nextHeader()
{
    qint64 n = m_pop.MsgNum - 1;
    // Newest first: the next message below the one just received whose header is unread. An
    // entry that LIST never named is no message to fetch.
    const auto wanted = [this](qint64 k) {
        const TMailItem &item = m_items[size_t(entryOf(k))];
        return item.HdMessNr == k && (item.HdrDate.startsWith(u'[') || m_redownloadHdrFlag);
    };
    while (n > 0 && !wanted(n))
        --n;
    if (n <= 0) {
        extractPending();
        m_pop.MsgNum = 0;
        DoneHeaders(false);
        return;
    }
    m_pop.MsgNum = n;
    ++m_newHeadDone;
    const bool progress = --m_lvRefreshCount < 1;
    if (progress) {
        m_lvRefreshCount = 25;
        status(sessiontext::GettingHeaders(m_redownloadHdrFlag, m_newHeadDone, m_newHeadTot));
    }
    if (m_debugFlag)
        AddDebugTime(sessiontext::StartedNextHeader(n));
    try {
        fetchHeader();
    } catch (...) {
        extractPending();   // the header that did arrive is kept
        throw;
    }
    // One command outstanding, and the server is busy with it: decode the previous header now.
    extractPending();
    if (m_stopFlag)
        m_dropInFlight = true;   // its date stops the reading: the reply in flight is not used
    if (progress)
        m_view.RefreshHeaders();
}

void MailboxSession::fetchHeader()
{
    m_body.clear();
    m_pop.MsgLines = m_headTopLines;
    if (m_setup.Serv.ServPop3Archive > 0)
        request(&TCustomPop3Cli::Retr);
    else
        request(&TCustomPop3Cli::Top);
}

void MailboxSession::restoreNotReread()
{
    // LIST emptied every entry before its header came again: one the reading never reached
    // shows the line it had when the re-download began, as the next opening would show it.
    for (size_t i = 0; i < m_items.size() && i < m_rereadKept.size(); ++i) {
        TMailItem &item = m_items[i];
        const QByteArray &line = m_rereadKept[i];
        if (line.isEmpty() || !item.HdrDate.startsWith(u'[') || item.MState == MStateDeleted)
            continue;
        CommaTextByteReader reader(line);
        QByteArrayView field;
        if (!reader.Next(field))
            continue;
        // A stop before UIDL ended leaves the identifier empty: the entry is the same message
        // (RFC 1939: a message keeps its number for the whole session), so its line gives it back.
        const QString uidl = DecodeSavedText(field);
        if (!item.Uidl.isEmpty() && uidl != item.Uidl)
            continue;   // a line of another message: the entry stays unread
        const TMailState state = item.MState;   // kept through the re-download, as the deletion mark
        if (RestoreSavedLine(line, item)) {
            item.MState = state;
            item.Uidl = uidl;
        }
    }
}

qint32 MailboxSession::listedCount() const
{
    return qint32(std::count_if(m_items.begin(), m_items.end(), [](const TMailItem &m) { return m.HdMessNr > 0; }));
}

void MailboxSession::DoneHeaders(bool errorFlag)
{
    m_view.Beep();
    SetDispState(DStateShowHeaders);
    const bool reread = std::exchange(m_redownloadHdrFlag, false);
    if (reread)
        restoreNotReread();
    m_view.HeadersDone();
    m_view.EnableClose(true);
    setCloseForClosing();
    if (!errorFlag) {
        QString text = m_stopFlag ? sessiontext::kHeadersStopped.toString() : sessiontext::kHeadersFinished.toString();
        if (const QString archive = m_view.ArchiveProblem(); !archive.isEmpty())
            text += u", "_s + archive;   // never a plain success while messages went unarchived
        if (m_statClaim > 0)
            text += u", "_s + sessiontext::ListCut(m_statClaim, listedCount());   // nor while messages went unlisted
        status(text, true);
        m_view.EnableMessage(true);
    }
    m_stopFlag = true;
    m_view.SetBusy(false);
    // An opening that fetched no header leaves every entry as its saved line had it (nothing else
    // can change an entry before the list is shown): the file already holds them, at most in an
    // older line form that the close rewrites, so the list is not held up checking every line.
    if (reread || m_newHeadDone > 0)
        saveHeaders(false);
}
