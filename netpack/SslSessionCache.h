// SslSessionCache: TLS client sessions kept by the owner of the connections for resumption
// (RFC 8446 §2.2, RFC 5077), keyed by the owner's text (server name and port), dropped after a
// time without use.
#pragma once

#include <QObject>
#include <QString>

#include <openssl/ssl.h>

#include <functional>
#include <map>
#include <memory>

class QTimer;
class TNetLogger;

class TSslAvlSessionCache : public QObject {
public:
    explicit TSslAvlSessionCache(QObject *parent = nullptr);
    ~TSslAvlSessionCache() override;

    int IdleTimeoutSecs = 30;        // a session not used for this long is dropped
    int MaxCacheSize = 1000;         // when full, the session used longest ago makes room
    // Monotonic milliseconds; tests replace it.
    std::function<qint64()> Clock;

    // The session kept under key (a reference of the caller's own) or null. freeSession: the
    // caller releases that reference once it has handed the session on (TSslWSocket does).
    void GetCliSession(const QString &key, SSL_SESSION *&session, bool &freeSession);
    // Keeps session under key, replacing an earlier one, and takes over the caller's reference:
    // incRefCount is set so the socket lets the cache keep it.
    void CacheCliSession(SSL_SESSION *session, const QString &key, bool &incRefCount);

    // Drops the sessions idle too long (also done every FlushIntervalMsec by a timer).
    void Flush();
    void Clear();
    [[nodiscard]] int Count() const { return static_cast<int>(m_items.size()); }

    static constexpr int FlushIntervalMsec = 10000;

    // Where the cache reports what it drops (loSslInfo); not owned, none by default.
    void SetNetLogger(TNetLogger *logger) { m_netLogger = logger; }

private:
    struct SessionFree {
        void operator()(SSL_SESSION *s) const { SSL_SESSION_free(s); }
    };
    struct Entry {
        std::unique_ptr<SSL_SESSION, SessionFree> session;
        qint64 lastUsed = 0;
    };
    [[nodiscard]] qint64 now() const;

    void log(const QString &msg);

    std::map<QString, Entry> m_items;
    QTimer *m_flushTimer = nullptr;
    TNetLogger *m_netLogger = nullptr;
};
