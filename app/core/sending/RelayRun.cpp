/*
 * Relays messages the user picks, from the POP3 list or an open archive, to another address
 * through the mail queue, one at a time from the highest list index downward. A run starts in
 * StartShown, for a body already at hand, or in StartSelected, for message numbers. Each chosen
 * item is marked pending, and m_before keeps its former state. RelayMail queues a body and moves
 * to the next marked item; when that body must come from the server it returns, and BodyArrived
 * resumes it. finish puts back unsettled marks and tells the window.
 */
#include "sending/RelayRun.h"

#include "ExceptionText.h"
#include "headers/ExtractEmail.h"
#include "sending/SendMailCheck.h"
#include "zepsubs1.h"

#include <array>
#include <exception>

using namespace Qt::Literals::StringLiterals;

QList<QByteArray> MessageLines(const QByteArray &message)
{
    QList<QByteArray> lines;
    qsizetype from = 0;
    while (from < message.size()) {
        qsizetype end = message.indexOf('\n', from);
        const qsizetype next = end < 0 ? message.size() : end + 1;
        if (end < 0)
            end = message.size();
        QByteArray line = message.sliced(from, end - from);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
        from = next;
    }
    return lines;
}

void RemoveRelayHeaders(QList<QByteArray> &lines)
{
    static constexpr std::array<QByteArrayView, 5> kDropped = {
        "X-UIDL:", "X-Envelope-To:", "X-Rcpt-To:", "X-Envelope-From:", "X-BLTSYMAVREINSERT:"};
    // The loop stops at the first line shorter than 2 bytes, such as the empty line that ends the
    // headers, so body lines are never dropped. Prefix matching is case-sensitive.
    for (qsizetype i = 0; i < lines.size() && lines[i].size() >= 2;) {
        bool drop = false;
        for (QByteArrayView key : kDropped)
            drop = drop || lines[i].startsWith(key);
        if (drop)
            lines.removeAt(i);
        else
            ++i;
    }
}

RelayRun::RelayRun(IRelayWindow &window, IMailQueuePort &queue) : m_win(window), m_queue(queue) {}

void RelayRun::mark(int index)
{
    TMailItem *item = m_win.Item(index);
    if (!item)
        return;
    // Only the first mark records a state, so marking again keeps the state from before the run
    // for finish to restore.
    if (!m_before.contains(index))
        m_before.insert(index, item->MState);
    item->MState = MStatePendRelay;
    m_win.ItemChanged(index);
}

bool RelayRun::refuseUnfetched(int index)
{
    const TMailItem *item = m_win.Item(index);
    // Items whose HdrSize is above MaxBodyBytes are not fetched. The body is emptied and flagged
    // cut, so RelayMail refuses the item as too large.
    if (!item || item->HdrSize <= m_win.MaxBodyBytes())
        return false;
    m_body.clear();
    m_bodyCut = true;
    return true;
}

void RelayRun::StartShown(int index, const QByteArray &body, const Target &target, bool cut)
{
    // Ignored while a run is going or when the index has no item.
    if (Running() || !m_win.Item(index))
        return;
    m_target = target;
    m_before.clear();
    m_stop = false;
    m_problem.clear();
    m_win.SetRelaying(true);
    m_mailState = MStatePendRelay;
    m_win.Log(relaytext::kAlreadyDownloaded.toString());
    mark(index);
    m_relayNr = index;
    m_body = body;
    m_bodyCut = cut;
    RelayMail(index);
}

