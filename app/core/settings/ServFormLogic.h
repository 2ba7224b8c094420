// ServFormLogic: the decisions of the mailbox settings dialog (TServForm), free of widgets.
#pragma once

#include "settings/MailboxSettings.h"
#include "settings/StoredPassword.h"

#include <QString>

#include <optional>

class IniStore;

// What the mailbox dialog needs of the main window: the mailbox store and list, the selected
// title, the values derived at each read and the relay target kept with the mailbox.
class IServFormHost {
public:
    virtual ~IServFormHost() = default;

    [[nodiscard]] virtual IniStore &ServStore() = 0;
    // The mailbox list as last built (TotServers, HighKey, servnames, servtable).
    [[nodiscard]] virtual const ServerList &Servers() const = 0;
    // The text of the main window's mailbox list (`ServList`): the selected title.
    [[nodiscard]] virtual QString ServListText() const = 0;
    // The list was rebuilt from the store; `list.Selection` is the list's new text (empty: no
    // mailbox selected).
    virtual void SetServerList(const ServerList &list) = 0;
    // A mailbox was read into the dialog: recompute the derived values (header folder, file
    // names, archive commands) and take the relay target.
    virtual void MailboxRead(const ServSettings &serv) = 0;
    // The saved-headers file of the mailbox as last read; empty when none.
    [[nodiscard]] virtual QString HFileName() const = 0;
    virtual void ClearHFileName() = 0;
    // The relay dialog's target, stored with the mailbox.
    [[nodiscard]] virtual QString RelayTo() const = 0;
};

// The texts of the dialog's checks.
namespace servtext {
inline constexpr QStringView kCaption = u"Edit POP3 Mailbox";
inline constexpr QStringView kIncomplete = u"Must Complete All Server Fields";
inline constexpr QStringView kBadHdrDir = u"Must specify valid Mail Headers Directory";
inline constexpr QStringView kNoArchiveDir = u"Must specify Mail Headers Directory to Archive Mail";
inline constexpr QStringView kTenant = u"Must specify replace <tenant> with long identifier from email supplier";
inline constexpr QStringView kDuplicateTitle = u"Another Mailbox Already Has the Description: ";
inline constexpr QStringView kTooMany = u"Can Not Add Mailbox, All 250 Mailbox Numbers Are Used";
inline constexpr QStringView kSaveFailed = u"Failed to Save Mailbox Settings: ";
inline constexpr QStringView kConfirmDelete = u"Confirm Delete Server - ";
inline constexpr QStringView kPassword = u"Password";
} // namespace servtext

inline constexpr int kServFormHelpContext = 2;

// Choices of the security lists (the TLS kinds' table, MailChoices.h) and of the archive modes.
inline constexpr int kSecureNone = pop3TlsNone;
inline constexpr int kSecureImplicitTls = pop3TlsImplicit;   // "SSL/TLS Connection"
inline constexpr int kSecureExplicitTls = pop3TlsExplicit;   // "SSL/TLS Authentication"
inline constexpr int kArchiveNone = 0;

// The port that goes with a security choice.
[[nodiscard]] constexpr int PopPortFor(int popSecure) { return popSecure == kSecureImplicitTls ? 995 : 110; }
[[nodiscard]] constexpr int SmtpPortFor(int smtpSecure) { return smtpSecure == kSecureImplicitTls ? 465 : 25; }

// The checks of a save, in the order the dialog makes them; empty when the settings may be
// stored. `ownNumber` is the mailbox being edited, 0 for a new one (which takes `list.HighKey` + 1).
struct ServCheck {
    QString Error;
    bool OkCancel = false;   // the error box offers OK and Cancel
};
[[nodiscard]] ServCheck CheckServFields(const ServSettings &serv, const ServerList &list, int ownNumber);

// The editing state of the dialog (NewFlag, ChangedFlag, LoadingFlag, CurName, oldAddr,
// oldUser) and what loading, changing, saving and deleting a mailbox do to it and the store.
class ServFormLogic {
public:
    explicit ServFormLogic(IServFormHost &host);

    [[nodiscard]] bool NewFlag() const { return m_newFlag; }
    [[nodiscard]] bool ChangedFlag() const { return m_changedFlag; }
    [[nodiscard]] bool LoadingFlag() const { return m_loadingFlag; }
    [[nodiscard]] const QString &CurName() const { return m_curName; }

    // Each time the dialog is shown: no change counted yet.
    void FormActivate() { m_changedFlag = false; }

    // Any change of a field: true when it counts (OK and Apply are then enabled).
    bool Changed();

    // Controls are filled from outside (a read of the store): changes are not counted until
    // EndLoading. Auth choices seen meanwhile count as loaded, not switched.
    void BeginLoading() { m_loadingFlag = true; }
    void EndLoading() { m_loadingFlag = false; }

    // Reads the mailbox titled as the main window's list text into `serv`, with LoadingFlag
    // set; the caller shows `serv`, updates the password fields, then calls EndEdit.
    struct EditOutcome {
        bool Found = false;          // no such mailbox: the caller beeps, `serv` is untouched
        bool TitleMatches = false;   // the title read is the one asked for (else a beep)
    };
    EditOutcome EditServer(ServSettings &serv);
    void EndEdit();

    // Begins a new mailbox: false when one is already being entered (nothing changes). Else
    // `serv` gets the new-mailbox values, keeping the logins, rules and options of the mailbox
    // shown before, with LoadingFlag set; the caller shows it, then calls EndNew.
    bool SetNewServer(ServSettings &serv);
    void EndNew();

    // The automatic adjustments; nullopt while loading.
    [[nodiscard]] std::optional<int> ServPopSecureChange(int popSecure) const;
    [[nodiscard]] std::optional<int> ServSmtpSecureChange(int smtpSecure) const;
    // The body line count that goes with an archive mode (archiving needs whole messages).
    [[nodiscard]] std::optional<int> ServPop3ArchiveClick(int archive) const;

    // The password fields for a login method; these act also while loading, when the method
    // counts as the one stored.
    [[nodiscard]] PasswordFieldState ServPop3AuthClick(int auth, const StoredPassword &field);
    [[nodiscard]] PasswordFieldState ServSmtpAuthClick(int auth, const StoredPassword &field);

    // Validates and stores `serv` (ServUpdate). Done: nothing is left to save.
    struct UpdateOutcome {
        bool Done = false;
        ServCheck Check;          // the error box to show when not Done
    };
    UpdateOutcome ServUpdate(ServSettings &serv);

    // Erases the mailbox being edited (after the user said Yes): empties the title in `serv`,
    // rebuilds the list with no mailbox selected. Not for a new mailbox. Returns an error
    // text, empty on success.
    [[nodiscard]] QString DeleteServer(ServSettings &serv);

private:
    IServFormHost &m_host;
    bool m_newFlag = false;
    bool m_changedFlag = false;
    bool m_loadingFlag = true;   // until a mailbox is first loaded or begun
    QString m_curName;
    QString m_oldAddr;
    QString m_oldUser;
    int m_pop3Auth = 0;          // the login methods shown, for the switch away from OAuth2
    int m_smtpAuth = 0;
};
