// Preferences: the general preferences in section "Prefs", their defaults and corrections.
#pragma once

#include "settings/StoredPassword.h"

#include "MailChoices.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class IniStore;

// Certificate check choices of "Verify SSL Certificate Mode": the rows of its table (MailChoices.h).
inline constexpr int kVerifyCertNone = MailSslVerNone;
inline constexpr int kVerifyCertBundle = kDefaultCertCheck;   // "PEM Bundle File"
inline constexpr int kVerifyCertStore = MailSslVerWinStore;

// Colours are platform colour values: blue, green, red from the high byte down.
inline constexpr int kDefColorOldMail = 0x99FFFF;
inline constexpr int kDefColorNewMail = 0x99FF99;
inline constexpr int kDefColorSpamMail = 0xFFCCFF;
inline constexpr int kDefColorWhiteMail = 0xFFFFFF;
inline constexpr int kDefColorDeleteMail = 0x3333FF;

// Stored colour value <-> colour; the custom colour lines ("ColorA=99FFFF") hold the same value
// in hexadecimal.
[[nodiscard]] QColor ColorFromStored(int value);
[[nodiscard]] int StoredFromColor(const QColor &colour);

// The preferences, one field per control of the preferences dialog (TPrefForm), named after
// the control; the store key is the name, "_" and the control's property. The SMTP password is
// plain text here.
struct PrefSettings {
    bool PrefDebugAll = false;
    bool PrefDebugSome = false;
    QString PrefDirHdr;
    QString PrefDirSave;
    int PrefHdrDays = 0;
    bool PrefNoHeaders = false;
    QString PrefProxyDelim;
    QString PrefProxyName;
    int PrefProxyPort = 0;
    int PrefProxyType = 0;
    bool PrefSkipConf = false;
    QString PrefSmtpAddr;
    int PrefSmtpAuth = 0;
    int PrefSmtpPort = 0;
    QString PrefSmtpUser;
    int PrefSmtpSecure = 0;
    QStringList PrefColorDialog;   // the colour dialog's custom colours, "ColorA=99FFFF" lines
    QStringList PrefExtraHdr;      // three "Header-Name:=Column Title" lines
    int PrefSmtpFamily = 0;
    int PrefVerifyCertMode = kVerifyCertBundle;
    bool PrefRevokeCheck = false;
    bool PrefReportChain = false;
    int PrefSslSecurity = 0;
    QString PrefSmtpQuAttempts;
    bool PrefSaveLog = false;
    int PrefColorOldMail = 0;
    int PrefColorNewMail = 0;
    int PrefColorSpamMail = 0;
    int PrefColorWhiteMail = 0;
    int PrefColorDeleteMail = 0;
    QString PrefSmtpUserAuth;
    bool PrefExtBrowser = false;
    QString PrefSmtpPass;

    // Not a control: the SMTP password was read from the "$$" form of a refresh token.
    bool PrefSmtpPassStoredAsToken = false;

    bool operator==(const PrefSettings &) const = default;
};

// Diagnostics (the debug window's lines, the clients' and the queue's debug output) are on when
// either debug box is checked.
[[nodiscard]] inline bool DiagnosticsOn(const PrefSettings &pref)
{
    return pref.PrefDebugAll || pref.PrefDebugSome;
}

// Reads (`xupdate` false) or writes (true) every preference, then applies the corrections.
// `appBaseDir` is the per-user data folder, the fallback of both folders. Writing saves the
// file; false when it could not be written (`store.writeError()` says why).
[[nodiscard]] bool ProcIniPref(IniStore &store, bool xupdate, PrefSettings &pref,
                               const QString &appBaseDir);

// The corrections applied after every read and write (defaults for empty or zero values).
void CorrectPrefs(PrefSettings &pref, const QString &appBaseDir);

// The five default colours and the four default custom colour lines ("Default" button).
void SetDefaultColors(PrefSettings &pref);

// The checks of the dialog's OK: the error text to show, or empty when the preferences may be
// saved.
[[nodiscard]] QString ValidatePrefs(const PrefSettings &pref);

// One custom header column: the lower-cased header name (ending in ":") and the column title.
struct ExtraHdr {
    QString Name;
    QString Title;
};
// The three custom headers, or nullopt unless the table holds exactly three lines.
[[nodiscard]] std::optional<std::array<ExtraHdr, 3>> ExtraHdrsFrom(const QStringList &lines);

// The SMTP login fields of the preferences dialog for a login method.
struct SmtpAuthFields {
    bool UserEnabled = false;      // not with "None"; the user's and the password's labels too
    PasswordFieldState Password;   // disabled for the OAuth2 methods only, so enabled with "None"
};
[[nodiscard]] SmtpAuthFields SmtpAuthFieldsFor(int auth, int previousAuth, const StoredPassword &field);

// The folder a directory field's browse dialog starts in: the field's folder when it exists,
// else the root for another absolute path, else the per-user data folder.
[[nodiscard]] QString InitialBrowseDir(const QString &fieldText, const QString &appBaseDir);
