/*
 * Preferences dialog: builds every control, fills them from the ini store and writes them back on
 * OK. Values gathers the controls into a PrefSettings and SetValues puts one back with LoadingFlag
 * raised; ProcIniPref(bool) runs that struct through the free function of the same name and shows
 * the result again. After construction any edit calls Changed, which enables OK; OK validates,
 * saves and accepts, Cancel reloads the stored values and rejects. An event filter on the dialog
 * and every child passes key presses to m_showKeys, whose sequence switches the password field to
 * plain text.
 */
#include "mailpref.h"

#include "ColorButton.h"
#include "HelpKey.h"
#include "IniStore.h"
#include "MailChoices.h"
#include "MailQuTimings.h"
#include "settings/MailboxSettings.h"
#include "MessageBoxes.h"
#include "ScreenFit.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kHelpContextPrefs = 5;

// Each row becomes "name=title"; a row with both cells empty or missing is dropped, so spare blank
// rows are not stored, while ("", "Notes") still gives "=Notes".
QStringList extraHdrLines(const QTableWidget *table)
{
    QStringList lines;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem *name = table->item(r, 0);
        const QTableWidgetItem *title = table->item(r, 1);
        const QString n = name ? name->text() : QString();
        const QString t = title ? title->text() : QString();
        if (!n.isEmpty() || !t.isEmpty())
            lines.append(n + u'=' + t);
    }
    return lines;
}

// Splits at the first '=': "a=b=c" gives name "a" and title "b=c", and a line without '=' gives a
// name with an empty title. The row count becomes the line count, so an empty list leaves no rows.
void setExtraHdrLines(QTableWidget *table, const QStringList &lines)
{
    table->setRowCount(int(lines.size()));
    for (int r = 0; r < lines.size(); ++r) {
        const qsizetype eq = lines[r].indexOf(u'=');
        table->setItem(r, 0, new QTableWidgetItem(eq < 0 ? lines[r] : lines[r].left(eq)));
        table->setItem(r, 1, new QTableWidgetItem(eq < 0 ? QString() : lines[r].sliced(eq + 1)));
    }
}

// A text set while the field is not being edited shows its beginning.
void startInView(QLineEdit *field)
{
    // textChanged fires on setText as well as typing; the focus check keeps the cursor where the
    // person types.
    QObject::connect(field, &QLineEdit::textChanged, field, [field] {
        if (!field->hasFocus())
            field->setCursorPosition(0);
    });
}

QComboBox *combo(QWidget *parent, const QStringList &items, const char *name)
{
    auto *c = new QComboBox(parent);
    c->addItems(items);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

} // namespace

