// TServForm: the controls, and moving settings between them and ServSettings.
#include "mailserv.h"

#include "FullTextTip.h"
#include "HelpKey.h"
#include "MailChoices.h"
#include "ScreenFit.h"
#include "settings/MailboxSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// A mode's index in this list is its ServPop3Archive id.
const QStringList kArchiveModes{u"No"_s, u"One file per item"_s, u"One file per day"_s};
// These are only suggestions for the editable address box; any other server can be typed.
const QStringList kWellKnownPop3Servers{u"pop.gmail.com"_s, u"outlook.office365.com"_s,
                                        u"pop-mail.outlook.com"_s};

QComboBox *listBox(const QStringList &items, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->addItems(items);
    return box;
}

QComboBox *editableBox(const QStringList &items, QWidget *parent)
{
    auto *box = listBox(items, parent);
    box->setEditable(true);
    // Typed text is not added to the list; Settings reads currentText as the value.
    box->setInsertPolicy(QComboBox::NoInsert);
    return box;
}

QSpinBox *numberField(int max, QWidget *parent)
{
    auto *spin = new QSpinBox(parent);
    // QSpinBox holds values in range: setting 70000 on a port field gives 65535.
    spin->setRange(0, max);
    return spin;
}

QLineEdit *passwordField(QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    return edit;
}

// A radio group: the button ids are the item indexes.
QButtonGroup *radioGroup(const QString &title, const QStringList &items, int columns,
                         QWidget *parent, QGroupBox *&box)
{
    box = new QGroupBox(title, parent);
    auto *grid = new QGridLayout(box);
    auto *group = new QButtonGroup(box);
    for (int i = 0; i < items.size(); ++i) {
        auto *radio = new QRadioButton(items[i], box);
        group->addButton(radio, i);
        // Buttons fill rows left to right. With 2 columns, items 0, 1 and 2 go to row 0 column 0,
        // row 0 column 1 and row 1 column 0.
        grid->addWidget(radio, i / columns, i % columns);
    }
    // The first button starts checked, so checkedId gives a real id before any settings are shown.
    group->button(0)->setChecked(true);
    return group;
}

void checkId(QButtonGroup *group, int id)
{
    // An id with no button leaves the earlier choice checked, so an out-of-range stored value
    // keeps the previous selection.
    if (QAbstractButton *b = group->button(id))
        b->setChecked(true);
}

void setIndex(QComboBox *box, int index)
{
    // An out-of-range index clears the selection (-1) rather than picking an item, and Settings
    // then reads -1 for that field. A stored 5 in a three-item list gives -1.
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

} // namespace

TServForm::TServForm(IServFormHost &host, QString appBaseDir, IServFormPrompts *prompts, QWidget *parent)
    : QDialog(parent)
    , m_host(host)
    , m_appBaseDir(std::move(appBaseDir))
    , m_prompts(prompts)
    , m_logic(host)
{
    // Without outside prompts, the dialog makes and owns its own widget-based ones; m_prompts
    // always points at whichever is used.
    if (!m_prompts) {
        m_ownPrompts = std::make_unique<WidgetServFormPrompts>();
        m_prompts = m_ownPrompts.get();
    }
    setWindowTitle(servtext::kCaption.toString());
    buildControls();
    connectChanges();
    // The defaults are shown after the connections exist, inside ShowSettings' loading bracket.
    ShowSettings(ServSettings{});   // the defaults of a mailbox until one is read
    // The save buttons then start off, the state of a dialog with nothing changed.
    setSaveButtons(false);
    // The dialog sees keys before its controls (the hidden show-passwords sequence).
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
}

TServForm::~TServForm() = default;

