// TNetRestEmail: the browser login with a loopback redirect, and its listener.
#include "NetRestEmail.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Caps the bytes kept per connection while waiting for the blank line that ends the request head;
// onReadyRead answers 431 once a head grows past it.
constexpr qsizetype MaxRedirectRequest = 16 * 1024;   // the request head the browser sends

// Draws `bytes` random bytes from the system generator and returns them base64url-encoded without
// padding, so the result needs no escaping in a URL: 32 bytes give 43 characters, 16 give 22.
QString randomUrlToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// RFC 7636 §4.2: S256 challenge = BASE64URL(SHA256(ASCII(code_verifier))).
QString pkceChallenge(const QString &verifier)
{
    // The verifier comes from randomUrlToken and so is plain ASCII, which toLatin1 keeps
    // unchanged.
    return QString::fromLatin1(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The query of a redirect as a browser sends a form (application/x-www-form-urlencoded): items
// split at "&", "+" a blank, then percent-decoded as UTF-8.
QList<std::pair<QString, QString>> formDecoded(QByteArrayView query)
{
    QList<std::pair<QString, QString>> items;
    // Example: "code=a%2Bb+c&&state=x" gives ("code", "a+b c") and ("state", "x"). The empty item
    // between "&&" is skipped. Because "+" is turned into a blank before percent-decoding, an
    // encoded "%2B" still comes out as a plus. An item without "=" gives its name with an empty
    // value.
    for (const QByteArray &item : query.toByteArray().split('&')) {
        if (item.isEmpty())
            continue;
        const qsizetype eq = item.indexOf('=');
        const auto decode = [](QByteArrayView v) {
            return QString::fromUtf8(QByteArray::fromPercentEncoding(v.toByteArray().replace('+', ' ')));
        };
        items.append({decode(eq < 0 ? QByteArrayView(item) : QByteArrayView(item).first(eq)),
                      eq < 0 ? QString() : decode(QByteArrayView(item).sliced(eq + 1))});
    }
    return items;
}

bool hasItem(const QList<std::pair<QString, QString>> &query, QLatin1StringView name)
{
    // Tells a name that is present with an empty value from one that is absent, which queryValue
    // cannot do.
    return std::any_of(query.begin(), query.end(), [name](const auto &it) { return it.first == name; });
}

QString queryValue(const QList<std::pair<QString, QString>> &query, QLatin1StringView name)
{
    // The first item with this name wins; an absent name gives an empty string.
    for (const auto &[key, value] : query)
        if (key == name)
            return value;
    return {};
}

} // namespace

// ---- TOAuthLoopbackListener

TOAuthLoopbackListener::TOAuthLoopbackListener(QObject *parent) : QObject(parent) {}

TOAuthLoopbackListener::~TOAuthLoopbackListener() = default;

bool TOAuthLoopbackListener::Listen()
{
    // The server is a child of the listener, so it is deleted with it. Port 0 lets the system pick
    // a free port, which RedirectUri then reports.
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &TOAuthLoopbackListener::onNewConnection);
    // RFC 8252 §8.3: the loopback interface only, so nobody else on the network can answer.
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QString TOAuthLoopbackListener::RedirectUri() const
{
    // Before Listen succeeds the URI carries port 0.
    return u"http://127.0.0.1:"_s + QString::number(m_server ? m_server->serverPort() : 0) + u"/"_s;
}

void TOAuthLoopbackListener::Close()
{
    if (m_server)
        m_server->close();
}

void TOAuthLoopbackListener::onNewConnection()
{
    // Takes every pending connection; each socket deletes itself once the browser disconnects.
    while (QTcpSocket *sock = m_server->nextPendingConnection()) {
        connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
        connect(sock, &QTcpSocket::readyRead, this, [this, sock] { onReadyRead(sock); });
        // Bytes already buffered when the connection is taken are handled now rather than waiting
        // for another readyRead.
        if (sock->bytesAvailable() > 0)
            onReadyRead(sock);
    }
}

void TOAuthLoopbackListener::onReadyRead(QTcpSocket *sock)
{
    // A socket that already got its page only has its further input read and dropped.
    if (sock->property("tvAnswered").toBool()) {
        sock->readAll();
        return;
    }
    // The head is gathered across readyRead calls in a socket property. Reading at most one byte
    // past the limit means any size above MaxRedirectRequest is a request that is too large.
    QByteArray head = sock->property("tvHead").toByteArray();
    head += sock->read(MaxRedirectRequest + 1 - head.size());
    if (head.size() > MaxRedirectRequest) {
        reply(sock, 431, u"Request too large."_s);
        return;
    }
    sock->setProperty("tvHead", head);
    // Waits for the end of the head; a bare LF ending is accepted as well as CRLF.
    if (!head.contains("\r\n\r\n"_ba) && !head.contains("\n\n"_ba))
        return;

    // "GET /?code=...&state=... HTTP/1.1"
    const QByteArray requestLine = head.left(head.indexOf('\n')).trimmed();
    // The request line must be exactly method, target and version, separated by single blanks.
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || parts[0] != "GET"_ba || !parts[1].startsWith('/')) {
        reply(sock, 400, u"Bad request."_s);
        return;
    }
    const QByteArray &target = parts[1];
    const qsizetype mark = target.indexOf('?');
    const QByteArrayView path = QByteArrayView(target).first(mark < 0 ? target.size() : mark);
    const auto query = formDecoded(mark < 0 ? QByteArrayView() : QByteArrayView(target).sliced(mark + 1));
    const bool failed = hasItem(query, "error"_L1);
    // Once an answer has been accepted, every later request gets 404, as do other paths such as a
    // favicon request and requests that carry neither a state nor an error.
    if (m_done || path != "/"_ba || !(hasItem(query, "state"_L1) || failed)) {
        reply(sock, 404, u"Not found."_s);
        return;
    }
    // RFC 6749 §10.12: an answer counts only with this login's state, a refusal as much as a
    // grant; any local program can send a request here, and without the state it could end the
    // login and put its own words in front of the user.
    if (ExpectedState.isEmpty() || !hasItem(query, "state"_L1) || queryValue(query, "state"_L1) != ExpectedState) {
        // A refusal without a state also ends here, so it cannot cancel the login.
        reply(sock, 400, u"This answer does not belong to the login in progress."_s);
        return;   // still waiting for the real redirect
    }
    // Set before Received fires, so any request that arrives afterwards is turned away above.
    m_done = true;
    m_query = query;
    reply(sock, 200, failed ? u"The login was not completed. You may close this window."_s
                            : u"Login received. You may close this window and return to Tarvolin."_s);
    Q_EMIT Received();
}

