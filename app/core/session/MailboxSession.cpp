// The mailbox session: opening and the POP3 client's line and session events.
#include "session/MailboxSession.h"
#include "session/SessionTexts.h"

#include "ExceptionText.h"
#include "InstanceLock.h"
#include "settings/AddressFamily.h"
#include "TextControls.h"
#include "zepsubs1.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

#include <cmath>
#include <limits>
#include <utility>

using namespace Qt::Literals::StringLiterals;

QString Pop3Str(TPop3Request rq)
{
    static const char *const names[] = {
        "pop3Connect", "pop3User", "pop3Pass", "pop3RPop", "pop3Quit", "pop3Stat", "pop3List",
        "pop3Retr", "pop3Top", "pop3Dele", "pop3Noop", "pop3Last", "pop3RSet", "pop3Uidl",
        "pop3APop", "pop3Open", "pop3Auth", "pop3OpenEx", "pop3Login", "pop3UserPass", "pop3Capa",
        "pop3StartTls", "pop3Custom",
    };
    const int i = int(rq);
    if (i < 0 || i >= int(std::size(names)))
        return QString::number(i);
    return QString::fromLatin1(names[i]);
}

QString MaskedDisplayLine(const QString &line, bool credential, bool showPasswords)
{
    if (!credential || showPasswords)
        return line;
    // "> PASS secret" -> "> PASS #####"; a bare login payload -> "> #####"
    static const QString sent = u"> "_s;
    QString head = line.startsWith(sent) ? sent : QString();
    const QString rest = line.mid(head.size());
    const qsizetype blank = rest.indexOf(u' ');
    if (blank > 0)
        head += rest.left(blank + 1);
    return head + u"#####"_s;
}

MailboxSession::MailboxSession(IMailboxView &view, TCustomPop3Cli &pop, ISessionClock &clock,
                               IHeaderExtractor &extractor)
    : m_view(view), m_pop(pop), m_clock(clock), m_extractor(extractor)
{
    m_pop.OnRequestDone = [this](TCustomPop3Cli *, TPop3Request rq, quint16 error) { PopxRequestDone(rq, error); };
    m_pop.OnListLine = [this](TCustomPop3Cli *) { PopxListLine(); };
    m_pop.OnUidlLine = [this](TCustomPop3Cli *) { PopxUidlLine(); };
    m_pop.OnListBegin = [this](TCustomPop3Cli *) { listingBegins(); };
    m_pop.OnUidlBegin = [this](TCustomPop3Cli *) { listingBegins(); };
    m_pop.OnListEnd = [this](TCustomPop3Cli *) { listingEnds(u"LIST"_s); };
    m_pop.OnUidlEnd = [this](TCustomPop3Cli *) { listingEnds(u"UIDL"_s); };
    m_pop.OnMessageBegin = [this](TCustomPop3Cli *) { PopxMessageBegin(); };
    m_pop.OnMessageLine = [this](TCustomPop3Cli *) { PopxMessageLine(); };
    m_pop.OnMessageEnd = [this](TCustomPop3Cli *) { PopxMessageEnd(); };
    m_pop.OnSessionConnected = [this](TCustomPop3Cli *, quint16) { PopxSessionConnected(); };
    m_pop.OnSessionClosed = [this](TCustomPop3Cli *, quint16) { PopxSessionClosed(); };
    m_pop.OnResponse = [this](TCustomPop3Cli *, const QByteArray &) { m_lastDataTick = m_clock.Ticks(); };
    m_pop.OnCapaLine = [this](TCustomPop3Cli *c) {
        AddDebugTime(u"< "_s + BlankControls(QString::fromUtf8(c->LastResponse())));
    };
    // An exception in one of the handlers above: the client aborts, and its close ends the session.
    m_pop.OnBgException = [this](QObject *, const std::exception &e, bool &canClose) {
        AddDebugTime(sessiontext::kPop3Exception.toString() + ExceptionText(e));
        canClose = true;
    };
}