void TServForm::buildControls()
{
    QGroupBox *pop = buildPop3Group();
    QGroupBox *smtp = buildSmtpGroup();
    QHBoxLayout *buttons = buildButtons();
    Status = new QStatusBar(this);
    Status->setSizeGripEnabled(false);
    ShowFullTextTip(*Status);

    auto *fields = new QWidget(this);
    auto *fieldsLay = new QVBoxLayout(fields);
    fieldsLay->setContentsMargins(0, 0, 0, 0);
    fieldsLay->addWidget(pop);
    fieldsLay->addWidget(smtp);
    // The POP3 and SMTP fields scroll, while the buttons and status bar sit outside the scroll
    // area and stay in view.
    QScrollArea *scroll = ScrollWhenShort(fields, this);
    auto *main = new QVBoxLayout(this);
    main->addWidget(scroll, 1);
    main->addLayout(buttons);
    main->addWidget(Status);
    SizeForContent(*this, *scroll);
}

// The POP3 server: the fields in two columns beside the login and archive choices and the list
// of valid accounts.
QGroupBox *TServForm::buildPop3Group()
{
    auto *pop = new QGroupBox(u"POP3 Server (receive mail)"_s, this);
    auto *popForm = new QFormLayout;
    ServTitle = new QLineEdit(pop);
    popForm->addRow(u"Description"_s, ServTitle);
    ServAddr = editableBox(kWellKnownPop3Servers, pop);
    // The address starts empty instead of showing the first suggestion.
    ServAddr->setCurrentIndex(-1);
    popForm->addRow(u"Address"_s, ServAddr);
    ServPort = numberField(65535, pop);
    popForm->addRow(u"Server Port"_s, ServPort);
    ServPopSecure = listBox(TlsKindChoices(), pop);
    // The TLS choice has an empty label and sits under the port.
    popForm->addRow(QString(), ServPopSecure);
    ServUser = new QLineEdit(pop);
    popForm->addRow(u"User Name"_s, ServUser);
    ServPass = passwordField(pop);
    LabelPopPw = new QLabel(servtext::kPassword.toString(), pop);
    popForm->addRow(LabelPopPw, ServPass);
    ServPop3Family = listBox(AddressFamilyNames(), pop);
    popForm->addRow(u"Internet Family"_s, ServPop3Family);
    // The fields in two columns beside the choices keep the dialog low enough for a laptop.
    auto *popForm2 = new QFormLayout;
    // The upper limit allows seven digits; 0 stands for all lines, as its label says.
    ServMaxMess = numberField(9999999, pop);
    popForm2->addRow(u"Max Body Lines (zero all)"_s, ServMaxMess);
    ServPop3Proxy = new QCheckBox(u"Allow Proxy"_s, pop);
    popForm2->addRow(ServPop3Proxy);
    ServDelInvAddr = new QCheckBox(u"Delete Mail to Invalid Accounts"_s, pop);
    popForm2->addRow(ServDelInvAddr);
    ServDelSpam = new QCheckBox(u"Delete Spam Using Filters"_s, pop);
    popForm2->addRow(ServDelSpam);
    ServMailDir = new QLineEdit(pop);
    ServMailDirBrowse = new QToolButton(pop);
    ServMailDirBrowse->setText(u"..."_s);
    auto *dirRow = new QHBoxLayout;
    dirRow->addWidget(ServMailDir);
    dirRow->addWidget(ServMailDirBrowse);
    popForm2->addRow(u"Headers Directory"_s, dirRow);
    ServPop3UserAuth = editableBox(UserAuthorityNames(), pop);
    popForm2->addRow(u"Microsoft User Authority"_s, ServPop3UserAuth);
    ServPop3SslSecurity = listBox(SslSecurityLevelNames(), pop);
    // The default level is preselected; ShowSettings later puts the stored index in its place.
    ServPop3SslSecurity->setCurrentIndex(kDefaultSslSecurity);
    popForm2->addRow(u"SSL Client Security"_s, ServPop3SslSecurity);

    QGroupBox *popAuthBox = nullptr;
    // The ids are the indexes in Pop3LoginChoices, two buttons per row.
    ServPop3Auth = radioGroup(u"Authentication"_s, Pop3LoginChoices(), 2, pop, popAuthBox);
    QGroupBox *archiveBox = nullptr;
    ServPop3Archive = radioGroup(u"Archive Mail on PC (to Headers Dir)"_s, kArchiveModes, 3, pop, archiveBox);
    ServValidAcc = new QPlainTextEdit(pop);
    ServValidAcc->setToolTip(u"Rules start with To:, From:, CC:, Subject:, XTo:, XFrom:, "
                             "Body: (headers and body) or Header: (only headers)"_s);
    auto *popSide = new QVBoxLayout;
    popSide->addWidget(popAuthBox);
    popSide->addWidget(new QLabel(u"Valid Mail Accounts (all if blank):"_s, pop));
    popSide->addWidget(ServValidAcc);
    popSide->addWidget(archiveBox);
    auto *popRow = new QHBoxLayout(pop);
    popRow->addLayout(popForm);
    popRow->addLayout(popForm2);
    popRow->addLayout(popSide);
    return pop;
}

