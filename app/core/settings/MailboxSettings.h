// MailboxSettings: the mailbox list and one mailbox's settings group in the store.
#pragma once

#include "settings/StoredPassword.h"

#include "MailChoices.h"

#include <QList>
#include <QString>
#include <QStringList>

class IniStore;

inline constexpr int kMaxServers = 250;

// Login method ordinals the settings logic names: the rows of the login mechanisms' table
// (MailChoices.h), which also says which of them log in with a token.
inline constexpr int kPop3AuthXOAuth2 = popAuthXOAuth2;
inline constexpr int kPop3AuthOAuthBearer = popAuthOAuthBearer;
inline constexpr int kSmtpAuthNone = smtpAuthNone;
inline constexpr int kSmtpAuthXOAuth2 = smtpAuthXOAuth2;
inline constexpr int kSmtpAuthOAuthBearer = smtpAuthOAuthBearer;

// The 15 TLS client security level names of the settings dialogs; the index is stored.
[[nodiscard]] const QStringList &SslSecurityLevelNames();
inline constexpr int kDefaultSslSecurity = 9;   // "TLSv1.2 or Better"

// The address family choices of the settings dialogs (either, only IPv4, only IPv6); the index
// is stored.
[[nodiscard]] const QStringList &AddressFamilyNames();

// The Microsoft user authorities the settings dialogs offer; the text is stored, and the user
// may type a tenant instead.
[[nodiscard]] const QStringList &UserAuthorityNames();

// "Server" + the number as three digits: "Server001".
[[nodiscard]] QString ServerSection(int number);

// The settings of one mailbox, one field per control of the mailbox dialog (TServForm) that
// holds it, named after the control, plus the relay dialog's RelayTo. Passwords are plain text
// here; they are scrambled only in the store.
struct ServSettings {
    QString ServTitle;
    QString ServAddr;
    QString ServUser;
    int ServPort = 110;
    int ServMaxMess = 0;
    QString ServPass;
    QString ServSmtpAddr;
    int ServSmtpPort = 25;
    bool ServPop3Proxy = true;
    QString ServMailFrom;
    QString RelayTo;
    QString ServMailDir;
    int ServSmtpAuth = 0;
    QString ServSmtpUser;
    QString ServSmtpPass;
    QStringList ServValidAcc;   // the memo's lines
    bool ServDelInvAddr = false;
    bool ServDelSpam = false;
    int ServPopSecure = 0;
    int ServSmtpSecure = 0;
    int ServPop3Archive = 0;
    int ServPop3Auth = 0;
    int ServPop3Family = 1;
    int ServSmtpFamily = 1;
    int ServSmtpSslSecurity = kDefaultSslSecurity;
    int ServPop3SslSecurity = kDefaultSslSecurity;
    QString ServSmtpUserAuth = QStringLiteral("consumers");
    QString ServPop3UserAuth = QStringLiteral("consumers");

    // Not controls: the passwords were read from the "$$" form of a refresh token.
    bool ServPassStoredAsToken = false;
    bool ServSmtpPassStoredAsToken = false;

    bool operator==(const ServSettings &) const = default;
};

// The list of mailboxes found in the store.
struct ServerList {
    int TotServers = 0;
    int HighKey = 0;             // highest number in use, 0 when none
    QStringList servnames;       // titles in the order of their numbers
    QList<int> servtable;        // their numbers, parallel to servnames
    QStringList SortedTitles;    // the items of the main window's mailbox combo box
    QString Selection;           // the combo box's text after the rebuild

    // The number of the first mailbox titled exactly `title` (case counts); 0 when none.
    [[nodiscard]] int GetServerKey(const QString &title) const;
};

// Rebuilds the list from sections "Server001" to "Server250". `selected` is the combo box's text
// before the rebuild: it stays selected when it is still a title, else the first sorted title.
[[nodiscard]] ServerList GetServerList(const IniStore &store, const QString &selected);

// Reads (`xupdate` false) or writes (true) the group of mailbox `number` (1 to 250); a number
// below 1 (no such title: `GetServerKey` gave 0) does nothing.
// Reading fills `serv` with every key, applying defaults and corrections; it never fails.
// Writing stores every key, or erases the group when the title is empty, and saves the file;
// false when the file could not be written (`store.writeError()` says why).
[[nodiscard]] bool ProcIniServ(IniStore &store, bool xupdate, int number, ServSettings &serv);

// Values derived from a mailbox's settings at every read.
struct MailboxFiles {
    QString HdrDir;       // the header folder
    QString BaseName;     // HdrDir + "/" + user "@" server
    QString HFileName;    // saved headers, ".hdr"
    QString CFileName;    // archive sequence, ".ctl"
    QString IFileName;    // archive index, ".idx"
    bool ArchiveExists = false;   // IFileName exists: the archive commands are shown
    // Why HdrDir may not be used (another user owns it or may write in it, PrivateDirProblem);
    // nothing is then read or written there.
    QString DirProblem;
};

// The header folder is the mailbox's folder (created when missing) when set, else the
// preferences' headers folder when it exists, else the per-user data folder `appBaseDir`. A
// folder that exists but is not private to the user is still the one named, with DirProblem.
[[nodiscard]] MailboxFiles MailboxFilesFor(const ServSettings &serv, const QString &prefDirHdr,
                                           const QString &appBaseDir);

// folder + name with exactly one "/" between them.
[[nodiscard]] QString SlashSep(const QString &folder, const QString &name);
// One trailing "/" removed, except from the root folder itself.
[[nodiscard]] QString DelSlash(const QString &path);