TPrefForm::TPrefForm(IniStore &store, const QString &appBaseDir, IMessageBoxes &messages, QWidget *parent)
    : QDialog(parent), m_store(store), m_appBaseDir(appBaseDir), m_messages(messages)
{
    setObjectName(u"PrefForm"_s);
    setWindowTitle(u"Tarvolin Preferences"_s);
    // Stored custom colours are "key=hex" entries loaded into QColorDialog's slots by position; an
    // entry without '=' or with a value that is not hex is skipped. After a valid choice each
    // entry's value is rewritten from its slot, keeping the text before '='. On cancel the list is
    // left untouched and nullopt returned.
    m_pickColor = [this](const QColor &initial, QStringList &custom) -> std::optional<QColor> {
        for (int i = 0; i < custom.size() && i < QColorDialog::customCount(); ++i) {
            const qsizetype eq = custom[i].indexOf(u'=');
            bool ok = false;
            const int v = custom[i].sliced(eq + 1).toInt(&ok, 16);
            if (eq >= 0 && ok)
                QColorDialog::setCustomColor(i, ColorFromStored(v));
        }
        const QColor c = QColorDialog::getColor(initial, this);
        if (!c.isValid())
            return std::nullopt;
        for (int i = 0; i < custom.size() && i < QColorDialog::customCount(); ++i) {
            const qsizetype eq = custom[i].indexOf(u'=');
            // 255 formats as "FF" and is padded to "0000FF"; an entry without '=' becomes just
            // "=0000FF".
            custom[i] = custom[i].left(eq < 0 ? 0 : eq) + u'='
                + QString::number(StoredFromColor(QColorDialog::customColor(i)), 16).toUpper().rightJustified(6, u'0');
        }
        return c;
    };

    // The stored settings are shown while the controls are filled: no change counts as an edit.
    LoadingFlag = true;
    buildControls();
    // ProcIniPref starts from Values(), so this default index is what it receives before it reads
    // the store.
    PrefSslSecurity->setCurrentIndex(kDefaultSslSecurity);
    // false reads the store into the controls; doOKClick passes true to write.
    ProcIniPref(false);
    SetExtraHdr();
    // Seeded with the loaded index so the first PrefSmtpAuthClick sees no switch of login method.
    m_prevSmtpAuth = PrefSmtpAuth->currentIndex();
    PrefSmtpAuthClick();
    // Connected only after loading; later SetValues calls are covered by LoadingFlag instead.
    connectChanges();
    LoadingFlag = false;
    // PrefSmtpAuthClick called Changed while LoadingFlag was set, so OK is still off; this keeps
    // the starting state explicit.
    doOK->setEnabled(false);
}

void TPrefForm::buildControls()
{
    // Must come first: the group builders place the members created here.
    createControls();
    // The folder fields get the same behaviour in folderRow.
    startInView(PrefSmtpQuAttempts);
    QGroupBox *general = buildGeneralGroup();
    QGroupBox *proxy = buildProxyGroup();
    QGroupBox *smtp = buildSmtpGroup();
    QGroupBox *certs = buildCertGroup();
    QGroupBox *colours = buildColourGroup();
    auto *extra = new QGroupBox(u"Extra Header Columns"_s, this);
    auto *ef = new QVBoxLayout(extra);
    ef->addWidget(PrefExtraHdr);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(doOK);
    buttons->addWidget(doCancel);
    buttons->addWidget(doHelp);

    auto *left = new QVBoxLayout;
    left->addWidget(general);
    left->addWidget(proxy);
    left->addWidget(certs);
    left->addWidget(colours);
    auto *right = new QVBoxLayout;
    right->addWidget(smtp);
    right->addWidget(extra);
    auto *fields = new QWidget(this);
    auto *cols = new QHBoxLayout(fields);
    cols->setContentsMargins(0, 0, 0, 0);
    cols->addLayout(left, 1);
    cols->addLayout(right, 1);
    QScrollArea *scroll = ScrollWhenShort(fields, this);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(scroll, 1);
    lay->addLayout(buttons);
    SizeForContent(*this, *scroll);

    connect(doOK, &QPushButton::clicked, this, &TPrefForm::doOKClick);
    connect(doCancel, &QPushButton::clicked, this, &TPrefForm::doCancelClick);
    connect(doHelp, &QPushButton::clicked, this, [this] { Q_EMIT helpRequested(kHelpContextPrefs); });
    AddHelpKey(*this, *doHelp);
    connect(doDefaultColors, &QPushButton::clicked, this, &TPrefForm::doDefaultColorsClick);
    // activated fires only on the person's choice, not on setCurrentIndex, so SetValues neither
    // resets the port nor re-runs the login logic.
    connect(PrefSmtpAuth, &QComboBox::activated, this, &TPrefForm::PrefSmtpAuthClick);
    connect(PrefSmtpSecure, &QComboBox::activated, this, &TPrefForm::PrefSmtpSecureChange);

    // The dialog sees keys before its controls (the hidden sequence).
    installEventFilter(this);
    // Every control already exists at this point, so each one gets the filter.
    for (QWidget *w : findChildren<QWidget *>())
        w->installEventFilter(this);
}

