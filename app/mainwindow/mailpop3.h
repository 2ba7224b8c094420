// mailpop3: the main window TMainForm: start-up and shut-down, diagnostics, the housekeeping
// timer and the layout. The work of the mailbox session, the header list, the mail queue and
// the HTML view joins through the members named below.
#pragma once

#include "store/ArchiveBrowser.h"
#include "window/CommandGate.h"
#include "diagnostics/DailyLogWriter.h"
#include "diagnostics/Diagnostics.h"
#include "message/HtmlText.h"
#include "DispState.h"
#include "MailQuTimings.h"
#include "NetLogger.h"
#include "message/HousekeepingRules.h"
#include "settings/MailboxSettings.h"
#include "settings/ServFormLogic.h"
#include "settings/SettingsStores.h"

#include <QByteArray>
#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class IMessageBoxes;
class IViewDialogs;
class THtmlImages;
class THtmlViewer;
class TMessageReading;
class TSslContext;
struct TSendFill;
struct HtmlViewBinding;
class MailboxSession;
class IHeaderExtractor;
struct MailboxBinding;
struct FilterBinding;
struct SessionSetup;
struct MessageViewBinding;
class TCustomPop3Cli;
class TNetRestEmail;
class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class THeaderListView;
class HeaderListModel;
class QTextBrowser;
class QPlainTextEdit;
class QTextEdit;
class TAboutBox;
class TDebug;
class TPrefForm;
class TServForm;
class TSendForm;
class TAddrForm;
class TRelayForm;
class TViewQuForm;
class IMailQueuePort;
class TNetMailQueue;
class ZepQueuePort;
struct SendBinding;
class TColsForm;
class IFontChooser;
struct WindowCommands;
struct PrefSettings;

// The windows the main program block creates after the main window (null: not there).
struct AppForms {
    TServForm *ServForm = nullptr;
    TPrefForm *PrefForm = nullptr;
    TDebug *Debug = nullptr;
    TAboutBox *AboutBox = nullptr;
};

// What the main window takes from its surroundings; tests replace any of it.
struct MainFormEnv {
    QStringList args;               // the program's arguments without its name
    QString executablePath;
    QString baseDir;                // the program's folder
    QString appBaseDir;             // the per-user data folder
    QString registryFile;           // stands in for the program's registry key
    QString queueViewerFile;        // the queue viewer's key
    bool isFirstInstance = true;
    QString instanceGuardError;     // why the instance guard could not be made
    IMessageBoxes *messages = nullptr;   // not owned; required
    IViewDialogs *viewDialogs = nullptr; // not owned; default: the desktop's print, save, font dialogs
    std::function<void()> terminate;     // Application.Terminate; default: quit the event loop
    std::function<bool(const QUrl &)> openUrl;   // default: the desktop's handler
    DailyLogWriter::Clock clock;    // the log file's clock; default: local time

    // The environment of this process.
    [[nodiscard]] static MainFormEnv FromProcess(IMessageBoxes &messages);
};

class TMainForm : public QMainWindow, public IServFormHost {
    Q_OBJECT
public:
    // Builds the window and reads the settings. When another instance runs it says so and ends
    // the application: check Terminated() before using the window.
    explicit TMainForm(MainFormEnv env, QWidget *parent = nullptr);
    ~TMainForm() override;

    // The windows created after this one by the main program block.
    void SetForms(const AppForms &forms);

    // The mailbox dialog's view of the main window.
    IniStore &ServStore() override { return m_stores->Serv(); }
    [[nodiscard]] const ServerList &Servers() const override { return m_servers; }
    [[nodiscard]] QString ServListText() const override;
    void SetServerList(const ServerList &list) override;
    void MailboxRead(const ServSettings &serv) override;
    [[nodiscard]] QString HFileName() const override { return m_files.HFileName; }
    void ClearHFileName() override { m_files.HFileName.clear(); }
    [[nodiscard]] QString RelayTo() const override { return m_relayTo; }
    // The saved-header, sequence and archive files of the selected mailbox.
    [[nodiscard]] const MailboxFiles &Files() const { return m_files; }

