// TServForm: loading, saving and deleting a mailbox, the buttons and the field adjustments.
#include "mailserv.h"

#include "IniStore.h"
#include "settings/Preferences.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

using namespace Qt::Literals::StringLiterals;

// Reads the controls first, so a mailbox that is not found leaves the current values in place. A
// missing mailbox and a title that does not match beep separately, so both can sound on one call.
void TServForm::EditServer()
{
    ServSettings serv = Settings();
    const ServFormLogic::EditOutcome out = m_logic.EditServer(serv);
    if (!out.Found)
        m_prompts->Beep();   // the controls keep what they held
    else
        ShowSettings(serv);
    if (!out.TitleMatches)
        m_prompts->Beep();
    // Reapplies the password-field state, enablement and label, for the authentication choices
    // just loaded.
    ServPop3AuthClick();
    ServSmtpAuthClick();
    m_logic.EndEdit();
    setSaveButtons(false);
    // The edited mailbox already exists in the store, so it can be deleted.
    doDelete->setEnabled(true);
}

void TServForm::SetNewServer()
{
    ServSettings serv = Settings();
    // When the logic refuses, the controls and buttons are left exactly as they were.
    if (!m_logic.SetNewServer(serv))
        return;   // the unfinished new mailbox stays
    ShowSettings(serv);
    m_logic.EndNew();
    setSaveButtons(false);
    // A new mailbox has nothing stored yet, so there is nothing to delete.
    doDelete->setEnabled(false);
}

// Validates the current control values through the logic. When it refuses, the error box offers OK
// and Cancel if the check asks for them, but the answer is not used, and the buttons keep their
// state. After a successful update, OK and Apply stay enabled only while the logic still reports a
// change. Delete is enabled only when the mailbox is not a new one.
bool TServForm::ServUpdate()
{
    ServSettings serv = Settings();
    const ServFormLogic::UpdateOutcome out = m_logic.ServUpdate(serv);
    if (!out.Done) {
        m_prompts->ShowError(this, out.Check.Error, out.Check.OkCancel);
        return false;
    }
    setSaveButtons(m_logic.ChangedFlag());
    doDelete->setEnabled(!m_logic.NewFlag());
    return true;
}

bool TServForm::ProcIniServ(bool xupdate, int number)
{
    // 0 is turned into the key that the host's server list gives for the selected title.
    if (number == 0)
        number = m_host.Servers().GetServerKey(m_host.ServListText());
    // No valid key, either from the lookup or as passed in, means there is nothing to read or
    // write. This counts as success, and the controls stay untouched.
    if (number < 1)
        return true;
    ServSettings serv = Settings();
    if (xupdate)
        return ::ProcIniServ(m_host.ServStore(), true, number, serv);
    (void)::ProcIniServ(m_host.ServStore(), false, number, serv);   // a read never fails
    ShowSettings(serv);
    m_host.MailboxRead(serv);
    return true;
}

void TServForm::done(int result)
{
    // FormClose: a refused save has shown its error box; the dialog closes anyway.
    ServUpdate();
    // Every close passes through here, including accept() and reject() from the buttons. OK
    // therefore runs ServUpdate once in doOKClick and once more here.
    QDialog::done(result);
}

void TServForm::showEvent(QShowEvent *event)
{
    // The title is reset and OK and Apply are disabled on every showing, so the dialog opens with
    // nothing to save.
    m_logic.FormActivate();
    setSaveButtons(false);
    setWindowTitle(servtext::kCaption.toString());
    QDialog::showEvent(event);
}

bool TServForm::eventFilter(QObject *watched, QEvent *event)
{
    // Every key press is fed to the key-sequence tracker. Only when it reports the sequence
    // complete are both passwords revealed.
    if (event->type() == QEvent::KeyPress
        && m_showKeys.KeyDown(static_cast<const QKeyEvent *>(event)->key())) {
        ServPass->setEchoMode(QLineEdit::Normal);
        ServSmtpPass->setEchoMode(QLineEdit::Normal);
        Q_EMIT PasswordsShown();
    }
    // The event is never consumed, so the key still reaches its widget.
    return QDialog::eventFilter(watched, event);
}

void TServForm::Changed()
{
    // A change only ever enables saving; the logic decides whether the edit counts.
    if (m_logic.Changed())
        setSaveButtons(true);
}

