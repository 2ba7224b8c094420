// mailpref: the preferences dialog TPrefForm. Its controls are the program's live copy of the
// preferences; the rules (defaults, corrections, checks, stored forms) live in Preferences.
#pragma once

#include "settings/Preferences.h"
#include "settings/ShowPasswordKeys.h"

#include <QDialog>

#include <array>
#include <functional>
#include <optional>

class IMessageBoxes;
class IniStore;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class TColorButton;

class TPrefForm : public QDialog {
    Q_OBJECT
public:
    // Chooses a colour starting from `initial`; the custom colours may be changed. nullopt
    // when the user cancels.
    using ColorPicker = std::function<std::optional<QColor>(const QColor &initial, QStringList &custom)>;

    TPrefForm(IniStore &store, const QString &appBaseDir, IMessageBoxes &messages,
              QWidget *parent = nullptr);

    // The preferences as the controls hold them, and back.
    [[nodiscard]] PrefSettings Values() const;
    void SetValues(const PrefSettings &pref);

    // ProcIniPref over the controls: reads (false) or writes (true) the store, then shows the
    // corrected values. False when the store could not be written.
    bool ProcIniPref(bool xupdate);
    // The custom headers as last applied (SetExtraHdr).
    [[nodiscard]] const std::optional<std::array<ExtraHdr, 3>> &ExtraHdrs() const { return m_extraHdrs; }
    void SetExtraHdr();

    // Opened by the main window: OK disabled until the first change.
    void PrepareShow();

    // Handlers.
    void doOKClick();
    void doCancelClick();
    void PrefSmtpAuthClick();
    void PrefSmtpSecureChange();
    void PrefColorSelect(TColorButton *button);
    void doDefaultColorsClick();
    void Changed();

    QCheckBox *PrefDebugAll = nullptr;
    QCheckBox *PrefDebugSome = nullptr;
    QLineEdit *PrefDirHdr = nullptr;
    QLineEdit *PrefDirSave = nullptr;
    QSpinBox *PrefHdrDays = nullptr;
    QCheckBox *PrefNoHeaders = nullptr;
    QLineEdit *PrefProxyDelim = nullptr;
    QLineEdit *PrefProxyName = nullptr;
    QLineEdit *PrefProxyPort = nullptr;
    QComboBox *PrefProxyType = nullptr;
    QCheckBox *PrefSkipConf = nullptr;
    QLineEdit *PrefSmtpAddr = nullptr;
    QComboBox *PrefSmtpAuth = nullptr;
    QSpinBox *PrefSmtpPort = nullptr;
    QLineEdit *PrefSmtpUser = nullptr;
    QComboBox *PrefSmtpSecure = nullptr;
    QTableWidget *PrefExtraHdr = nullptr;
    QComboBox *PrefSmtpFamily = nullptr;
    QComboBox *PrefVerifyCertMode = nullptr;
    QCheckBox *PrefRevokeCheck = nullptr;
    QCheckBox *PrefReportChain = nullptr;
    QComboBox *PrefSslSecurity = nullptr;
    QLineEdit *PrefSmtpQuAttempts = nullptr;
    QCheckBox *PrefSaveLog = nullptr;
    TColorButton *PrefColorOldMail = nullptr;
    TColorButton *PrefColorNewMail = nullptr;
    TColorButton *PrefColorSpamMail = nullptr;
    TColorButton *PrefColorWhiteMail = nullptr;
    TColorButton *PrefColorDeleteMail = nullptr;
    QComboBox *PrefSmtpUserAuth = nullptr;
    QCheckBox *PrefExtBrowser = nullptr;
    QLineEdit *PrefSmtpPass = nullptr;
    QLabel *LabelSmtpUser = nullptr;
    QLabel *LabelSmtpPw = nullptr;
    QPushButton *doOK = nullptr;
    QPushButton *doCancel = nullptr;
    QPushButton *doHelp = nullptr;
    QPushButton *doDefaultColors = nullptr;

    // The colour dialog's custom colours ("PrefColorDialog_CustomColors").
    QStringList PrefColorDialog;

Q_SIGNALS:
    void helpRequested(int context);
    // The hidden key sequence was typed: passwords may now be shown (DisPwFlag).
    void showPasswordsUnlocked();

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void buildControls();
    void createControls();
    QHBoxLayout *folderRow(QLineEdit *field);
    QGroupBox *buildGeneralGroup();
    QGroupBox *buildProxyGroup();
    QGroupBox *buildSmtpGroup();
    QGroupBox *buildCertGroup();
    QGroupBox *buildColourGroup();
    void connectChanges();
    void browseFolder(QLineEdit *field);

    IniStore &m_store;
    QString m_appBaseDir;
    IMessageBoxes &m_messages;
    ColorPicker m_pickColor;
    bool LoadingFlag = false;
    int m_prevSmtpAuth = 0;
    bool m_passStoredAsToken = false;
    ShowPasswordKeys m_showKeys;
    std::optional<std::array<ExtraHdr, 3>> m_extraHdrs;
};