    [[nodiscard]] bool Terminated() const { return m_terminated; }
    [[nodiscard]] SettingsStores *Stores() const { return m_stores.get(); }
    [[nodiscard]] const QString &BaseDir() const { return m_env.baseDir; }
    [[nodiscard]] const QString &AppBaseDir() const { return m_env.appBaseDir; }
    [[nodiscard]] bool UseIniFiles() const { return m_stores && m_stores->UseIniFiles(); }
    [[nodiscard]] const QString &SslRootFile() const { return m_sslRootFile; }

    // Diagnostics.
    [[nodiscard]] Diagnostics &Diags() { return m_diag; }
    void AddDebug(const QString &info) { m_diag.AddDebug(info); }
    void AddDebugTime(const QString &info) { m_diag.AddDebugTime(info); }
    [[nodiscard]] DailyLogWriter *NetBuffLogStream() const { return m_logWriter.get(); }
    void OpenLogFile();
    // The preferences as the dialog holds them (the defaults before it exists).
    [[nodiscard]] PrefSettings Prefs() const;

    // The one-second housekeeping tick.
    void TimerTimer();
    QTimer *Timer = nullptr;

    // Shut-down (button doExit, menu mmExit, closing the window). Ends the application in every
    // case, unless the user cancels it at the deletion question; a second call while it runs does
    // nothing. Arriving inside a nested wait it cancels the wait and runs once the wait returned.
    void doExitClick();
    // The one road of the window's commands (mailpop3_gate.cpp).
    [[nodiscard]] CommandGate &Gate() { return m_gate; }
    // The OAuth2 token client (mailpop3_mailbox.cpp); null before the session exists.
    [[nodiscard]] TNetRestEmail *RestEmail() const;
    // How many 100 ms rounds Exit waits for an open mailbox to close (30 seconds).
    int CloseWaitRounds = 300;

    // Application.OnException: an exception that reached the event loop.
    void ApplicationError(const QString &message);
    // The terminate handler's report, just before the program ends.
    void CrashReport(const QString &report);

    void doHelpClick();
    void mmHelpMailClick();
    // Opens the help file at a context (0: contents) in the help window, or says that there is none.
    void ShowHelp(int context);
    // The help window once help was asked for, else null.
    [[nodiscard]] class THelpWindow *HelpWindow() const { return m_helpWindow; }
    // The platform logger's lines (POP3 client, TLS context, session cache), with the time.
    void NetLoggerLogEvent(QObject *, TLogOption, const QString &message) { AddDebugTime(message); }
    void doAboutClick();
    void mmDebugWindowClick();
    void mmPrefsClick();

    // The mailbox session (mailpop3_mailbox.cpp): the buttons and menu commands.
    void doOpenClick();
    void mmDownloadHeadersAgainClick();
    [[nodiscard]] MailboxSession *Mailbox() const;
    // The POP3 certificate check's OCSP cache file ("ocspop3cache.recs" in the queue's folder).
    [[nodiscard]] QString PopOcspCacheFile() const;

    // Session state shared with the mailbox session.
    TDispState DispState = DStateNone;
    int MailTot = 0;

    // Controls.
    QComboBox *ServList = nullptr;
    HeaderListModel *MailListModel = nullptr;   // the headers shown, owned by the window
    THeaderListView *MBListv = nullptr;
    QFrame *MBTitle = nullptr;
    QPlainTextEdit *MBRead = nullptr;   // laid out lazily: only what is in view
    QTextBrowser *HtmlViewer = nullptr;
    QFrame *PanelUpdating = nullptr;
    QFrame *PanelProgress = nullptr;
    QLabel *LabelProgress = nullptr;
    QFrame *PanelButtons = nullptr;
    QPushButton *doOpen = nullptr;
    QPushButton *doClose = nullptr;
    QPushButton *doExit = nullptr;
    QFrame *PopPanel = nullptr;
    QLabel *PopState = nullptr;
    QLabel *PopItems = nullptr;
    QLabel *PopSize = nullptr;
    QLabel *PopStatus = nullptr;
    QAction *mmExit = nullptr;
    QAction *mmPrefs = nullptr;
    QAction *mmDebugWindow = nullptr;
    QAction *mShowRaw = nullptr;

