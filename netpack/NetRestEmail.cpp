// TNetRestEmail: settings, the token decision and the requests to the token service.
#include "NetRestEmail.h"

#include "TextControls.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// Limits on the reply body and on the id_token payload characters; a body past MaxTokenReply is
// aborted in postToken.
constexpr qint64 MaxTokenReply = 256 * 1024;   // a token answer is a few KB
constexpr qint64 MaxIdTokenPayload = 64 * 1024;

// Builds a form body with each name and value percent-encoded and the pairs joined by '&'; an
// empty list gives an empty body.
QByteArray formEncode(const QList<std::pair<QString, QString>> &items)
{
    QByteArray out;
    for (const auto &[name, value] : items) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

// True for "localhost" in any case, or for an IP literal in a loopback range; any other host name
// parses as a null address and gives false.
bool isLoopbackHost(const QString &host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress addr(host);
    return !addr.isNull() && addr.isLoopback();
}

// The "email" claim of an id_token (RFC 7519 JWT). The signature is not checked: the value only
// tells the caller which account the user chose and grants nothing.
QString idTokenEmail(const QString &idToken)
{
    const QStringList parts = idToken.split(u'.');
    // The payload is capped before decoding; anything that is not three dot-separated parts gives
    // no email.
    if (parts.size() != 3 || parts[1].size() > MaxIdTokenPayload)
        return {};
    const QByteArray json = QByteArray::fromBase64(
        parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // Bad base64 or bad JSON yields an empty object, and so an empty email.
    const QJsonObject claims = QJsonDocument::fromJson(json).object();
    QString email = claims.value("email"_L1).toString();
    if (email.isEmpty())   // Microsoft work accounts may carry the address here only
        email = claims.value("preferred_username"_L1).toString();
    email = email.trimmed();
    if (HasControls(email))
        return {};
    // Exactly one '@', with 1-200 characters on each side and no whitespace, angle brackets or
    // quotes; with the 254 limit, a 300-character address fails.
    static const QRegularExpression plausible(u"^[^\\s@<>\"]{1,200}@[^\\s@<>\"]{1,200}$"_s);
    if (email.size() > 254 || !plausible.match(email).hasMatch())
        return {};
    return email;
}

// A bounded wait: runs the event loop until `done` or `secs` seconds pass, or the owner cancels.
enum class WaitEnd { Done, TimedOut, Cancelled };
// Exit codes are 0 for the signal, 1 for the timer, 2 when the sender is destroyed and 3 for a
// cancel. Code 2 maps to Done, so callers must check the sender themselves. The loop is the
// receiver, so all connections end with the call.
template <typename Sender, typename Signal>
WaitEnd waitFor(Sender *sender, Signal signal, int secs, TNetRestEmail *owner)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    QObject::connect(sender, signal, &loop, [&loop] { loop.exit(0); });
    QObject::connect(sender, &QObject::destroyed, &loop, [&loop] { loop.exit(2); });
    QObject::connect(owner, &TNetRestEmail::waitCancelled, &loop, [&loop] { loop.exit(3); });
    // Clamped to between 1 second and 24 hours, so a timeout of 0 still waits one second.
    timer.start(std::clamp(secs, 1, 24 * 3600) * 1000);
    switch (loop.exec()) {
    case 1: return WaitEnd::TimedOut;
    case 3: return WaitEnd::Cancelled;
    default: return WaitEnd::Done;
    }
}

} // namespace

// Every type except Google gets the Microsoft set, whose {tenant} placeholder checkSettings fills
// in.
TRestEmailEndpoints TNetRestEmail::DefaultEndpoints(TRestEmailType type)
{
    if (type == RestEmailGoogle)
        return {u"https://accounts.google.com/o/oauth2/v2/auth"_s,
                u"https://oauth2.googleapis.com/token"_s,
                u"https://mail.google.com/ openid email"_s};
    return {u"https://login.microsoftonline.com/{tenant}/oauth2/v2.0/authorize"_s,
            u"https://login.microsoftonline.com/{tenant}/oauth2/v2.0/token"_s,
            u"https://outlook.office.com/POP.AccessAsUser.All https://outlook.office.com/SMTP.Send "
            "offline_access openid email"_s};
}

