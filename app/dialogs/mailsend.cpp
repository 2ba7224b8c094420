// TSendForm: composing, the checks of "Send Mail", recipients from the address book, closing.
#include "mailsend.h"

#include "FullTextTip.h"
#include "HelpKey.h"
#include "IniStore.h"
#include "mailaddr.h"
#include "MemoLines.h"
#include "MessageBoxes.h"
#include "settings/SettingsStores.h"
#include "SStatBrU.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr QStringView kSendCopyKey = u"SendCopy_Checked";
constexpr QStringView kSendBodyFontKey = u"SendBody_Font";
constexpr QStringView kSendSubjectFontKey = u"SendSubject_Font";

// A stored font, or none when the key is missing or its text is not a font.
std::optional<QFont> storedFont(const IniStore &store, QStringView key)
{
    // A missing key or text that QFont cannot parse gives nullopt, so the control keeps its
    // default font.
    QFont font;
    const QString text = store.ReadString(kSendFormSection, key, QString());
    if (text.isEmpty() || !font.fromString(text))
        return std::nullopt;
    return font;
}
} // namespace

// The dialog is not modal and is built once; closing only hides it. The stored placement, CC
// Sender and fonts are read only here, at creation.
TSendForm::TSendForm(ISendFormHost &host, TAddrForm &book, IniStore &store, IMessageBoxes &messages,
                     QWidget &mainWindow)
    : QDialog(&mainWindow), m_host(host), m_book(book), m_store(store), m_messages(messages),
      m_mainWindow(mainWindow)
{
    setObjectName(u"SendForm"_s);
    setWindowTitle(sendtext::kCaption.toString());
    setModal(false);
    buildControls();
    // At creation: the stored placement and "CC Sender".
    resize(620, 480);
    if (const auto p = ReadWindowPlacement(m_store, kSendFormSection))
        setGeometry(p->Left, p->Top, p->Width, p->Height);
    // Only the exact text "True" checks the box; a missing key or any other text leaves it
    // unchecked. writeProperties writes "True" or "False".
    SendCopy->setChecked(m_store.ReadString(kSendFormSection, kSendCopyKey, QString()) == u"True"_s);
    if (const auto font = storedFont(m_store, kSendBodyFontKey))
        SendBody->setFont(*font);
    if (const auto font = storedFont(m_store, kSendSubjectFontKey))
        SendSubject->setFont(*font);
    Status->clearMessage();
}

TSendForm::~TSendForm() = default;

