// TMainForm: creating and first showing the main window.
#include "mainwindow/mailpop3.h"
#include "session/SessionTexts.h"

#include "FullTextTip.h"
#include "AppVersion.h"
#include "diagnostics/HelpFile.h"
#include "HelpKey.h"
#include "ScreenFit.h"
#include "HtmlViewer.h"
#include "MessageBoxes.h"
#include "SecureFiles.h"
#include "TarvolinApp.h"
#include "UserFolders.h"
#include "ZepFireWall.h"
#include "debugwin.h"
#include "mailpref.h"
#include "mailserv.h"
#include "zepsubs1.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include "headerlist/ColumnLayout.h"
#include "headerlist/HeaderListModel.h"
#include "mailhdrlist.h"

#include <QTableView>
#include <QTextBrowser>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

MainFormEnv MainFormEnv::FromProcess(IMessageBoxes &messages)
{
    MainFormEnv env;
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    env.args = args;
    env.executablePath = QCoreApplication::applicationFilePath();
    env.baseDir = QCoreApplication::applicationDirPath();
    env.appBaseDir = UserDataFolder();
    env.registryFile = RegistryFileName(u"Zephane-Systems"_s, u"Tarvolin"_s);
    env.queueViewerFile = RegistryFileName(u"Zephane-Systems"_s, u"Brovenal"_s);
    env.messages = &messages;
    return env;
}

TMainForm::TMainForm(MainFormEnv env, QWidget *parent) : QMainWindow(parent), m_env(std::move(env))
{
    Q_ASSERT(m_env.messages);
    if (!m_env.terminate)
        // exit(), not quit(): quit() first asks every window to close, and the debug window only
        // hides itself, which would cancel the end of the program.
        m_env.terminate = [] { QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); }); };
    if (!m_env.openUrl)
        m_env.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    setObjectName(u"MainForm"_s);
    // Every window of the program opens whole on the screen, title bar included.
    InstallScreenFitter(*this);
    Timer = new QTimer(this);
    Timer->setInterval(1000);
    connect(Timer, &QTimer::timeout, this, &TMainForm::TimerTimer);
    BuildControls();
    BuildMenus();
    BindMailboxSession();
    BindMessageReading();
    FormCreate();
    BindFilters();
    BindHtmlView();
    BindSending();
    BuildWindowCommands();
    BindCommandGate();
}

void TMainForm::SetForms(const AppForms &forms)
{
    m_servForm = forms.ServForm;
    m_prefForm = forms.PrefForm;
    m_debug = forms.Debug;
    m_aboutBox = forms.AboutBox;
    if (m_servForm) {
        connect(m_servForm, &TServForm::PasswordsShown, this, [this] { m_diag.SetShowPasswords(true); });
        connect(m_servForm, &TServForm::helpRequested, this, &TMainForm::ShowHelp);
    }
    if (m_prefForm) {
        connect(m_prefForm, &TPrefForm::helpRequested, this, &TMainForm::ShowHelp);
        connect(m_prefForm, &TPrefForm::showPasswordsUnlocked, this,
                [this] { m_diag.SetShowPasswords(true); });   // passwords may show in the diagnostics
    }
    BuildPartForm();
}

void TMainForm::FormCreate()
{
    OldWinState = windowState();

    if (!m_env.isFirstInstance) {
        hide();
        const QString text = m_env.instanceGuardError.isEmpty() ? u"Tarvolin is Already Running"_s
                                                                : m_env.instanceGuardError;
        m_env.messages->Ask(kAppTitle.toString(), text, MsgIcon::Error, {MsgButton::Cancel});
        Terminate();
        return;
    }

    // The per-user folder is used even when it cannot be made; writes there then report. One that
    // another user owns or may write in is named once the window shows.
    if (m_env.appBaseDir.isEmpty())
        m_env.appBaseDir = m_env.baseDir;
    else if (!EnsurePrivateDir(m_env.appBaseDir, &m_dataDirProblem) && !QFileInfo(m_env.appBaseDir).isDir())
        m_dataDirProblem.clear();

    const SettingsChoice choice = ChooseSettingsStore(m_env.args, m_env.baseDir, m_env.appBaseDir);
    m_stores = std::make_unique<SettingsStores>(choice, m_env.registryFile, m_env.queueViewerFile);
    if (const auto p = ReadWindowPlacement(m_stores->WindowStore(kMainWindowSection), kMainWindowSection)) {
        setGeometry(p->Left, p->Top, p->Width, p->Height);
        if (p->Maximized)
            setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        resize(900, 600);   // a first start has no stored placement: room for the header list
    }

    // Dates, times and numbers shown to the user follow the user's locale.
    QLocale::setDefault(QLocale::system());
    GetMyFormatSettings();

    m_helpFile = HelpFileFor(m_env.executablePath);

    SetServerList(GetServerList(m_stores->Serv(), StoredServListText()));

    setWindowTitle(kAppTitle.toString());

    if (auto *app = qobject_cast<TarvolinApplication *>(QCoreApplication::instance()))
        app->SetErrorHandler([this](const QString &message) { ApplicationError(message); });
    SetCrashReporter([this](const QString &report) { CrashReport(report); });

    m_diag.SetSaveLog([this] { return m_prefForm && m_prefForm->PrefSaveLog->isChecked(); });
    MailTot = 0;
    PopStatus->clear();
    PopState->clear();
    PopItems->clear();
    PopSize->clear();
    DispState = DStateNone;
    SetReadBodyOpts();
    MBListv->setVisible(true);
}

