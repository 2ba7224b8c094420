// SslHttpCli: GET with our own redirect and size rules.
#include "SslHttpCli.h"

#include "SslContext.h"
#include "TextControls.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

TSslHttpCli::TSslHttpCli(QObject *parent) : QObject(parent), m_nam(std::make_unique<QNetworkAccessManager>())
{
    // Redirects come back as ordinary replies, so finished() can check each target's scheme and
    // count it against MaxRedirects itself.
    m_nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

TSslHttpCli::~TSslHttpCli()
{
    dropReply();
}

bool TSslHttpCli::AllowedScheme(const QUrl &url)
{
    const QString scheme = url.scheme();   // QUrl keeps schemes lower-cased
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http"_s || scheme == u"https"_s);
}

QString TSslHttpCli::Host() const
{
    const QString host = m_location.host();
    // QUrl::host gives an IPv6 address bare, e.g. "::1", and only such an address contains a
    // colon, so this returns "[::1]".
    return host.contains(u':') ? u'[' + host + u']' : host;
}

void TSslHttpCli::GetASync()
{
    if (m_reply)
        throw EHttpException(u"HTTP component is busy"_s);
    const QUrl url(URL.trimmed(), QUrl::StrictMode);
    if (!AllowedScheme(url))
        throw EHttpException(u"Only http and https addresses are allowed: "_s + URL);
    m_data.clear();
    m_reason.clear();
    m_status = 0;
    m_redirects = 0;
    // A new serial makes any completion still posted for an earlier request skip itself in
    // done()'s lambda.
    ++m_requestSerial;
    start(url);
}

void TSslHttpCli::start(const QUrl &url)
{
    // A change of host, port or scheme counts as a new session. The owner hears OnSessionClosed
    // for the old one here, and requestSent later announces the new one; on the first request
    // nothing was connected, so nothing closes.
    const bool newHost = m_location.host() != url.host() || m_location.port() != url.port()
                         || m_location.scheme() != url.scheme();
    if (newHost && m_connected && OnSessionClosed)
        OnSessionClosed(*this);
    if (newHost)
        m_connected = false;
    m_location = url;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Connection", "Keep-Alive");
    // HTTP/1.1 only, and bodies as they are sent: a few compressed bytes must never unpack into
    // more than the cap lets through.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("Accept-Encoding", "identity");
    // The transfer timeout is in milliseconds and counts time without data: 30 gives 30000.
    if (TimeoutSecs > 0)
        request.setTransferTimeout(TimeoutSecs * 1000);
    if (url.scheme() == u"https"_s) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (SslContext) {
            // The file wins over the lines. The default CA list is replaced only when at least one
            // PEM certificate parses; otherwise the system's roots stay.
            QList<QSslCertificate> roots;
            if (!SslContext->SslCAFile.isEmpty())
                roots = QSslCertificate::fromPath(SslContext->SslCAFile, QSsl::Pem);
            else if (!SslContext->SslCALines.isEmpty())
                roots = QSslCertificate::fromData(SslContext->SslCALines.toUtf8(), QSsl::Pem);
            if (!roots.isEmpty())
                tls.setCaCertificates(roots);
            // With VerifyPeer, Qt ends a request whose certificate fails with an SSL handshake
            // error. That is a code below 200, so finished() reports the request as failed.
            tls.setPeerVerifyMode(SslContext->SslVerifyPeer ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
        }
        request.setSslConfiguration(tls);
    }
    m_reply = m_nam->get(request);
    // Each lambda captures its own reply and compares it with m_reply, so signals from a reply
    // already replaced by a redirect or dropped are ignored.
    QNetworkReply *reply = m_reply;
    // The network thread reads ahead only this far, whatever the server sends and however late
    // this thread comes to read: a hostile body never grows memory past the cap.
    reply->setReadBufferSize(ReadBufferSize);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply == m_reply)
            checkAnnounced();
    });
    connect(reply, &QNetworkReply::requestSent, this, [this, reply] {
        // requestSent fires on every hop; m_connected limits OnSessionConnected to the first
        // request on a host, until the host changes or Close runs.
        if (reply != m_reply || m_connected)
            return;
        m_connected = true;
        if (OnSessionConnected)
            OnSessionConnected(*this);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == m_reply)
            readBody();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply == m_reply)
            finished();
    });
}

bool TSslHttpCli::redirecting() const
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A 3xx status without a Location header is taken as a final reply, and its body is read and
    // capped like any other.
    return status >= 300 && status < 400 && m_reply->hasRawHeader("Location");
}