MailboxSession::~MailboxSession()
{
    m_pop.OnRequestDone = nullptr;
    m_pop.OnDisplay = nullptr;
    m_pop.OnListLine = nullptr;
    m_pop.OnUidlLine = nullptr;
    m_pop.OnListBegin = nullptr;
    m_pop.OnUidlBegin = nullptr;
    m_pop.OnListEnd = nullptr;
    m_pop.OnUidlEnd = nullptr;
    m_pop.OnMessageBegin = nullptr;
    m_pop.OnMessageLine = nullptr;
    m_pop.OnMessageEnd = nullptr;
    m_pop.OnSessionConnected = nullptr;
    m_pop.OnSessionClosed = nullptr;
    m_pop.OnCapaLine = nullptr;
    m_pop.OnResponse = nullptr;
    m_pop.OnBgException = nullptr;
}

void MailboxSession::SetDispState(TDispState state)
{
    m_dispState = state;
    m_view.SetDispState(state);
}

void MailboxSession::request(void (TCustomPop3Cli::*start)())
{
    m_requestRunning = true;
    m_lastDataTick = m_clock.Ticks();
    try {
        (m_pop.*start)();
    } catch (...) {
        m_requestRunning = false;
        throw;
    }
}

void MailboxSession::status(const QString &text, bool logged, bool repaintNow)
{
    m_view.SetStatus(text, repaintNow);
    if (logged)
        AddDebugTime(text);
}

void MailboxSession::AddDebug(const QString &line)
{
    if (m_debugFlag)
        m_view.AddDebug(line);
}

void MailboxSession::AddDebugTime(const QString &line)
{
    if (m_debugFlag)
        m_view.AddDebug(QLocale().toString(m_clock.Now().time(), QLocale::LongFormat) + u" - "_s + line);
}

quint32 MailboxSession::trgSecs(int secs) const
{
    return AddTrgMsecs(m_clock.Ticks(), quint32(secs) * 1000u);
}

bool MailboxSession::trgDue(quint32 trg) const
{
    if (trg == TriggerDisabled)
        return false;
    // triggers lie at most 2^31 - 1 ms ahead, so the signed distance tells past from future
    return qint32(m_clock.Ticks() - trg) >= 0;
}

qsizetype MailboxSession::entryOf(qint64 msgNum) const
{
    if (msgNum < 1 || msgNum > m_mailTot)
        return -1;
    return qsizetype(m_mailTot - msgNum);
}

void MailboxSession::setCloseForClosing()
{
    m_view.SetCloseCaption(sessiontext::kCloseCaption.toString(), sessiontext::kCloseHint.toString());
}

void MailboxSession::setCloseForStop()
{
    m_view.SetCloseCaption(sessiontext::kStopCaption.toString(), sessiontext::kStopHint.toString());
}

void MailboxSession::abortClient()
{
    try {
        m_pop.Abort();
    } catch (...) {   // the connection is going anyway
    }
}

void MailboxSession::abortRequest(const QString &why)
{
    m_abortReason = why;
    m_stopAbortTrg = TriggerDisabled;
    status(why, true);
    abortClient();   // the cut request then reports, and its failure ends the session
}

bool MailboxSession::clientBusy() const
{
    // Requests of the message reader start on the client directly: judge by the client too.
    if (m_pop.CompletionPending())
        return false;
    const TPop3State st = m_pop.State();
    return m_requestRunning || (m_pop.Connected() && st != pop3Ready && st != pop3InternalReady);
}

bool MailboxSession::prepareLogin(QString &password)
{
    const ServSettings &serv = m_setup.Serv;
    password = serv.ServPass.trimmed();
    m_pop.AuthType = Pop3AuthFor(serv.ServPop3Auth);
    if (Pop3AuthNeedsToken(serv.ServPop3Auth)) {
        m_pop.OAuthToken.clear();
        m_pop.TokenExpireDT = {};
        OAuthLoginSetup oa;
        const QString addr = serv.ServAddr.toLower();
        if (addr.contains(u"gmail"_s))
            oa.Microsoft = false;
        else if (addr.contains(u"office365"_s) || addr.contains(u"outlook"_s))
            oa.Microsoft = true;
        else {
            status(sessiontext::kOAuthFail.toString(), true);
            m_view.Beep();
            m_view.EnableOpen(true);
            return false;
        }
        oa.UserAuth = serv.ServPop3UserAuth;
        oa.AccountHint = serv.ServUser;
        if (password.size() > 32)
            oa.RefreshToken = password;
        oa.ExternalBrowser = m_setup.Pref.PrefExtBrowser;
        if (PrepareOAuth)
            PrepareOAuth(oa);
        password = u"xx"_s;
    }
    if (password.isEmpty()) {
        const std::optional<QString> typed = m_view.AskPassword();
        if (typed)
            password = typed->trimmed();
        if (password.isEmpty()) {
            m_view.EnableOpen(true);
            return false;
        }
    }
    return true;
}