QGroupBox *TServForm::buildSmtpGroup()
{
    auto *smtp = new QGroupBox(u"SMTP Server (send mail)"_s, this);
    // Two columns of fields beside the login choice keep the dialog low enough for a laptop.
    auto *smtpForm = new QFormLayout;
    auto *smtpForm2 = new QFormLayout;
    ServSmtpAddr = new QLineEdit(smtp);
    smtpForm->addRow(u"Address"_s, ServSmtpAddr);
    ServSmtpPort = numberField(65535, smtp);
    smtpForm->addRow(u"Port"_s, ServSmtpPort);
    ServSmtpSecure = listBox(TlsKindChoices(), smtp);
    smtpForm->addRow(QString(), ServSmtpSecure);
    ServSmtpUserAuth = editableBox(UserAuthorityNames(), smtp);
    // The user authority is made before the user name but goes into the second column. Each form's
    // rows appear in the order of their addRow calls.
    smtpForm2->addRow(u"Microsoft User Authority"_s, ServSmtpUserAuth);
    ServSmtpUser = new QLineEdit(smtp);
    smtpForm->addRow(u"User"_s, ServSmtpUser);
    ServSmtpPass = passwordField(smtp);
    LabelSmtpPw = new QLabel(servtext::kPassword.toString(), smtp);
    smtpForm->addRow(LabelSmtpPw, ServSmtpPass);
    ServSmtpFamily = listBox(AddressFamilyNames(), smtp);
    smtpForm2->addRow(u"Internet Family"_s, ServSmtpFamily);
    ServSmtpSslSecurity = listBox(SslSecurityLevelNames(), smtp);
    ServSmtpSslSecurity->setCurrentIndex(kDefaultSslSecurity);
    smtpForm2->addRow(u"SSL Client Security"_s, ServSmtpSslSecurity);
    ServMailFrom = new QLineEdit(smtp);
    smtpForm2->addRow(u"Mail From"_s, ServMailFrom);
    QGroupBox *smtpAuthBox = nullptr;
    ServSmtpAuth = radioGroup(u"Authentication"_s, SmtpLoginChoices(), 2, smtp, smtpAuthBox);
    auto *smtpRow = new QHBoxLayout(smtp);
    smtpRow->addLayout(smtpForm);
    smtpRow->addLayout(smtpForm2);
    smtpRow->addWidget(smtpAuthBox);
    return smtp;
}