void RelayRun::StartSelected(const QList<int> &messNrs, const Target &target)
{
    if (Running())
        return;
    m_target = target;
    m_before.clear();
    const int tot = m_win.MailTot();
    // The whole list is checked before anything is marked, so one number outside 1..MailTot relays
    // nothing.
    for (const int nr : messNrs)
        if (nr < 1 || nr > tot)
            return;   // a row without a message of this list: nothing is relayed
    int count = 0;
    m_relayNr = -1;
    for (const int nr : messNrs) {
        // Message numbers count from the list's other end: with 10 messages, number 3 is index 7.
        // A repeated number is skipped through m_before.
        const int index = tot - nr;
        if (m_before.contains(index))
            continue;
        mark(index);
        // The run begins at the highest marked index, which is the lowest message number;
        // RelayMail then steps downward.
        m_relayNr = std::max(m_relayNr, index);
        ++count;
    }
    if (count == 0) {
        m_win.Progress(relaytext::kNoneSelected.toString());
        return;
    }
    m_win.Log(relaytext::kCount.toString() + QString::number(count));
    m_win.SetRelaying(true);
    m_stop = false;
    m_problem.clear();
    if (m_win.ArchiveOpen()) {
        m_bodyCut = false;   // an archive record is read whole
        // An archive record is read at once, with no server fetch.
        const QString error = m_win.ReadArchiveBody(m_relayNr, m_target.Serv, m_body);
        if (!error.isEmpty()) {
            problem(error);
            m_relayNr = -1;
            finish();
            return;
        }
        m_mailState = MStatePendRelay;
        RelayMail(m_relayNr);
        return;
    }
    m_mailState = MStatePendRelay;
    m_win.Log(relaytext::kReadingBody.toString() + QString::number(m_relayNr));
    if (refuseUnfetched(m_relayNr)) {
        RelayMail(m_relayNr);
        return;
    }
    // StartRetr takes the message number, tot minus the index. On success the body comes later
    // through BodyArrived; on failure the run ends here.
    if (!m_win.StartRetr(tot - m_relayNr)) {
        m_relayNr = -1;
        finish();
    }
}

void RelayRun::BodyArrived(qint64 messNr, const QByteArray &body, bool cut)
{
    // A body that arrives while no relayed item is waiting for one is ignored.
    if (m_mailState != MStatePendRelay)
        return;
    // The message number is turned back into an index; a body for any other message ends the run.
    if (m_win.MailTot() - messNr != m_relayNr) {
        problem(relaytext::kMismatched.toString());
        m_relayNr = -1;
        finish();
        return;
    }
    m_win.Log(relaytext::kRelayingNr.toString() + QString::number(m_relayNr));
    m_body = body;
    m_bodyCut = cut;
    RelayMail(m_relayNr);
}

void RelayRun::ConnectionLost()
{
    if (!Running())
        return;
    m_relayNr = -1;
    finish();
}

bool RelayRun::prepareServers()
{
    try {
        if (!AddMailboxServer(m_queue, m_target.Serv, m_target.OAuth, queuetext::kRelayOAuthFail,
                              [this](const QString &t) { problem(t); }))
            return false;
        if (m_queue.Servers().isEmpty()) {
            problem(relaytext::kNoServer.toString());
            return false;
        }
        if (!m_queue.Active())
            m_queue.Start();
        if (!m_queue.Active()) {
            problem(relaytext::kNotStarted.toString());
            return false;
        }
    } catch (...) {
        problem(relaytext::kStartError.toString() + CurrentExceptionText());
        return false;
    }
    return true;
}