void TMainForm::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    if (!m_shown && !m_terminated) {
        m_shown = true;
        FormShow();
    }
}

void TMainForm::FormShow()
{
    if (m_servForm)
        (void)m_servForm->ProcIniServ(false, 0);   // a read never fails

    // Trusted roots of "PEM Bundle File": a bundle beside the program wins over the system's.
    // The POP3 connection and the mail queue look for it each time they connect.
    m_sslRootFile = QDir(m_env.baseDir).filePath(u"RootCaCertsBundle.pem"_s);

    OpenLogFile();
    (void)DebugFromPrefs();
    AddDebugTime(kAppTitle.toString() + u" - "_s + kReleaseText.toString());

    try {
        (void)ZepFireWallRulesAdd(u"Tarvolin"_s, u"Zepsys"_s, u"Tarvolin"_s, m_env.executablePath,
                                  FirewallOut);
    } catch (...) {
        // the firewall rule is a convenience; its failures are not reported
    }

    ApplyPreferences();
    MailQuStart();
    SetPopOcspCacheFile();
    if (!m_dataDirProblem.isEmpty()) {
        const QString why = u"Data Directory Refused, "_s + m_dataDirProblem;
        PopStatus->setText(why);
        AddDebugTime(why);
    }

    Timer->start();
    TimerTimer();
}

QString TMainForm::ServListText() const
{
    return ServList->currentText();
}

void TMainForm::SetServerList(const ServerList &list)
{
    m_servers = list;
    const QSignalBlocker quiet(ServList);
    ServList->clear();
    ServList->addItems(m_servers.SortedTitles);
    ServList->setCurrentIndex(int(m_servers.SortedTitles.indexOf(m_servers.Selection)));
}

void TMainForm::MailboxRead(const ServSettings &serv)
{
    m_files = MailboxFilesFor(serv, m_prefForm ? m_prefForm->PrefDirHdr->text() : QString(), m_env.appBaseDir);
    m_relayTo = serv.RelayTo;
    SetArchiveOpts();
}

void TMainForm::SetReadBodyOpts()
{
    doOpen->setEnabled(DispState == DStateNone);
    doClose->setEnabled(DispState != DStateNone && DispState != DStateClosing);
    SetArchiveOpts();
    SetFilterOpts();
    SetMessageOpts();
    SetHtmlOpts();
    SetCommandOpts();   // the table decides every named command, the HTML view's among them
    SetSendOpts();      // after the table: no relay command while a run goes on
}