void TSendForm::buildControls()
{
    SendTo = new QPlainTextEdit(this);
    SendTo->setObjectName(u"SendTo"_s);
    SendTo->setLineWrapMode(QPlainTextEdit::NoWrap);
    SendTo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SendTo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SendTo->setFixedHeight(80);
    // The count starts at 0, and SendToChange replaces it whenever the recipients change.
    LabelNr = new QLabel(sendtext::kTotal.toString() + u'0', this);
    LabelNr->setObjectName(u"LabelNr"_s);
    SendFrom = new QLineEdit(this);
    SendFrom->setObjectName(u"SendFrom"_s);
    SendCopy = new QCheckBox(u"CC Sender"_s, this);
    SendCopy->setObjectName(u"SendCopy"_s);
    SendSubject = new QLineEdit(this);
    SendSubject->setObjectName(u"SendSubject"_s);
    SendBody = new QPlainTextEdit(this);
    SendBody->setObjectName(u"SendBody"_s);
    doMailTo = new QPushButton(u"To"_s, this);
    doSend = new QPushButton(u"Send Mail"_s, this);
    doCancel = new QPushButton(u"Close"_s, this);
    doHelp = new QPushButton(u"Help"_s, this);
    // With no auto-default button, Enter in From or Subject presses nothing, so a message is never
    // sent by accident.
    for (QPushButton *b : {doMailTo, doSend, doCancel, doHelp})
        b->setAutoDefault(false);
    Status = new TSStatusBar(this);
    Status->setObjectName(u"Status"_s);
    ShowFullTextTip(*Status);

    auto *grid = new QGridLayout;
    grid->addWidget(doMailTo, 0, 0, Qt::AlignTop);
    grid->addWidget(SendTo, 0, 1, 1, 2);
    grid->addWidget(LabelNr, 1, 0);
    grid->addWidget(new QLabel(u"From"_s, this), 2, 0);
    grid->addWidget(SendFrom, 2, 1);
    grid->addWidget(SendCopy, 2, 2);
    grid->addWidget(new QLabel(u"Subject"_s, this), 3, 0);
    grid->addWidget(SendSubject, 3, 1, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(doSend);
    buttons->addWidget(doCancel);
    buttons->addWidget(doHelp);
    // The text fills the window to 5 pixels short of its right edge and of the status bar.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 0);
    layout->addLayout(grid);
    layout->addWidget(SendBody, 1);
    layout->addLayout(buttons);
    layout->addWidget(Status);

    connect(SendTo, &QPlainTextEdit::textChanged, this, &TSendForm::SendToChange);
    connect(SendBody, &QPlainTextEdit::textChanged, this, &TSendForm::SendChange);
    connect(SendFrom, &QLineEdit::textChanged, this, &TSendForm::SendChange);
    connect(SendSubject, &QLineEdit::textChanged, this, &TSendForm::SendChange);
    // clicked, not toggled: the constructor's setChecked marks no change, while a click by the
    // user does.
    connect(SendCopy, &QCheckBox::clicked, this, &TSendForm::SendChange);
    connect(doMailTo, &QPushButton::clicked, this, &TSendForm::doMailToClick);
    connect(doSend, &QPushButton::clicked, this, &TSendForm::doSendClick);
    connect(doCancel, &QPushButton::clicked, this, &TSendForm::doCancelClick);
    connect(doHelp, &QPushButton::clicked, this, [this] { m_host.ShowHelp(kSendFormHelpContext); });
    AddHelpKey(*this, *doHelp);
}

QString TSendForm::StatusText() const
{
    return Status->currentMessage();
}

void TSendForm::SetStatusText(const QString &text)
{
    Status->showMessage(text);
}

void TSendForm::Reset(const QString &from)
{
    SendTo->clear();
    SendFrom->setText(from);
    SendSubject->clear();
    SendBody->clear();
    SendTo->setFocus();
}

void TSendForm::ShowMessage(const QStringList &to, const QString &subject, const QString &body)
{
    SendTo->setPlainText(to.join(u'\n'));
    SendSubject->setText(subject);
    SendBody->setPlainText(body);
    // When the dialog was hidden, show() runs showEvent, which clears m_changeFlag. That is why
    // the flag is set only after it.
    show();
    raise();
    activateWindow();
    m_changeFlag = true;   // filled for the user: closing asks before the text is lost
}

// Text set while the dialog was hidden, such as by Reset, is not the user's edit. The recipients
// are recounted, the status is cleared and the dialog starts as unchanged.
void TSendForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    SendToChange();
    Status->clearMessage();
    m_changeFlag = false;
}

void TSendForm::SendToChange()
{
    // The label shows kTotal followed by the number of lines MemoLines gives for the recipients:
    // three addresses give the prefix and 3.
    LabelNr->setText(sendtext::kTotal.toString() + QString::number(MemoLines(SendTo).size()));
    m_changeFlag = true;
}

void TSendForm::SendChange()
{
    m_changeFlag = true;
}

void TSendForm::doMailToClick()
{
    // A cancelled choice or an empty book changes nothing, not even the change mark.
    if (m_book.ExecFor(*this, m_mainWindow) != QDialog::Accepted || m_book.AddrBook().isEmpty())
        return;
    m_changeFlag = true;
    // The chosen entries are added after the lines already typed. An entry already present is
    // skipped, so picking the same address twice keeps one line.
    QStringList lines = MemoLines(SendTo);
    for (const int row : m_book.SelectedRows()) {
        if (row >= m_book.AddrBook().size())
            break;   // the blank rows after the entries
        const QString entry = m_book.AddrBook().at(row);
        if (!lines.contains(entry))
            lines.append(entry);
    }
    SendTo->setPlainText(lines.join(u'\n'));
}

