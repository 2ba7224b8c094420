// QueueMail: the envelope checked, a free item number, and the composing step: the envelope lines
// and then the builder's message go straight into the new spool file, a piece at a time; nothing
// of it is read back. Also what a failed or killed QueueMail left, removed at the next start.
#include "MailQueue.h"

#include "BufferedSaveFile.h"
#include "CommaText.h"
#include "MailQuDisk.h"
#include "MailQueueShared.h"
#include "SecureFiles.h"
#include "SmtpProt.h"
#include "TextControls.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <set>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace MailQueueShared;

namespace {

// Free numbers tried before QueueMail gives up (every one holding another item's spool file).
constexpr int kMaxNumberTries = 1000;

// Spool files this process is composing now: a start of another queue over the same folder in
// this process must not take them for leftovers of a killed one.
std::mutex g_composingLock;
std::set<QString> g_composing;

struct ComposingMark {
    explicit ComposingMark(const QString &path) : m_path(path)
    {
        std::lock_guard lock(g_composingLock);
        g_composing.insert(m_path);
    }
    ~ComposingMark()
    {
        std::lock_guard lock(g_composingLock);
        g_composing.erase(m_path);
    }
    ComposingMark(const ComposingMark &) = delete;
    ComposingMark &operator=(const ComposingMark &) = delete;
    QString m_path;
};

// The file, or a temporary file of a save into it, is being composed in this process now.
bool composingHere(const QString &path)
{
    std::lock_guard lock(g_composingLock);
    return std::any_of(g_composing.begin(), g_composing.end(), [&](const QString &p) { return path.startsWith(p); });
}

bool hasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n') || text.contains(QChar(0));
}

} // namespace

void TNetMailQueue::removeLeftovers()
{
    QStringList removed;
    {
        const TMailQuTable::Held held = m_table.Lock();
        QString error;
        if (!lockIndex(error))
            return;
        // Files a QueueMail composes in are named for its process: the process gone (or this
        // one, no longer composing), nothing of them was ever reported queued.
        const QString spool = spoolDir();
        const QStringList names = QDir(spool).entryList({u"item*.tmp*"_s}, QDir::Files | QDir::System | QDir::Hidden,
                                                        QDir::NoSort);
        for (const QString &name : names) {
            const qint64 pid = MailQuDisk::UnfinishedSpoolOwner(name);
            const QString path = withSlash(spool) + name;
            if (pid == 0 || (pid == qint64(::getpid()) ? composingHere(path) : MailQuDisk::ProcessRuns(pid)))
                continue;
            if (QFile::remove(path))
                removed << path;
        }
        // Whole-file rewrites of the index happen under the index lock: any temporary is dead.
        const QString control = dirFile(u"control"_s);
        for (const QString &name : QDir(control).entryList({u"MailQuItems.Hdr.tmp*"_s, u"MailQuItems.Ctl.tmp*"_s},
                                                            QDir::Files, QDir::NoSort)) {
            const QString path = withSlash(control) + name;
            if (QFile::remove(path))
                removed << path;
        }
        unlockIndex();
    }
    for (const QString &path : std::as_const(removed))
        DoLogEvent(MLogLevelInfo, u"Removed Unfinished Queue File: "_s + path);
}