// Every control of the dialog but the folder rows' browse buttons, in the order of their focus.
void TPrefForm::createControls()
{
    auto line = [this](const char *name) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    auto check = [this](const QString &caption, const char *name) {
        auto *c = new QCheckBox(caption, this);
        c->setObjectName(QString::fromLatin1(name));
        return c;
    };
    auto colour = [this](const QString &caption, const char *name) {
        auto *b = new TColorButton(this);
        b->SetCaption(caption);
        b->setObjectName(QString::fromLatin1(name));
        b->setMinimumSize(90, 25);
        // Each colour button passes itself, so the picked colour lands on the button clicked.
        connect(b, &TColorButton::clicked, this, [this, b] { PrefColorSelect(b); });
        return b;
    };

    PrefDebugAll = check(u"Debug Window: (All)"_s, "PrefDebugAll");
    PrefDebugAll->setToolTip(u"Turns diagnostics on: the debug window then records the requests to the servers and "
                             "their answers, the filter hits, the certificate checks and the mail queue's work. "
                             "\"Debug Window (Some)\" does the same; either box is enough."_s);
    PrefDebugSome = check(u"Debug Window (Some)"_s, "PrefDebugSome");
    PrefDebugSome->setToolTip(u"Turns diagnostics on, the same as \"Debug Window: (All)\"; either box is enough. "
                              "The Debug Window command of the Options menu ticks this box."_s);
    PrefSaveLog = check(u"Save Log to Disk"_s, "PrefSaveLog");
    PrefNoHeaders = check(u"No Headers"_s, "PrefNoHeaders");
    PrefSkipConf = check(u"Skip Confirm Message Deletion"_s, "PrefSkipConf");
    PrefRevokeCheck = check(u"Revoke SSL Cert Check"_s, "PrefRevokeCheck");
    PrefReportChain = check(u"Report SSL Certificates"_s, "PrefReportChain");
    PrefExtBrowser = check(u"OAuth2 External Browser"_s, "PrefExtBrowser");
    PrefDirHdr = line("PrefDirHdr");
    PrefDirSave = line("PrefDirSave");
    PrefHdrDays = new QSpinBox(this);
    PrefHdrDays->setObjectName(u"PrefHdrDays"_s);
    PrefHdrDays->setRange(0, 99999);
    PrefProxyDelim = line("PrefProxyDelim");
    PrefProxyDelim->setMaxLength(1);
    PrefProxyName = line("PrefProxyName");
    PrefProxyPort = line("PrefProxyPort");
    // An empty field still passes the validator; Values reads it as 110.
    PrefProxyPort->setValidator(new QIntValidator(0, 65535, PrefProxyPort));
    PrefProxyType = combo(this, {u"None"_s, u"Proxy (userid#host)"_s}, "PrefProxyType");
    PrefSmtpAddr = line("PrefSmtpAddr");
    PrefSmtpAuth = combo(this, SmtpLoginChoices(), "PrefSmtpAuth");
    PrefSmtpPort = new QSpinBox(this);
    PrefSmtpPort->setObjectName(u"PrefSmtpPort"_s);
    PrefSmtpPort->setRange(0, 65535);
    PrefSmtpUser = line("PrefSmtpUser");
    PrefSmtpPass = line("PrefSmtpPass");
    PrefSmtpPass->setEchoMode(QLineEdit::Password);
    PrefSmtpSecure = combo(this, TlsKindChoices(), "PrefSmtpSecure");
    PrefSmtpFamily = combo(this, AddressFamilyNames(), "PrefSmtpFamily");
    PrefVerifyCertMode = combo(this, CertCheckChoices(), "PrefVerifyCertMode");
    PrefSslSecurity = combo(this, SslSecurityLevelNames(), "PrefSslSecurity");
    PrefSmtpQuAttempts = line("PrefSmtpQuAttempts");
    {
        // Room for the default list whole, and one more entry.
        const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, PrefSmtpQuAttempts);
        // Minimum width is the default retry list plus ",300", both frame sides and 4 pixels.
        const QString room = DefaultRetryList.toString() + u",300"_s;
        PrefSmtpQuAttempts->setMinimumWidth(PrefSmtpQuAttempts->fontMetrics().horizontalAdvance(room) + 2 * frame + 4);
    }
    PrefSmtpUserAuth = combo(this, UserAuthorityNames(), "PrefSmtpUserAuth");
    // Editable, so a typed authority is kept: Values reads currentText and connectChanges listens
    // to currentTextChanged.
    PrefSmtpUserAuth->setEditable(true);
    // Starts with three blank rows for entries; SetValues then sets the row count to the stored
    // line count.
    PrefExtraHdr = new QTableWidget(3, 2, this);
    PrefExtraHdr->setObjectName(u"PrefExtraHdr"_s);
    PrefExtraHdr->setHorizontalHeaderLabels({u"Header Name"_s, u"Column Title"_s});
    PrefExtraHdr->horizontalHeader()->setStretchLastSection(true);
    PrefExtraHdr->setWordWrap(false);   // a header name stays on its line
    PrefExtraHdr->setMaximumHeight(120);
    PrefColorOldMail = colour(u"Old Mail"_s, "PrefColorOldMail");
    PrefColorNewMail = colour(u"New Mail"_s, "PrefColorNewMail");
    PrefColorSpamMail = colour(u"Spam Mail"_s, "PrefColorSpamMail");
    PrefColorWhiteMail = colour(u"White Mail"_s, "PrefColorWhiteMail");
    PrefColorDeleteMail = colour(u"Delete Mail"_s, "PrefColorDeleteMail");
    LabelSmtpUser = new QLabel(u"User"_s, this);
    LabelSmtpPw = new QLabel(u"Password"_s, this);
    LabelSmtpPw->setObjectName(u"LabelSmtpPw"_s);
    doOK = new QPushButton(u"&OK"_s, this);
    doCancel = new QPushButton(u"&Cancel"_s, this);
    doHelp = new QPushButton(u"&Help"_s, this);
    doDefaultColors = new QPushButton(u"Default"_s, this);
}