QHBoxLayout *TServForm::buildButtons()
{
    doOK = new QPushButton(u"&OK"_s, this);
    doApply = new QPushButton(u"&Apply"_s, this);
    doDelete = new QPushButton(u"&Delete"_s, this);
    doHelp = new QPushButton(u"&Help"_s, this);
    doClose = new QPushButton(u"&Close"_s, this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton *b : {doOK, doApply, doDelete, doHelp, doClose}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    return buttons;
}

void TServForm::connectChanges()
{
    // Every editing control below reports an edit through Changed.
    const auto changed = [this] { Changed(); };
    for (QLineEdit *e : {ServTitle, ServUser, ServPass, ServMailDir, ServSmtpAddr, ServSmtpUser,
                         ServSmtpPass, ServMailFrom})
        connect(e, &QLineEdit::textChanged, this, changed);
    // editTextChanged covers both typing and picking a list entry, since picking replaces the edit
    // text.
    for (QComboBox *c : {ServAddr, ServPop3UserAuth, ServSmtpUserAuth})
        connect(c, &QComboBox::editTextChanged, this, changed);
    for (QComboBox *c : {ServPopSecure, ServPop3Family, ServPop3SslSecurity, ServSmtpSecure,
                         ServSmtpFamily, ServSmtpSslSecurity})
        connect(c, &QComboBox::currentIndexChanged, this, changed);
    for (QSpinBox *s : {ServPort, ServMaxMess, ServSmtpPort})
        connect(s, &QSpinBox::valueChanged, this, changed);
    for (QCheckBox *c : {ServPop3Proxy, ServDelInvAddr, ServDelSpam})
        connect(c, &QCheckBox::toggled, this, changed);
    // idToggled fires twice per switch, off for the old button and on for the new one. Acting only
    // on on gives one Changed per choice.
    for (QButtonGroup *g : {ServPop3Auth, ServPop3Archive, ServSmtpAuth})
        connect(g, &QButtonGroup::idToggled, this, [this](int, bool on) {
            if (on)
                Changed();
        });
    connect(ServValidAcc, &QPlainTextEdit::textChanged, this, changed);

    // These boxes are also connected to changed above; Qt calls the slots in connection order, so
    // Changed runs before the Secure handlers.
    connect(ServPopSecure, &QComboBox::currentIndexChanged, this, &TServForm::ServPopSecureChange);
    connect(ServSmtpSecure, &QComboBox::currentIndexChanged, this, &TServForm::ServSmtpSecureChange);
    connect(ServPop3Archive, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        if (on)
            ServPop3ArchiveClick(id);
    });
    connect(ServPop3Auth, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            ServPop3AuthClick();
    });
    connect(ServSmtpAuth, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            ServSmtpAuthClick();
    });
    // A password typed by the person is no longer the refresh token that was read.
    connect(ServPass, &QLineEdit::textEdited, this, [this] { m_passStoredAsToken = false; });
    // textEdited comes only from the user's typing, not from setText. Showing settings therefore
    // keeps the token flags that were read.
    connect(ServSmtpPass, &QLineEdit::textEdited, this, [this] { m_smtpPassStoredAsToken = false; });

    connect(doOK, &QPushButton::clicked, this, &TServForm::doOKClick);
    connect(doApply, &QPushButton::clicked, this, &TServForm::doApplyClick);
    connect(doDelete, &QPushButton::clicked, this, &TServForm::doDeleteClick);
    connect(doHelp, &QPushButton::clicked, this, &TServForm::doHelpClick);
    AddHelpKey(*this, *doHelp);
    connect(doClose, &QPushButton::clicked, this, &TServForm::doCloseClick);
    connect(ServMailDirBrowse, &QToolButton::clicked, this, &TServForm::BrowseMailDir);
}

