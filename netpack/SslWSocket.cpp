/*
 * Runs TLS over the plain socket by feeding received bytes into one OpenSSL memory BIO and sending
 * whatever OpenSSL writes into the other, so OpenSSL never touches the socket. StartSslHandshake
 * builds the SSL object from a TSslContext, and TransportData drives continueHandshake.
 * handshakeFinished gathers the peer's data and waits for the owner's verdict before any plaintext
 * is read, queued output sent or session offered. OpenSSL's verify, new-session and
 * client-certificate callbacks find the socket through ex-data and hold any exception until
 * OpenSSL returns. Sessions carry the verify mode they were accepted under, so a resumption can
 * report it.
 */
#include "SslWSocket.h"

#include <QPointer>
#include <QUrl>

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kChunk = 16 * 1024;
// PumpPending stops decrypting once the receive buffer holds LineLimit plus this much, leaving the
// rest inside OpenSSL.
constexpr qsizetype kPumpSlack = 256 * 1024;

int exIndex()
{
    // call_once allocates the index once per process, whichever thread asks first; it stays -1 if
    // OpenSSL refuses.
    static std::once_flag once;
    static int index = -1;
    std::call_once(once, [] { index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    return index;
}

// A session's verified mode, kept in the session itself as mode + 1 (0: not verified), so it
// travels with every copy OpenSSL makes of it and needs no freeing.
int sessionExIndex()
{
    static std::once_flag once;
    static int index = -1;
    std::call_once(once, [] { index = SSL_SESSION_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    return index;
}

void stampSession(SSL_SESSION *session, int verifiedMode)
{
    // Example: verified mode 2 is stored as 3. Any mode below -1 is stored as 0 and reads back as
    // not verified.
    if (session && sessionExIndex() >= 0)
        SSL_SESSION_set_ex_data(session, sessionExIndex(),
                                reinterpret_cast<void *>(static_cast<quintptr>(qMax(verifiedMode, -1) + 1)));
}

TSslWSocket *socketOf(const SSL *ssl)
{
    // Null when the SSL object carries no socket: verify then keeps OpenSSL's own result, and the
    // other callbacks decline.
    return ssl ? static_cast<TSslWSocket *>(SSL_get_ex_data(ssl, exIndex())) : nullptr;
}

QString errorQueueText()
{
    QString text;
    // The loop drains the whole queue, so no stale error is blamed on a later call.
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text = QString::fromUtf8(buf);   // the last one names the cause best
    }
    return text;
}

} // namespace

// OpenSSL calls these from inside SSL_do_handshake/SSL_read; they never let an exception out.
struct SslCallbacks {
    static int verify(int preverifyOk, X509_STORE_CTX *ctx)
    {
        // During chain checking, OpenSSL keeps the SSL object in the store context's ex-data under
        // this index.
        auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
        TSslWSocket *s = socketOf(ssl);
        if (!s)
            return preverifyOk;
        const int depth = X509_STORE_CTX_get_error_depth(ctx);
        X509 *cert = X509_STORE_CTX_get_current_cert(ctx);
        // The same depth can come here more than once, once per error found; recordVerify merges
        // these reports per depth.
        const int err = preverifyOk ? 0 : X509_STORE_CTX_get_error(ctx);
        s->recordVerify(depth, cert, err);
        int ok = 1;   // the handshake-done handler decides; the handshake goes on
        if (s->OnSslVerifyPeer) {
            TX509Base c(cert);
            c.VerifyDepth = depth;
            c.VerifyResult = err;
            if (err)
                c.VerifyErrors.append(err);
            try {
                s->OnSslVerifyPeer(s, ok, c);
            } catch (const std::exception &e) {
                s->m_callbackError = e.what();   // raised once OpenSSL has returned
                // Returning 0 ends the handshake; continueHandshake then rethrows the message
                // through raiseCallbackError.
                return 0;
            } catch (...) {
                s->m_callbackError = "Unknown exception in OnSslVerifyPeer";
                return 0;
            }
        }
        // A handler that sets ok to 0 makes OpenSSL end the handshake as failed. Otherwise even a
        // certificate with an error yields 1.
        return ok ? 1 : 0;
    }

    static int newSession(SSL *ssl, SSL_SESSION *session)
    {
        // Offered to the owner after OpenSSL has returned, and only once the certificate
        // has been accepted; a server flooding tickets gets a few kept.
        TSslWSocket *s = socketOf(ssl);
        // Returning 0 leaves the reference with OpenSSL; once four sessions are held, further
        // tickets are not kept.
        if (!s || s->m_heldSessions.size() >= 4)
            return 0;
        s->m_heldSessions.append(session);
        return 1;   // we own this reference now
    }

    static int clientCert(SSL *ssl, X509 **x509, EVP_PKEY **pkey)
    {
        TSslWSocket *s = socketOf(ssl);
        if (!s || !s->OnSslCliCertRequest)
            return 0;
        TX509Base *cert = nullptr;
        try {
            s->OnSslCliCertRequest(s, cert);
        } catch (const std::exception &e) {
            s->m_callbackError = e.what();
            return 0;
        } catch (...) {
            s->m_callbackError = "Unknown exception in OnSslCliCertRequest";
            return 0;
        }
        // Returning 0 sends no client certificate; a certificate without its private key is never
        // offered.
        if (!cert || !cert->IsCertLoaded() || !cert->PrivateKey())
            return 0;
        // OpenSSL takes ownership of what it receives here, so each object first gets a reference
        // of its own; if the key's up-ref fails, the certificate's reference is given back.
        if (X509_up_ref(cert->X509Handle()) != 1)
            return 0;
        if (EVP_PKEY_up_ref(cert->PrivateKey()) != 1) {
            X509_free(cert->X509Handle());
            return 0;
        }
        *x509 = cert->X509Handle();
        *pkey = cert->PrivateKey();
        return 1;
    }
};

int SslSessionVerifiedMode(const SSL_SESSION *session)
{
    // -1 for no session, and also for a session never stamped, whose null ex-data minus one is -1;
    // a stored 3 reads back as 2.
    if (!session || sessionExIndex() < 0)
        return -1;
    return static_cast<int>(reinterpret_cast<quintptr>(SSL_SESSION_get_ex_data(session, sessionExIndex()))) - 1;
}

void TvSslInstallContextCallbacks(SSL_CTX *ctx)
{
    // Set on the context, so these run for every SSL object made from it; socketOf tells which
    // socket each call belongs to.
    SSL_CTX_sess_set_new_cb(ctx, &SslCallbacks::newSession);
    SSL_CTX_set_client_cert_cb(ctx, &SslCallbacks::clientCert);
}

TSslWSocket::TSslWSocket(QObject *owner) : TWSocket(owner) {}

TSslWSocket::~TSslWSocket()
{
    resetSsl();
}

void TSslWSocket::resetSsl()
{
    // Sessions kept by the new-session callback but never offered are released here, since only
    // this list holds their reference.
    for (SSL_SESSION *s : std::as_const(m_heldSessions))
        SSL_SESSION_free(s);
    m_heldSessions.clear();
    m_plainOut.clear();
    m_callbackError.clear();
    m_awaitingVerdict = false;
    if (m_ssl) {
        SSL_set_ex_data(m_ssl, exIndex(), nullptr);
        SSL_free(m_ssl);   // frees both memory buffers
    }
    m_ssl = nullptr;
    // After SSL_set_bio the BIOs belong to m_ssl and are freed with it, so their pointers are only
    // cleared here.
    m_rbio = m_wbio = nullptr;
    m_sslState = sslNone;
}

// What the last handshake learnt of the peer: its answer, certificate, chain, verdict and stapled
// OCSP response. Nothing of one connection may be taken for the next.
void TSslWSocket::clearPeerState()
{
    m_respMsg.clear();
    m_peerCert = TX509Base();
    m_chain.Clear();
    m_verified.clear();
    m_ocspRaw.clear();
    m_ocspStatus = -1;
    m_reused = false;
    m_resumedVerifiedMode = -1;
}

void TSslWSocket::Connect()
{
    // A new connection starts with no TLS object, held session or peer data left from the previous
    // one.
    resetSsl();
    clearPeerState();
    TWSocket::Connect();
}

void TSslWSocket::StartSslHandshake()
{
    if (State() != wsConnected)
        throw ESocketException(u"Can't start SSL handshake: socket not connected"_s, WSAENOTCONN);
    if (!SslEnable)
        throw ESocketException(u"Can't start SSL handshake: SSL not enabled"_s);
    if (m_sslState != sslNone)
        throw ESocketException(u"Can't start SSL handshake: already started"_s);
    if (!SslContext)
        throw ESocketException(u"Can't start SSL handshake: no SSL context"_s);
    // The context is built the first time a socket needs it, so ESslContextException can come out
    // of this call.
    if (!SslContext->IsCtxInitialized())
        SslContext->InitContext();
    SslCertRefusal.clear();

    // RFC 2595 §4, RFC 3207 §4.2: nothing the server sent in clear before the handshake may be
    // taken as part of the protected session (a man in the middle could have put it there).
    dropReceived();

    ERR_clear_error();
    m_ssl = SSL_new(SslContext->SslCtx());
    m_rbio = BIO_new(BIO_s_mem());
    m_wbio = BIO_new(BIO_s_mem());
    if (!m_ssl || !m_rbio || !m_wbio) {
        // Here the BIOs are not yet owned by m_ssl, so they are freed by hand before resetSsl
        // frees the SSL object.
        BIO_free(m_rbio);
        BIO_free(m_wbio);
        m_rbio = m_wbio = nullptr;
        resetSsl();
        throw ESocketException(u"Can't start SSL handshake: "_s + errorQueueText());
    }
    BIO_set_mem_eof_return(m_rbio, -1);   // an empty buffer means "wait", not end of data
    SSL_set_bio(m_ssl, m_rbio, m_wbio);
    SSL_set_ex_data(m_ssl, exIndex(), this);
    SSL_set_connect_state(m_ssl);
    SSL_set_verify(m_ssl, SslContext->SslVerifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, &SslCallbacks::verify);

    const QString name = SslServerName.trimmed();
    QHostAddress ip;
    if (ip.setAddress(name)) {
        // RFC 6066 §3: no SNI for a literal address; the certificate must name the address
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), name.toLatin1().constData());
    } else if (!name.isEmpty()) {
        const QByteArray ace = QUrl::toAce(name);
        SSL_set_tlsext_host_name(m_ssl, ace.constData());
        // The name check runs inside OpenSSL's chain verification, so a mismatch reaches the
        // verify callback and the verify result like any other error.
        SSL_set_hostflags(m_ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(m_ssl, ace.constData());
    }
    // Asks the server to staple an OCSP response, which collectPeerData reads back.
    SSL_set_tlsext_status_type(m_ssl, TLSEXT_STATUSTYPE_ocsp);

    clearPeerState();

    if (OnSslCliGetSession) {
        SSL_SESSION *session = nullptr;
        bool freeSession = false;
        OnSslCliGetSession(this, session, freeSession);
        if (session) {
            // SSL_set_session takes its own reference, so the handler's reference is released when
            // freeSession says it belongs to this call.
            SSL_set_session(m_ssl, session);
            if (freeSession)
                SSL_SESSION_free(session);
        }
    }

    m_sslState = sslHandshaking;
    // Produces the client's first flight, which flushOut sends; WANT_READ is the usual outcome,
    // and the reply arrives through TransportData.
    const int r = SSL_do_handshake(m_ssl);
    flushOut();
    const int e = SSL_get_error(m_ssl, r);
    if (r != 1 && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        const QString why = sslErrorText(e);
        resetSsl();
        throw ESocketException(u"Can't start SSL handshake: "_s + why);
    }
}

QString TSslWSocket::sslErrorText(int sslError) const
{
    const QString queue = errorQueueText();
    if (!queue.isEmpty())
        return queue;
    // Used only when the queue is empty: ZERO_RETURN is a close_notify, and SYSCALL with nothing
    // queued is a transport end without one.
    switch (sslError) {
    case SSL_ERROR_ZERO_RETURN: return u"Connection closed by the server"_s;
    case SSL_ERROR_SYSCALL: return u"Unexpected end of the connection"_s;
    default: return u"SSL error "_s + QString::number(sslError);
    }
}

void TSslWSocket::flushOut()
{
    if (!m_wbio)
        return;
    char buf[kChunk];
    // Drains the write BIO in 16 KiB pieces until it is empty; larger output simply takes several
    // passes.
    while (BIO_ctrl_pending(m_wbio) > 0) {
        const int n = BIO_read(m_wbio, buf, sizeof buf);
        if (n <= 0)
            break;
        RawSend(QByteArrayView(buf, n));
    }
}

qsizetype TSslWSocket::TransportBacklog() const
{
    return m_rbio ? static_cast<qsizetype>(BIO_ctrl_pending(m_rbio)) : 0;
}

void TSslWSocket::TransportData(QByteArrayView bytes)
{
    switch (m_sslState) {
    case sslNone:
        TWSocket::TransportData(bytes);
        return;
    case sslFailed:
        // After a failure, every further byte is discarded.
        return;
    case sslHandshaking:
    case sslEstablished:
        // Ciphertext is only buffered here once established; decryption waits for PumpPending, so
        // the verdict and LineLimit govern when plaintext appears.
        BIO_write(m_rbio, bytes.data(), static_cast<int>(bytes.size()));
        if (m_sslState == sslHandshaking)
            continueHandshake();
        return;
    }
}

void TSslWSocket::raiseCallbackError()
{
    // exchange empties the stored message before throwing, so one callback failure is raised only
    // once.
    if (!m_callbackError.empty())
        throw std::runtime_error(std::exchange(m_callbackError, {}));
}

void TSslWSocket::offerHeldSessions()
{
    QPointer<TSslWSocket> alive(this);
    // Checked on every pass, because a handler may delete this socket, close it or reset its TLS;
    // whatever is left is released by resetSsl.
    while (alive && m_sslState == sslEstablished && !m_awaitingVerdict && !m_heldSessions.isEmpty()) {
        std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)> session(m_heldSessions.takeFirst(),
                                                                          &SSL_SESSION_free);
        bool incRef = false;
        // Each session carries the verified mode of the handshake that produced it, so a later
        // resumption can report it through m_resumedVerifiedMode.
        stampSession(session.get(), SslVerifiedMode);
        if (OnSslCliNewSession)
            OnSslCliNewSession(this, session.get(), false, incRef);   // a ticket is new, also when resumed
        if (incRef)
            (void)session.release();   // the handler keeps our reference
    }
}

