/*
 * Runs TNetRestEmail's token flow end to end against FakeProvider, a loopback HTTP server with a
 * login page and a token service, with no real browser. Harness points the client's Google and
 * Microsoft endpoints at the fake. Its OpenUrlHook fetches the login URL with a
 * QNetworkAccessManager, and the followed redirect carries the code or refusal back to the
 * client's own listener. Each test arranges the fake or the client, calls GetNewToken, which
 * returns only once the exchange is over, and reads the result from the client. It also reads
 * counters both sides share: browserCalls, newTokenEvents, the collected lines and the fake's call
 * counts.
 */
#include "NetRestEmail.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives the std::string that gtest streams after a failed check.
std::string utf8(const QString &s) { return s.toUtf8().toStdString(); }

// Base64url without '=' padding, the form used both for the PKCE S256 challenge and for the
// dot-separated parts of the id_token built below.
QByteArray b64url(const QByteArray &b)
{
    return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A provider on loopback: a login page that at once sends the browser back, and a token service
// that checks the PKCE verifier against the challenge of the login (RFC 7636 §4.6).
class FakeProvider : public QObject {
public:
    // Grant redirects with a code and the login's state; Deny redirects with the denial query and
    // the state; DenyWithoutState sends that refusal with no state; ForgeState sends a code with
    // the state "forged" in place of the real one.
    enum class Login { Grant, Deny, DenyWithoutState, ForgeState };

    Login login = Login::Grant;
    QString email = u"ann@example.com"_s;
    // Seconds put in each token reply's expires_in; tests set 10 so that the client asks again on
    // its next call.
    int expiresIn = 3600;
    // Refresh tokens the token service accepts; any other is refused with invalid_grant, the token
    // itself echoed in the description.
    QSet<QString> validRefresh;
    bool garbageTokenReply = false;
    // Appended raw after '?' to the redirect, so its encoding reaches the client unchanged: '+'
    // must become a blank and %2B a plus, giving the "The user said no + Café" text the denial
    // case expects.
    QByteArray denial = "error=access_denied&error_description=The+user+said+no+%2B+Caf%C3%A9"_ba;
    QByteArray tokenRefusal;   // when set, every token request is refused with this JSON body

    // authCalls numbers the codes, codeCalls the tokens of a code exchange and refreshCalls those
    // of a refresh, so the first login yields CODE-SECRET-1, AT-SECRET-CODE-1 and RT-SECRET-1.
    int authCalls = 0, codeCalls = 0, refreshCalls = 0;
    QUrlQuery lastAuth;       // the login page's query
    QUrlQuery lastToken;      // the last form sent to the token service
    // Path of the last token request, which shows how the client filled the {tenant} part of a
    // Microsoft URL.
    QString lastTokenPath;

    FakeProvider()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }

    QString base() const { return u"http://127.0.0.1:"_s + QString::number(m_server.serverPort()); }

    // Answers the token request held back (holdToken), late.
    void answerHeld()
    {
        // Cleared first so that token() answers instead of holding the request again; held is a
        // QPointer, so a socket already deleted after the client dropped it is skipped.
        holdToken = false;
        if (held)
            token(held, heldPath, heldForm);
    }
    // While set, token() parks the socket, path and form below and sends nothing, like a provider
    // that never answers.
    bool holdToken = false;
    QPointer<QTcpSocket> held;
    QString heldPath;
    QUrlQuery heldForm;

private:
    void onRead(QTcpSocket *s)
    {
        // A request may arrive over several readyRead signals, so the bytes gathered so far live
        // in the socket's "buf" property until the header end and the whole body are there.
        QByteArray buf = s->property("buf").toByteArray() + s->readAll();
        s->setProperty("buf", buf);
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buf.left(end);
        qsizetype length = 0;
        // "content-length:" has 15 characters, hence mid(15); without that header the body counts
        // as empty.
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // Example: a header ending at index 100 with Content-Length 20 needs 100 + 4 + 20 = 124
        // bytes before the request is handled.
        if (buf.size() < end + 4 + length)
            return;
        const QByteArray body = buf.mid(end + 4, length);
        const QList<QByteArray> rq = head.left(head.indexOf('\r')).split(' ');
        const QUrl url = QUrl::fromEncoded("http://x"_ba + rq.value(1));
        // Only the path's end is matched, so the Microsoft "/organizations/auth" reaches the same
        // handlers as "/auth". Form bodies encode a blank as '+', which QUrlQuery keeps, so it is
        // turned into a blank before parsing; a literal plus survives only when sent as %2B.
        if (rq.value(0) == "GET" && url.path().endsWith("/auth"_L1))
            authorize(s, QUrlQuery(url));
        else if (rq.value(0) == "POST" && url.path().endsWith("/token"_L1))
            token(s, url.path(), QUrlQuery(QString::fromUtf8(body).replace(u'+', u' ')));
        else
            send(s, 404, {});
    }

    void authorize(QTcpSocket *s, const QUrlQuery &q)
    {
        ++authCalls;
        lastAuth = q;
        // The client's decoded redirect_uri receives both the grant and the refusal, through a 302
        // that the harness's browser follows.
        QUrl back(q.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
        QUrlQuery r;
        const QString state = q.queryItemValue(u"state"_s, QUrl::FullyDecoded);
        if (login == Login::Deny || login == Login::DenyWithoutState) {
            // as a form encodes it: "+" for a blank, "%2B" for a plus
            QByteArray to = back.toEncoded() + '?' + denial;
            // Only Deny adds the state, percent-encoded; DenyWithoutState leaves the refusal
            // without one, which the client has to ignore.
            if (login == Login::Deny)
                to += "&state="_ba + QUrl::toPercentEncoding(state);
            return send(s, 302, {}, "Location: "_ba + to + "\r\n"_ba);
        } else {
            // Each login gets a new code, kept in m_code as the one the token service will take.
            m_code = u"CODE-SECRET-"_s + QString::number(authCalls);
            r.addQueryItem(u"code"_s, m_code);
        }
        // With ForgeState the code is real but the state is not the login's, so the client has to
        // go on waiting for a matching answer.
        r.addQueryItem(u"state"_s, login == Login::ForgeState ? u"forged"_s : state);
        back.setQuery(r);
        send(s, 302, {}, "Location: "_ba + back.toEncoded() + "\r\n"_ba);
    }

    void token(QTcpSocket *s, const QString &path, const QUrlQuery &f)
    {
        if (holdToken) {   // a provider that does not answer (yet)
            held = s;
            heldPath = path;
            heldForm = f;
            return;
        }
        // Only answered requests are recorded; the checks run in order, so a garbage or refused
        // reply counts no code or refresh call.
        lastToken = f;
        lastTokenPath = path;
        const auto v = [&f](const char *k) { return f.queryItemValue(QString::fromLatin1(k), QUrl::FullyDecoded); };
        if (garbageTokenReply)
            return send(s, 200, "<html>not json</html>"_ba);
        if (!tokenRefusal.isEmpty())
            return send(s, 400, tokenRefusal);
        QJsonObject out;
        if (v("grant_type") == "authorization_code"_L1) {
            ++codeCalls;
            // PKCE S256: base64url of the verifier's SHA-256 must equal the code_challenge sent to
            // the login page, and the code and redirect_uri must match that login too.
            const QByteArray challenge = b64url(
                QCryptographicHash::hash(v("code_verifier").toLatin1(), QCryptographicHash::Sha256));
            const bool ok = !m_code.isEmpty() && v("code") == m_code
                && lastAuth.queryItemValue(u"code_challenge_method"_s) == "S256"_L1
                && QString::fromLatin1(challenge) == lastAuth.queryItemValue(u"code_challenge"_s)
                && v("redirect_uri") == lastAuth.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded);
            m_code.clear();   // a code is good once
            if (!ok)
                return send(s, 400, R"({"error":"invalid_grant"})"_ba);
            // Tokens are numbered by codeCalls, so a second exchange would yield RT-SECRET-2 and
            // AT-SECRET-CODE-2.
            const QString n = QString::number(codeCalls);
            out[u"refresh_token"_s] = u"RT-SECRET-"_s + n;
            out[u"access_token"_s] = u"AT-SECRET-CODE-"_s + n;
            // The id_token has three parts: a header with alg none, claims holding only the email,
            // and a fixed signature part.
            const QByteArray claims = QJsonDocument(QJsonObject{{u"email"_s, email}}).toJson();
            out[u"id_token"_s] = QString::fromLatin1(b64url(R"({"alg":"none"})"_ba) + '.'
                                                    + b64url(claims) + ".sig"_ba);
        } else if (v("grant_type") == "refresh_token"_L1) {
            ++refreshCalls;
            if (!validRefresh.contains(v("refresh_token")))   // echoes the token, as some do
                return send(s, 400, R"({"error":"invalid_grant","error_description":"Bad token )"_ba
                                        + v("refresh_token").toUtf8() + "\"}"_ba);
            // A refresh reply carries no refresh_token and no id_token, so the client has to keep
            // its stored refresh token and the account it knew.
            out[u"access_token"_s] = u"AT-SECRET-REFR-"_s + QString::number(refreshCalls);
        } else {
            return send(s, 400, R"({"error":"unsupported_grant_type"})"_ba);
        }
        out[u"token_type"_s] = u"Bearer"_s;
        out[u"expires_in"_s] = expiresIn;
        send(s, 200, QJsonDocument(out).toJson(QJsonDocument::Compact));
    }

    void send(QTcpSocket *s, int status, const QByteArray &body, const QByteArray &extra = {})
    {
        // Every reply says Connection: close and the socket is closed after the write, so one
        // connection serves one request. extra carries the Location header of a 302, and the JSON
        // content type goes out even with the non-JSON garbage body.
        s->write("HTTP/1.1 "_ba + QByteArray::number(status) + " X\r\n"_ba + extra
                 + "Content-Type: application/json\r\nConnection: close\r\nContent-Length: "_ba
                 + QByteArray::number(body.size()) + "\r\n\r\n"_ba + body);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    // The outstanding authorisation code, empty when there is none; only the latest is kept, so a
    // newer login makes an older code fail.
    QString m_code;
};