void TSendForm::doSendClick()
{
    Status->clearMessage();
    // CheckSendMail gets the recipient lines and the number of body lines. It returns the cleaned
    // recipients and a refusal text, which is empty when sending may go on.
    const SendCheck check = CheckSendMail(MemoLines(SendTo), int(MemoLines(SendBody).size()));
    {
        const QSignalBlocker quiet(SendTo);   // the cleaned lines are no new edit
        // The cleaned recipients are written back even when sending is refused, so the user sees
        // what the check made of them.
        SendTo->setPlainText(check.ToLines.join(u'\n'));
        LabelNr->setText(sendtext::kTotal.toString() + QString::number(check.ToLines.size()));
    }
    // On refusal the reason goes to the status bar with a beep. The buttons stay enabled and the
    // change mark is left as it was.
    if (!check.Refusal.isEmpty()) {
        SetStatusText(check.Refusal);
        m_messages.Beep();
        return;
    }
    // While the host queues the message, Send and Close are disabled. closeEvent and reject read
    // doCancel's state and refuse to close meanwhile.
    doSend->setEnabled(false);
    doCancel->setEnabled(false);
    // SendFieldsFor takes the mailbox's From setting as well. The From and Subject it returns are
    // written back with signals blocked, so they mark no edit.
    const SendMailFields fields = SendFieldsFor(SendFrom->text(), SendSubject->text(), check.ToLines,
                                                MemoLines(SendBody), SendCopy->isChecked(),
                                                m_host.MailboxFrom());
    {
        const QSignalBlocker quietFrom(SendFrom), quietSubject(SendSubject);
        SendFrom->setText(fields.From);
        SendSubject->setText(fields.Subject);
    }
    bool sent = false;
    try {
        sent = m_host.StartSendMail(fields, *this);
    } catch (...) {
        // StartSendMail reports every outcome itself
    }
    // Text that did not reach the queue on every line is still unsent: closing asks first.
    if (sent)
        m_changeFlag = false;
    // The buttons and the main menu command come back in every case: when sending succeeded, when
    // the host refused, and when StartSendMail threw.
    doSend->setEnabled(true);
    doCancel->setEnabled(true);
    m_host.EnableSendMailCommand();
}

bool TSendForm::confirmAbandon()
{
    // With no change the dialog goes without a question; otherwise only OK lets it go.
    if (!m_changeFlag)
        return true;
    return m_messages.Ask(sendtext::kCaption.toString(), sendtext::kConfirmAbandon.toString(),
                          MsgIcon::Question, {MsgButton::Ok, MsgButton::Cancel})
        == MsgButton::Ok;
}

void TSendForm::hideAndRelease()
{
    // The placement is saved while the dialog is still visible, before hide(). The main menu's
    // Send Mail is enabled again before the dialog disappears.
    savePlacement();
    m_host.EnableSendMailCommand();
    hide();
}

void TSendForm::doCancelClick()
{
    if (!confirmAbandon())
        return;
    hideAndRelease();
}

void TSendForm::reject()
{
    // Escape does nothing while a send runs; otherwise it goes through Close, with the same
    // question.
    if (doCancel->isEnabled())
        doCancelClick();
}

void TSendForm::closeEvent(QCloseEvent *event)
{
    event->ignore();   // hidden, never destroyed: it lives as long as the main window
    if (!doCancel->isEnabled())
        return;        // a send is running
    if (confirmAbandon())
        hideAndRelease();
}

void TSendForm::SetTextFont(const QFont &font)
{
    SendBody->setFont(font);
    SendSubject->setFont(font);
    // The properties only: the placement of a dialog not shown yet is not its place.
    writeProperties();
    (void)m_store.UpdateFile();
}

void TSendForm::writeProperties()
{
    // Only the store is written here; SetTextFont writes the file, while savePlacement does not.
    m_store.WriteString(kSendFormSection, kSendCopyKey, SendCopy->isChecked() ? u"True"_s : u"False"_s);
    m_store.WriteString(kSendFormSection, kSendBodyFontKey, SendBody->font().toString());
    m_store.WriteString(kSendFormSection, kSendSubjectFontKey, SendSubject->font().toString());
}

void TSendForm::savePlacement()
{
    const QRect g = geometry();
    writeProperties();
    (void)WriteWindowPlacement(m_store, kSendFormSection, {g.left(), g.top(), g.width(), g.height(), isMaximized()});
}