void MailboxSession::resetForOpening(const SessionSetup &setup)
{
    m_keepAliveTrg = TriggerDisabled;
    m_closingMBTrg = TriggerDisabled;
    m_stopAbortTrg = TriggerDisabled;
    m_abortReason.clear();
    m_mailTot = 0;
    m_statTot = 0;
    m_statClaim = 0;
    m_items.clear();
    m_listed.clear();
    m_delePending.clear();
    m_delSet.clear();
    m_closeAfterRequest = false;
    m_restoreDone = false;
    m_redownloadHdrFlag = false;
    m_rereadKept.clear();
    m_pendingEntry = -1;
    m_pendingBody.clear();
    m_dropInFlight = false;
    m_relayFetch = false;
    SetDebugFlag(DiagnosticsOn(setup.Pref));
    const QDateTime now = m_clock.Now();
    m_hdrSinceDT = setup.Pref.PrefHdrDays != 0
        ? std::floor(DateTimeToDays(now)) - setup.Pref.PrefHdrDays - 1 : 1.0;
    const ServSettings &serv = setup.Serv;
    AddDebugTime(sessiontext::OpeningLog(serv.ServTitle, serv.ServAddr, serv.ServUser));
    m_headTopLines = (setup.NonLatinTest || (serv.ServDelSpam && setup.SpamListLines > 0)) ? 100 : 0;
    if (m_debugFlag)
        m_view.ShowDebugWindow();
    m_stopFlag = false;
    // The state changes before anything can run events: no other command finds the window idle.
    m_view.EnableSendMail(true);
    SetDispState(DStateOpening);
    m_view.SetHeaderRows(0);
    m_delNr = -1;
    m_delTot = 0;
}

bool MailboxSession::loadSavedHeaders(const QString &hFileName)
{
    status(sessiontext::kGettingSaved.toString());
    m_saved.Clear();
    if (QFileInfo::exists(hFileName)) {
        AddDebugTime(sessiontext::SavedHeadersFrom(hFileName));
        QString error;
        if (!m_saved.Load(hFileName, &error)) {
            status(sessiontext::SavedHeadersFailed(hFileName, error), true);
            m_view.Beep();
            m_view.EnableOpen(true);
            return false;
        }
    } else {
        AddDebugTime(sessiontext::NoSavedHeaders(hFileName));
    }
    m_written = m_saved.File();
    if (m_saved.HdrMTot() > 0)
        AddDebugTime(sessiontext::SavedHeadersTotal(int(m_saved.HdrMTot())));
    return true;
}

bool MailboxSession::lockMailbox(const QString &hFileName)
{
    m_mailboxLock.reset();
    if (hFileName.isEmpty())
        return true;
    const QFileInfo fi(hFileName);
    auto lock = std::make_unique<InstanceLock>(fi.absolutePath(), fi.fileName());
    switch (lock->result()) {
    case InstanceLock::Result::Acquired:
        m_mailboxLock = std::move(lock);
        return true;
    case InstanceLock::Result::HeldElsewhere:
        status(sessiontext::kMailboxInUse.toString(), true);
        m_view.Beep();
        m_view.EnableOpen(true);
        return false;
    case InstanceLock::Result::Failed:
        break;
    }
    // No lock file can be made there (a folder that is not writable): the saved headers cannot be
    // written either, which the session reports when it saves.
    AddDebugTime(sessiontext::MailboxLockFailed(lock->error()));
    return true;
}