void TServForm::setSaveButtons(bool enabled)
{
    // OK and Apply always move together. doOKClick reads OK's state to decide whether anything is
    // left to save.
    doOK->setEnabled(enabled);
    doApply->setEnabled(enabled);
}

void TServForm::doOKClick()
{
    ServUpdate();
    // The dialog closes only when the update left OK disabled. A refused update leaves the buttons
    // unchanged, so an enabled OK keeps the dialog open.
    if (!doOK->isEnabled())
        accept();
}

void TServForm::doApplyClick()
{
    ServUpdate();
}

void TServForm::doCloseClick()
{
    reject();
}

void TServForm::doDeleteClick()
{
    // A new mailbox has no stored copy, so there is nothing to delete.
    if (m_logic.NewFlag())
        return;
    const QString question = servtext::kConfirmDelete.toString() + ServTitle->text();
    // Only Yes goes on; No and Cancel both abort.
    if (m_prompts->AskYesNoCancel(this, question) != IServFormPrompts::Answer::Yes)
        return;
    const QString title = ServTitle->text();
    // The title is cleared before the settings are read, so DeleteServer receives them with an
    // empty title. If the delete fails, the title is restored below.
    ServTitle->clear();
    ServSettings serv = Settings();
    const QString error = m_logic.DeleteServer(serv);
    if (!error.isEmpty()) {
        ServTitle->setText(title);
        m_prompts->ShowError(this, error, false);
        return;
    }
    // Apply is disabled before closing. done() still runs ServUpdate as the dialog closes.
    doApply->setEnabled(false);
    reject();
}

void TServForm::doHelpClick()
{
    Q_EMIT helpRequested(kServFormHelpContext);
}

void TServForm::ServPop3ArchiveClick(int archive)
{
    // The logic returns a line count only for some archive choices; otherwise ServMaxMess keeps
    // the person's value.
    if (const std::optional<int> lines = m_logic.ServPop3ArchiveClick(archive))
        ServMaxMess->setValue(*lines);
}

void TServForm::ServPopSecureChange(int popSecure)
{
    // A port comes back only when the security choice implies one; otherwise the typed port stays.
    if (const std::optional<int> port = m_logic.ServPopSecureChange(popSecure))
        ServPort->setValue(*port);
}

void TServForm::ServSmtpSecureChange(int smtpSecure)
{
    if (const std::optional<int> port = m_logic.ServSmtpSecureChange(smtpSecure))
        ServSmtpPort->setValue(*port);
}

void TServForm::ServPop3AuthClick()
{
    // checkedId() is -1 when no radio button in the group is checked. The logic gets that value
    // together with the current password text and whether that text came from the token form.
    const PasswordFieldState state =
        m_logic.ServPop3AuthClick(ServPop3Auth->checkedId(), {ServPass->text(), m_passStoredAsToken});
    applyPasswordField(ServPass, LabelPopPw, m_passStoredAsToken, state);
}

void TServForm::ServSmtpAuthClick()
{
    const PasswordFieldState state =
        m_logic.ServSmtpAuthClick(ServSmtpAuth->checkedId(), {ServSmtpPass->text(), m_smtpPassStoredAsToken});
    applyPasswordField(ServSmtpPass, LabelSmtpPw, m_smtpPassStoredAsToken, state);
}

void TServForm::applyPasswordField(QLineEdit *field, QLabel *label, bool &storedAsToken,
                                   const PasswordFieldState &state)
{
    field->setEnabled(state.Enabled);
    label->setText(state.Label);
    // Once the text is cleared, the field no longer holds the token-form text, so the flag is
    // reset with it.
    if (state.ClearText) {
        field->clear();
        storedAsToken = false;
    }
}

void TServForm::BrowseMailDir()
{
    // The browser starts from a folder chosen by InitialBrowseDir from the current field text and
    // the per-user data folder.
    const QString dir = m_prompts->ChooseDirectory(this, u"Directory for Saved Email Headers"_s,
                                                   InitialBrowseDir(ServMailDir->text(), m_appBaseDir));
    // An empty result means the person cancelled, and the field keeps its text.
    if (!dir.isEmpty())
        ServMailDir->setText(dir);
}
