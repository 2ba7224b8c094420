// mailsend: the send dialog TSendForm, in which the user composes a new message; it queues it
// through the main window (StartSendMail) and stays open.
#pragma once

#include "sending/SendMailCheck.h"

#include <QDialog>
#include <QStringList>

class IMessageBoxes;
class IniStore;
class QFont;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TAddrForm;
class TSStatusBar;
class TSendForm;

// What the send dialog needs of the main window.
class ISendFormHost {
public:
    virtual ~ISendFormHost() = default;
    // The sender setting of the selected mailbox (ServMailFrom).
    [[nodiscard]] virtual QString MailboxFrom() const = 0;
    // Queues the message, one item per To line, reporting each outcome in the dialog's status bar;
    // true only when every line was queued.
    [[nodiscard]] virtual bool StartSendMail(const SendMailFields &fields, TSendForm &form) = 0;
    // Enables the main menu's "&Send Mail" again.
    virtual void EnableSendMailCommand() = 0;
    virtual void ShowHelp(int context) = 0;
};

class TSendForm : public QDialog {
    Q_OBJECT
public:
    // `store` keeps the dialog's placement, "CC Sender" and the fonts of the text and subject
    // (section "SendForm").
    TSendForm(ISendFormHost &host, TAddrForm &book, IniStore &store, IMessageBoxes &messages,
              QWidget &mainWindow);
    ~TSendForm() override;

    // Fills the dialog with recipients (one per line), a subject and a text, and shows it; the
    // From field is left as it is. For replies and mailto links.
    void ShowMessage(const QStringList &to, const QString &subject, const QString &body);
    // Empties the recipients, subject and text and sets From (the "&Send Mail" command).
    void Reset(const QString &from);

    // The status bar's text, and setting it (StartSendMail reports here).
    [[nodiscard]] QString StatusText() const;
    void SetStatusText(const QString &text);

    [[nodiscard]] bool ChangeFlag() const { return m_changeFlag; }

    // "Set Send Font": the text and the subject take `font`, and the stored properties are saved.
    void SetTextFont(const QFont &font);

    QPlainTextEdit *SendTo = nullptr;
    QLabel *LabelNr = nullptr;
    QLineEdit *SendFrom = nullptr;
    QCheckBox *SendCopy = nullptr;
    QLineEdit *SendSubject = nullptr;
    QPlainTextEdit *SendBody = nullptr;
    QPushButton *doMailTo = nullptr;
    QPushButton *doSend = nullptr;
    QPushButton *doCancel = nullptr;
    QPushButton *doHelp = nullptr;
    TSStatusBar *Status = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;   // Escape: as "Close"

private:
    void buildControls();
    void SendToChange();
    void SendChange();
    void doMailToClick();
    void doSendClick();
    void doCancelClick();
    // The single question about unsent edits; true when the dialog may go.
    bool confirmAbandon();
    void hideAndRelease();
    void writeProperties();   // "CC Sender" and the fonts, not yet written to the file
    void savePlacement();

    ISendFormHost &m_host;
    TAddrForm &m_book;
    IniStore &m_store;
    IMessageBoxes &m_messages;
    QWidget &m_mainWindow;
    bool m_changeFlag = false;
};

