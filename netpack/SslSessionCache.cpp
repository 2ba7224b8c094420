/*
 * Holds one OpenSSL client session per key in an ordered map, each stamped with its last use on a
 * monotonic millisecond clock. Lookups and stores first drop entries idle longer than
 * IdleTimeoutSecs, and a repeating timer does the same. A full cache evicts the entry used longest
 * ago. Each entry owns one reference to its session, released when the entry is erased.
 */
#include "SslSessionCache.h"

#include "NetLogger.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

TSslAvlSessionCache::TSslAvlSessionCache(QObject *parent) : QObject(parent), m_flushTimer(new QTimer(this))
{
    m_flushTimer->setInterval(FlushIntervalMsec);
    connect(m_flushTimer, &QTimer::timeout, this, &TSslAvlSessionCache::Flush);
    m_flushTimer->start();
}

TSslAvlSessionCache::~TSslAvlSessionCache() = default;

qint64 TSslAvlSessionCache::now() const
{
    if (Clock)
        return Clock();
    // Without a Clock, one process-wide timer, started on first use, counts milliseconds, and
    // every cache reads the same one.
    static QElapsedTimer since;
    if (!since.isValid())
        since.start();
    return since.elapsed();
}

void TSslAvlSessionCache::GetCliSession(const QString &key, SSL_SESSION *&session, bool &freeSession)
{
    session = nullptr;
    freeSession = true;
    Flush();
    const auto it = m_items.find(key);
    if (it == m_items.end())
        return;
    // A session the server no longer honours only costs a full handshake; one past its own
    // lifetime is not offered at all.
    if (!SSL_SESSION_is_resumable(it->second.session.get())) {
        m_items.erase(it);
        log(u"SSL session cache: session of "_s + key + u" no longer resumable, dropped"_s);
        return;
    }
    it->second.lastUsed = now();
    // The caller gets a reference of its own, so a later erase or Flush cannot free a session it
    // is still handing to OpenSSL.
    SSL_SESSION_up_ref(it->second.session.get());
    session = it->second.session.get();
}

void TSslAvlSessionCache::CacheCliSession(SSL_SESSION *session, const QString &key, bool &incRefCount)
{
    incRefCount = false;
    if (!session || MaxCacheSize < 1)
        return;
    Flush();
    auto it = m_items.find(key);
    if (it == m_items.end()) {
        // Eviction scans the whole map for the smallest lastUsed and repeats until there is room
        // for the new key.
        while (static_cast<int>(m_items.size()) >= MaxCacheSize) {
            const auto oldest = std::min_element(m_items.begin(), m_items.end(), [](const auto &a, const auto &b) {
                return a.second.lastUsed < b.second.lastUsed;
            });
            m_items.erase(oldest);
        }
        it = m_items.emplace(key, Entry{}).first;
    }
    if (it->second.session.get() != session)
        it->second.session.reset(session);   // takes the caller's reference
    else
        SSL_SESSION_free(session);           // already held: keep one reference only
    it->second.lastUsed = now();
    incRefCount = true;
}

void TSslAvlSessionCache::Flush()
{
    // Example: IdleTimeoutSecs 30 at now 100000 gives limit 70000, so an entry last used at 69999
    // is dropped.
    const qint64 limit = now() - qint64(IdleTimeoutSecs) * 1000;
    const auto dropped = std::erase_if(m_items, [limit](const auto &item) { return item.second.lastUsed < limit; });
    if (dropped > 0)
        log(u"SSL session cache: "_s + QString::number(dropped) + u" idle session(s) dropped"_s);
}

void TSslAvlSessionCache::log(const QString &msg)
{
    if (m_netLogger)
        m_netLogger->DoDebugLog(this, loSslInfo, msg);
}

void TSslAvlSessionCache::Clear()
{
    m_items.clear();
}
