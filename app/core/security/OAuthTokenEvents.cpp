#include "security/OAuthTokenEvents.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The account named in a token fits a login user when none is named or the user contains it
// (a user name may carry a prefix, e.g. a shared mailbox's "user\alias").
bool AccountFits(const QString &account, const QString &user)
{
    return account.isEmpty() || user.contains(account, Qt::CaseInsensitive);
}

// A stored login with no user of its own names no account to compare with.
bool StoredAccountFits(const QString &account, const QString &user)
{
    return user.isEmpty() || AccountFits(account, user);
}

} // namespace

void PopGetNewToken(IOAuthTokenSource &client, const QString &host, const QString &userName,
                    const QDateTime &now, PopTokenFields &fields, const TokenStatusFn &status)
{
    fields.OAuthToken.clear();
    fields.TokenExpireDT = {};
    status(u"Getting OAuth2 Token for "_s + host);
    if (!client.GetNewToken(true)) {
        fields.OALastErrCode = client.LastErrCode();
        fields.OALastError = client.LastError();
        status(u"Failed to get OAuth2 Bearer Token: "_s + client.LastError());
        return;
    }
    const QDateTime expiry = client.AccExpireDT();
    if (!expiry.isValid() || expiry <= now) {
        status(u"No New OAuth2 Token Found"_s);
        return;
    }
    const QString account = client.NewAccEmail();
    if (!AccountFits(account, userName)) {
        status(u"OAuth2 Token for Wrong Account, Expected: "_s + userName + u", Got: "_s + account);
        return;
    }
    fields.OAuthToken = client.AccToken();
    fields.TokenExpireDT = expiry;
    status(u"Got New OAuth2 Token OK"_s);
}

RefreshTokenSaves StoreNewRefreshToken(const IOAuthTokenSource &client, const RefreshTokenTargets &targets,
                                       const TokenStatusFn &status)
{
    RefreshTokenSaves saves;
    const QString token = client.RefrToken();
    if (token.isEmpty()) {
        status(u"No New Refresh Token Sent"_s);
        return saves;
    }
    // A refresh token is a long-lived credential: it reaches the diagnostics only when the user
    // asked to see passwords there.
    status(u"Refresh Token: "_s + (targets.ShowPasswords ? token : u"********"_s));
    const QString account = client.NewAccEmail();

    if (ServSettings *serv = targets.Serv) {
        // The client is shared with the default server's logins: a field is replaced only when its
        // login uses OAuth2 and the token's account fits that login's user, so a mailbox's own
        // refresh token is never overwritten by another account's.
        if (Pop3AuthNeedsToken(serv->ServPop3Auth) && serv->ServPass != token && StoredAccountFits(account, serv->ServUser)) {
            serv->ServPass = token;
            saves.Serv = true;
        }
        if (SmtpAuthNeedsToken(serv->ServSmtpAuth) && serv->ServSmtpPass != token
            && StoredAccountFits(account, serv->ServSmtpUser)) {
            serv->ServSmtpPass = token;
            saves.Serv = true;
        }
        if (saves.Serv)
            status(u"Saved Refresh Token for Server: "_s + serv->ServTitle);
    }
    if (PrefSettings *pref = targets.Pref) {
        if (pref->PrefSmtpPass != token && pref->PrefSmtpUser == account && SmtpAuthNeedsToken(pref->PrefSmtpAuth)) {
            pref->PrefSmtpPass = token;
            saves.Pref = true;
            status(u"Saved Refresh Token for Default Server"_s);
        }
    }
    return saves;
}
