// MailboxSession: the road of one POP3 mailbox session (open, list, restore saved headers, fetch
// new headers newest first, keep alive, close with deletions), free of widgets. The main window
// binds its buttons and the POP3 client's events to it and implements IMailboxView.
#pragma once

#include "MailItem.h"
#include "settings/MailboxSettings.h"
#include "MailboxView.h"
#include "Pop3Prot.h"
#include "settings/Preferences.h"
#include "store/SavedHeaders.h"
#include "session/SessionClock.h"
#include "session/SessionHeaders.h"
#include "zepsubs1.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class InstanceLock;

// What the window hands over at each opening: the selected mailbox's settings and files, the
// preferences, and the few facts of other dialogs the road reads.
struct SessionSetup {
    bool HaveServers = true;        // the mailbox list is not empty
    ServSettings Serv;
    MailboxFiles Files;
    PrefSettings Pref;
    bool NonLatinTest = false;      // spam filter dialog: "Detect Non-Latin Headers"
    int SpamListLines = 0;
    bool DisPwFlag = false;         // passwords may appear in the diagnostics
};

// The token client's settings for an OAuth2 login, handed to the window (which owns the client).
struct OAuthLoginSetup {
    bool Microsoft = false;         // else Google
    QString UserAuth;               // ServPop3UserAuth
    QString AccountHint;
    QString RefreshToken;           // empty unless the password is one
    bool ExternalBrowser = false;
};

class MailboxSession {
public:
    // The client may be any TCustomPop3Cli (the TLS one included); the session sets its events.
    // Each header fetched is decoded by `extractor`, which must outlive the session.
    MailboxSession(IMailboxView &view, TCustomPop3Cli &pop, ISessionClock &clock, IHeaderExtractor &extractor);
    ~MailboxSession();
    MailboxSession(const MailboxSession &) = delete;
    MailboxSession &operator=(const MailboxSession &) = delete;

    // Makes the TLS context ready for a secured mailbox; false with *error set when it cannot.
    // Without it a secured mailbox cannot be opened.
    std::function<bool(const SessionSetup &setup, QString *error)> PrepareTls;
    // Sets up the token client for an OAuth2 login.
    std::function<void(const OAuthLoginSetup &setup)> PrepareOAuth;
    // A message body arrived while the window reads one (DStateGetBody). `cut`: the message was
    // larger than the session holds (MaxBodyBytes, or a header past its caps) and `message` is
    // only its first part, never to be taken for the whole.
    std::function<void(qsizetype index, const QByteArray &message, bool cut)> OnBodyDone;
    // A message fetched with RETR while the headers are shown (a relay run asked for it); `cut`
    // as above.
    std::function<void(qint64 messNr, const QByteArray &message, bool cut)> OnRelayBody;

    // Commands.
    void doOpenClick(const SessionSetup &setup);
    void doCloseClick();
    void mmDownloadHeadersAgainClick();
    // The one-second tick (the window's timer): the keep-alive NOOP, the guard after QUIT and the
    // watchdog of a silent or stopped request.
    void TimerTick();

    // The expected size of a body about to be read (progress).
    void SetBodySize(qint64 size) { m_curBodySize = size; m_curBodyDone = 0; }
    // A relay run fetches a body of `size` bytes: its lines move the progress bar as a read does.
    void ExpectRelayBody(qint64 size)
    {
        SetBodySize(size);
        m_relayFetch = true;
    }
    // A relay run starts: its end finishes the header reading again ("Finished Reading Headers"),
    // not as a stop.
    void RelayStarting() { m_stopFlag = false; }
    void SetDispState(TDispState state);
    // A relay run ended: the list is shown again and the headers file saved, as when header
    // reading ends.
    void RelayDone() { DoneHeaders(false); }

    [[nodiscard]] TDispState DispState() const { return m_dispState; }
    [[nodiscard]] const std::vector<TMailItem> &MailItems() const { return m_items; }
    [[nodiscard]] std::vector<TMailItem> &MailItems() { return m_items; }
    [[nodiscard]] qint32 MailTot() const { return m_mailTot; }
    [[nodiscard]] bool StopFlag() const { return m_stopFlag; }
    [[nodiscard]] const QString &LastErrorMsg() const { return m_lastErrorMsg; }
    [[nodiscard]] quint32 KeepAliveTrg() const { return m_keepAliveTrg; }
    [[nodiscard]] bool DebugOn() const { return m_debugFlag; }
    // Diagnostics turned on or off while the session runs: its lines and the client's protocol
    // trace follow from the next line on.
    void SetDebugFlag(bool on);
    // The last close was answered Cancel at the deletion question: the mailbox stays open.
    [[nodiscard]] bool CloseCancelled() const { return m_closeCancelled; }

