// SslWSocket: the TCP socket with TLS (OpenSSL over memory buffers), client side.
#pragma once

#include "SslContext.h"
#include "SslX509.h"
#include "WSocket.h"

#include <QStringList>

#include <string>

#include <openssl/ssl.h>

enum TSslMode { sslModeClient };
enum TSslState { sslNone, sslHandshaking, sslEstablished, sslFailed };

// The check mode a session was verified under with a result of 0 (SslVerifiedMode), -1 for none.
[[nodiscard]] int SslSessionVerifiedMode(const SSL_SESSION *session);

class TSslWSocket : public TWSocket {
    Q_OBJECT
public:
    // ErrCode 0: the handshake succeeded; PeerCert is null when the server sent none. Setting
    // Disconnect aborts the session when the handler returns (also after a success).
    using THandshakeDoneEvent = std::function<void(QObject *sender, quint16 errCode, TX509Base *peerCert,
                                                   bool &disconnect)>;
    // Once per certificate while the chain is verified; Ok 1 lets the handshake go on (the
    // default, also for a certificate that failed), 0 stops it.
    using TVerifyPeerEvent = std::function<void(QObject *sender, int &ok, TX509Base &cert)>;
    // Before the handshake: hand back a session to resume (or none); FreeSession: release the
    // reference handed over once it is set.
    using TCliGetSessionEvent = std::function<void(QObject *sender, SSL_SESSION *&session, bool &freeSession)>;
    // A session the server issued; IncRefCount: the handler keeps the session (takes a reference).
    using TCliNewSessionEvent = std::function<void(QObject *sender, SSL_SESSION *session, bool wasReused,
                                                   bool &incRefCount)>;
    // The server asks for a client certificate; hand one with its private key, or none.
    using TCliCertRequestEvent = std::function<void(QObject *sender, TX509Base *&cert)>;

    explicit TSslWSocket(QObject *owner = nullptr);
    ~TSslWSocket() override;

    TSslMode SslMode = sslModeClient;
    bool SslEnable = false;
    TSslContext *SslContext = nullptr;   // not owned
    QString SslServerName;               // sent as SNI (host names only) and the name checked
    QStringList SslAcceptableHosts;      // kept for the owner's certificate checks
    // Why the handshake-done handler refused the certificate ("Certificate Revoked"), set by the
    // handler with the disconnect flag; the clients report it in place of the handshake's text.
    // Emptied when a handshake starts.
    QString SslCertRefusal;
    // The check mode under which the handshake-done handler verified this connection's certificate
    // with a result of 0, -1 when it did not: the sessions handed out after it carry it, so that a
    // resumed session is trusted only under the mode it was verified under. Emptied when a
    // handshake ends, before the handler runs.
    int SslVerifiedMode = -1;

    THandshakeDoneEvent OnSslHandshakeDone;
    TVerifyPeerEvent OnSslVerifyPeer;
    TCliGetSessionEvent OnSslCliGetSession;
    TCliNewSessionEvent OnSslCliNewSession;
    TCliCertRequestEvent OnSslCliCertRequest;

    void Connect() override;
    // Starts the TLS handshake on the connected socket (implicit TLS, or after STARTTLS/STLS).
    // Plaintext received before it and not yet handed out is discarded. Raises when it cannot
    // start (no session, TLS not enabled, no or a broken context).
    void StartSslHandshake();

    [[nodiscard]] QString SslHandshakeRespMsg() const { return m_respMsg; }
    [[nodiscard]] bool SslSessionReused() const { return m_reused; }
    // The check mode the resumed session was verified under (SslVerifiedMode of the connection
    // that got it); -1 when the session was not resumed or not verified.
    [[nodiscard]] int SslResumedVerifiedMode() const { return m_resumedVerifiedMode; }
    // The connection's TLS security level (what its certificates must meet); -1 without TLS.
    [[nodiscard]] int SslSecurityLevel() const;
    [[nodiscard]] QString SslVersion() const;
    [[nodiscard]] QString SslCipher() const;
    [[nodiscard]] const TX509List &SslCertChain() const { return m_chain; }
    // The stapled OCSP answer (DER) and its response status (0 successful; -1 none or unreadable).
    [[nodiscard]] QByteArray OcspStapleRaw() const { return m_ocspRaw; }
    [[nodiscard]] int OcspStapleStatus() const { return m_ocspStatus; }

protected:
    void TransportData(QByteArrayView bytes) override;
    bool PumpPending() override;
    void SendData(QByteArrayView data) override;
    void BeforeClose(bool polite) override;
    void PeerClosing(int error) override;
    [[nodiscard]] qsizetype TransportBacklog() const override;

private:
    friend struct SslCallbacks;
    void resetSsl();
    void clearPeerState();
    void flushOut();
    void continueHandshake();
    void handshakeFinished(bool ok, const QString &failure);
    void recordVerify(int depth, X509 *cert, int error);
    void collectPeerData(bool ok);
    void offerHeldSessions();
    void raiseCallbackError();
    [[nodiscard]] QString sslErrorText(int sslError) const;

    SSL *m_ssl = nullptr;
    BIO *m_rbio = nullptr;   // owned by m_ssl
    BIO *m_wbio = nullptr;   // owned by m_ssl
    TSslState m_sslState = sslNone;
    bool m_awaitingVerdict = false;   // handshake done, its handler has not returned yet
    QString m_respMsg;
    bool m_reused = false;
    int m_resumedVerifiedMode = -1;
    TX509Base m_peerCert;
    TX509List m_chain;
    QList<TX509Base> m_verified;   // by depth, as the verification saw them
    QByteArray m_ocspRaw;
    int m_ocspStatus = -1;
    QList<SSL_SESSION *> m_heldSessions;   // issued, not yet offered to the owner
    std::string m_callbackError;           // an exception met inside an OpenSSL callback
    QList<QByteArray> m_plainOut;          // written before the handshake ended
};