void TOAuthLoopbackListener::reply(QTcpSocket *sock, int status, const QString &text)
{
    // Marks the socket so later input is discarded, and drops its buffered head.
    sock->setProperty("tvAnswered", true);
    sock->setProperty("tvHead", QByteArray());
    const QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Tarvolin"
                            "</title></head><body><p>"_ba
        + text.toHtmlEscaped().toUtf8() + "</p></body></html>"_ba;
    // Only 200 and 404 get their own reason phrase; 400 and 431 are sent as "Error".
    QByteArray reason = status == 200 ? "OK"_ba : status == 404 ? "Not Found"_ba : "Error"_ba;
    sock->write("HTTP/1.1 "_ba + QByteArray::number(status) + ' ' + reason
                + "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store"
                  "\r\nConnection: close\r\nContent-Length: "_ba
                + QByteArray::number(page.size()) + "\r\n\r\n"_ba + page);
    sock->flush();   // on loopback the page leaves at once, even if we close soon after
    sock->disconnectFromHost();
}

// ---- the login

QUrl TNetRestEmail::authorizationUrl(const TRestEmailEndpoints &ep, const QString &redirectUri,
                                     const QString &verifier, const QString &state) const
{
    // The query is built by hand below, so every name and value is percent-encoded in full,
    // including "+" and "&" in a scope or hint.
    QList<std::pair<QString, QString>> params{{u"client_id"_s, ClientId},
                                              {u"response_type"_s, u"code"_s},
                                              {u"redirect_uri"_s, redirectUri},
                                              {u"scope"_s, ep.Scope},
                                              {u"state"_s, state},
                                              {u"code_challenge"_s, pkceChallenge(verifier)},
                                              {u"code_challenge_method"_s, u"S256"_s}};
    if (!AccountHint.trimmed().isEmpty())
        params.append({u"login_hint"_s, AccountHint.trimmed()});
    if (RestEmailType == RestEmailGoogle) {
        // Without these Google sends a refresh token only on the first consent.
        params.append({u"access_type"_s, u"offline"_s});
        params.append({u"prompt"_s, u"consent"_s});
    } else {
        // Lets the user pick the account instead of silently reusing the signed-in one.
        params.append({u"prompt"_s, u"select_account"_s});
    }
    QByteArray query;
    for (const auto &[name, value] : params)
        query += (query.isEmpty() ? ""_ba : "&"_ba) + QUrl::toPercentEncoding(name) + '='
            + QUrl::toPercentEncoding(value);
    // AuthUrl may already hold a query, for instance a tenant parameter, so ours is joined with
    // "&" in that case.
    const QByteArray base = QUrl(ep.AuthUrl).toEncoded();
    return QUrl::fromEncoded(base + (base.contains('?') ? '&' : '?') + query);
}