bool MailboxSession::prepareClient(const SessionSetup &setup, const QString &password)
{
    const ServSettings &serv = setup.Serv;
    const int port = serv.ServPort == 0 ? 110 : serv.ServPort;
    const PrefSettings &pref = setup.Pref;
    if (pref.PrefProxyType == 1 && !pref.PrefProxyName.isEmpty() && serv.ServPop3Proxy) {
        const QString delim = pref.PrefProxyDelim.size() == 1 ? pref.PrefProxyDelim : u"#"_s;
        m_pop.Host = pref.PrefProxyName;
        m_pop.UserName = serv.ServUser + delim + serv.ServAddr;
        m_pop.Port = QString::number(pref.PrefProxyPort);
    } else {
        m_pop.Host = serv.ServAddr;
        m_pop.UserName = serv.ServUser;
        m_pop.Port = QString::number(port);
    }
    m_pop.PassWord = password;
    m_pop.SocketFamily = SocketFamilyFor(serv.ServPop3Family);
    m_pop.SocketErrs = wsErrFriendly;
    m_pop.RequestUtf8 = true;   // a server that hides 8-bit headers from other clients shows them
    m_pop.MsgNum = 0;
    m_pop.MsgLines = 0;
    // The TLS kind as well, a plain mailbox's too: the client keeps what it was last told, and a
    // plain mailbox opened after a secured one must not start with a handshake.
    const TPop3SslType tlsKind = TlsKindFor(serv.ServPopSecure).pop3;
    if (auto *tls = qobject_cast<TSslPop3Cli *>(&m_pop))
        tls->SslType = tlsKind;
    if (tlsKind != pop3TlsNone) {
        QString error = sessiontext::kNoTls.toString();
        if (!PrepareTls || !PrepareTls(setup, &error)) {
            status(sessiontext::TlsFailed(error), true);
            m_view.Beep();
            m_view.EnableOpen(true);
            return false;
        }
    }
    return true;
}

void MailboxSession::doOpenClick(const SessionSetup &setup)
{
    if (m_dispState != DStateNone)
        return;
    m_view.EnableOpen(false);
    m_lastErrorMsg.clear();
    if (m_pop.Connected()) {
        status(sessiontext::kAlreadyOpen.toString(), true);
        abortClient();
        m_view.Beep();
        m_view.EnableOpen(true);
        return;
    }
    if (!setup.HaveServers) {
        status(sessiontext::kNoServer.toString(), true);
        m_view.Beep();
        m_view.EnableOpen(true);
        return;
    }
    if (!setup.Files.DirProblem.isEmpty()) {
        // Saved headers, archive and sequence files there could be planted or swapped.
        status(sessiontext::kFolderRefused.toString() + setup.Files.DirProblem, true);
        m_view.Beep();
        m_view.EnableOpen(true);
        return;
    }
    m_setup = setup;
    m_disPwFlag = setup.DisPwFlag;
    QString password;
    if (!prepareLogin(password))
        return;
    if (!lockMailbox(setup.Files.HFileName))
        return;
    resetForOpening(setup);
    bool ready = loadSavedHeaders(setup.Files.HFileName);
    if (ready) {
        status(sessiontext::kOpening.toString(), true);
        ready = prepareClient(setup, password);
    }
    if (!ready) {
        // Nothing was sent and nothing is saved: the window is closed again, so Open works again.
        SetDispState(DStateNone);
        m_mailboxLock.reset();
        return;
    }
    AddDebugTime(sessiontext::kStartedOpen.toString());
    m_view.EnableClose(true);
    try {
        request(&TCustomPop3Cli::OpenEx);
    } catch (const std::exception &e) {
        status(sessiontext::OpenFailed(ExceptionText(e)), true);
        m_lastErrorMsg = sessiontext::OpenFailed(ExceptionText(e));
        if (m_pop.Connected())
            startQuit();
        else
            MBDone();
        m_view.Beep();
        return;
    }
    m_view.SetBusy(true);
}

void MailboxSession::SetDebugFlag(bool on)
{
    m_debugFlag = on;
    // Without the debug window nobody reads the client's trace: it is not even built then.
    if (on)
        m_pop.OnDisplay = [this](TCustomPop3Cli *, const QString &msg) { PopxDisplay(msg); };
    else
        m_pop.OnDisplay = nullptr;
}

void MailboxSession::PopxDisplay(const QString &msg)
{
    if (m_debugFlag)
        AddDebug(MaskedDisplayLine(msg, m_pop.DisplayIsCredential(), m_disPwFlag));
}

void MailboxSession::resetListedEntry(TMailItem &item, qint64 msgNum, qint64 size) const
{
    ClearSavedFields(item);
    item.HdMessNr = qint32(msgNum);
    item.HdrSize = qint32(qBound<qint64>(0, size, qint64(std::numeric_limits<qint32>::max())));
    item.HdrDate = NotYetReadText;
    item.BackColour = ColorFromStored(m_setup.Pref.PrefColorOldMail);
}