void TMainForm::BuildControls()
{
    auto *central = new QWidget(this);
    setCentralWidget(central);

    MailListModel = new HeaderListModel(this);
    MBListv = new THeaderListView(*MailListModel, central);
    MBListv->SetDispStateSource([this] { return DispState; });
    MailListModel->SetHeaderStrings(DefaultHeaderStrings());
    MBListv->SetListViewCols();   // the default columns until the stored layout is read
    MBTitle = new QFrame(central);
    MBTitle->setObjectName(u"MBTitle"_s);
    MBTitle->setFrameShape(QFrame::StyledPanel);
    MBTitle->setFixedHeight(60);
    MBTitle->hide();
    MBRead = new QPlainTextEdit(central);
    MBRead->setObjectName(u"MBRead"_s);
    MBRead->setReadOnly(true);
    MBRead->hide();
    HtmlViewer = new THtmlViewer(central);
    HtmlViewer->setObjectName(u"HtmlViewer"_s);
    HtmlViewer->hide();

    PanelUpdating = new QFrame(central);
    PanelUpdating->setObjectName(u"PanelUpdating"_s);
    PanelUpdating->hide();
    PanelProgress = new QFrame(PanelUpdating);
    PanelProgress->setObjectName(u"PanelProgress"_s);
    PanelProgress->setFrameShape(QFrame::Panel);
    PanelProgress->setFixedSize(300, 60);
    LabelProgress = new QLabel(PanelProgress);
    LabelProgress->setObjectName(u"LabelProgress"_s);
    LabelProgress->setGeometry(8, 8, 284, 44);
    ShowFullTextTip(*LabelProgress);   // a relay's text names addresses of any length

    PanelButtons = new QFrame(central);
    PanelButtons->setObjectName(u"PanelButtons"_s);
    PanelButtons->setFixedSize(760, 78);
    auto *row = new QHBoxLayout;
    ServList = new QComboBox(PanelButtons);
    ServList->setObjectName(u"ServList"_s);
    ServList->setMinimumWidth(220);
    doOpen = new QPushButton(u"Open Mailbox"_s, PanelButtons);
    doOpen->setObjectName(u"doOpen"_s);
    doClose = new QPushButton(sessiontext::kCloseCaption.toString(), PanelButtons);
    doClose->setObjectName(u"doClose"_s);
    doExit = new QPushButton(u"Exit"_s, PanelButtons);
    doExit->setObjectName(u"doExit"_s);
    connect(doExit, &QPushButton::clicked, this, &TMainForm::doExitClick);
    connect(doClose, &QPushButton::clicked, this, &TMainForm::doCloseCommand);
    auto *buttonsBox = new QWidget(PanelButtons);
    buttonsBox->setGeometry(0, 0, PanelButtons->width(), 36);
    row->setContentsMargins(4, 4, 4, 2);
    row->addWidget(ServList);
    row->addWidget(doOpen);
    row->addWidget(doClose);
    row->addStretch(1);
    row->addWidget(doExit);
    buttonsBox->setLayout(row);

    PopPanel = new QFrame(PanelButtons);
    PopPanel->setObjectName(u"PopPanel"_s);
    PopPanel->setFrameShape(QFrame::StyledPanel);
    PopPanel->setGeometry(3, 38, PanelButtons->width() - 7, 28);
    // Each label is as wide as the longest text it shows, with a clear gap to the next one.
    auto *statusRow = new QHBoxLayout(PopPanel);
    statusRow->setContentsMargins(4, 2, 4, 2);
    statusRow->setSpacing(14);
    auto label = [this, statusRow](const char *name, const QStringList &widest) {
        auto *l = new QLabel(PopPanel);
        l->setObjectName(QString::fromLatin1(name));
        int width = 0;
        for (const QString &text : widest)
            width = std::max(width, l->fontMetrics().horizontalAdvance(text));
        l->setFixedWidth(width);
        statusRow->addWidget(l);
        return l;
    };
    QStringList states;
    for (int s = DStateNone; s <= DStateShowArchBody; ++s)
        states << LitDState(TDispState(s));
    PopState = label("PopState", states);
    PopItems = label("PopItems", {u"Items: 999,999"_s});
    PopSize = label("PopSize", {u"Size: 9,999.9M"_s});
    PopStatus = new QLabel(PopPanel);
    PopStatus->setObjectName(u"PopStatus"_s);
    PopStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);   // a long text is cut, not spread
    PopStatus->setTextFormat(Qt::PlainText);   // a server's text is shown as it came, never as markup
    ShowFullTextTip(*PopStatus);               // and a cut one can be read whole
    statusRow->addWidget(PopStatus, 1);
}

QMenu *TMainForm::MenuTitled(const QString &title) const
{
    for (QAction *action : menuBar()->actions())
        if (action->menu() && action->text() == title)
            return action->menu();
    return nullptr;
}

void TMainForm::BuildMenus()
{
    QMenu *file = menuBar()->addMenu(u"&File"_s);
    mmExit = file->addAction(u"E&xit"_s);
    mmExit->setObjectName(u"mmExit"_s);
    connect(mmExit, &QAction::triggered, this, &TMainForm::doExitClick);
    BuildArchiveMenus(file, mmExit);

    QMenu *view = menuBar()->addMenu(u"&View"_s);
    mShowRaw = view->addAction(u"Show &Raw"_s);
    mShowRaw->setObjectName(u"mShowRaw"_s);
    mShowRaw->setCheckable(true);
    connect(mShowRaw, &QAction::toggled, this, &TMainForm::FormResize);

    QMenu *options = menuBar()->addMenu(u"&Options"_s);
    mmPrefs = options->addAction(u"&Preferences"_s);
    mmPrefs->setObjectName(u"mmPrefs"_s);
    connect(mmPrefs, &QAction::triggered, this, &TMainForm::mmPrefsClick);
    mmDebugWindow = options->addAction(u"Debu&g Window"_s);
    mmDebugWindow->setObjectName(u"mmDebugWindow"_s);
    connect(mmDebugWindow, &QAction::triggered, this, &TMainForm::mmDebugWindowClick);

    QMenu *help = menuBar()->addMenu(u"&Help"_s);
    connect(help->addAction(u"&Contents"_s), &QAction::triggered, this, &TMainForm::doHelpClick);
    connect(help->addAction(u"Reading Mail"_s), &QAction::triggered, this, &TMainForm::mmHelpMailClick);
    connect(help->addAction(u"&About"_s), &QAction::triggered, this, &TMainForm::doAboutClick);
    AddHelpKey(*this, [this] { mmHelpMailClick(); });   // the main window's own section
}