// Room for a whole path, and its beginning in view when the text is set; "..." picks a folder.
QHBoxLayout *TPrefForm::folderRow(QLineEdit *field)
{
    field->setMinimumWidth(320);
    startInView(field);
    auto *row = new QHBoxLayout;
    row->addWidget(field, 1);
    auto *browse = new QPushButton(u"..."_s, this);
    browse->setFixedWidth(30);
    // The browse button writes into the field it was built for.
    connect(browse, &QPushButton::clicked, this, [this, field] { browseFolder(field); });
    row->addWidget(browse);
    return row;
}

QGroupBox *TPrefForm::buildGeneralGroup()
{
    auto *general = new QGroupBox(u"General"_s, this);
    auto *gf = new QFormLayout(general);
    gf->addRow(u"Mail Headers Directory"_s, folderRow(PrefDirHdr));
    gf->addRow(u"Mail Save Directory"_s, folderRow(PrefDirSave));
    gf->addRow(u"Ignore Headers Older Than (days, 0 all)"_s, PrefHdrDays);
    auto *checks = new QGridLayout;
    checks->addWidget(PrefDebugAll, 0, 0);
    checks->addWidget(PrefDebugSome, 0, 1);
    checks->addWidget(PrefSaveLog, 1, 0);
    checks->addWidget(PrefNoHeaders, 1, 1);
    checks->addWidget(PrefSkipConf, 2, 0, 1, 2);
    gf->addRow(checks);
    return general;
}

QGroupBox *TPrefForm::buildProxyGroup()
{
    auto *proxy = new QGroupBox(u"POP3 Proxy Type"_s, this);
    auto *pf = new QFormLayout(proxy);
    pf->addRow(u"POP3 Proxy Type"_s, PrefProxyType);
    pf->addRow(u"Name"_s, PrefProxyName);
    pf->addRow(u"Port"_s, PrefProxyPort);
    pf->addRow(u"Delimiter"_s, PrefProxyDelim);
    return proxy;
}