    // The archive of the selected mailbox (mailpop3_archive.cpp).
    void mmOpenArchiveClick();
    void mmCloseArchiveClick();
    // Reads the selected archive entry and shows it in the chosen format; closes it again.
    void ReadArchBody();
    void CloseArchBody();
    // The close button while an archive is open: stops a running deletion or closes the archive.
    // False when no archive is open.
    bool ArchiveCloseCommand();
    bool ArchiveFlag = false;
    bool StopFlag = false;
    QAction *mmOpenArchive = nullptr;
    QAction *mmCloseArchive = nullptr;
    QAction *mmHeaderBody = nullptr;
    QAction *mmBodyClose = nullptr;

    // The header filters (mailpop3_filters.cpp): the spam filter dialog and the recheck.
    void mmSpamClick();
    void mmRecheckforSpamClick();
    QAction *mmSpam = nullptr;
    QAction *mmRecheckforSpam = nullptr;
    // Reading a message of the open mailbox (mailpop3_read.cpp); the archive keeps its own reader.
    void mmHeaderBodyClick();
    void mmBodyCloseClick();
    void mmAttachmentsClick();
    // The attachments dialog, built once at start (null before the window has its forms).
    [[nodiscard]] class TPartForm *PartForm() const;

    // The HTML view, remote images, links, reply, printing, Save As and fonts (mailpop3_html.cpp).
    void mmMailReplyClick();
    void mmPrintClick();
    void mmSaveAsClick();
    void mmBodyFontClick();
    void mmSendFontClick();
    void mpRemoteImageClick();
    void MailToLink(const QString &link);
    [[nodiscard]] THtmlImages &HtmlImages();
    // Sending and relaying (mailpop3_send.cpp): the send, relay and address book dialogs.
    void doSendMailClick();
    void mmAddrBookClick();
    void mmRelayMessageClick();
    void ViewMailQueueClick();
    // Opens the send dialog filled with recipients, a subject and a text (replies, mailto links).
    void ComposeMail(const QStringList &to, const QString &subject, const QString &body);
    [[nodiscard]] TSendForm *SendForm() const;
    [[nodiscard]] TAddrForm *AddrForm() const;
    [[nodiscard]] TRelayForm *RelayForm() const;
    // The queue viewer while it is open (ViewQuWinFlag), else null.
    [[nodiscard]] TViewQuForm *ViewQuForm() const;
    // The queue's item list changed: the viewer, when open, shows it again.
    void ZepMailQueueQuChangedEvent();
    // The queue's log lines (TMailLogLevel) and its worker's token requests.
    void ZepMailQueueLogEvent(int level, const QString &text);
    void ZepMailQueueOATokenEvent(int servNr, QString &token, QString &account, QDateTime &expire);
    // The mail queue on the window; null before it is made.
    [[nodiscard]] TNetMailQueue *ZepMailQueue() const;
    // The most HTML the HTML view lays out for one message (tests lower it).
    qsizetype HtmlViewMaxChars = kHtmlViewMaxChars;
    // A relay run is going on (MailState is not MStateNone).
    [[nodiscard]] bool RelayRunning() const;
    // The text of the mailbox message shown and its entry (mailpop3_read.cpp); empty when none.
    // `cut`: the text is only the first part of the message.
    [[nodiscard]] QByteArray ShownMessage(int &item, bool *cut = nullptr) const;
    QAction *doSendMail = nullptr;
    QAction *mmAddrBook = nullptr;
    QAction *mmRelayMessage = nullptr;
    QAction *ViewMailQueue = nullptr;
    // The window's own commands (mailpop3_commands.cpp): the mailbox dialog, the header list, the
    // message button and the message's popup menu, and the enabled-command table over all of them.
    void mmServersNewClick();
    void mmServersEditClick();
    void doMessageClick();
    // The close button and menu: stops a running archive deletion, closes the archive, or the
    // mailbox session's stop headers or close.
    void doCloseCommand();
    // The preferences as the header list shows them: colours and the custom header titles.
    void ApplyPreferences();
    // The progress box while a message body arrives: percent and bytes so far.
    void ShowBodyProgress(int percent, qint64 doneBytes);
    class QProgressBar *ProgressRead = nullptr;
    QPushButton *doMessage = nullptr;
    QAction *mmServersNew = nullptr;
    QAction *mmServersEdit = nullptr;
    QMenu *BodyPopup = nullptr;
    TColsForm *ColsForm = nullptr;
    IFontChooser *FontChooser = nullptr;   // the font dialog; tests answer in its place
    // Window storage (mailpop3_storage.cpp): placement, columns, list font, display formats and
    // the selected mailbox, in the window-storage section "Main".
    void SaveWindowStorage();
    void LoadWindowStorage();
    [[nodiscard]] QString StoredServListText() const;

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void changeEvent(QEvent *e) override;
    bool event(QEvent *e) override;