// A client pointed at the fake provider, with a browser that follows the login page by itself.
struct Harness {
    // Configures the client at construction; setup is separate so that a second TNetRestEmail can
    // share this fake, browser and counters.
    Harness() { setup(rest); }

    void setup(TNetRestEmail &r)
    {
        r.ClientId = u"client-1"_s;
        r.ClientSecret = u"CLIENT-SECRET-XYZ"_s;
        r.AccountHint = u"ann@example.com"_s;
        r.DebugLevel = TNetRestEmail::DebugConn;
        r.LoginTimeout = 10;
        // Endpoints are {auth URL, token URL, scope}; the Microsoft pair keeps the {tenant} part
        // the client fills from MsUserAuth, and its scope comes from the defaults for
        // RestEmailMSSmtp.
        r.GoogleEndpoints = {fake.base() + u"/auth"_s, fake.base() + u"/token"_s, u"https://mail.google.com/ openid email"_s};
        r.MicrosoftEndpoints = {fake.base() + u"/{tenant}/auth"_s, fake.base() + u"/{tenant}/token"_s,
                                TNetRestEmail::DefaultEndpoints(TNetRestEmail::RestEmailMSSmtp).Scope};
        r.OpenUrlHook = [this](const QUrl &url) {
            ++browserCalls;
            if (silentBrowser)
                return true;
            QTimer::singleShot(0, &nam, [this, url] {
                QNetworkReply *reply = nam.get(QNetworkRequest(url));   // follows the redirect back
                QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
            });
            return true;
        };
        // Every progress line is kept, so the tests can search them for secrets and control
        // characters.
        r.OnEmailProg = [this](QObject *, TNetRestEmail::TLogOption, const QString &line) { lines << line; };
        r.OnEmailNewToken = [this](QObject *) { ++newTokenEvents; };
    }