QGroupBox *TPrefForm::buildSmtpGroup()
{
    auto *smtp = new QGroupBox(u"Default SMTP Server:"_s, this);
    auto *sf = new QFormLayout(smtp);
    sf->addRow(u"Address"_s, PrefSmtpAddr);
    sf->addRow(u"Port"_s, PrefSmtpPort);
    sf->addRow(u"Authentication"_s, PrefSmtpAuth);
    sf->addRow(LabelSmtpUser, PrefSmtpUser);
    sf->addRow(LabelSmtpPw, PrefSmtpPass);
    sf->addRow(u"Security"_s, PrefSmtpSecure);
    sf->addRow(u"Address Family"_s, PrefSmtpFamily);
    sf->addRow(u"SSL Client Security"_s, PrefSslSecurity);
    sf->addRow(u"Microsoft User Authority"_s, PrefSmtpUserAuth);
    // The setting is stored as before but has nothing left to choose: say so where it is.
    auto *extNote = new QLabel(u"(changes nothing)"_s, smtp);
    extNote->setObjectName(u"LabelExtBrowserNote"_s);
    PrefExtBrowser->setToolTip(u"Kept for compatibility: OAuth2 logins always run in your own web browser, "
                               "whether this is ticked or not."_s);
    extNote->setToolTip(PrefExtBrowser->toolTip());
    sf->addRow(PrefExtBrowser, extNote);
    sf->addRow(u"Minutes Between Queue Attempts (comma list)"_s, PrefSmtpQuAttempts);
    return smtp;
}

QGroupBox *TPrefForm::buildCertGroup()
{
    auto *certs = new QGroupBox(u"Verify SSL Certificate Mode"_s, this);
    auto *cf = new QVBoxLayout(certs);
    cf->addWidget(PrefVerifyCertMode);
    cf->addWidget(PrefRevokeCheck);
    cf->addWidget(PrefReportChain);
    return certs;
}

QGroupBox *TPrefForm::buildColourGroup()
{
    auto *colours = new QGroupBox(u"Header List Colours"_s, this);
    auto *colLay = new QGridLayout(colours);
    colLay->addWidget(PrefColorOldMail, 0, 0);
    colLay->addWidget(PrefColorNewMail, 0, 1);
    colLay->addWidget(PrefColorSpamMail, 0, 2);
    colLay->addWidget(PrefColorWhiteMail, 1, 0);
    colLay->addWidget(PrefColorDeleteMail, 1, 1);
    colLay->addWidget(doDefaultColors, 1, 2);
    return colours;
}

void TPrefForm::connectChanges()
{
    // textEdited fires only on typing, unlike textChanged, so setText never counts; checkboxes,
    // spin boxes, the four combos and the table also fire on program changes, which LoadingFlag
    // silences during SetValues. PrefSmtpAuth and PrefSmtpSecure are absent because their
    // activated handlers call Changed themselves; the colour and browse buttons do too.
    const auto changed = [this] { Changed(); };
    for (QCheckBox *c : findChildren<QCheckBox *>())
        connect(c, &QCheckBox::toggled, this, changed);
    for (QLineEdit *e : findChildren<QLineEdit *>())
        connect(e, &QLineEdit::textEdited, this, changed);
    for (QSpinBox *s : findChildren<QSpinBox *>())
        connect(s, &QSpinBox::valueChanged, this, changed);
    for (QComboBox *c : {PrefProxyType, PrefSmtpFamily, PrefVerifyCertMode, PrefSslSecurity})
        connect(c, &QComboBox::currentIndexChanged, this, changed);
    connect(PrefSmtpUserAuth, &QComboBox::currentTextChanged, this, changed);
    // itemChanged also fires when SetValues puts new items in, which LoadingFlag keeps from
    // enabling OK.
    connect(PrefExtraHdr, &QTableWidget::itemChanged, this, changed);   // PrefExtraHdrStringsChange
}

