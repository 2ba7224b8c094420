/*
 * Drives the OAuth2 token helpers with a scripted token source in place of a live login, and
 * checks both the status lines they pass to the callback and the settings they change. Each case
 * builds a fresh FakeTokenSource, sets only the fields it needs, calls the helper once and
 * compares the collected lines and fields. PopGetNewToken is checked for a refused login, an
 * expired token and the account check, which the "right account" case shows ignores letter case.
 * StoreNewRefreshToken is checked for when a refresh token replaces the stored password of the
 * mailbox and of the default server.
 */
#include "security/OAuthTokenEvents.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;

namespace {

// Answers every IOAuthTokenSource query from its public fields, so a case presets ok, expiry,
// account or refresh before the call; LastError and LastErrCode follow ok, giving "login refused"
// and 400 only when the login fails.
struct FakeTokenSource : IOAuthTokenSource {
    bool ok = true;
    QString token = u"acc-token"_s;
    QDateTime expiry;
    QString account;
    QString refresh;
    int calls = 0;
    bool GetNewToken(bool allowInteractive) override
    {
        ++calls;
        // Each helper under test must ask for an interactive login, so a call with false fails the
        // current case.
        EXPECT_TRUE(allowInteractive);
        return ok;
    }
    QString AccToken() const override { return token; }
    QDateTime AccExpireDT() const override { return expiry; }
    QString NewAccEmail() const override { return account; }
    QString RefrToken() const override { return refresh; }
    QString LastError() const override { return ok ? QString() : u"login refused"_s; }
    int LastErrCode() const override { return ok ? 0 : 400; }
};

// A fixed UTC clock handed to the helpers, so expiry is judged against it and not the system time;
// the cases give expiry as seconds from it.
const QDateTime kNow = QDateTime(QDate(2026, 5, 1), QTime(12, 0), QTimeZone::utc());

} // namespace