void TSslWSocket::continueHandshake()
{
    ERR_clear_error();
    const int r = SSL_do_handshake(m_ssl);
    flushOut();
    // A callback's exception is raised only after OpenSSL has returned and its output has been
    // flushed.
    raiseCallbackError();
    if (r == 1) {
        handshakeFinished(true, {});
        return;
    }
    const int e = SSL_get_error(m_ssl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
        return;
    handshakeFinished(false, sslErrorText(e));
}

void TSslWSocket::recordVerify(int depth, X509 *cert, int error)
{
    // Depths outside 0..100 are ignored, which keeps m_verified bounded.
    if (depth < 0 || depth > 100)
        return;
    // Example: a first report at depth 2 adds empty entries at 0 and 1, which are filled when
    // those depths report.
    while (m_verified.size() <= depth)
        m_verified.append(TX509Base());
    TX509Base &entry = m_verified[depth];
    if (!entry.IsCertLoaded()) {
        entry = TX509Base(cert);
        entry.VerifyDepth = depth;
    }
    // An error reported twice at one depth is listed once.
    if (error && !entry.VerifyErrors.contains(error))
        entry.VerifyErrors.append(error);
}

void TSslWSocket::collectPeerData(bool ok)
{
    X509 *peer = SSL_get1_peer_certificate(m_ssl);
    const long verifyResult = SSL_get_verify_result(m_ssl);
    m_chain.Clear();
    if (peer) {
        m_peerCert = TX509Base(peer);
        m_peerCert.VerifyDepth = 0;
        // The callback's errors for depth 0 go to the peer certificate only when they were
        // recorded for that same certificate.
        if (!m_verified.isEmpty() && m_verified.first().IsCertLoaded()
            && X509_cmp(m_verified.first().X509Handle(), peer) == 0)
            m_peerCert.VerifyErrors = m_verified.first().VerifyErrors;
        m_peerCert.VerifyResult = static_cast<int>(verifyResult);
        X509_free(peer);
    }
    if (!m_verified.isEmpty()) {
        for (qsizetype i = 0; i < m_verified.size(); ++i) {
            if (!m_verified[i].IsCertLoaded())
                continue;
            // Depth 0 uses the peer certificate with the handshake's overall verify result; each
            // deeper entry's VerifyResult comes from FirstVerifyResult.
            TX509Base c = i == 0 && m_peerCert.IsCertLoaded() ? m_peerCert : m_verified[i];
            if (i > 0)
                c.VerifyResult = c.FirstVerifyResult();
            m_chain.Add(c);
        }
    } else if (STACK_OF(X509) *sent = SSL_get_peer_cert_chain(m_ssl)) {
        for (int i = 0; i < sk_X509_num(sent); ++i)
            m_chain.Add(TX509Base(sk_X509_value(sent, i)));
    }
    // Only a successful handshake counts as resumed. A resumed session's stamped mode is read
    // back; a full handshake gives -1.
    m_reused = ok && SSL_session_reused(m_ssl) == 1;
    m_resumedVerifiedMode = m_reused ? SslSessionVerifiedMode(SSL_get_session(m_ssl)) : -1;

    const unsigned char *resp = nullptr;
    const long len = SSL_get_tlsext_status_ocsp_resp(m_ssl, &resp);
    if (resp && len > 0) {
        m_ocspRaw = QByteArray(reinterpret_cast<const char *>(resp), static_cast<qsizetype>(len));
        const unsigned char *p = resp;
        // d2i advances a copy of the pointer, so resp is untouched. Only the response status is
        // kept from the parsed response; the raw bytes stay in m_ocspRaw.
        if (OCSP_RESPONSE *r = d2i_OCSP_RESPONSE(nullptr, &p, len)) {
            m_ocspStatus = OCSP_response_status(r);
            OCSP_RESPONSE_free(r);
        }
    }
}

QString TSslWSocket::SslVersion() const
{
    return m_ssl ? QString::fromLatin1(SSL_get_version(m_ssl)) : QString();
}

int TSslWSocket::SslSecurityLevel() const
{
    return m_ssl ? SSL_get_security_level(m_ssl) : -1;
}

QString TSslWSocket::SslCipher() const
{
    return m_ssl ? QString::fromLatin1(SSL_get_cipher_name(m_ssl)) : QString();
}

void TSslWSocket::handshakeFinished(bool ok, const QString &failure)
{
    collectPeerData(ok);
    m_sslState = ok ? sslEstablished : sslFailed;
    if (ok) {
        // Example: "SSL Connected OK with TLSv1.3, cipher TLS_AES_256_GCM_SHA384, 256 secret
        // bits".
        m_respMsg = u"SSL Connected OK with "_s + SslVersion() + u", cipher "_s + SslCipher() + u", "_s
                    + QString::number(SSL_get_cipher_bits(m_ssl, nullptr)) + u" secret bits"_s;
        if (m_reused)
            m_respMsg += u", session reused"_s;
    } else {
        m_respMsg = failure.isEmpty() ? u"SSL handshake failed"_s : failure;
    }

    QPointer<TSslWSocket> alive(this);
    bool disconnect = false;
    SslVerifiedMode = -1;   // the handler says under which mode it verified this one
    // Should the handler pump events, data and sessions wait in OpenSSL until it has decided.
    m_awaitingVerdict = true;
    if (OnSslHandshakeDone) {
        // EAbort is swallowed silently, and other exceptions go to the background handler; either
        // way the checks below still run.
        try {
            OnSslHandshakeDone(this, ok ? 0 : 1, m_peerCert.IsCertLoaded() ? &m_peerCert : nullptr, disconnect);
        } catch (const EAbort &) {
        } catch (const std::exception &e) {
            if (alive)
                HandleBackGroundException(e, u"OnSslHandshakeDone"_s);
        }
    }
    // The handler may have freed or closed the socket or reset its TLS; then none of the steps
    // below applies.
    if (!alive || State() != wsConnected || m_sslState == sslNone)
        return;
    m_awaitingVerdict = false;
    // A failed handshake, or a handler that asked to disconnect, aborts the connection before any
    // plaintext moves.
    if (!ok || disconnect) {
        Abort();
        return;
    }
    // Sessions are handed out only once the certificate has been accepted.
    if (m_reused && OnSslCliNewSession) {
        bool incRef = false;
        SSL_SESSION *cur = SSL_get_session(m_ssl);
        // The resumed session itself is offered here, with the reused flag set; incRef asks for
        // one more reference, which the handler then owns.
        stampSession(cur, SslVerifiedMode);
        OnSslCliNewSession(this, cur, true, incRef);
        if (!alive || m_sslState != sslEstablished)
            return;
        if (incRef)
            SSL_SESSION_up_ref(cur);
    }
    offerHeldSessions();
    if (!alive || m_sslState != sslEstablished)
        return;
    // Data queued by SendData during the handshake now goes out in order, after the session has
    // been accepted.
    for (const QByteArray &out : std::exchange(m_plainOut, {}))
        SendData(out);
}

bool TSslWSocket::PumpPending()
{
    if (m_sslState == sslNone)
        return true;
    if (m_sslState != sslEstablished || m_awaitingVerdict)
        return false;   // nothing before the handshake-done handler has accepted the session
    char chunk[kChunk];
    // The buffer may pass the bound by up to one chunk: a 16 KiB read starting just below it is
    // appended whole.
    while (m_sslState == sslEstablished && m_rcvBuf.size() < LineLimit + kPumpSlack) {
        ERR_clear_error();
        const int r = SSL_read(m_ssl, chunk, sizeof chunk);
        // SSL_read can run the new-session callback, since TLS 1.3 tickets arrive after the
        // handshake, so a callback's exception surfaces here.
        raiseCallbackError();
        if (r > 0) {
            m_rcvBuf.append(chunk, r);
            continue;
        }
        const int e = SSL_get_error(m_ssl, r);
        // Reading can produce output of its own, such as alerts or key updates, which is sent
        // before the outcome is acted on.
        flushOut();
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE)
            break;
        if (e == SSL_ERROR_ZERO_RETURN) {
            MarkPeerEnd(0);   // close_notify: an orderly end
        } else {
            m_respMsg = sslErrorText(e);
            MarkPeerEnd(WSAECONNABORTED);
        }
        break;
    }
    flushOut();
    // Tickets that arrived with this data are offered now, since the session has already been
    // accepted.
    offerHeldSessions();
    // false tells the caller the session ended during this pump.
    return m_sslState == sslEstablished || m_sslState == sslNone;
}