PrefSettings TPrefForm::Values() const
{
    PrefSettings p;
    p.PrefDebugAll = PrefDebugAll->isChecked();
    p.PrefDebugSome = PrefDebugSome->isChecked();
    p.PrefDirHdr = PrefDirHdr->text();
    p.PrefDirSave = PrefDirSave->text();
    p.PrefHdrDays = PrefHdrDays->value();
    p.PrefNoHeaders = PrefNoHeaders->isChecked();
    p.PrefProxyDelim = PrefProxyDelim->text();
    p.PrefProxyName = PrefProxyName->text();
    // an empty port field means the POP3 port
    p.PrefProxyPort = PrefProxyPort->text().trimmed().isEmpty() ? 110 : PrefProxyPort->text().toInt();
    p.PrefProxyType = PrefProxyType->currentIndex();
    p.PrefSkipConf = PrefSkipConf->isChecked();
    p.PrefSmtpAddr = PrefSmtpAddr->text();
    p.PrefSmtpAuth = PrefSmtpAuth->currentIndex();
    p.PrefSmtpPort = PrefSmtpPort->value();
    p.PrefSmtpUser = PrefSmtpUser->text();
    p.PrefSmtpSecure = PrefSmtpSecure->currentIndex();
    // The custom colour list passes through as last loaded or picked.
    p.PrefColorDialog = PrefColorDialog;
    p.PrefExtraHdr = extraHdrLines(PrefExtraHdr);
    p.PrefSmtpFamily = PrefSmtpFamily->currentIndex();
    p.PrefVerifyCertMode = PrefVerifyCertMode->currentIndex();
    p.PrefRevokeCheck = PrefRevokeCheck->isChecked();
    p.PrefReportChain = PrefReportChain->isChecked();
    p.PrefSslSecurity = PrefSslSecurity->currentIndex();
    p.PrefSmtpQuAttempts = PrefSmtpQuAttempts->text();
    p.PrefSaveLog = PrefSaveLog->isChecked();
    p.PrefColorOldMail = StoredFromColor(PrefColorOldMail->Color());
    p.PrefColorNewMail = StoredFromColor(PrefColorNewMail->Color());
    p.PrefColorSpamMail = StoredFromColor(PrefColorSpamMail->Color());
    p.PrefColorWhiteMail = StoredFromColor(PrefColorWhiteMail->Color());
    p.PrefColorDeleteMail = StoredFromColor(PrefColorDeleteMail->Color());
    p.PrefSmtpUserAuth = PrefSmtpUserAuth->currentText();
    p.PrefExtBrowser = PrefExtBrowser->isChecked();
    p.PrefSmtpPass = PrefSmtpPass->text();
    // The token flag is the loaded one unless PrefSmtpAuthClick cleared it with the password.
    p.PrefSmtpPassStoredAsToken = m_passStoredAsToken;
    return p;
}