bool TNetRestEmail::waitForBrowser(TOAuthLoopbackListener &listener, const std::shared_ptr<bool> &alive)
{
    bool received = false;
    {
        // Exit codes: 0 for the browser's answer, 1 for the timer, 3 for CancelWait. The inner
        // block destroys the loop and timer before `alive` is read.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
        connect(&listener, &TOAuthLoopbackListener::Received, &loop, [&loop] { loop.exit(0); });
        connect(this, &TNetRestEmail::waitCancelled, &loop, [&loop] { loop.exit(3); });
        // LoginTimeout 0 or below waits 1 second, and the wait is capped at one day; the default
        // 90 gives 90000 ms.
        timer.start(std::clamp(LoginTimeout, 1, 24 * 3600) * 1000);
        received = loop.exec() == 0;
    }
    if (!*alive)
        return false;   // we were deleted while waiting: touch nothing
    // Stops taking connections; sockets already open still get their pages.
    listener.Close();
    // Checked before `received`, so a cancelled wait reports ErrCancelled rather than a timeout.
    if (m_cancelled) {
        setError(ErrCancelled, u"OAuth2 login cancelled"_s);
        return false;
    }
    if (!received) {
        setError(ErrTimeout, u"OAuth2 login timed out after "_s + QString::number(LoginTimeout)
                     + u" seconds"_s);
        return false;
    }
    return true;
}

QString TNetRestEmail::authorizationCode(const QList<std::pair<QString, QString>> &reply, const QString &state)
{
    // The code joins the masked secrets before any line can be written.
    const QString code = queryValue(reply, "code"_L1);
    m_secrets.append(code);
    const QString error = queryValue(reply, "error"_L1);
    // Checked again here even though the listener already matched the state, so this method holds
    // on any reply list.
    if (queryValue(reply, "state"_L1) != state) {   // a refusal too (RFC 6749 §10.12)
        setError(ErrState, u"OAuth2 login answer does not belong to this login (state mismatch)"_s);
        return {};
    }
    if (hasItem(reply, "error"_L1)) {
        // Provider text is cut to 100 and 300 characters before it goes into LastError.
        QString text = u"OAuth2 login refused: "_s + error.left(100);
        const QString desc = queryValue(reply, "error_description"_L1).simplified();
        if (!desc.isEmpty())
            text += u" - "_s + desc.left(300);
        setError(ErrDenied, text);
        return {};
    }
    // The caller treats an empty result as failure, so each empty return has its error already
    // set.
    if (code.isEmpty())
        setError(ErrBadReply, u"OAuth2 login answer holds no authorisation code"_s);
    return code;
}

bool TNetRestEmail::interactiveLogin(const TRestEmailEndpoints &ep)
{
    // Checked first, so no port is opened when no browser can be started.
    if (!OpenUrlHook) {
        setError(ErrNoBrowser, u"OAuth2 login needs a web browser, but none can be opened"_s);
        return false;
    }
    // The listener lives on the stack for this one login; its server goes with it on every return
    // path.
    TOAuthLoopbackListener listener;
    if (!listener.Listen()) {
        setError(ErrListen, u"OAuth2 login could not listen on 127.0.0.1 for the browser"_s);
        return false;
    }
    const QString redirectUri = listener.RedirectUri();
    // The 22-character state is not added to m_secrets; only the verifier and, later, the code
    // are.
    const QString verifier = randomUrlToken(32);   // 43 characters (RFC 7636 §4.1)
    const QString state = randomUrlToken(16);
    listener.ExpectedState = state;
    m_secrets.append(verifier);

    if (OAAuthType == OAuthTypeEmbed)
        debug(u"No login window of our own: using the web browser"_s);
    prog(u"Starting OAuth2 login in the web browser, waiting up to "_s
         + QString::number(LoginTimeout) + u" seconds"_s);
    debug(u"Login page "_s + ep.AuthUrl + u", redirect to "_s + redirectUri);
    // The hook must return without waiting; the wait happens in waitForBrowser.
    if (!OpenUrlHook(authorizationUrl(ep, redirectUri, verifier, state))) {
        setError(ErrNoBrowser, u"OAuth2 login could not open the web browser"_s);
        return false;
    }
    // A local copy of the flag outlives this object, so waitForBrowser can still read it if the
    // object is deleted during the wait.
    const std::shared_ptr<bool> alive = m_alive;
    if (!waitForBrowser(listener, alive))
        return false;
    const QString code = authorizationCode(listener.Query(), state);
    if (code.isEmpty())
        return false;
    prog(u"OAuth2 login done, getting access token"_s);

    // The token service must see the same redirect_uri that went to the login page, and the
    // verifier whose challenge was sent there.
    QList<std::pair<QString, QString>> form{{u"grant_type"_s, u"authorization_code"_s},
                                            {u"code"_s, code},
                                            {u"redirect_uri"_s, redirectUri},
                                            {u"client_id"_s, ClientId},
                                            {u"code_verifier"_s, verifier}};
    // Sent only when set; without it the request relies on PKCE alone.
    if (!ClientSecret.isEmpty())
        form.append({u"client_secret"_s, ClientSecret});
    // postToken's refused flag does not change the result here.
    bool refused = false;
    return postToken(ep, form, refused);
}