// m_alive is shared with the waits, which keep a copy and check it after their event loop returns.
TNetRestEmail::TNetRestEmail(QObject *parent)
    : QObject(parent), GoogleEndpoints(DefaultEndpoints(RestEmailGoogle)),
      MicrosoftEndpoints(DefaultEndpoints(RestEmailMSSmtp)), m_alive(std::make_shared<bool>(true))
{
}

// A wait in progress sees false and returns without touching any member.
TNetRestEmail::~TNetRestEmail()
{
    *m_alive = false;
}

void TNetRestEmail::Clear()
{
    m_accToken.clear();
    m_accExpireDT = {};
    m_newAccEmail.clear();
    RefrToken.clear();
    m_refrOwnerToken.clear();
    m_refrOwnerEmail.clear();
}

// Usable only while now plus ExpiryMarginSecs is before the expiry. With a margin of 60, a token
// expiring at 10:00:30 is no longer used at 09:59:45. QDateTime compares instants, so mixing local
// and UTC times is fine.
bool TNetRestEmail::tokenUsable() const
{
    return !m_accToken.isEmpty() && m_accExpireDT.isValid()
        && QDateTime::currentDateTimeUtc().addSecs(ExpiryMarginSecs) < m_accExpireDT;
}

void TNetRestEmail::setError(int code, const QString &text)
{
    m_lastErrCode = code;
    m_lastError = shown(text);
    prog(m_lastError, LogError);
}

// Secrets shorter than 4 characters are not masked.
QString TNetRestEmail::shown(QString text) const
{
    for (const QString &s : m_secrets)
        if (s.size() >= 4)
            text.replace(s, u"****"_s);
    // The provider's and the redirect's words (error codes, descriptions, accounts) go into the
    // status line and the log: never a control character of theirs.
    return BlankControls(std::move(text));
}

void TNetRestEmail::prog(const QString &text, TLogOption option)
{
    if (OnEmailProg)
        OnEmailProg(this, option, shown(text));
}

void TNetRestEmail::debug(const QString &text)
{
    if (DebugLevel >= DebugConn)
        prog(text);
}

bool TNetRestEmail::checkSettings(TRestEmailEndpoints &ep)
{
    if (ClientId.trimmed().isEmpty()) {
        setError(ErrSettings, u"OAuth2 client identifier is not set"_s);
        return false;
    }
    // A copy, so the tenant substitution leaves the stored endpoints untouched.
    ep = RestEmailType == RestEmailGoogle ? GoogleEndpoints : MicrosoftEndpoints;
    if (RestEmailType == RestEmailMSSmtp) {
        // The authority becomes part of the URL path: a plain name or a tenant identifier only.
        const QString tenant = MsUserAuth.trimmed().isEmpty() ? u"consumers"_s : MsUserAuth.trimmed();
        // The tenant must start with a letter or digit, followed only by letters, digits, '.', '_'
        // or '-', at most 100 characters in all, so no '/' or '?' reaches the URL.
        static const QRegularExpression tenantRx(u"^[A-Za-z0-9][A-Za-z0-9._-]{0,99}$"_s);
        if (!tenantRx.match(tenant).hasMatch()) {
            setError(ErrSettings, u"Invalid Microsoft user authority: "_s + tenant);
            return false;
        }
        ep.AuthUrl.replace(u"{tenant}"_s, tenant);
        ep.TokenUrl.replace(u"{tenant}"_s, tenant);
    }
    // Both URLs need a host and https; plain http is accepted only for a loopback host.
    for (const QString *u : {&ep.AuthUrl, &ep.TokenUrl}) {
        const QUrl url(*u, QUrl::StrictMode);
        const bool ok = url.isValid() && !url.host().isEmpty()
            && (url.scheme() == "https"_L1 || (url.scheme() == "http"_L1 && isLoopbackHost(url.host())));
        if (!ok) {
            setError(ErrSettings, u"Invalid OAuth2 service URL: "_s + *u);
            return false;
        }
    }
    return true;
}

// Acts only while a request runs: it sets the flag that the request paths check and ends the
// current wait with Cancelled.
void TNetRestEmail::CancelWait()
{
    if (!m_busy)
        return;
    m_cancelled = true;
    Q_EMIT waitCancelled();
}