void TPrefForm::SetValues(const PrefSettings &p)
{
    // The earlier flag is saved so a call during construction keeps it set, then restored at the
    // end; nothing SetValues changes enables OK.
    const bool wasLoading = std::exchange(LoadingFlag, true);
    PrefDebugAll->setChecked(p.PrefDebugAll);
    PrefDebugSome->setChecked(p.PrefDebugSome);
    PrefDirHdr->setText(p.PrefDirHdr);
    PrefDirSave->setText(p.PrefDirSave);
    PrefHdrDays->setValue(p.PrefHdrDays);
    PrefNoHeaders->setChecked(p.PrefNoHeaders);
    PrefProxyDelim->setText(p.PrefProxyDelim);
    PrefProxyName->setText(p.PrefProxyName);
    // Written back as a number, so an empty port field reappears as "110" after a round trip.
    PrefProxyPort->setText(QString::number(p.PrefProxyPort));
    PrefProxyType->setCurrentIndex(p.PrefProxyType);
    PrefSkipConf->setChecked(p.PrefSkipConf);
    PrefSmtpAddr->setText(p.PrefSmtpAddr);
    PrefSmtpAuth->setCurrentIndex(p.PrefSmtpAuth);
    PrefSmtpPort->setValue(p.PrefSmtpPort);
    PrefSmtpUser->setText(p.PrefSmtpUser);
    PrefSmtpSecure->setCurrentIndex(p.PrefSmtpSecure);
    PrefColorDialog = p.PrefColorDialog;
    setExtraHdrLines(PrefExtraHdr, p.PrefExtraHdr);
    // Fits the name column to the loaded names; the title column stretches.
    PrefExtraHdr->resizeColumnToContents(0);
    PrefSmtpFamily->setCurrentIndex(p.PrefSmtpFamily);
    PrefVerifyCertMode->setCurrentIndex(p.PrefVerifyCertMode);
    PrefRevokeCheck->setChecked(p.PrefRevokeCheck);
    PrefReportChain->setChecked(p.PrefReportChain);
    PrefSslSecurity->setCurrentIndex(p.PrefSslSecurity);
    PrefSmtpQuAttempts->setText(p.PrefSmtpQuAttempts);
    PrefSaveLog->setChecked(p.PrefSaveLog);
    PrefColorOldMail->SetColor(ColorFromStored(p.PrefColorOldMail));
    PrefColorNewMail->SetColor(ColorFromStored(p.PrefColorNewMail));
    PrefColorSpamMail->SetColor(ColorFromStored(p.PrefColorSpamMail));
    PrefColorWhiteMail->SetColor(ColorFromStored(p.PrefColorWhiteMail));
    PrefColorDeleteMail->SetColor(ColorFromStored(p.PrefColorDeleteMail));
    PrefSmtpUserAuth->setCurrentText(p.PrefSmtpUserAuth);
    PrefExtBrowser->setChecked(p.PrefExtBrowser);
    PrefSmtpPass->setText(p.PrefSmtpPass);
    m_passStoredAsToken = p.PrefSmtpPassStoredAsToken;
    // The next user switch of login method is judged against this loaded index.
    m_prevSmtpAuth = p.PrefSmtpAuth;
    LoadingFlag = wasLoading;
}

bool TPrefForm::ProcIniPref(bool xupdate)
{
    PrefSettings p = Values();
    // The free function works on p; the controls then show p as it left it, also after a save.
    const bool ok = ::ProcIniPref(m_store, xupdate, p, m_appBaseDir);
    SetValues(p);
    return ok;
}

void TPrefForm::SetExtraHdr()
{
    // m_extraHdrs is replaced only when ExtraHdrsFrom returns a value; otherwise the previous
    // headers stay.
    if (auto hdrs = ExtraHdrsFrom(extraHdrLines(PrefExtraHdr)))
        m_extraHdrs = hdrs;
}

void TPrefForm::PrepareShow()
{
    // Each showing starts with OK off, since the controls hold what is stored.
    doOK->setEnabled(false);
}

void TPrefForm::Changed()
{
    if (!LoadingFlag)
        doOK->setEnabled(true);
}

void TPrefForm::PrefSmtpAuthClick()
{
    Changed();
    const int auth = PrefSmtpAuth->currentIndex();
    // While loading the previous index equals the current one, so loading never counts as a
    // switch; afterwards SmtpAuthFieldsFor decides from the switch and the password state whether
    // the field is cleared.
    const SmtpAuthFields f =
        SmtpAuthFieldsFor(auth, LoadingFlag ? auth : m_prevSmtpAuth, {PrefSmtpPass->text(), m_passStoredAsToken});
    m_prevSmtpAuth = auth;
    PrefSmtpUser->setEnabled(f.UserEnabled);
    LabelSmtpUser->setEnabled(f.UserEnabled);
    PrefSmtpPass->setEnabled(f.Password.Enabled);
    LabelSmtpPw->setEnabled(f.UserEnabled);
    LabelSmtpPw->setText(f.Password.Label);
    // The token flag goes with the cleared text, so a stored token is not saved under another
    // login method.
    if (f.Password.ClearText) {
        PrefSmtpPass->clear();
        m_passStoredAsToken = false;
    }
}