void MailboxSession::listingBegins()
{
    // The first LIST of an opening names numbers up to STAT's count, a later one (and UIDL) those
    // of the list.
    m_listingSeen.assign(size_t(m_items.empty() ? m_statTot : m_mailTot), false);
    m_listingIgnored = 0;
}

void MailboxSession::listingEnds(const QString &what)
{
    if (m_listingIgnored > 0)
        AddDebugTime(sessiontext::IgnoredLines(m_listingIgnored, what));
    if (m_longUidls > 0)
        AddDebugTime(sessiontext::LongUidls(m_longUidls, m_longestUidl, kMaxUidlBytes));
    m_longUidls = 0;
    m_longestUidl = 0;
    m_listingSeen = {};
}

bool MailboxSession::firstListing(qint64 msgNum)
{
    // RFC 1939: a listing names each message once, by a number from 1 to the count; a server
    // that repeats lines or names others cannot grow the list.
    if (msgNum < 1 || msgNum > qint64(m_listingSeen.size()) || m_listingSeen[size_t(msgNum - 1)]) {
        ++m_listingIgnored;
        return false;
    }
    m_listingSeen[size_t(msgNum - 1)] = true;
    return true;
}

void MailboxSession::PopxListLine()
{
    const qint64 n = m_pop.MsgNum;
    if (!firstListing(n))
        return;
    if (m_items.empty()) {
        try {
            m_listed.emplace_back(qint32(n), m_pop.MsgSize());
        } catch (const std::bad_alloc &) {
            m_listed.clear();
            m_listed.shrink_to_fit();
            abortRequest(sessiontext::kListMemory.toString());
            return;
        }
    } else {
        const qsizetype i = entryOf(n);   // listed again: the entries stay, their texts go
        if (i < 0)
            return;
        resetListedEntry(m_items[size_t(i)], n, m_pop.MsgSize());
    }
    if (n % 25 == 0)
        status(sessiontext::GotIndexAndSize(int(n)) + QString(16, u' '), true, true);
}

void MailboxSession::PopxUidlLine()
{
    const qint64 n = m_pop.MsgNum;
    if (!firstListing(n))
        return;
    const qsizetype i = entryOf(n);
    if (i < 0)
        return;
    const QByteArray &uidl = m_pop.MsgUidl();
    if (uidl.size() > kMaxUidlBytes) {
        ++m_longUidls;
        m_longestUidl = qMax(m_longestUidl, qint64(uidl.size()));
    }
    m_items[size_t(i)].Uidl = KeptUidl(uidl);
    if (n % 25 == 0)
        status(sessiontext::GotIdentifier(int(n)) + QString(16, u' '), true, true);
}

void MailboxSession::PopxMessageBegin()
{
    m_body.clear();
    m_bodyCut = false;
    m_inHeader = true;
    m_hdrBudget = {};
    m_replyBytes = 0;
}

void MailboxSession::PopxMessageLine()
{
    const QByteArray &line = m_pop.LastResponse();
    if (!m_inHeader) {
        m_replyBytes += line.size() + 2;
        if (m_pop.RequestType() == pop3Top && m_replyBytes > topReplyLimit()) {
            // A header reply whose body runs this long has no end: it would keep the session busy
            // until closed.
            abortRequest(sessiontext::EndlessHeaderAbort(m_pop.MsgNum, topReplyLimit()));
            return;
        }
    }
    QByteArrayView kept = line;
    if (m_inHeader) {
        if (line.isEmpty())
            m_inHeader = false;
        else
            kept = kept.first(m_hdrBudget.take(line));
    }
    // A header line cut whole is left out: as an empty line it would end the header.
    if (!m_inHeader || !kept.isEmpty()) {
        if (!m_bodyCut && m_body.size() + kept.size() + 2 <= m_maxBodyBytes) {
            m_body += kept;
            m_body += "\r\n";
        } else {
            m_bodyCut = true;   // nothing after a dropped line is kept: the body ends where it was cut
        }
    }
    if (m_curBodySize == 0)
        m_curBodySize = 1;
    m_curBodyDone += line.size() + 2;
    if (m_dispState == DStateGetBody || m_relayFetch)
        m_view.ShowProgress(ProgressPercent(m_curBodyDone, m_curBodySize), m_curBodyDone);
}

