/*
 * Checks one certificate's revocation status over OCSP. CheckOcspRevokedMs tries sources in a
 * fixed order: the stapled answer first, then the cache keyed by the DER certificate id, then an
 * HTTP POST to the responder named in the certificate. Every answer goes through useAnswer, which
 * parses it, checks the nonce, verifies the signature against the store, finds this certificate's
 * status and checks its time window, then records the result through finish. Fresh Good or Revoked
 * answers from the responder are cached in memory and written to the cache file. httpPost pumps
 * the calling thread's event loop while it waits, so m_busy refuses nested checks and CancelWait
 * can end the wait early.
 */
#include "OcspHttp.h"

#include "TextControls.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include <openssl/err.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Used when CheckOcspRevoked gets waitSecs <= 0, which gives 10 * 1000 = 10000 ms.
constexpr int kDefaultWaitSecs = 10;
// Enforced twice: on each readyRead while data arrives, and again on the final readAll.
constexpr qint64 kMaxResponseSize = 256 * 1024;   // real answers are a few KB
// Passed as maxSize to ReadCacheFile.
constexpr qint64 kMaxCacheFileSize = 4 * 1024 * 1024;
// loadCache skips lines past this count. expireCache evicts until the size is below it, leaving
// room for one insert.
constexpr int kMaxCacheEntries = 1000;
// Passed as the clock-skew tolerance to OCSP_check_validity for both thisUpdate and nextUpdate.
constexpr long kClockSkewSecs = 300;               // RFC 6960 4.2.2.1: allow for clock skew
// RFC 6960 4.2.2.1: an answer without nextUpdate says newer information is always available, so
// it proves nothing once it is old. A day covers a server that staples such an answer and renews
// it a few times a day; an older one counts as no answer (the responder is asked instead).
constexpr long kMaxAgeNoNextUpdateSecs = 24 * 3600;

// Deleters so OpenSSL objects held in std::unique_ptr are freed on every return path.
struct OcspRespFree {
    void operator()(OCSP_RESPONSE *r) const { OCSP_RESPONSE_free(r); }
};
struct OcspBasicFree {
    void operator()(OCSP_BASICRESP *r) const { OCSP_BASICRESP_free(r); }
};
struct OcspReqFree {
    void operator()(OCSP_REQUEST *r) const { OCSP_REQUEST_free(r); }
};
struct OcspIdFree {
    void operator()(OCSP_CERTID *r) const { OCSP_CERTID_free(r); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); }
};

// Drains the whole OpenSSL error queue into one text joined by "; ". It returns an empty string
// when the queue is empty. Each message is cut to fit the 256-byte buffer.
QString sslErrors()
{
    QStringList texts;
    char buf[256];
    while (const unsigned long e = ERR_get_error()) {
        ERR_error_string_n(e, buf, sizeof buf);
        texts << QString::fromUtf8(buf);
    }
    return texts.join(u"; "_s);
}

// Returns an invalid QDateTime for a null or unparsable time. struct tm counts years from 1900 and
// months from 0, so tm_year 124 with tm_mon 0 gives January 2024.
QDateTime genTime(const ASN1_GENERALIZEDTIME *t)
{
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

// Uses the two-pass i2d pattern: the first call with nullptr returns the length, the second writes
// and advances p. The empty result on failure also serves as the cache key.
QByteArray certIdDer(OCSP_CERTID *id)
{
    const int len = i2d_OCSP_CERTID(id, nullptr);
    if (len <= 0)
        return {};
    QByteArray der(len, Qt::Uninitialized);
    auto *p = reinterpret_cast<unsigned char *>(der.data());
    i2d_OCSP_CERTID(id, &p);
    return der;
}

// The issuer of cert: from the given chain, else from the trusted store.
X509Ptr findIssuer(X509 *cert, const TX509List &chain, X509_STORE *store)
{
    // Skips an entry identical to cert itself, so a copy of the leaf never counts as its own
    // issuer. The extra reference taken here is what the returned X509Ptr releases.
    for (int i = 0; i < chain.Count(); ++i) {
        X509 *c = chain[i].X509Handle();
        if (c && X509_cmp(c, cert) != 0 && X509_check_issued(c, cert) == X509_V_OK
            && X509_up_ref(c) == 1)
            return X509Ptr(c);
    }
    // Falls back to the store. get1_issuer hands back a referenced certificate, and the errors its
    // lookup left are cleared so they do not leak into later sslErrors texts.
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, cert, nullptr) != 1)
        return nullptr;
    X509 *issuer = nullptr;
    if (X509_STORE_CTX_get1_issuer(&issuer, ctx.get(), cert) != 1)
        return nullptr;
    ERR_clear_error();
    return X509Ptr(issuer);
}

} // namespace