    static constexpr int KeepAliveSecs = 60;
    static constexpr int QuitGuardSecs = 5;
    // RFC 1939 §6: the server removes the messages DELE marked when QUIT comes, and answers
    // once it has; the wait for that answer grows by a second per this many deletions, up to
    // QuitGuardMaxSecs.
    static constexpr int DeletionsPerQuitSec = 1000;
    static constexpr int QuitGuardMaxSecs = 600;
    // How long QUIT is given after `deletions` messages were marked deleted.
    [[nodiscard]] static int QuitGuardSecsFor(qint64 deletions);
    // A request that gets no data from the server this long is aborted.
    static constexpr int IdleAbortSecs = 60;
    // "Stop Headers" aborts a request that has not ended this long after the command.
    static constexpr int StopAbortSecs = 5;
    // A body kept for decoding is cut here; the rest is counted, not kept, and the body is
    // handed on marked as cut.
    static constexpr qint64 MaxBodyBytes = 64LL * 1024 * 1024;
    // Tests make the cap small, so a message over it stays small too.
    void SetMaxBodyBytes(qint64 bytes) { m_maxBodyBytes = bytes; }
    [[nodiscard]] qint64 BodyBytesCap() const { return m_maxBodyBytes; }
    // Numbers LIST skipped that the list still holds an entry for: a number far past the others
    // ends the list before it, so one line cannot make millions of entries.
    static constexpr qint64 MaxUnlisted = 10'000;
    // The most messages a listing holds: numbers past it (STAT's count claims them) get no entry.
    // An entry costs about 700 bytes before its header is read (MaxListedEntryBytes at most), so
    // a full listing stays within about 1 GB whatever the server claims or sends.
    static constexpr qint64 MaxListed = 1'000'000;
    static constexpr qint64 MaxListedEntryBytes = 1024;

private:
    // MailboxSession.cpp: opening and the client's events.
    bool prepareLogin(QString &password);
    // Opening: the session's state made new, the saved headers read (false when they cannot be)
    // and the client set up for the server (false when TLS cannot start).
    void resetForOpening(const SessionSetup &setup);
    bool loadSavedHeaders(const QString &hFileName);
    // Locks the mailbox's saved headers against other programs for the session; false (and
    // said) when another program has it open.
    bool lockMailbox(const QString &hFileName);
    bool prepareClient(const SessionSetup &setup, const QString &password);
    void PopxDisplay(const QString &msg);
    void PopxListLine();
    void PopxUidlLine();
    // A LIST or UIDL reply begins and ends: the numbers it names are counted once each.
    void listingBegins();
    void listingEnds(const QString &what);
    // False for a number outside the listing's range or named before in the same reply.
    [[nodiscard]] bool firstListing(qint64 msgNum);
    void PopxMessageBegin();
    void PopxMessageLine();
    void PopxMessageEnd();
    void PopxSessionConnected();
    void PopxSessionClosed();
    // MailboxSessionRoad.cpp: the request road and header reading.
    void PopxRequestDone(TPop3Request rq, quint16 error);
    // The text of a failed request: why we cut the connection, or the server's or the socket's.
    [[nodiscard]] QString failureText(quint16 error) const;
    void startNextRequest(TPop3Request rq);
    void requestFailed(TPop3Request rq);
    void afterStat();
    void restoreKnownHeaders();
    void restoreSlice(quint64 run);
    void nextHeader();
    void fetchHeader();
    void extractHeader(qsizetype i, const QByteArray &message, bool cut);
    void extractPending();
    void DoneHeaders(bool errorFlag);
    // How long a TOP reply's body may run before it is taken for one without end.
    [[nodiscard]] qint64 topReplyLimit() const;
    // How many entries the server's listing named.
    [[nodiscard]] qint32 listedCount() const;
    // A re-download that ended early: the entries it did not read again show their lines again.
    void restoreNotReread();
    void PrepareMailItems();
    [[nodiscard]] bool buildListedItems();
    void resetListedEntry(TMailItem &item, qint64 msgNum, qint64 size) const;
    [[nodiscard]] bool deletable(const TMailItem &item) const;
    // How many of the entries a mailbox that archives never archived (none when it does not).
    [[nodiscard]] int notArchived(const std::vector<qsizetype> &entries) const;
    // MailboxSessionClose.cpp: closing.
    void startDeletions();
    void afterDele();
    void afterQuit();
    void startQuit();
    void MBDone();
    void abortClient();
    // Ends the running request at once: the connection goes, and the session ends with `why`.
    void abortRequest(const QString &why);
    [[nodiscard]] bool clientBusy() const;
    void saveHeaders(bool logged);
    // The saved file for the entries as they are now.
    [[nodiscard]] QByteArray savedFileData() const;