    // Work of the mailbox session, header list, mail queue and HTML view. Until those arrive there
    // is no connection, no download and no queue.
    [[nodiscard]] virtual bool PopConnected() const;
    virtual void PopAbort();
    virtual void doCloseClick();
    [[nodiscard]] virtual DownloadSlotView HttpSlot(int slot) const;
    virtual void HttpStopSlot(int slot);
    virtual void HttpAbortAll();
    // The mail queue (mailpop3_queue.cpp): started with the preferences' default server,
    // stopped at Exit and when the preferences open.
    virtual void MailQuStart();
    virtual void MailQuStop();
    virtual void SaveColumnWidths();
    virtual void SetReadBodyOpts();

private:
    friend class TMainFormTlsEvents;
    void BindMessageReading();
    void BuildPartForm();
    [[nodiscard]] TCustomPop3Cli &PopClient();   // the mailbox session's client
    void SetMessageOpts();
    void FormCreate();
    void BindMailboxSession();
    void FormShow();
    void FormResize();
    void BuildControls();
    void BuildMenus();
    // The menu bar's menu of that title ("&Options"), or null.
    [[nodiscard]] QMenu *MenuTitled(const QString &title) const;
    void Terminate();
    // Runs one shut-down step; a failure is logged and the shut-down goes on.
    void ShutdownStep(const char *name, const std::function<void()> &step);
    void BuildArchiveMenus(QMenu *menu, QAction *before);
    void SetArchiveOpts();
    void ArchiveItemDeleted(int index);
    void BindFilters();
    // The header extractor with the filters, made before the session that decodes through it.
    [[nodiscard]] IHeaderExtractor &SessionExtractor();
    // The filters' part of an opening; false when the mailbox must not be opened.
    bool PrepareFilters(SessionSetup &setup);
    void PrepareArchiveFilters();
    void SetFilterOpts();
    void BindHtmlView();
    void BindHtmlViewerEvents(THtmlViewer &viewer);
    void AddHtmlSettingsItems();
    void AddHtmlFileCommands();
    [[nodiscard]] TSslContext *PopSslContext() const;   // the POP3 TLS context (its roots)
    void SetPopOcspCacheFile();
    [[nodiscard]] TMessageReading *MessageReading() const;   // null before the session is bound
    // A long text still going into the read view goes in whole now (Save As and Print).
    void FinishReadView();
    void FillSendForm(const TSendFill &fill);
    void SetHtmlOpts();
    // Appends "Remote Image" and "Print" to the body popup and keeps "Remote Image" in step when it opens.
    void AddHtmlPopupItems(QMenu *popup);
    void HtmlShowPart(const QString &html);
    void HtmlStopImages();
    void BindSending();
    void SetSendOpts();
    [[nodiscard]] std::unique_ptr<IMailQueuePort> MakeZepMailQueue();
    void QueueStatus(const QString &text);   // PopStatus, logged
    // The close button during a relay run: "Stop Relaying". False when no run goes on.
    bool RelayStopCommand();
    // Prepares the token client for an SMTP OAuth2 login; false for an unknown provider.
    [[nodiscard]] bool PrepareSmtpOAuth(const QString &host, const QString &user,
                                        const QString &password, const QString &tenant);
    // Diagnostics follow the preferences' debug boxes; true when they are on.
    bool DebugFromPrefs();
    // Shows the debug window, if there is one, without raising it.
    void PresentDebugWindow();