TOcspHttp::TOcspHttp() = default;
TOcspHttp::~TOcspHttp() = default;

void TOcspHttp::ClearOcsp()
{
    // Leaves the cache and the default store untouched.
    OcspCert = TX509Base();
    OcspInters.Clear();
    OcspRespRaw.clear();
    m_lastResp.clear();
    m_lastStatus = OcspStatusNone;
}

void TOcspHttp::prog(const QString &msg, TLogOption opt) const
{
    // Speaks only when a callback is set and DebugLevel is DebugConn. The const_cast exists
    // because the callback takes a non-const sender.
    if (OnOcspProg && DebugLevel >= DebugConn)
        OnOcspProg(const_cast<TOcspHttp *>(this), opt, msg);
}

// Returns true only for Revoked, so callers can return this result directly as the check's answer.
bool TOcspHttp::finish(TOcspCertStatus status, const QString &text)
{
    m_lastStatus = status;
    // The responder's own words (an HTTP reason phrase) reach log and status lines.
    m_lastResp = BlankControls(text);
    prog(m_lastResp, LogResult);
    return status == OcspStatusRevoked;
}

// Callers pass only Failed or Offline here, so this always yields false.
bool TOcspHttp::fail(TOcspCertStatus status, const QString &why)
{
    return finish(status, u"OCSP Check Failed: "_s + why + u", Revocation Status Unknown"_s);
}

bool TOcspHttp::CheckOcspRevoked(X509_STORE *store, int waitSecs)
{
    // For example, waitSecs 3 becomes 3000 ms; 0 or a negative value becomes 10000 ms.
    return CheckOcspRevokedMs(store, (waitSecs > 0 ? waitSecs : kDefaultWaitSecs) * 1000);
}