bool TNetRestEmail::GetNewToken(bool allowInteractive, QObject *ownerWindow)
{
    Q_UNUSED(ownerWindow)
    if (m_busy) {
        setError(ErrBusy, u"OAuth2 token request already in progress"_s);
        return false;
    }
    m_lastError.clear();
    m_lastErrCode = 0;
    m_cancelled = false;
    // A still-usable token ends the call without any request and without OnEmailNewToken.
    if (tokenUsable())
        return true;

    TRestEmailEndpoints ep;
    if (!checkSettings(ep))
        return false;

    m_busy = true;
    // These secrets are masked in every message until the request ends; new tokens are added as
    // they arrive.
    m_secrets = {ClientSecret, RefrToken};
    const std::shared_ptr<bool> alive = m_alive;
    bool ok = false;
    // Starts true, so that without a refresh token the interactive login is tried.
    bool refused = true;
    if (!RefrToken.isEmpty()) {
        ok = refreshToken(ep, refused);
        // The object was deleted during the nested event loop, so return without touching members.
        if (!*alive)
            return false;
    }
    // Only a refusal by the service leads to a login; a timeout, a network error or a cancellation
    // does not.
    if (!ok && refused && !m_cancelled) {
        if (!allowInteractive) {
            // Keeps the refresh failure as a prefix of the error text.
            const QString why = RefrToken.isEmpty() ? QString() : m_lastError + u"; "_s;
            setError(ErrNotInteractive, why + u"OAuth2 login needed but interactive login not allowed"_s);
        } else {
            ok = interactiveLogin(ep);
            if (!*alive)
                return false;
        }
    }
    m_busy = false;
    m_secrets.clear();
    if (ok) {
        m_lastError.clear();
        m_lastErrCode = 0;
        if (OnEmailNewToken)
            OnEmailNewToken(this);
    }
    return ok;
}

bool TNetRestEmail::refreshToken(const TRestEmailEndpoints &ep, bool &refused)
{
    prog(u"Getting new OAuth2 access token with refresh token"_s);
    QList<std::pair<QString, QString>> form{{u"grant_type"_s, u"refresh_token"_s},
                                            {u"refresh_token"_s, RefrToken},
                                            {u"client_id"_s, ClientId}};
    if (!ClientSecret.isEmpty())
        form.append({u"client_secret"_s, ClientSecret});
    if (RestEmailType == RestEmailMSSmtp)   // Microsoft wants the scope again on refresh
        form.append({u"scope"_s, ep.Scope});
    return postToken(ep, form, refused);
}