ServSettings TServForm::Settings() const
{
    ServSettings s;
    s.ServTitle = ServTitle->text();
    s.ServAddr = ServAddr->currentText();
    s.ServUser = ServUser->text();
    s.ServPort = ServPort->value();
    s.ServMaxMess = ServMaxMess->value();
    s.ServPass = ServPass->text();
    s.ServSmtpAddr = ServSmtpAddr->text();
    s.ServSmtpPort = ServSmtpPort->value();
    s.ServPop3Proxy = ServPop3Proxy->isChecked();
    s.ServMailFrom = ServMailFrom->text();
    // The relay address has no control here; it comes from the host.
    s.RelayTo = m_host.RelayTo();
    s.ServMailDir = ServMailDir->text();
    s.ServSmtpAuth = ServSmtpAuth->checkedId();
    s.ServSmtpUser = ServSmtpUser->text();
    s.ServSmtpPass = ServSmtpPass->text();
    const QString rules = ServValidAcc->toPlainText();
    // Empty text gives no rules rather than one empty rule. "To:a" and "From:b" on two lines give
    // two rules, and a trailing line break adds an empty last one.
    s.ServValidAcc = rules.isEmpty() ? QStringList() : rules.split(u'\n');
    s.ServDelInvAddr = ServDelInvAddr->isChecked();
    s.ServDelSpam = ServDelSpam->isChecked();
    s.ServPopSecure = ServPopSecure->currentIndex();
    s.ServSmtpSecure = ServSmtpSecure->currentIndex();
    s.ServPop3Archive = ServPop3Archive->checkedId();
    s.ServPop3Auth = ServPop3Auth->checkedId();
    s.ServPop3Family = ServPop3Family->currentIndex();
    s.ServSmtpFamily = ServSmtpFamily->currentIndex();
    s.ServSmtpSslSecurity = ServSmtpSslSecurity->currentIndex();
    s.ServPop3SslSecurity = ServPop3SslSecurity->currentIndex();
    s.ServSmtpUserAuth = ServSmtpUserAuth->currentText();
    s.ServPop3UserAuth = ServPop3UserAuth->currentText();
    s.ServPassStoredAsToken = m_passStoredAsToken;
    s.ServSmtpPassStoredAsToken = m_smtpPassStoredAsToken;
    return s;
}

void TServForm::ShowSettings(const ServSettings &s)
{
    // The loading bracket is closed only by the call that opened it. Showing settings while a
    // caller is already loading leaves the caller's bracket open for the caller to end.
    const bool wasLoading = m_logic.LoadingFlag();
    m_logic.BeginLoading();
    ServTitle->setText(s.ServTitle);
    ServAddr->setEditText(s.ServAddr);
    ServUser->setText(s.ServUser);
    ServPort->setValue(s.ServPort);
    ServMaxMess->setValue(s.ServMaxMess);
    ServPass->setText(s.ServPass);
    ServSmtpAddr->setText(s.ServSmtpAddr);
    ServSmtpPort->setValue(s.ServSmtpPort);
    ServPop3Proxy->setChecked(s.ServPop3Proxy);
    ServMailFrom->setText(s.ServMailFrom);
    ServMailDir->setText(s.ServMailDir);
    checkId(ServSmtpAuth, s.ServSmtpAuth);
    ServSmtpUser->setText(s.ServSmtpUser);
    ServSmtpPass->setText(s.ServSmtpPass);
    ServValidAcc->setPlainText(s.ServValidAcc.join(u'\n'));
    ServDelInvAddr->setChecked(s.ServDelInvAddr);
    ServDelSpam->setChecked(s.ServDelSpam);
    setIndex(ServPopSecure, s.ServPopSecure);
    setIndex(ServSmtpSecure, s.ServSmtpSecure);
    checkId(ServPop3Archive, s.ServPop3Archive);
    checkId(ServPop3Auth, s.ServPop3Auth);
    setIndex(ServPop3Family, s.ServPop3Family);
    setIndex(ServSmtpFamily, s.ServSmtpFamily);
    setIndex(ServSmtpSslSecurity, s.ServSmtpSslSecurity);
    setIndex(ServPop3SslSecurity, s.ServPop3SslSecurity);
    ServSmtpUserAuth->setEditText(s.ServSmtpUserAuth);
    ServPop3UserAuth->setEditText(s.ServPop3UserAuth);
    // The token flags are set last, after the password texts. setText raises no textEdited, so
    // they keep the stored values.
    m_passStoredAsToken = s.ServPassStoredAsToken;
    m_smtpPassStoredAsToken = s.ServSmtpPassStoredAsToken;
    if (!wasLoading)
        m_logic.EndLoading();
}

void TServForm::PlaceBeside(const QWidget &mainWindow)
{
    // The dialog goes 20 pixels right of and below the main window's position.
    move(mainWindow.pos() + QPoint(20, 20));
}