void RelayRun::RelayMail(int index)
{
    // The relay recipients are worked out once per call, and their comma-joined form serves as
    // both HdrTo and the progress text.
    const QStringList relayTo = RecipientList(ExtractEmail(m_target.RelayTo));
    const QString relayAddr = relayTo.join(u',');
    if (!prepareServers())
        m_relayNr = -1;
    while (m_relayNr >= 0) {
        try {
            TMailItem *item = m_win.Item(index);
            if (!item) {
                m_relayNr = -1;
                break;
            }
            if (m_bodyCut) {
                // Only the first part of the message is at hand: refused as a message the queue
                // refuses, never sent, and the run goes on with the next.
                problem(relaytext::kTooLarge.toString());
                item->MState = MStateRead;
                m_mailState = MStateRead;
            } else {
                QList<QByteArray> lines = MessageLines(m_body);
                // A body of fewer than 6 lines ends the whole run, not just this item.
                if (lines.size() < 6) {
                    problem(relaytext::kTooShort.toString() + IntToCStr(int(lines.size())));
                    m_relayNr = -1;
                    break;
                }
                RemoveRelayHeaders(lines);
                m_win.Progress(relaytext::kRelaying.toString() + item->HdrSubject + u" to: "_s + relayAddr);
                item->MState = MStateRelaying;
                m_mailState = MStateRelaying;
                m_win.ItemChanged(index);

                OutgoingMessage msg;
                msg.OwnHeaders = true;
                // The lines are joined again with CRLF, and a final CRLF is added after the last
                // one.
                msg.OwnText = lines.join("\r\n") + "\r\n";
                msg.RcptName = relayTo;
                msg.HdrTo = relayAddr;
                // Without the mailbox's From setting, the relay address stands as the sender name.
                msg.FromName = m_target.Serv.ServMailFrom.isEmpty() ? relayAddr : m_target.Serv.ServMailFrom;
                msg.HdrSubject = HeaderFieldValue(item->HdrSubject);   // the queue's own record of it
                const int queued = m_queue.QueueMail(msg, m_target.Serv.ServSmtpAddr);
                if (queued < 1) {
                    // Each item names the mailbox's own server, and the queue takes none without
                    // one: the default server never stands in for it.
                    problem(m_target.Serv.ServSmtpAddr.isEmpty()
                                ? relaytext::kQueueFailed.toString() + u" - "_s + queuetext::kNoMailboxServer.toString()
                                : relaytext::kQueueFailed.toString());
                    item->MState = MStateRead;
                    m_mailState = MStateRead;
                } else {
                    m_win.Progress(relaytext::kQueued.toString());
                    item->MState = MStateRelayed;
                    item->RelayDate = m_win.NowPacked();
                }
            }
            m_before.remove(index);   // settled: finishing leaves it as it is now
            m_win.ItemChanged(index);

            // The step down skips indexes that have no item, are no longer pending, or have no
            // entry in m_before. Without a connection or an open archive, the run ends after this
            // item.
            if (m_win.Connected() || m_win.ArchiveOpen()) {
                do {
                    --m_relayNr;
                } while (m_relayNr >= 0 && !(m_win.Item(m_relayNr) && m_win.Item(m_relayNr)->MState == MStatePendRelay
                                             && m_before.contains(m_relayNr)));
            } else {
                m_relayNr = -1;
            }
            // A stop request is checked only between items, so the item just handled is already
            // settled.
            if (m_stop) {
                problem(relaytext::kStopped.toString());
                m_relayNr = -1;
            }
            if (m_relayNr < 0)
                break;
            m_mailState = MStatePendRelay;
            index = m_relayNr;
            if (m_win.ArchiveOpen()) {
                m_bodyCut = false;   // an archive record is read whole
                const QString error = m_win.ReadArchiveBody(index, m_target.Serv, m_body);
                if (!error.isEmpty()) {
                    problem(error);
                    m_relayNr = -1;
                }
                // `continue` goes back to the top of the loop with the archive body just read,
                // with no fetch in between.
                continue;
            }
            // A refused oversized item goes straight back to the loop, which reports it without
            // fetching anything.
            if (refuseUnfetched(index))
                continue;
            m_win.Progress(relaytext::kReadingNext.toString());
            if (m_win.StartRetr(qint64(m_win.MailTot()) - index))
                return;   // BodyArrived goes on
            problem(relaytext::kReadFailed.toString());
            m_relayNr = -1;
        } catch (...) {
            problem(relaytext::kError.toString() + CurrentExceptionText());
            m_relayNr = -1;
        }
    }
    finish();
}

void RelayRun::problem(const QString &text)
{
    m_problem = text;
    m_win.Progress(text);
}

void RelayRun::finish()
{
    // Marks this run set and did not settle go back to what they were, so the next run relays
    // only what the user selects then.
    for (auto it = m_before.cbegin(); it != m_before.cend(); ++it) {
        // Only items still pending get their old state back; items the user changed in the
        // meantime keep theirs.
        if (TMailItem *item = m_win.Item(it.key()); item && item->MState == MStatePendRelay) {
            item->MState = it.value();
            m_win.ItemChanged(it.key());
        }
    }
    m_before.clear();
    // The run has ended before the window hears of it: what the window does on hearing it (its
    // state, its commands) must find no run left to end a second time.
    m_mailState = MStateNone;
    m_relayNr = -1;
    m_body.clear();
    m_bodyCut = false;
    m_win.Progress(relaytext::kFinished.toString());
    m_win.SetRelaying(false);
    // What the user reads at the end: the run finished, and what went wrong or stopped it.
    m_win.RelayFinished(m_problem.isEmpty() ? relaytext::kFinished.toString()
                                            : relaytext::kFinished.toString() + u" - "_s + m_problem);
    // Cleared after it has been reported, so the next run starts without an old problem.
    m_problem.clear();
}