bool TOcspHttp::CheckOcspRevokedMs(X509_STORE *store, int waitMsec)
{
    if (m_busy)   // reached again from the events pumped while waiting for a responder
        return fail(OcspStatusFailed, u"Another Check in Progress"_s);
    m_busy = true;
    // Clears m_busy on every return below, including the early failures.
    struct BusyReset {
        bool &flag;
        ~BusyReset() { flag = false; }
    } busyReset{m_busy};

    // Resets the last result so each check reports only its own outcome.
    m_lastStatus = OcspStatusNone;
    m_lastResp.clear();
    ERR_clear_error();
    X509 *cert = OcspCert.X509Handle();
    if (!cert)
        return fail(OcspStatusFailed, u"No Certificate"_s);
    if (!store) {
        // The default store is built once from the system default paths and reused by later
        // checks.
        if (!m_defaultStore) {
            m_defaultStore.reset(X509_STORE_new());
            if (m_defaultStore)
                X509_STORE_set_default_paths(m_defaultStore.get());
        }
        store = m_defaultStore.get();
    }
    if (!store)
        return fail(OcspStatusFailed, u"No Certificate Store"_s);

    const X509Ptr issuer = findIssuer(cert, OcspInters, store);
    if (!issuer)
        return fail(OcspStatusFailed, u"Issuer Certificate Not Found"_s);
    // The SHA-1 certificate id is used three ways: to match answers, to build the request and to
    // key the cache.
    const std::unique_ptr<OCSP_CERTID, OcspIdFree> id(OCSP_cert_to_id(EVP_sha1(), cert, issuer.get()));
    const X509StackPtr certs = X509ListToStack(OcspInters);
    if (!id || !certs)
        return fail(OcspStatusFailed, sslErrors());
    // Adds the issuer to the untrusted certificates passed to OCSP_basic_verify, so a responder
    // certificate issued by it can be chained. If the push fails, the extra reference is released.
    if (X509_up_ref(issuer.get()) == 1 && sk_X509_push(certs.get(), issuer.get()) <= 0)
        X509_free(issuer.get());
    const QByteArray key = certIdDer(id.get());
    QDateTime nextUpdate;

    // RFC 6961 / RFC 6066 8: an answer the server stapled to the handshake saves a request
    if (!OcspRespRaw.isEmpty()) {
        prog(u"OCSP Checking Stapled Response, "_s + QString::number(OcspRespRaw.size()) + u" bytes"_s);
        // Any verified status, including Unknown, ends the check here. No request is passed, so no
        // nonce is compared. On false, m_lastResp holds the reason, which is logged before falling
        // through.
        if (useAnswer(OcspRespRaw, id.get(), certs.get(), store, nullptr, u"Stapled"_s, &nextUpdate))
            return m_lastStatus == OcspStatusRevoked;
        prog(u"OCSP Stapled Response Not Used: "_s + m_lastResp);
    }

    loadCache();
    // A cached answer is used only before its nextUpdate and only after full re-verification.
    // Otherwise it is removed from memory, and the file changes only at the next save.
    if (const auto it = m_cache.constFind(key); it != m_cache.constEnd()) {
        if (it->nextUpdate > QDateTime::currentDateTimeUtc()
            && useAnswer(it->respDer, id.get(), certs.get(), store, nullptr, u"Cached"_s, &nextUpdate))
            return m_lastStatus == OcspStatusRevoked;
        m_cache.remove(key);
    }

    const QString url = OcspCert.OcspUrl();
    if (url.isEmpty())
        return fail(OcspStatusFailed, u"No Responder in Certificate"_s);
    // Only plain http responders are asked; an https URL is reported as a failure.
    if (!url.startsWith(u"http://"_s, Qt::CaseInsensitive))
        return fail(OcspStatusFailed, u"Responder Not HTTP: "_s + url);

    const std::unique_ptr<OCSP_REQUEST, OcspReqFree> req(OCSP_REQUEST_new());
    // The duplicate is freed here because OCSP_request_add0_id takes ownership of reqId only when
    // it succeeds.
    OCSP_CERTID *reqId = OCSP_CERTID_dup(id.get());
    if (!req || !reqId || !OCSP_request_add0_id(req.get(), reqId)) {
        OCSP_CERTID_free(reqId);
        return fail(OcspStatusFailed, sslErrors());
    }
    OCSP_request_add1_nonce(req.get(), nullptr, -1);   // RFC 8954: guards against replayed answers
    // Uses two-pass DER encoding. qMax keeps the buffer size non-negative when the length query
    // fails.
    const int reqLen = i2d_OCSP_REQUEST(req.get(), nullptr);
    QByteArray reqDer(qMax(reqLen, 0), Qt::Uninitialized);
    auto *p = reinterpret_cast<unsigned char *>(reqDer.data());
    if (reqLen <= 0 || i2d_OCSP_REQUEST(req.get(), &p) != reqLen)
        return fail(OcspStatusFailed, sslErrors());

    prog(u"OCSP Request for "_s + NetUnwrapNames(OcspCert.SubjectCName()) + u" to "_s + url);
    QString httpError;
    const QByteArray respDer = httpPost(url, reqDer, waitMsec, httpError);
    if (!httpError.isEmpty())
        return fail(OcspStatusOffline, u"Responder "_s + url + u": "_s + httpError);
    prog(u"OCSP Response Received, "_s + QString::number(respDer.size()) + u" bytes"_s);
    // On false, useAnswer has already recorded Failed and its reason.
    if (!useAnswer(respDer, id.get(), certs.get(), store, req.get(), u"Responder"_s, &nextUpdate))
        return false;
    // Unknown answers and answers without nextUpdate are never cached. expireCache runs first to
    // make room for the insert.
    if ((m_lastStatus == OcspStatusGood || m_lastStatus == OcspStatusRevoked) && nextUpdate.isValid()) {
        expireCache();
        m_cache.insert(key, CacheEntry{respDer, nextUpdate});
        saveCache();
    }
    return m_lastStatus == OcspStatusRevoked;
}