    // Starts one request of the client and notes that its completion is owed.
    void request(void (TCustomPop3Cli::*start)());
    void status(const QString &text, bool logged = false, bool repaintNow = false);
    void AddDebug(const QString &line);
    void AddDebugTime(const QString &line);
    void setCloseForClosing();
    void setCloseForStop();
    [[nodiscard]] quint32 trgSecs(int secs) const;
    [[nodiscard]] bool trgDue(quint32 trg) const;
    [[nodiscard]] qsizetype entryOf(qint64 msgNum) const;   // -1 outside 1..MailTot

    IMailboxView &m_view;
    TCustomPop3Cli &m_pop;
    ISessionClock &m_clock;
    IHeaderExtractor &m_extractor;
    SessionSetup m_setup;

    TDispState m_dispState = DStateNone;
    std::vector<TMailItem> m_items;      // entry 0 holds the highest message number
    std::vector<bool> m_delePending;     // DELE +OK, removed only by a successful QUIT
    qint32 m_mailTot = 0;
    qint32 m_statTot = 0;                // STAT's count: bounds the numbers LIST may name
    qint64 m_statClaim = 0;              // STAT's count as sent, when it was past MaxListed (else 0)
    // The LIST lines of an opening (number, size): the list is sized from what the server
    // listed, never from STAT's count alone.
    std::vector<std::pair<qint32, qint64>> m_listed;
    // The numbers the running LIST or UIDL reply has named (1 to STAT's count, or to MailTot),
    // and its lines that named none or one named before.
    std::vector<bool> m_listingSeen;
    qint64 m_listingIgnored = 0;
    qint64 m_longUidls = 0;              // identifiers of the UIDL reply kept in their short form
    qint64 m_longestUidl = 0;
    bool m_stopFlag = true;
    bool m_debugFlag = false;
    bool m_disPwFlag = false;
    bool m_redownloadHdrFlag = false;
    bool m_restoreDone = false;          // every entry met the saved file: the file may be rewritten
    QString m_lastErrorMsg;
    quint32 m_keepAliveTrg = TriggerDisabled;
    quint32 m_closingMBTrg = TriggerDisabled;
    int m_headTopLines = 0;
    double m_hdrSinceDT = 1.0;
    // Held from opening until the mailbox is done: one program at a time reads and rewrites its
    // saved headers (a flock beside them, so programs on other machines sharing the folder see it
    // too; the kernel frees it when the program ends, however it ends).
    std::unique_ptr<InstanceLock> m_mailboxLock;
    SavedHeaders m_saved;                // HdrMList / HdrMUIDL as read at opening
    SavedFileLines m_written;            // what the file holds now (as read, or as last written)
    // Each entry's saved line when "Download Headers Again" began (empty: none); kept for the
    // entries that are not read again.
    std::vector<QByteArray> m_rereadKept;
    QByteArray m_body;                   // the message being received (TOP or RETR)
    qint64 m_maxBodyBytes = MaxBodyBytes;
    bool m_bodyCut = false;              // lines of it were dropped at m_maxBodyBytes
    bool m_inHeader = false;             // its header is still arriving
    Pop3Wire::HeaderBudget m_hdrBudget;  // what of its header is kept
    // A header that arrived while reading headers: decoded once the next TOP is on its way.
    qsizetype m_pendingEntry = -1;
    QByteArray m_pendingBody;
    bool m_pendingCut = false;
    bool m_dropInFlight = false;         // a date stop came after the next TOP went out
    QByteArray m_relayBody;              // a message fetched for relaying, until its RETR ends
    bool m_relayCut = false;
    bool m_relayFetch = false;           // the RETR running fetches a body for relaying
    qint64 m_curBodySize = 0;
    qint64 m_curBodyDone = 0;
    qint64 m_replyBytes = 0;   // bytes of the message reply's body read so far
    qint32 m_newHeadTot = 0;
    qint32 m_newHeadDone = 0;
    int m_lvRefreshCount = 0;
    qsizetype m_delNr = -1;
    qint32 m_delTot = 0;
    qint32 m_delDone = 0;
    std::vector<qsizetype> m_delSet;     // the entries the user confirmed, lowest message number first
    bool m_closeAfterRequest = false;    // closing waits for the request that was running
    bool m_closeCancelled = false;
    // The restore of known headers, slice by slice (restoreSlice).
    QObject m_sliceContext;              // slices posted for a session that is gone never run
    quint64 m_restoreRun = 0;
    qsizetype m_restoreNext = 0;
    qsizetype m_restoreCursor = 0;
    bool m_requestRunning = false;       // a request started here has not reported yet
    quint32 m_lastDataTick = 0;          // last line from the server, or the client last idle
    quint32 m_stopAbortTrg = TriggerDisabled;
    QString m_abortReason;               // set when we cut the connection: the session's end text
};

// "Started Request = ..." names of the request codes, "pop3Connect" to "pop3Custom".
[[nodiscard]] QString Pop3Str(TPop3Request rq);
// The diagnostics text of a protocol line: a credential line keeps only its command word.
[[nodiscard]] QString MaskedDisplayLine(const QString &line, bool credential, bool showPasswords);
