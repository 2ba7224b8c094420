// OAuthClients: the OAuth2 client identifiers and secrets of the two mail providers, which are
// configuration of the deployment, and the token client's setup for an SMTP login.
#pragma once

#include <QString>

#include <optional>

// The settings file, beside the program or in the per-user data folder:
//   [Google]
//   ClientId=...
//   ClientSecret=...
//   [Microsoft]
//   ClientId=...
//   ClientSecret=...
inline constexpr QStringView kOAuthClientsFile = u"oauth2clients.ini";

struct OAuthClientPair {
    QString ClientId;
    QString ClientSecret;
};

struct OAuthClients {
    OAuthClientPair Google;
    OAuthClientPair Microsoft;
};

// Reads the pairs from the first of `files` that exists; empty pairs when none does.
[[nodiscard]] OAuthClients ReadOAuthClients(const QStringList &files);

// The deployment's pairs, which every OAuth2 login (POP3 and SMTP) uses: the file beside the
// program in `programDir`, or, when there is none, the one in the per-user data folder.
[[nodiscard]] OAuthClients ReadDeploymentOAuthClients(const QString &programDir, const QString &userDataDir);

// The pair of Microsoft's or Google's logins.
[[nodiscard]] const OAuthClientPair &OAuthClientFor(const OAuthClients &clients, bool microsoft);

// What the token client is given for an SMTP OAuth2 login.
struct SmtpOAuthSetup {
    bool Microsoft = false;   // else Google
    OAuthClientPair Client;
    QString UserAuth;         // the tenant word
    QString AccountHint;      // the login's user
    QString RefreshToken;     // the password when it is a stored refresh token, else empty
};

// The setup for a server: a host containing "gmail" is Google's, one containing "office365" or
// "outlook" Microsoft's (exact case); any other host cannot use OAuth2 (nullopt).
[[nodiscard]] std::optional<SmtpOAuthSetup> SmtpOAuthSetupFor(const QString &host, const QString &user,
                                                              const QString &password,
                                                              const QString &tenant,
                                                              const OAuthClients &clients);