    // No access token, refresh token, authorisation code or client secret in any line we wrote.
    void expectNoSecretsShown(const TNetRestEmail &r)
    {
        // The prefixes cover every numbered token the fake hands out, the echoed revoked refresh
        // token and the client secret, in each line and in LastError.
        for (const QString &line : lines + QStringList{r.LastError()})
            for (const char *secret : {"AT-SECRET", "RT-SECRET", "RT-REVOKED", "CODE-SECRET", "CLIENT-SECRET"})
                EXPECT_FALSE(line.contains(QLatin1StringView(secret))) << utf8(line);
    }

    // Members are built before the constructor body and destroyed in reverse order, so the fake's
    // server and the network manager exist when setup reads fake.base() and outlive rest.
    FakeProvider fake;
    QNetworkAccessManager nam;
    TNetRestEmail rest;
    int browserCalls = 0;
    // Set by a case to make the browser hook do nothing.
    bool silentBrowser = false;
    int newTokenEvents = 0;
    QStringList lines;
};

// Fixture giving each TEST_F a fresh fake provider and a configured client.
class RestEmail : public ::testing::Test, public Harness {};

// With no refresh token the first call logs in through the browser; the second finds the token
// still valid and asks nothing; after Clear, a call that may not show a login fails with
// ErrNotInteractive.
TEST_F(RestEmail, BrowserLoginGrantsTokenThenKeepsItUntilCleared)
{
    ASSERT_TRUE(rest.GetNewToken(true, nullptr)) << utf8(rest.LastError());
    EXPECT_EQ(rest.AccToken(), u"AT-SECRET-CODE-1"_s);
    EXPECT_EQ(rest.RefrToken, u"RT-SECRET-1"_s);
    EXPECT_EQ(rest.NewAccEmail(), u"ann@example.com"_s);
    // expires_in is 3600, so the expiry lies beyond now + 3500 s, leaving room for the time the
    // exchange took.
    EXPECT_GT(rest.AccExpireDT(), QDateTime::currentDateTime().addSecs(3500));
    EXPECT_EQ(rest.LastErrCode(), 0);
    EXPECT_EQ(newTokenEvents, 1);
    EXPECT_EQ(fake.codeCalls, 1);   // and the fake checked the PKCE verifier and redirect
    const QUrl redirect(fake.lastAuth.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
    EXPECT_EQ(redirect.host(), u"127.0.0.1"_s);
    EXPECT_EQ(fake.lastAuth.queryItemValue(u"login_hint"_s, QUrl::FullyDecoded), u"ann@example.com"_s);
    EXPECT_EQ(fake.lastAuth.queryItemValue(u"scope"_s, QUrl::FullyDecoded), u"https://mail.google.com/ openid email"_s);
    // The client secret goes in the token form; expectNoSecretsShown then checks that it reaches
    // no line.
    EXPECT_EQ(fake.lastToken.queryItemValue(u"client_secret"_s, QUrl::FullyDecoded), u"CLIENT-SECRET-XYZ"_s);

    ASSERT_TRUE(rest.GetNewToken(true, nullptr));   // still valid: nothing asked
    EXPECT_EQ(browserCalls, 1);
    EXPECT_EQ(fake.codeCalls + fake.refreshCalls, 1);
    EXPECT_EQ(newTokenEvents, 1);

    rest.Clear();
    EXPECT_TRUE(rest.AccToken().isEmpty());
    EXPECT_TRUE(rest.RefrToken.isEmpty());
    EXPECT_FALSE(rest.GetNewToken(false, nullptr));
    EXPECT_EQ(rest.LastErrCode(), TNetRestEmail::ErrNotInteractive);
    expectNoSecretsShown(rest);
}

// A stored refresh token is used with no browser; with expires_in 10, inside the client's margin,
// the second call refreshes again, giving two refresh calls and two new-token events.
TEST_F(RestEmail, RefreshTokenGivesTokenWithoutBrowserAndAgainNearExpiry)
{
    // Because the fake turns '+' into a blank, this token matches validRefresh only if the client
    // sends its '+' as %2B; '/' and '=' are checked the same way.
    fake.validRefresh = {u"RT-SECRET-STORED+/="_s};   // characters that need form encoding
    fake.expiresIn = 10;                               // inside the expiry margin
    rest.RestEmailType = TNetRestEmail::RestEmailMSSmtp;
    rest.MsUserAuth = u"organizations"_s;
    rest.RefrToken = u"RT-SECRET-STORED+/="_s;

    ASSERT_TRUE(rest.GetNewToken(true, nullptr)) << utf8(rest.LastError());
    EXPECT_EQ(rest.AccToken(), u"AT-SECRET-REFR-1"_s);
    EXPECT_EQ(rest.RefrToken, u"RT-SECRET-STORED+/="_s);   // none sent: the old one stays
    EXPECT_TRUE(rest.NewAccEmail().isEmpty());             // no id_token: account unknown
    // MsUserAuth "organizations" fills the {tenant} part of the token URL.
    EXPECT_EQ(fake.lastTokenPath, u"/organizations/token"_s);
    EXPECT_TRUE(fake.lastToken.queryItemValue(u"scope"_s, QUrl::FullyDecoded).contains(u"SMTP.Send"_s));
    ASSERT_TRUE(rest.GetNewToken(true, nullptr));
    EXPECT_EQ(fake.refreshCalls, 2);
    EXPECT_EQ(browserCalls, 0);
    EXPECT_EQ(newTokenEvents, 2);
    expectNoSecretsShown(rest);
}

// A refresh refused with invalid_grant leads, in an interactive call, to a browser login whose new
// refresh token replaces the revoked one, and the error code returns to 0.
TEST_F(RestEmail, RefusedRefreshTokenFallsBackToLogin)
{
    rest.RefrToken = u"RT-REVOKED-0042"_s;   // the fake echoes it in its refusal
    ASSERT_TRUE(rest.GetNewToken(true, nullptr)) << utf8(rest.LastError());
    EXPECT_EQ(fake.refreshCalls, 1);
    EXPECT_EQ(browserCalls, 1);
    EXPECT_EQ(rest.RefrToken, u"RT-SECRET-1"_s);
    EXPECT_EQ(rest.LastErrCode(), 0);

    // quiet counts into the same harness, so browserCalls staying at 1 shows no login was started;
    // its error keeps the provider's invalid_grant but not the echoed token.
    TNetRestEmail quiet;   // the same refusal where no login may be shown
    setup(quiet);
    quiet.RefrToken = u"RT-REVOKED-0042"_s;
    EXPECT_FALSE(quiet.GetNewToken(false, nullptr));
    EXPECT_EQ(quiet.LastErrCode(), TNetRestEmail::ErrNotInteractive);
    EXPECT_TRUE(quiet.LastError().contains(u"invalid_grant"_s)) << utf8(quiet.LastError());
    EXPECT_EQ(browserCalls, 1);
    expectNoSecretsShown(rest);
    expectNoSecretsShown(quiet);
}

// Each failure runs on a fresh Harness and must end within 5 seconds, with no access token and no
// new-token event; the code and the text are what a caller sees.
TEST_F(RestEmail, LoginFailuresReportWhy)
{
    struct Case {
        const char *name;
        std::function<void(Harness &)> arrange;
        int code;
        const char *text;
    };
    const Case cases[] = {
        {"user denies", [](Harness &t) { t.fake.login = FakeProvider::Login::Deny; },
         TNetRestEmail::ErrDenied, "access_denied - The user said no + Caf\xc3\xa9"},
        {"denial without state counts for nothing", [](Harness &t) {
             t.fake.login = FakeProvider::Login::DenyWithoutState;
             t.rest.LoginTimeout = 1;
         },
         TNetRestEmail::ErrTimeout, "timed out"},
        {"only an answer of another login", [](Harness &t) {
             t.fake.login = FakeProvider::Login::ForgeState;
             t.rest.LoginTimeout = 1;
         },
         TNetRestEmail::ErrTimeout, "timed out"},
        {"browser never comes back", [](Harness &t) { t.silentBrowser = true; t.rest.LoginTimeout = 1; },
         TNetRestEmail::ErrTimeout, "timed out"},
        {"no browser hook", [](Harness &t) { t.rest.OpenUrlHook = nullptr; },
         TNetRestEmail::ErrNoBrowser, "browser"},
        {"token reply not JSON", [](Harness &t) { t.fake.garbageTokenReply = true; },
         TNetRestEmail::ErrBadReply, "no access token"},
        {"no client id", [](Harness &t) { t.rest.ClientId.clear(); },
         TNetRestEmail::ErrSettings, "client identifier"},
        {"authority escapes the path",
         [](Harness &t) { t.rest.RestEmailType = TNetRestEmail::RestEmailMSSmtp; t.rest.MsUserAuth = u"../x"_s; },
         TNetRestEmail::ErrSettings, "authority"},
        {"plain http to a remote host",
         [](Harness &t) { t.rest.GoogleEndpoints.TokenUrl = u"http://example.com/token"_s; },
         TNetRestEmail::ErrSettings, "URL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness t;
        c.arrange(t);
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(t.rest.GetNewToken(true, nullptr));
        // Holds the timeout cases to LoginTimeout rather than to some longer wait.
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(t.rest.LastErrCode(), c.code);
        EXPECT_TRUE(t.rest.LastError().contains(QString::fromUtf8(c.text))) << utf8(t.rest.LastError());
        EXPECT_TRUE(t.rest.AccToken().isEmpty());
        EXPECT_EQ(t.newTokenEvents, 0);
        t.expectNoSecretsShown(t.rest);
    }
}

// Any local program can send a request to the listener. One without this login's state, a grant
// or a refusal, gets an error page and the listener keeps waiting: it neither takes the real
// redirect's place nor cancels the login, and none of its words reach a line.
TEST_F(RestEmail, AnswerWithoutTheLoginsStateIsRefusedAndTheRealRedirectStillCounts)
{
    // The second forgery puts an escape sequence and a line break in its description; none carries
    // the login's state, so the listener must answer each with 400.
    const char *const forgeries[] = {
        "code=CODE-SECRET-EVIL&state=forged",
        "error=access_denied&error_description=Cancelled%1B%5B31m%0D%0AFAKE+LINE",
        "error=access_denied&state=forged",
        "error=access_denied&state=",
        "error=access_denied",
    };
    for (const char *forgery : forgeries) {
        SCOPED_TRACE(forgery);
        Harness t;
        int forgedStatus = 0;
        QByteArray forgedPage;
        // The hook sends the forgery straight to the client's listener and opens the real login
        // URL only after that reply, so the forgery always arrives first.
        t.rest.OpenUrlHook = [&](const QUrl &url) {
            const QUrlQuery q(url);
            QUrl forged(q.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
            forged.setQuery(QString::fromLatin1(forgery), QUrl::StrictMode);
            QTimer::singleShot(0, &t.nam, [&, forged, url] {
                QNetworkReply *first = t.nam.get(QNetworkRequest(forged));
                QObject::connect(first, &QNetworkReply::finished, first, [&, first, url] {
                    forgedStatus = first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                    forgedPage = first->readAll();
                    first->deleteLater();
                    QNetworkReply *real = t.nam.get(QNetworkRequest(url));
                    QObject::connect(real, &QNetworkReply::finished, real, &QObject::deleteLater);
                });
            });
            return true;
        };
        ASSERT_TRUE(t.rest.GetNewToken(true, nullptr)) << utf8(t.rest.LastError());
        // The real code was still taken after the forgery had come first.
        EXPECT_EQ(forgedStatus, 400);
        EXPECT_TRUE(forgedPage.contains("does not belong to the login in progress")) << forgedPage.toStdString();
        EXPECT_EQ(t.rest.AccToken(), u"AT-SECRET-CODE-1"_s);
        for (const QString &line : t.lines)
            EXPECT_FALSE(line.contains(u"FAKE"_s) || line.contains(u"Cancelled"_s)) << utf8(line);
        t.expectNoSecretsShown(t.rest);
    }
}

// The provider's words (a refusal on the login page, a token service's error and description,
// the id_token's account) reach LastError, the progress lines and NewAccEmail without a control
// character: an escape sequence, a line break or a C1 character (U+0085) of theirs would reach
// the log file and the status line.
TEST_F(RestEmail, ProviderTextsComeWithoutControlCharacters)
{
    struct Case {
        const char *name;
        std::function<void(Harness &)> arrange;
        bool interactive;
        bool granted;
        const char *shown;   // in LastError, blanked
    };
    // Worked blanking: the escape, carriage return and line feed after access_denied each become a
    // blank, giving "access_denied [2J  FAKE", and U+0085 turns "Bye" and "NEXT" into "Bye NEXT".
    // An account with a control character is dropped, not blanked: the login succeeds and
    // NewAccEmail stays empty.
    const Case cases[] = {
        {"refusal on the login page", [](Harness &t) {
             t.fake.login = FakeProvider::Login::Deny;
             t.fake.denial = "error=access_denied%1B%5B2J%0D%0AFAKE&error_description=Bye%C2%85NEXT%1B%5D0%3Bt%07"_ba;
         },
         true, false, "access_denied [2J  FAKE - Bye NEXT ]0;t"},
        {"token service refusal", [](Harness &t) {
             // Not interactive, so the refused refresh ends the call and the token service's error
             // and description reach LastError.
             t.rest.RefrToken = u"RT-SECRET-STORED"_s;
             t.fake.tokenRefusal = R"({"error":"invalid_grant\u001b[2J\r\nFAKE","error_description":"Go\u0085away\u001b]0;x\u0007"})"_ba;
         },
         false, false, "invalid_grant [2J  FAKE - Go away ]0;x"},
        {"account with an escape", [](Harness &t) { t.fake.email = u"ann\x1b[31m@example.com"_s; }, true, true, ""},
        {"account with a next line", [](Harness &t) { t.fake.email = u"ann\u0085@example.com"_s; }, true, true, ""},
        {"account with a delete", [](Harness &t) { t.fake.email = u"ann@example.com\x7f"_s; }, true, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness t;
        c.arrange(t);
        EXPECT_EQ(t.rest.GetNewToken(c.interactive, nullptr), c.granted) << utf8(t.rest.LastError());
        EXPECT_TRUE(t.rest.LastError().contains(QString::fromUtf8(c.shown))) << utf8(t.rest.LastError());
        EXPECT_TRUE(t.rest.NewAccEmail().isEmpty()) << utf8(t.rest.NewAccEmail());
        // Forbidden are C0 controls below U+0020, DEL, and the C1 range U+0080 to U+009F.
        for (const QString &line : t.lines + QStringList{t.rest.LastError()})
            for (const QChar ch : line)
                EXPECT_FALSE(ch.unicode() < 0x20 || (ch.unicode() >= 0x7F && ch.unicode() <= 0x9F))
                    << "U+" << std::hex << int(ch.unicode()) << " in " << utf8(line);
    }
}

// A login that yields another account still succeeds; NewAccEmail reports that account for the
// caller to compare.
TEST_F(RestEmail, TokenForAnotherAccountIsReportedNotRefused)
{
    fake.email = u"bob@example.org"_s;
    fake.expiresIn = 10;   // so the next call refreshes
    fake.validRefresh = {u"RT-SECRET-1"_s};
    ASSERT_TRUE(rest.GetNewToken(true, nullptr));
    EXPECT_EQ(rest.NewAccEmail(), u"bob@example.org"_s);   // the caller compares with AccountHint
    EXPECT_FALSE(rest.AccToken().isEmpty());

    // A refresh sends no id_token: the account of that refresh token is still known.
    ASSERT_TRUE(rest.GetNewToken(true, nullptr));
    EXPECT_EQ(fake.refreshCalls, 1);
    EXPECT_EQ(rest.NewAccEmail(), u"bob@example.org"_s);
}

} // namespace

// The owner ends a running wait at once (the user closed or quit): the token request to a
// provider that does not answer, or the browser login. The request is cancelled, an answer that
// comes later is dropped, and the next request is not "already in progress".
TEST_F(RestEmail, CancelEndsTheWaitAndDropsALateAnswer)
{
    // Each case waits on something that never ends by itself: a held token request, or a browser
    // that never comes back. CancelWait from a 200 ms timer has to end it well inside LoginTimeout
    // 30.
    struct Case {
        const char *name;
        std::function<void(Harness &)> arrange;
    };
    const Case cases[] = {
        {"token request", [](Harness &t) {
             t.fake.validRefresh = {u"RT-SECRET-STORED"_s};
             t.rest.RefrToken = u"RT-SECRET-STORED"_s;
             t.fake.holdToken = true;
         }},
        {"browser login", [](Harness &t) { t.silentBrowser = true; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness t;
        t.rest.LoginTimeout = 30;
        c.arrange(t);
        // The timer belongs to rest and fires while GetNewToken is still waiting.
        QTimer::singleShot(200, &t.rest, [&t] { t.rest.CancelWait(); });
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(t.rest.GetNewToken(true, nullptr));
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_EQ(t.rest.LastErrCode(), TNetRestEmail::ErrCancelled);
        // The token case was cancelled during the refresh, so no browser login followed it.
        EXPECT_EQ(t.browserCalls, c.name == std::string("browser login") ? 1 : 0) << "no login after a cancel";
        // Releases the parked token reply after the cancel; the browser case holds nothing. The
        // 300 ms of event processing gives that late answer time to arrive, and it must set no
        // token.
        t.fake.answerHeld();
        QElapsedTimer late;
        late.start();
        while (late.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_TRUE(t.rest.AccToken().isEmpty());
        EXPECT_EQ(t.newTokenEvents, 0);

        // In the token case answerHeld cleared holdToken, so the refresh now succeeds; in the
        // browser case the login now completes, showing that the cancelled wait left no request
        // marked as in progress.
        t.silentBrowser = false;   // the next request works
        EXPECT_TRUE(t.rest.GetNewToken(true, nullptr)) << utf8(t.rest.LastError());
        t.expectNoSecretsShown(t.rest);
    }
}
