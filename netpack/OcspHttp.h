// OcspHttp: asks whether a server certificate was revoked (RFC 6960 OCSP over HTTP), using a
// stapled answer when the server sent one, else the responder named in the certificate, with
// verified answers kept in a cache file until they expire.
#pragma once

#include "SslX509.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

class QNetworkReply;

#include <openssl/ocsp.h>

// What the last check found out. Only Good and Revoked come from a verified answer; Unknown
// is a verified answer that does not know the certificate; Failed means no answer to trust
// (no responder named, a bad, stale or wrongly signed answer); Offline means the responder
// could not be reached or did not answer in time.
enum TOcspCertStatus {
    OcspStatusNone, OcspStatusGood, OcspStatusRevoked, OcspStatusUnknown, OcspStatusFailed, OcspStatusOffline
};

// OCSP revocation checker of one certificate at a time, blocking while it waits for the responder.
class TOcspHttp {
public:
    // DebugConn: progress lines for each step; DebugNone: none.
    enum TDebugLevel { DebugNone, DebugConn };
    // What kind of line OnOcspProg delivers: a step, or the outcome of a check.
    enum TLogOption { LogProgress, LogResult };
    using TOcspProgEvent = std::function<void(TOcspHttp *sender, TLogOption logOption, const QString &msg)>;

    TOcspHttp();
    ~TOcspHttp();
    TOcspHttp(const TOcspHttp &) = delete;
    TOcspHttp &operator=(const TOcspHttp &) = delete;

    QString CacheFName;                        // empty: answers are kept in memory only
    // How the cache file is read and written. The owner gives the program's private-file routines:
    // a reader that never follows a link nor waits on a FIFO (nullopt: nothing to read; `why` empty
    // for a missing file), a writer that replaces the file whole, never through a link (the empty
    // text, or why not). Without both the answers are kept in memory only.
    std::function<std::optional<QByteArray>(const QString &fileName, qint64 maxSize, QString &why)> ReadCacheFile;
    std::function<QString(const QString &fileName, const QByteArray &data)> WriteCacheFile;
    TDebugLevel DebugLevel = DebugNone;
    TX509Base OcspCert;                        // the certificate to check
    TX509List OcspInters;                      // its chain (leaf first or not), issuer among them
    QByteArray OcspRespRaw;                    // a stapled DER answer, when the server sent one
    TOcspProgEvent OnOcspProg;
    // Asked while an answer is awaited: true ends the wait at once, without an answer.
    std::function<bool()> Cancelled;

    // Ends a running wait for the responder now (the owner is closing); the check then has no
    // answer. Later look-ups still ask Cancelled.
    void CancelWait();

    // Forgets the certificate, chain, stapled answer and last result (not the cache).
    void ClearOcsp();

    // True only for a certificate that a verified answer says is revoked. store holds the
    // trusted roots that signed the answer's signer (nullptr: the system's); waitSecs limits
    // the wait for the responder (0: the default of 10 seconds).
    [[nodiscard]] bool CheckOcspRevoked(X509_STORE *store, int waitSecs);
    [[nodiscard]] bool CheckOcspRevokedMs(X509_STORE *store, int waitMsec);

    [[nodiscard]] QString OcspLastResp() const { return m_lastResp; }
    [[nodiscard]] TOcspCertStatus OcspLastStatus() const { return m_lastStatus; }

private:
    struct CacheEntry {
        QByteArray respDer;
        QDateTime nextUpdate;                  // UTC; the answer is used until then
    };

    void prog(const QString &msg, TLogOption opt = LogProgress) const;
    bool finish(TOcspCertStatus status, const QString &text);
    bool fail(TOcspCertStatus status, const QString &why);   // no answer to trust
    bool useAnswer(const QByteArray &respDer, OCSP_CERTID *id, STACK_OF(X509) *certs,
                   X509_STORE *store, OCSP_REQUEST *req, const QString &source, QDateTime *nextUpdate);
    [[nodiscard]] QByteArray httpPost(const QString &url, const QByteArray &body, int waitMsec,
                                      QString &error) const;
    void loadCache();
    void saveCache() const;
    void expireCache();

    QString m_lastResp;
    TOcspCertStatus m_lastStatus = OcspStatusNone;
    QHash<QByteArray, CacheEntry> m_cache;     // key: DER of the certificate id
    QString m_cacheLoadedFrom;
    bool m_cacheLoaded = false;
    bool m_busy = false;
    mutable QNetworkReply *m_waiting = nullptr;   // the answer awaited, while httpPost waits
    mutable bool m_cancelWait = false;
    X509StorePtr m_defaultStore;
};