TEST(OAuthTokenEvents, PopTokenOutcomes)
{
    struct Case {
        const char *name;
        bool ok;
        // Zero puts the expiry exactly at kNow, which the "expired" case expects to count as no
        // token.
        qint64 expirySecs;    // from now
        QString account;
        QString line;
        bool tokenSet;
    };
    const QList<Case> cases = {
        {"failed", false, 3600, {}, u"Failed to get OAuth2 Bearer Token: login refused"_s, false},
        {"expired", true, 0, {}, u"No New OAuth2 Token Found"_s, false},
        {"no account named", true, 3600, {}, u"Got New OAuth2 Token OK"_s, true},
        {"right account", true, 3600, u"Ann@Example.com"_s, u"Got New OAuth2 Token OK"_s, true},
        {"wrong account", true, 3600, u"bob@example.com"_s,
         u"OAuth2 Token for Wrong Account, Expected: ann@example.com, Got: bob@example.com"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTokenSource client;
        client.ok = c.ok;
        client.expiry = kNow.addSecs(c.expirySecs);
        client.account = c.account;
        // Each case starts from a stale token that expired five seconds before kNow, so an emptied
        // token field shows the helper cleared it rather than left it.
        PopTokenFields fields{u"stale"_s, kNow.addSecs(-5), 0, {}};
        QStringList lines;
        PopGetNewToken(client, u"pop.example.com"_s, u"ann@example.com"_s, kNow, fields,
                       [&](const QString &t) { lines << t; });
        // The first line always names the server, and exactly one outcome line follows it.
        EXPECT_EQ(lines, QStringList({u"Getting OAuth2 Token for pop.example.com"_s, c.line}));
        EXPECT_EQ(fields.OAuthToken, c.tokenSet ? u"acc-token"_s : QString());
        EXPECT_EQ(fields.TokenExpireDT, c.tokenSet ? client.expiry : QDateTime());
        // The error fields are copied from the source whatever the outcome, so they come back
        // empty in the expired and wrong-account cases too, where the login itself succeeded.
        EXPECT_EQ(fields.OALastErrCode, c.ok ? 0 : 400);
        EXPECT_EQ(fields.OALastError, c.ok ? QString() : u"login refused"_s);
    }
}

TEST(OAuthTokenEvents, RefreshTokenStorage)
{
    // A 120-character token shows the mask is a fixed eight asterisks whatever the token's length.
    const QString longToken = QString(120, u'r');
    ServSettings oauthPopPlainSmtp;
    oauthPopPlainSmtp.ServTitle = u"Work"_s;
    oauthPopPlainSmtp.ServUser = u"ann@example.com"_s;
    oauthPopPlainSmtp.ServPop3Auth = kPop3AuthXOAuth2;
    oauthPopPlainSmtp.ServPass = u"old-refresh"_s;
    // An SMTP login that isn't OAuth, so its password must survive while ServPass takes the new
    // token.
    oauthPopPlainSmtp.ServSmtpAuth = 2;
    oauthPopPlainSmtp.ServSmtpPass = u"smtp-secret"_s;
    PrefSettings defaultServer;
    defaultServer.PrefSmtpUser = u"ann@example.com"_s;
    defaultServer.PrefSmtpAuth = kSmtpAuthOAuthBearer;
    defaultServer.PrefSmtpPass = u"old-refresh"_s;

    struct Case {
        const char *name;
        QString refresh;
        QString account;
        bool showPasswords;
        bool servSaved;
        bool prefSaved;
        QStringList lines;
    };
    // "already stored" shows a token equal to the saved one is reported but not saved again;
    // "other account" shows a token for another user is never saved.
    const QList<Case> cases = {
        {"none sent", {}, u"ann@example.com"_s, false, false, false, {u"No New Refresh Token Sent"_s}},
        {"same account, masked", longToken, u"ann@example.com"_s, false, true, true,
         {u"Refresh Token: ********"_s, u"Saved Refresh Token for Server: Work"_s,
          u"Saved Refresh Token for Default Server"_s}},
        {"shown when passwords are", u"tok"_s, u"ann@example.com"_s, true, true, true,
         {u"Refresh Token: tok"_s, u"Saved Refresh Token for Server: Work"_s,
          u"Saved Refresh Token for Default Server"_s}},
        {"other account", u"tok"_s, u"bob@example.com"_s, false, false, false, {u"Refresh Token: ********"_s}},
        {"already stored", u"old-refresh"_s, u"ann@example.com"_s, false, false, false,
         {u"Refresh Token: ********"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTokenSource client;
        client.refresh = c.refresh;
        client.account = c.account;
        ServSettings serv = oauthPopPlainSmtp;
        PrefSettings pref = defaultServer;
        QStringList lines;
        const RefreshTokenSaves saves = StoreNewRefreshToken(client, {&serv, &pref, c.showPasswords},
                                                             [&](const QString &t) { lines << t; });
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(saves.Serv, c.servSaved);
        EXPECT_EQ(saves.Pref, c.prefSaved);
        // A saved token replaces the POP3 password; otherwise the original value must still be
        // there.
        EXPECT_EQ(serv.ServPass, c.servSaved ? c.refresh : u"old-refresh"_s);
        EXPECT_EQ(serv.ServSmtpPass, u"smtp-secret"_s);   // a plain SMTP password is never replaced
        EXPECT_EQ(pref.PrefSmtpPass, c.prefSaved ? c.refresh : u"old-refresh"_s);
    }

    // A mailbox without OAuth2 logins is left alone and not reported as saved; no mailbox open
    // still serves the default server.
    FakeTokenSource client;
    client.refresh = u"tok"_s;
    client.account = u"ann@example.com"_s;
    ServSettings plain;
    plain.ServPass = u"pw"_s;
    PrefSettings pref = defaultServer;
    QStringList lines;
    RefreshTokenSaves saves = StoreNewRefreshToken(client, {&plain, nullptr, false}, [&](const QString &t) { lines << t; });
    EXPECT_FALSE(saves.Serv);
    EXPECT_EQ(plain.ServPass, u"pw"_s);
    saves = StoreNewRefreshToken(client, {nullptr, &pref, false}, [&](const QString &t) { lines << t; });
    EXPECT_TRUE(saves.Pref);
    EXPECT_EQ(pref.PrefSmtpPass, u"tok"_s);
}