qint64 MailboxSession::topReplyLimit() const
{
    // A server that sends the whole message for TOP sends no more than its listed size (with
    // room for dot-stuffing and a size counted loosely): such a reply ends and is cut as a body.
    const qsizetype i = entryOf(m_pop.MsgNum);
    const qint64 listed = i >= 0 ? qint64(m_items[size_t(i)].HdrSize) : 0;
    return listed > m_maxBodyBytes ? listed + listed / 4 + (qint64(1) << 20) : m_maxBodyBytes;
}

void MailboxSession::PopxMessageEnd()
{
    const qsizetype i = entryOf(m_pop.MsgNum);
    // A header past its caps is as much a cut message as a body past MaxBodyBytes.
    const bool cut = m_bodyCut || m_hdrBudget.cutBytes() > 0;
    if (m_debugFlag) {
        AddDebugTime(sessiontext::BodyRead(i));
        if (m_hdrBudget.cutBytes() > 0)
            AddDebugTime(sessiontext::HeaderCutNote(m_pop.MsgNum, m_hdrBudget));
    }
    if (m_bodyCut)
        AddDebugTime(sessiontext::BodyCutNote(m_pop.MsgNum, m_body.size()));
    if (i < 0)
        return;
    if (m_dispState == DStateGetHeaders) {
        // Decoded when the completion has sent the next TOP, while the server works on it.
        m_pendingEntry = i;
        m_pendingBody = std::exchange(m_body, {});
        m_pendingCut = cut;
        return;
    }
    extractHeader(i, m_body, cut);
    if ((m_dispState == DStateGetBody || m_dispState == DStateShowBody) && OnBodyDone) {
        OnBodyDone(i, m_body, cut);
    } else if (m_dispState == DStateShowHeaders && OnRelayBody) {
        m_relayBody = m_body;   // handed over when the RETR has ended, so the next can start
        m_relayCut = cut;
    }
    m_body.clear();
}

void MailboxSession::extractHeader(qsizetype i, const QByteArray &message, bool cut)
{
    TMailItem &item = m_items[size_t(i)];
    if (!m_redownloadHdrFlag && !item.HdrDate.startsWith(u'['))
        return;
    HeaderContext ctx;
    ctx.HdrSinceDT = m_hdrSinceDT;
    ctx.Now = m_clock.Now();
    ctx.NewMailColour = ColorFromStored(m_setup.Pref.PrefColorNewMail);
    ctx.Log = [this](const QString &line) { AddDebugTime(line); };
    ctx.Index = int(i);
    ctx.MessageCut = cut;
    if (m_extractor.ExtractHeader(message, item, ctx))
        m_stopFlag = true;
}

void MailboxSession::extractPending()
{
    const qsizetype i = std::exchange(m_pendingEntry, -1);
    const QByteArray message = std::exchange(m_pendingBody, {});
    const bool cut = std::exchange(m_pendingCut, false);
    if (std::exchange(m_dropInFlight, false))
        return;   // fetched past a date stop: the list ends where the stop was
    if (i >= 0 && i < qsizetype(m_items.size()))
        extractHeader(i, message, cut);
}

void MailboxSession::PopxSessionConnected()
{
    SetDispState(DStateOpen);
    AddDebugTime(sessiontext::SessionConnected(FormatIpAddrPort(m_pop.Host, m_pop.Port)));
}

void MailboxSession::PopxSessionClosed()
{
    AddDebugTime(sessiontext::kSessionClosed.toString());
    m_closingMBTrg = TriggerDisabled;
    // The request that was running still reports (its completion is posted): let it end the
    // session, so a drop is reported as the failure it is and QUIT +OK is seen before the end.
    if (m_requestRunning)
        return;
    if (!m_abortReason.isEmpty())
        m_lastErrorMsg = m_abortReason;   // never "Mailbox Closed OK" after we cut the line
    if (m_dispState != DStateClosing && m_lastErrorMsg.isEmpty())
        m_lastErrorMsg = sessiontext::kServerClosed.toString();   // nobody asked it to
    if (std::exchange(m_closeAfterRequest, false) && m_lastErrorMsg.isEmpty())
        m_lastErrorMsg = sessiontext::kServerClosedNotDeleted.toString();
    MBDone();
}
