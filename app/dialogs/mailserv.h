// mailserv: the mailbox settings dialog TServForm, whose controls hold the selected mailbox.
#pragma once

#include "settings/ServFormLogic.h"
#include "settings/ShowPasswordKeys.h"

#include <QDialog>

#include <memory>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QToolButton;

// What the dialog asks of the person in front of it; tests answer without a window.
class IServFormPrompts {
public:
    enum class Answer { Yes, No, Cancel };

    virtual ~IServFormPrompts() = default;
    virtual void ShowError(QWidget *parent, const QString &text, bool okCancel) = 0;
    [[nodiscard]] virtual Answer AskYesNoCancel(QWidget *parent, const QString &text) = 0;
    // The chosen folder, empty when the person cancelled.
    [[nodiscard]] virtual QString ChooseDirectory(QWidget *parent, const QString &caption,
                                                  const QString &start) = 0;
    virtual void Beep() = 0;
};

// The prompts as message boxes and the folder dialog.
class WidgetServFormPrompts final : public IServFormPrompts {
public:
    void ShowError(QWidget *parent, const QString &text, bool okCancel) override;
    [[nodiscard]] Answer AskYesNoCancel(QWidget *parent, const QString &text) override;
    [[nodiscard]] QString ChooseDirectory(QWidget *parent, const QString &caption,
                                          const QString &start) override;
    void Beep() override;
};

// The mailbox settings dialog. It lives as long as the program: its controls are the live
// settings of the selected mailbox, read by the rest of the program.
class TServForm : public QDialog {
    Q_OBJECT
public:
    // `appBaseDir` is the per-user data folder (where the folder browser starts by default);
    // without `prompts` the dialog uses message boxes.
    TServForm(IServFormHost &host, QString appBaseDir, IServFormPrompts *prompts = nullptr,
              QWidget *parent = nullptr);
    ~TServForm() override;

    // Prepare the dialog before it is shown: the selected mailbox, or a new one.
    void EditServer();
    void SetNewServer();
    // Places the dialog 20 pixels right of and below the main window's top-left corner.
    void PlaceBeside(const QWidget &mainWindow);

    // Validates and stores the fields; true when nothing is left to save.
    bool ServUpdate();

    // Reads mailbox `number` into the controls or writes it from them; 0 means the mailbox
    // selected in the main window. False when the store could not be written.
    bool ProcIniServ(bool xupdate, int number);

    // The controls' values, and filling the controls without counting a change.
    [[nodiscard]] ServSettings Settings() const;
    void ShowSettings(const ServSettings &serv);

    [[nodiscard]] const ServFormLogic &Logic() const { return m_logic; }

    // The controls, named as the rest of the program knows them.
    QLineEdit *ServTitle = nullptr;
    QComboBox *ServAddr = nullptr;
    QSpinBox *ServPort = nullptr;
    QComboBox *ServPopSecure = nullptr;
    QLineEdit *ServUser = nullptr;
    QLineEdit *ServPass = nullptr;
    QLabel *LabelPopPw = nullptr;
    QComboBox *ServPop3Family = nullptr;
    QSpinBox *ServMaxMess = nullptr;
    QCheckBox *ServPop3Proxy = nullptr;
    QCheckBox *ServDelInvAddr = nullptr;
    QCheckBox *ServDelSpam = nullptr;
    QLineEdit *ServMailDir = nullptr;
    QToolButton *ServMailDirBrowse = nullptr;
    QButtonGroup *ServPop3Auth = nullptr;
    QPlainTextEdit *ServValidAcc = nullptr;
    QComboBox *ServPop3UserAuth = nullptr;
    QComboBox *ServPop3SslSecurity = nullptr;
    QButtonGroup *ServPop3Archive = nullptr;
    QButtonGroup *ServSmtpAuth = nullptr;
    QLineEdit *ServSmtpAddr = nullptr;
    QSpinBox *ServSmtpPort = nullptr;
    QComboBox *ServSmtpSecure = nullptr;
    QComboBox *ServSmtpUserAuth = nullptr;
    QLineEdit *ServSmtpUser = nullptr;
    QLineEdit *ServSmtpPass = nullptr;
    QLabel *LabelSmtpPw = nullptr;
    QComboBox *ServSmtpFamily = nullptr;
    QComboBox *ServSmtpSslSecurity = nullptr;
    QLineEdit *ServMailFrom = nullptr;
    QPushButton *doOK = nullptr;
    QPushButton *doApply = nullptr;
    QPushButton *doDelete = nullptr;
    QPushButton *doHelp = nullptr;
    QPushButton *doClose = nullptr;
    QStatusBar *Status = nullptr;

public Q_SLOTS:
    // Every way of closing runs the save first (FormClose).
    void done(int result) override;

Q_SIGNALS:
    // The hidden key sequence was typed: passwords may be shown (DisPwFlag).
    void PasswordsShown();
    // Help was asked for; the main window opens the help file at this context.
    void helpRequested(int context);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void Changed();
    void doOKClick();
    void doApplyClick();
    void doCloseClick();
    void doDeleteClick();
    void doHelpClick();
    void ServPop3ArchiveClick(int archive);
    void ServPop3AuthClick();
    void ServSmtpAuthClick();
    void ServPopSecureChange(int popSecure);
    void ServSmtpSecureChange(int smtpSecure);
    void BrowseMailDir();

private:
    void buildControls();
    QGroupBox *buildPop3Group();
    QGroupBox *buildSmtpGroup();
    QHBoxLayout *buildButtons();
    void connectChanges();
    void setSaveButtons(bool enabled);
    void applyPasswordField(QLineEdit *field, QLabel *label, bool &storedAsToken,
                            const PasswordFieldState &state);

    IServFormHost &m_host;
    QString m_appBaseDir;
    std::unique_ptr<IServFormPrompts> m_ownPrompts;
    IServFormPrompts *m_prompts = nullptr;
    ServFormLogic m_logic;
    ShowPasswordKeys m_showKeys;
    // The password fields hold a text read from the refresh-token form until edited.
    bool m_passStoredAsToken = false;
    bool m_smtpPassStoredAsToken = false;
};
