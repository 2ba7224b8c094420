// OAuthTokenEvents: what the main window does with the OAuth2 token client's answers: an access
// token for the POP3 login, and a new refresh token kept in the mailbox and default server
// settings. Free of widgets; the token client is reached through IOAuthTokenSource.
#pragma once

#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"

#include <QDateTime>
#include <QString>

#include <functional>

// The token client as these events see it (TNetRestEmail in the program).
class IOAuthTokenSource {
public:
    virtual ~IOAuthTokenSource() = default;
    [[nodiscard]] virtual bool GetNewToken(bool allowInteractive) = 0;
    [[nodiscard]] virtual QString AccToken() const = 0;
    [[nodiscard]] virtual QDateTime AccExpireDT() const = 0;
    [[nodiscard]] virtual QString NewAccEmail() const = 0;
    [[nodiscard]] virtual QString RefrToken() const = 0;
    [[nodiscard]] virtual QString LastError() const = 0;
    [[nodiscard]] virtual int LastErrCode() const = 0;
};

// A line shown in the status line and logged.
using TokenStatusFn = std::function<void(const QString &text)>;

// The POP3 client's token fields that the login reads.
struct PopTokenFields {
    QString OAuthToken;
    QDateTime TokenExpireDT;
    int OALastErrCode = 0;
    QString OALastError;
};

// Gets a token for the POP3 login of `userName` at `host` and fills `fields`: the token only when
// it is still valid at `now` and was issued to that user (or to an account not named).
void PopGetNewToken(IOAuthTokenSource &client, const QString &host, const QString &userName,
                    const QDateTime &now, PopTokenFields &fields, const TokenStatusFn &status);

// Where a new refresh token may go: the open mailbox's settings (null: none shown) and the
// preferences' default server.
struct RefreshTokenTargets {
    ServSettings *Serv = nullptr;
    PrefSettings *Pref = nullptr;
    bool ShowPasswords = false;        // the diagnostics may show credentials
};
struct RefreshTokenSaves {
    bool Serv = false;                 // save the mailbox's settings
    bool Pref = false;                 // save the preferences
};

// Stores the token client's new refresh token where an OAuth2 login of the same account uses it.
[[nodiscard]] RefreshTokenSaves StoreNewRefreshToken(const IOAuthTokenSource &client,
                                                     const RefreshTokenTargets &targets,
                                                     const TokenStatusFn &status);