void TPrefForm::PrefSmtpSecureChange()
{
    if (LoadingFlag)
        return;
    Changed();
    // Index 1 gives 465 and any other 25, replacing whatever port was typed.
    PrefSmtpPort->setValue(PrefSmtpSecure->currentIndex() == 1 ? 465 : 25);   // implicit TLS port
}

void TPrefForm::PrefColorSelect(TColorButton *button)
{
    if (!m_pickColor)
        return;
    // Works on a copy so a cancelled pick leaves PrefColorDialog as it was.
    QStringList custom = PrefColorDialog;
    const std::optional<QColor> c = m_pickColor(button->Color(), custom);
    if (!c)
        return;
    PrefColorDialog = custom;
    button->SetColor(*c);
    Changed();
}

void TPrefForm::doDefaultColorsClick()
{
    // A default PrefSettings filled by SetDefaultColors; only its colours and custom list are
    // taken.
    PrefSettings d;
    SetDefaultColors(d);
    PrefColorOldMail->SetColor(ColorFromStored(d.PrefColorOldMail));
    PrefColorNewMail->SetColor(ColorFromStored(d.PrefColorNewMail));
    PrefColorSpamMail->SetColor(ColorFromStored(d.PrefColorSpamMail));
    PrefColorWhiteMail->SetColor(ColorFromStored(d.PrefColorWhiteMail));
    PrefColorDeleteMail->SetColor(ColorFromStored(d.PrefColorDeleteMail));
    PrefColorDialog = d.PrefColorDialog;
    Changed();
}

void TPrefForm::doOKClick()
{
    const QString error = ValidatePrefs(Values());
    if (!error.isEmpty()) {
        // The dialog stays open with the values typed, whatever button is chosen.
        m_messages.Ask(windowTitle(), error, MsgIcon::Error, {MsgButton::Ok, MsgButton::Cancel});
        return;
    }
    if (!ProcIniPref(true)) {
        // nothing may be lost silently: the dialog stays open with the values typed
        m_messages.Ask(windowTitle(), u"Failed to Save Preferences: "_s + m_store.writeError(),
                       MsgIcon::Error, {MsgButton::Ok});
        return;
    }
    // The extra headers are rebuilt only after a successful save, just before closing.
    SetExtraHdr();
    accept();
}

void TPrefForm::doCancelClick()
{
    // Reloads the stored values so typed edits vanish and the next showing starts from the store.
    ProcIniPref(false);
    SetExtraHdr();
    reject();
}

void TPrefForm::browseFolder(QLineEdit *field)
{
    // An empty result means cancelled: the field and OK stay as they were.
    const QString dir = QFileDialog::getExistingDirectory(this, QString(),
                                                          InitialBrowseDir(field->text(), m_appBaseDir));
    if (!dir.isEmpty()) {
        field->setText(dir);
        Changed();
    }
}

bool TPrefForm::eventFilter(QObject *watched, QEvent *e)
{
    // FormKeyDown: the hidden sequence shared with the mailbox dialog.
    if (e->type() == QEvent::KeyPress && m_showKeys.KeyDown(static_cast<const QKeyEvent *>(e)->key())) {
        // Once m_showKeys reports the sequence complete, the password shows in plain text; the key
        // press still goes on to the base filter.
        PrefSmtpPass->setEchoMode(QLineEdit::Normal);
        Q_EMIT showPasswordsUnlocked();
    }
    return QDialog::eventFilter(watched, e);
}