void TSslHttpCli::tooLarge()
{
    fail(u"Image Larger Than "_s + QString::number(MaxBodySize) + u" Bytes"_s);
}

void TSslHttpCli::checkAnnounced()
{
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // An announced Content-Length above MaxBodySize fails the request as soon as the headers
    // arrive; a redirect's own length is not counted.
    if (!redirecting() && announced.isValid() && announced.toLongLong() > MaxBodySize)
        tooLarge();   // before a byte of it is read
}

void TSslHttpCli::readBody()
{
    if (redirecting()) {
        (void)m_reply->readAll();   // a redirect's own body is of no use
        return;
    }
    const QVariant announced = m_reply->header(QNetworkRequest::ContentLengthHeader);
    // Both tests run before reading. With MaxBodySize 5,242,880, 5,200,000 bytes held and 100,000
    // available make 5,300,000, so the request fails and nothing of that chunk is appended.
    if ((announced.isValid() && announced.toLongLong() > MaxBodySize)
        || m_data.size() + m_reply->bytesAvailable() > MaxBodySize) {
        // tooLarge leads to fail(), which drops the reply; finished() tests m_reply afterwards to
        // see that this happened.
        tooLarge();
        return;
    }
    m_data += m_reply->readAll();
}

void TSslHttpCli::finished()
{
    QNetworkReply *reply = m_reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The server's words reach the log: never a control character of theirs (nor of a redirect).
    const QString reason = BlankControls(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    if (status >= 300 && status < 400 && reply->hasRawHeader("Location")) {
        const QUrl next = m_location.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        // The reply is dropped before the checks, so every exit below leaves the client idle,
        // whether it fails through done() or continues through start().
        dropReply();
        // With MaxRedirects 5, the sixth redirect fails, and its 3xx status stays readable in
        // StatusCode.
        if (++m_redirects > MaxRedirects) {
            m_status = status;
            m_reason = u"Too Many Redirects"_s;
            done(httperrFailed);
            return;
        }
        if (!AllowedScheme(next)) {
            m_status = status;
            m_reason = u"Redirect Not Allowed: "_s + BlankControls(next.toString());
            done(httperrFailed);
            return;
        }
        if (OnLocationChange)
            OnLocationChange(*this, BlankControls(next.toString()));
        start(next);
        return;
    }
    // Errors below 200 are the connection's (refused, dropped, TLS); the others mirror an HTTP
    // status, which the caller reads itself.
    if (reply->error() != QNetworkReply::NoError && (status == 0 || reply->error() < 200)) {
        const QString why = BlankControls(reply->errorString());
        dropReply();
        m_reason = why;
        done(httperrFailed);
        return;
    }
    // finished can arrive with bytes that readyRead never delivered; this last read applies the
    // same cap to them.
    readBody();
    if (!m_reply)
        return;   // the body was too large: already reported
    // A 4xx or 5xx status also ends here as httperrNoError, with its body in RcvdData for the
    // caller to judge.
    m_status = status;
    m_reason = reason;
    dropReply();
    done(httperrNoError);
}

void TSslHttpCli::fail(const QString &reason)
{
    dropReply();
    m_reason = reason;
    done(httperrFailed);
}

void TSslHttpCli::done(quint16 error)
{
    // Posted: the owner may free this client from its handler.
    const quint64 serial = m_requestSerial;
    // The serial is captured now, so a completion posted before Abort, Close or a new GetASync
    // finds a newer serial and does nothing.
    QTimer::singleShot(0, this, [this, error, serial] {
        if (serial == m_requestSerial && OnRequestDone)
            OnRequestDone(*this, httpGET, error);
    });
}

void TSslHttpCli::dropReply()
{
    if (QNetworkReply *reply = m_reply) {
        // m_reply is cleared and the reply disconnected before abort, so the finished signal that
        // abort can emit reaches none of the handlers connected in start().
        m_reply = nullptr;
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
}

void TSslHttpCli::Abort()
{
    if (!m_reply)
        return;
    dropReply();
    ++m_requestSerial;   // nothing of the request arrives afterwards
    m_reason = u"Aborted"_s;
    if (OnRequestDone)
        OnRequestDone(*this, httpGET, httperrAborted);
}

void TSslHttpCli::Close()
{
    if (m_reply) {
        dropReply();
        ++m_requestSerial;
    }
    if (m_connected) {
        m_connected = false;
        if (OnSessionClosed)
            OnSessionClosed(*this);
    }
    // Idle kept-alive connections are dropped as well, so the next request opens a fresh one.
    m_nam->clearConnectionCache();
}