bool TNetMailQueue::queueableEnvelope(const QStringList &rcpts, const QString &subject, const QStringList &servers)
{
    if (rcpts.isEmpty() || !rcpts.first().contains(u'@')) {
        DoLogEvent(MLogLevelInfo, u"Failed to Queue Email, No Recipients Specified"_s);
        return false;
    }
    // The envelope goes into the spool file as X- lines: a line break would add recipients.
    for (const QString &address : QStringList{m_htmlSmtp->FromName} + rcpts) {
        if (hasLineBreak(address)) {
            DoLogEvent(MLogLevelInfo, u"Failed to Queue Email, Line Break in Sender or Recipient: "_s
                                          + BlankControls(address) + u" = "_s + subject);
            return false;
        }
    }
    // The worker reads recipients up to the first blank one: those after it would be lost from
    // the envelope and sent as a line of the message.
    if (std::any_of(rcpts.begin(), rcpts.end(), [](const QString &r) { return r.trimmed().isEmpty(); })) {
        DoLogEvent(MLogLevelInfo, u"Failed to Queue Email, Blank Recipient = "_s + subject);
        return false;
    }
    // The servers go into the item's index line: a line break there would cut the line in two,
    // and the item would be gone at the next start.
    if (SmtpMethod == MailSmtpSpecific) {
        for (const QString &server : servers) {
            if (hasLineBreak(server)) {
                DoLogEvent(MLogLevelInfo, u"Failed to Queue Email, Line Break in SMTP Server: "_s
                                              + BlankControls(server) + u" = "_s + subject);
                return false;
            }
        }
    }
    return true;
}

int TNetMailQueue::freeSpoolItem(const QString &spool, const QString &subject, QString &path, QString &composed)
{
    // Never delete a file to reuse its number: after a reset control file or a random number
    // that file is another waiting item's mail. Take the next number whose name is free.
    bool randomLogged = false;
    for (int tries = 0; tries < kMaxNumberTries; ++tries) {
        QString failure;
        const int itemNr = NewMailSeq(failure, randomLogged);
        if (itemNr == 0) {
            DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: "_s + failure + u" = "_s + subject);
            return 0;
        }
        path = withSlash(spool) + MailQuFiles::SpoolFileName(itemNr);
        composed = withSlash(spool) + MailQuDisk::UnfinishedSpoolName(itemNr);
        if (!QFileInfo::exists(path) && !QFileInfo::exists(composed))
            return itemNr;
    }
    DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: No Free Item Number - "_s + spool + u" = "_s + subject);
    return 0;
}

int TNetMailQueue::QueueMail(const QString &Srv1, const QString &Srv2, const QString &Srv3)
{
    if (!m_active) {
        DoLogEvent(MLogLevelInfo, u"Mail Queue Not Yet Started"_s);
        return 0;
    }
    const QString spool = spoolDir();
    QString why;
    if (!EnsurePrivateDir(spool, &why)) {
        DoLogEvent(MLogLevelInfo, u"Error creating directory: "_s + spool + u" - "_s + why);
        return 0;
    }
    THtmlSmtpCli &b = *m_htmlSmtp;
    const QStringList rcpts = b.RcptName;
    // The subject goes into log lines and the index: a line break there would forge lines.
    const QString subject = BlankControls(b.HdrSubject);
    if (!queueableEnvelope(rcpts, subject, {Srv1, Srv2, Srv3}))
        return 0;
    QString path;
    QString composed;
    const int itemNr = freeSpoolItem(spool, subject, path, composed);
    if (itemNr == 0)
        return 0;

    // Composed under a name of its own; what a failed or killed call leaves there is removed at
    // the next start. The envelope goes in front of the message as X- lines, written first.
    const ComposingMark composing(composed);
    QByteArray envelope = "X-Sender: " + b.FromName.toUtf8() + "\r\n";
    for (const QString &r : rcpts)
        envelope += "X-Receiver: " + r.toUtf8() + "\r\n";
    // A message whose first line reads like one more of them would give the worker its value as
    // a recipient: an empty one ends the envelope there (the worker drops it). Only a message
    // with its own headers can begin so; the builder's header block never does.
    const bool ownFirstLooksLikeEnvelope = b.OwnHeaders
        && (b.OwnHeadersText.isEmpty() ? !b.PlainText.isEmpty() && b.PlainText.first().startsWith(u"X-Receiver:"_s)
                                       : b.OwnHeadersText.startsWith("X-Receiver:"));
    if (ownFirstLooksLikeEnvelope)
        envelope += "X-Receiver:\r\n";
    QString failure;
    qint64 bodySize = 0;
    if (!composeSpool(composed, envelope, bodySize, failure)) {
        DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: "_s + failure + u" - "_s + path + u" = "_s + subject);
        return 0;
    }

    TMailQuItem item;
    item.ItemNr = itemNr;
    item.FName = path;
    item.XReceivers = CommaTextJoin(rcpts);
    item.XSender = b.FromName;
    item.Subject = subject;
    item.Priority = int(b.HdrPriority);
    item.QueuedDT = now();
    item.NextAttemptDT = item.QueuedDT.addSecs(QuStartDelay);
    item.BodySize = qint32(std::clamp<qint64>(bodySize, 0, std::numeric_limits<qint32>::max()));
    item.SmtpMeth = SmtpMethod;
    if (SmtpMethod == MailSmtpSpecific) {
        for (const QString &s : {Srv1, Srv2, Srv3}) {
            if (!s.isEmpty())
                item.SmtpSrvs[size_t(item.SmtpSrvTot++)] = s;
        }
        if (item.SmtpSrvTot == 0) {
            DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: No SMTP Servers Supplied  = "_s + subject);
            return 0;
        }
    } else if (SmtpMethod == MailSmtpMXLookup && DnsServers.isEmpty()) {
        DoLogEvent(MLogLevelInfo, u"Queued Mail Failed: No DNS Servers Supplied  = "_s + subject);
        return 0;
    }

    if (!AddtoQueue(item, composed))
        return 0;   // logged; what was composed is removed at the next start
    DoLogEvent(MLogLevelInfo, u"Queued Mail OK, Item "_s + QString::number(itemNr) + u" = "_s + subject);
    return itemNr;
}