void TSslWSocket::SendData(QByteArrayView data)
{
    switch (m_sslState) {
    case sslNone:
        RawSend(data);
        return;
    case sslHandshaking:
        // The bytes are copied, since the view's data may be gone before the handshake ends.
        m_plainOut.append(data.toByteArray());   // sent once the session is up
        return;
    case sslFailed:
        throw ESocketException(u"Can't send: the SSL session failed"_s);
    case sslEstablished:
        break;
    }
    qsizetype done = 0;
    while (done < data.size()) {
        ERR_clear_error();
        // Writes go in pieces of at most 1 MiB: 2.5 MiB takes three SSL_write calls, each followed
        // by a flush of its records.
        const int chunk = static_cast<int>(std::min<qsizetype>(data.size() - done, 1 << 20));
        const int n = SSL_write(m_ssl, data.data() + done, chunk);
        if (n <= 0) {
            // Whatever OpenSSL wrote before failing, such as an alert, still goes out before the
            // exception.
            flushOut();
            throw ESocketException(u"SSL write failed: "_s + sslErrorText(SSL_get_error(m_ssl, n)));
        }
        done += n;
        flushOut();
    }
}

void TSslWSocket::BeforeClose(bool polite)
{
    // An impolite close, or a session not yet established, sends no close_notify.
    if (polite && m_sslState == sslEstablished) {
        ERR_clear_error();
        SSL_shutdown(m_ssl);   // close_notify; the answer is not awaited
        flushOut();
    }
    resetSsl();
}

void TSslWSocket::PeerClosing(int error)
{
    // A close during the handshake ends it as failed, so the handshake-done handler still hears of
    // it.
    if (m_sslState == sslHandshaking)
        handshakeFinished(false, u"Connection closed by the server during the SSL handshake"_s);
}