    MainFormEnv m_env;
    std::unique_ptr<SettingsStores> m_stores;
    Diagnostics m_diag;
    std::unique_ptr<DailyLogWriter> m_logWriter;
    ServerList m_servers;
    MailboxFiles m_files;
    QString m_relayTo;
    TServForm *m_servForm = nullptr;
    TPrefForm *m_prefForm = nullptr;
    TDebug *m_debug = nullptr;
    TAboutBox *m_aboutBox = nullptr;
    QString m_helpFile;
    class THelpWindow *m_helpWindow = nullptr;   // owned by the window
    QString m_dataDirProblem;   // why the per-user data folder may not be used (empty: it may)
    QString m_sslRootFile;      // where the trusted-root bundle is looked for
    Qt::WindowStates OldWinState;
    bool m_shown = false;
    bool m_exiting = false;
    bool m_terminated = false;
    std::unique_ptr<ArchiveBrowser> m_archive;
    bool m_archiveBusy = false;   // opening, or deleting bodies: the loops run events

    // The header filters and extractor (mailpop3_filters.cpp): they outlive the session.
    struct FilterBindingDeleter {
        void operator()(FilterBinding *binding) const;
    };
    std::unique_ptr<FilterBinding, FilterBindingDeleter> m_filterBinding;
    // The POP3 client, its TLS context and the mailbox session (mailpop3_mailbox.cpp).
    struct MailboxBindingDeleter {
        void operator()(MailboxBinding *binding) const;
    };
    std::unique_ptr<MailboxBinding, MailboxBindingDeleter> m_mailbox;
    struct MessageViewDeleter {
        void operator()(MessageViewBinding *binding) const;
    };
    std::unique_ptr<MessageViewBinding, MessageViewDeleter> m_message;
    struct HtmlViewDeleter {
        void operator()(HtmlViewBinding *binding) const;
    };
    std::unique_ptr<HtmlViewBinding, HtmlViewDeleter> m_html;
    struct SendBindingDeleter {
        void operator()(SendBinding *binding) const;
    };
    std::unique_ptr<SendBinding, SendBindingDeleter> m_send;
    ZepQueuePort *m_zepPort = nullptr;   // owns the mail queue
    struct WindowCommandsDeleter {
        void operator()(WindowCommands *commands) const;
    };
    std::unique_ptr<WindowCommands, WindowCommandsDeleter> m_commands;
    void BuildWindowCommands();
    void BuildHeaderListCommands(WindowCommands &c);
    void BuildBodyPopup(WindowCommands &c);
    void SetCommandOpts();
    // The command gate: set up after every command exists; while it is busy, commands other than
    // Stop, Close and Exit do not arrive.
    void BindCommandGate();
    void BlockCommands(bool block);
    // Exit's close of an open mailbox; false when the user cancelled the Exit.
    [[nodiscard]] bool CloseForExit();
    CommandGate m_gate;
    QList<QPointer<QObject>> m_blockedCommands;
    // The session enables the read-message button once the header list arrived without an error.
    void EnableMessageButton(bool on);
    // The OAuth2 token client and the POP3 client forget every token (NetRestEmail.Clear).
    void ClearTokenClient();
    // The custom header keys of the preferences, for the filters and the spam filter dialog.
    void ApplyFilterKeys(const PrefSettings &pref);
    // Archiving new mail of the open mailbox: the index lines at the end of header reading, and
    // the end of the session.
    void EndHeaderArchiving();
    void ReleaseArchiving();
    [[nodiscard]] QString ArchiveProblem() const;
    bool m_shutdownDone = false;   // Exit ran to its end: a later Exit only ends the program again
};