// Returns true when a verified, current answer covers the certificate, whatever its status. It
// returns false after recording Failed. When the answer has no nextUpdate, *nextUpdate is set to
// an invalid time.
bool TOcspHttp::useAnswer(const QByteArray &respDer, OCSP_CERTID *id, STACK_OF(X509) *certs,
                          X509_STORE *store, OCSP_REQUEST *req, const QString &source,
                          QDateTime *nextUpdate)
{
    // Shadows the member fail and prefixes the source, giving for example "Stapled Response Not
    // Readable".
    const auto fail = [&](const QString &why) {
        return this->fail(OcspStatusFailed, source + u" "_s + why);
    };
    const auto *p = reinterpret_cast<const unsigned char *>(respDer.constData());
    const std::unique_ptr<OCSP_RESPONSE, OcspRespFree> resp(d2i_OCSP_RESPONSE(nullptr, &p, long(respDer.size())));
    if (!resp) {
        ERR_clear_error();
        return fail(u"Response Not Readable"_s);
    }
    const int rs = OCSP_response_status(resp.get());
    if (rs != OCSP_RESPONSE_STATUS_SUCCESSFUL)
        return fail(u"Response Error: "_s + QString::fromUtf8(OCSP_response_status_str(rs)));
    const std::unique_ptr<OCSP_BASICRESP, OcspBasicFree> bs(OCSP_response_get1_basic(resp.get()));
    if (!bs)
        return fail(u"Response Not Basic"_s);
    // A return of 0 means a nonce is present but differs from the one sent.
    if (req && OCSP_check_nonce(req, bs.get()) == 0)   // a missing echo (-1) is allowed
        return fail(u"Response Nonce Mismatch"_s);
    // Flags 0 request full verification of the signer's chain up to the trusted roots in store.
    if (OCSP_basic_verify(bs.get(), certs, store, 0) <= 0)
        return fail(u"Response Signature Not Verified: "_s + sslErrors());

    int status = -1;
    int reason = -1;
    ASN1_GENERALIZEDTIME *revTime = nullptr;
    ASN1_GENERALIZEDTIME *thisUpd = nullptr;
    ASN1_GENERALIZEDTIME *nextUpd = nullptr;
    if (OCSP_resp_find_status(bs.get(), id, &status, &reason, &revTime, &thisUpd, &nextUpd) != 1)
        return fail(u"Response Does Not Cover the Certificate"_s);
    // With nextUpdate present, -1 disables the age limit. Without it, an answer whose thisUpdate
    // is more than a day old is rejected; for example, one issued 30 hours ago fails here.
    if (OCSP_check_validity(thisUpd, nextUpd, kClockSkewSecs, nextUpd ? -1 : kMaxAgeNoNextUpdateSecs) != 1) {
        ERR_clear_error();
        return fail(u"Response Out of Date"_s);
    }
    *nextUpdate = genTime(nextUpd);

    const QString head = source + u" OCSP Status: "_s;
    const QString upd = u", Updated: "_s + genTime(thisUpd).toString(Qt::ISODate);
    // Each branch returns true: the answer was usable even when the status is Unknown.
    switch (status) {
    case V_OCSP_CERTSTATUS_GOOD:
        finish(OcspStatusGood, head + u"Good"_s + upd);
        return true;
    case V_OCSP_CERTSTATUS_REVOKED:
        finish(OcspStatusRevoked, head + u"Revoked"_s
                                      + (reason >= 0 ? u", Reason: "_s + QString::fromUtf8(OCSP_crl_reason_str(reason))
                                                     : QString())
                                      + u", Revoked at: "_s + genTime(revTime).toString(Qt::ISODate));
        return true;
    default:
        finish(OcspStatusUnknown, head + u"Unknown, Revocation Status Unknown"_s + upd);
        return true;
    }
}

void TOcspHttp::CancelWait()
{
    // The flag also catches a wait that has no reply yet; the abort wakes a wait already in
    // progress.
    m_cancelWait = true;
    if (m_waiting)
        m_waiting->abort();   // finishes the reply: the wait loop wakes and sees the cancel
}

QByteArray TOcspHttp::httpPost(const QString &url, const QByteArray &body, int waitMsec,
                               QString &error) const
{
    // Cleared on entry, so a CancelWait made before this call does not carry over; only Cancelled
    // is asked.
    m_cancelWait = false;
    if (Cancelled && Cancelled()) {
        error = u"Look-up Cancelled"_s;
        return {};
    }
    // The manager is local, so the reply it owns is destroyed when this function returns.
    QNetworkAccessManager nam;
    QNetworkRequest rq{QUrl(url)};
    rq.setHeader(QNetworkRequest::ContentTypeHeader, "application/ocsp-request"_ba);
    rq.setRawHeader("Accept"_ba, "application/ocsp-response"_ba);
    // A redirect is not followed: the 3xx code reaches the status check below and is reported as
    // an error.
    rq.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = nam.post(rq, body);   // owned by nam
    bool tooBig = false;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, &tooBig] {
        if (reply->bytesAvailable() > kMaxResponseSize) {
            tooBig = true;
            reply->abort();
        }
    });

    // qMax guarantees at least 1 ms, so a zero or negative wait still makes one attempt.
    const QDeadlineTimer deadline(qMax(waitMsec, 1));
    QTimer wake;                                 // the wait wakes at least every second
    wake.setSingleShot(true);
    bool timedOut = false;
    bool cancelled = false;
    m_waiting = reply;
    while (!reply->isFinished()) {
        if (m_cancelWait || (Cancelled && Cancelled())) {
            cancelled = true;
            break;
        }
        if (deadline.hasExpired()) {
            timedOut = true;
            reply->abort();
            break;
        }
        // The timer is bounded to 1..1000 ms so processEvents returns in time to recheck the
        // cancel and the deadline. For example, 2500 ms left gives 1000; 300 ms left gives 300.
        wake.start(int(qBound(qint64(1), deadline.remainingTime(), qint64(1000))));
        // Events handled here can call back into this object; m_busy turns a nested check into a
        // failure.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    m_waiting = nullptr;
    // m_cancelWait is checked again because CancelWait's abort finishes the reply, which ends the
    // loop through isFinished rather than through the cancel branch.
    if (cancelled || m_cancelWait) {
        reply->abort();
        error = u"Look-up Cancelled"_s;
        return {};
    }
    if (timedOut) {
        error = u"No Answer Within "_s + QString::number(waitMsec) + u" ms"_s;
        return {};
    }
    if (tooBig) {
        error = u"Answer Too Long"_s;
        return {};
    }
    if (reply->error() != QNetworkReply::NoError) {
        error = reply->errorString();
        return {};
    }
    // The attribute reads as 0 when no HTTP status was received.
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (code != 200) {
        error = u"HTTP Status "_s + QString::number(code);
        return {};
    }
    const QByteArray data = reply->readAll();
    // readyRead limited only the bytes seen while the data arrived; this check covers the complete
    // body.
    if (data.size() > kMaxResponseSize) {
        error = u"Answer Too Long"_s;
        return {};
    }
    return data;
}