bool TNetMailQueue::composeSpool(const QString &path, const QByteArray &envelope, qint64 &bodySize,
                                 QString &failure)
{
    THtmlSmtpCli &b = *m_htmlSmtp;
    // A new file under a name of its own (never over another file), on the disk when done.
    auto file = std::make_unique<BufferedSaveFile>(path, BufferedSaveFile::Place::New, true);
    const auto fileFailed = [&] {
        failure = file->errorString();
        return false;
    };
    if (!file->open(QIODevice::WriteOnly) || file->write(envelope) != envelope.size())
        return fileFailed();
    if (b.OwnHeaders) {
        // A complete message with its own headers: its lines go in as they stand.
        if (!b.OwnHeadersText.isEmpty()) {
            const QByteArray &text = b.OwnHeadersText;
            if (file->write(text) != text.size() || (!text.endsWith('\n') && file->write("\r\n", 2) != 2))
                return fileFailed();
        } else {
            for (const QString &line : std::as_const(b.PlainText)) {
                const QByteArray bytes = line.toUtf8() + "\r\n";
                if (file->write(bytes) != bytes.size())
                    return fileFailed();
            }
        }
        bodySize = file->size() - envelope.size();
        return file->commit() || fileFailed();
    }
    // The builder writes into the open file as it composes and puts it in place at the end.
    // Exceptions of the builder (a busy builder) reach the caller, as for SendToFileSync.
    if (b.State() != smtpReady)
        throw SmtpException(u"SMTP component not ready"_s);
    const TSmtpSendMode saved = b.SendMode;
    b.SendMode = smtpToStream;
    b.SetOutStream(std::move(file));
    bool ok = false;
    try {
        b.Data();
        ok = b.WaitUntilReady();
    } catch (...) {
        b.SendMode = saved;
        b.SetOutStream(nullptr);   // a file not put in place is removed
        throw;
    }
    b.SendMode = saved;
    b.SetOutStream(nullptr);
    if (!ok) {
        failure = b.LastResponse().isEmpty() ? b.ErrorMessage() : QString::fromUtf8(b.LastResponse());
        return false;
    }
    bodySize = QFileInfo(path).size() - envelope.size();
    return true;
}