// Sends one form to the token endpoint and takes the answer. `refused` tells that the service
// answered with an OAuth2 error (RFC 6749 §5.2), as opposed to not answering usefully.
bool TNetRestEmail::postToken(const TRestEmailEndpoints &ep,
                              const QList<std::pair<QString, QString>> &form, bool &refused)
{
    refused = false;
    // The refresh token sent, if any, lets takeTokenReply tie the answer to the account it
    // belonged to.
    QString refrUsed;
    for (const auto &[name, value] : form)
        if (name == "refresh_token"_L1)
            refrUsed = value;

    // Created once and owned by this object.
    if (!m_nam)
        m_nam = new QNetworkAccessManager(this);
    QNetworkRequest req{QUrl(ep.TokenUrl)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded"_ba);
    req.setRawHeader("Accept"_ba, "application/json"_ba);
    // The form carries secrets: never let a redirect carry them elsewhere.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    debug(u"Token request to "_s + ep.TokenUrl);

    const std::shared_ptr<bool> alive = m_alive;
    // The QPointer turns null if the reply is deleted while waiting.
    QPointer<QNetworkReply> reply = m_nam->post(req, formEncode(form));
    QByteArray body;
    bool tooBig = false;
    // Reads at most one byte past the limit, so an oversized reply is noticed and aborted without
    // buffering more.
    connect(reply, &QNetworkReply::readyRead, reply, [&] {
        body += reply->read(MaxTokenReply + 1 - body.size());
        if (body.size() > MaxTokenReply) {
            tooBig = true;
            reply->abort();
        }
    });
    const WaitEnd end = waitFor(reply.data(), &QNetworkReply::finished, LoginTimeout, this);
    if (!*alive)
        return false;   // we were deleted while waiting: touch nothing
    if (!reply) {
        setError(ErrNetwork, u"OAuth2 token request was cancelled"_s);
        return false;
    }
    // From here on, every return disconnects the reply and schedules its deletion.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply.data(), [](QNetworkReply *r) { r->disconnect(); r->deleteLater(); });
    if (end == WaitEnd::Cancelled || m_cancelled) {
        reply->disconnect();   // a late answer reaches nobody
        reply->abort();
        refused = false;       // no login instead: the user is leaving
        setError(ErrCancelled, u"OAuth2 token request cancelled"_s);
        return false;
    }
    // Exit code 2 (reply destroyed) also counts as Done, but a destroyed reply was already caught
    // by the null check above.
    const bool inTime = end == WaitEnd::Done;
    if (!inTime) {
        reply->abort();
        setError(ErrTimeout, u"OAuth2 token request timed out after "_s
                     + QString::number(LoginTimeout) + u" seconds"_s);
        return false;
    }
    // Bytes that arrived after the last readyRead are taken here, still within the limit.
    if (!tooBig)
        body += reply->read(MaxTokenReply + 1 - body.size());
    if (tooBig || body.size() > MaxTokenReply) {
        setError(ErrBadReply, u"OAuth2 token reply too large"_s);
        return false;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    debug(u"Token reply HTTP status "_s + QString::number(status));
    // Status 0 means no HTTP answer at all, such as a DNS, TLS or connection failure.
    if (status == 0) {
        setError(ErrNetwork, u"OAuth2 token service not reached: "_s + reply->errorString());
        return false;
    }
    if (status < 200 || status > 299) {
        const QJsonObject err = QJsonDocument::fromJson(body).object();
        const QString code = err.value("error"_L1).toString();
        QString text = u"OAuth2 token request failed, HTTP "_s + QString::number(status);
        if (!code.isEmpty()) {
            // Only a 4xx with an OAuth2 error code counts as a refusal; a 5xx, or an answer
            // without a code, does not, so no interactive login follows.
            refused = status >= 400 && status < 500;
            text += u": "_s + code.left(100);
            const QString desc = err.value("error_description"_L1).toString().simplified();
            if (!desc.isEmpty())
                text += u" - "_s + desc.left(300);
        }
        // The HTTP status becomes the error code.
        setError(status, text);
        return false;
    }
    return takeTokenReply(body, refrUsed);
}

bool TNetRestEmail::takeTokenReply(const QByteArray &body, const QString &refrUsed)
{
    QJsonParseError perr{};
    const QJsonObject obj = QJsonDocument::fromJson(body, &perr).object();
    const QString access = obj.value("access_token"_L1).toString();
    if (perr.error != QJsonParseError::NoError || access.isEmpty()) {
        setError(ErrBadReply, u"OAuth2 token reply holds no access token"_s);
        return false;
    }
    // expires_in is a number, but some services send it as text.
    const QJsonValue exp = obj.value("expires_in"_L1);
    // The text "3599" gives 3599, text that is not a number gives 0, and a missing field gives
    // 3600. Zero, negative values and values over a year all fall back to 3600.
    qint64 secs = exp.isString() ? exp.toString().toLongLong() : exp.toInteger(3600);
    if (secs <= 0 || secs > 366LL * 24 * 3600)
        secs = 3600;
    // Added to the masked secrets so that later progress lines never show it.
    m_secrets.append(access);
    m_accToken = access;
    // Stored as local time; tokenUsable compares instants.
    m_accExpireDT = QDateTime::currentDateTimeUtc().addSecs(secs).toLocalTime();

    const QString newRefr = obj.value("refresh_token"_L1).toString();
    const QString email = idTokenEmail(obj.value("id_token"_L1).toString());
    // Without a new refresh token, the old one stays in use.
    if (!newRefr.isEmpty()) {
        m_secrets.append(newRefr);
        RefrToken = newRefr;
    }
    // The email is tied to the refresh token that produced it. A fresh id_token records the pair.
    // A refresh with the recorded token reuses its email and moves the record to the possibly
    // rotated RefrToken. Otherwise the account is unknown.
    if (!email.isEmpty()) {
        m_newAccEmail = email;
        m_refrOwnerToken = RefrToken;
        m_refrOwnerEmail = email;
    } else if (!refrUsed.isEmpty() && refrUsed == m_refrOwnerToken) {
        m_newAccEmail = m_refrOwnerEmail;
        m_refrOwnerToken = RefrToken;
    } else {
        m_newAccEmail.clear();
    }
    prog(u"Got new OAuth2 access token"_s
         + (m_newAccEmail.isEmpty() ? QString() : u" for "_s + m_newAccEmail) + u", expires "_s
         + m_accExpireDT.toString(Qt::ISODate)
         + (newRefr.isEmpty() ? QString() : u", new refresh token received"_s));
    return true;
}