// Cache file: one answer per line, "<hex certificate id> <next update, ISO UTC> <base64 DER>".
// Answers read back are verified again before use, so the file is not trusted.
void TOcspHttp::loadCache()
{
    // The file is read again only when CacheFName has changed since the last load.
    if (m_cacheLoaded && m_cacheLoadedFrom == CacheFName)
        return;
    // Switching files also drops the answers held for the previous file.
    m_cache.clear();
    m_cacheLoaded = true;
    m_cacheLoadedFrom = CacheFName;
    if (CacheFName.isEmpty() || !ReadCacheFile)
        return;
    QString why;
    const std::optional<QByteArray> data = ReadCacheFile(CacheFName, kMaxCacheFileSize, why);
    if (!data) {
        if (!why.isEmpty())
            prog(u"OCSP Cache Not Loaded: "_s + CacheFName + u": "_s + why);
        return;
    }
    const QList<QByteArray> lines = data->split('\n');
    for (const QByteArray &raw : lines) {
        // trimmed removes a trailing carriage return. A line must split into exactly three
        // space-separated fields.
        const QList<QByteArray> fields = raw.trimmed().split(' ');
        if (fields.size() != 3 || m_cache.size() >= kMaxCacheEntries)
            continue;
        const QByteArray key = QByteArray::fromHex(fields[0]);
        const QDateTime next = QDateTime::fromString(QString::fromLatin1(fields[1]), Qt::ISODate);
        // The base64 decoding result converts to false when the text is not valid base64, so that
        // line is skipped.
        const auto der = QByteArray::fromBase64Encoding(fields[2]);
        if (key.isEmpty() || !next.isValid() || !der)
            continue;
        // When keys repeat, the later line wins.
        m_cache.insert(key, CacheEntry{*der, next.toUTC()});
    }
    expireCache();
    prog(u"OCSP Cache Loaded, "_s + QString::number(m_cache.size()) + u" answers"_s);
}

void TOcspHttp::expireCache()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Drops every answer whose nextUpdate is not in the future.
    m_cache.removeIf([&now](const auto &it) { return it.value().nextUpdate <= now; });
    // Evicts the answer that expires soonest, one at a time, until there are fewer than
    // kMaxCacheEntries.
    while (m_cache.size() >= kMaxCacheEntries) {
        auto oldest = m_cache.begin();
        for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
            if (it->nextUpdate < oldest->nextUpdate)
                oldest = it;
        m_cache.erase(oldest);
    }
}

void TOcspHttp::saveCache() const
{
    if (CacheFName.isEmpty() || !WriteCacheFile)
        return;
    QByteArray out;
    // Writes the same three-field line format that loadCache parses, with the id in hex and the
    // answer in base64.
    for (auto it = m_cache.constBegin(); it != m_cache.constEnd(); ++it)
        out += it.key().toHex() + ' ' + it->nextUpdate.toString(Qt::ISODate).toLatin1() + ' '
               + it->respDer.toBase64() + '\n';
    // Replaced whole: never a half-written cache behind.
    if (const QString why = WriteCacheFile(CacheFName, out); !why.isEmpty())
        prog(u"OCSP Cache Not Saved: "_s + CacheFName + u": "_s + why);
}
