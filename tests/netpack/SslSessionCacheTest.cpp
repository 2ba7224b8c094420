#include "NetLogger.h"
#include "SslContext.h"
#include "SslSessionCache.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A session OpenSSL would offer for resumption (it has an id).
SSL_SESSION *NewSession(unsigned char id)
{
    SSL_SESSION *s = SSL_SESSION_new();
    const unsigned char sid[8] = {id, 1, 2, 3, 4, 5, 6, 7};
    SSL_SESSION_set1_id(s, sid, sizeof sid);
    return s;
}

struct SslSessionCache : ::testing::Test {
    qint64 clock = 0;
    TSslAvlSessionCache cache;
    void SetUp() override { cache.Clock = [this] { return clock; }; }
    SSL_SESSION *get(const QString &key)
    {
        SSL_SESSION *s = nullptr;
        bool freeSession = false;
        cache.GetCliSession(key, s, freeSession);
        EXPECT_TRUE(freeSession);
        if (s)
            SSL_SESSION_free(s);   // what the socket does with the reference handed over
        return s;
    }
    void put(SSL_SESSION *s, const QString &key)
    {
        bool incRef = false;
        cache.CacheCliSession(s, key, incRef);
        EXPECT_TRUE(incRef);
    }
};

} // namespace

TEST_F(SslSessionCache, StoresByKeyAndDropsIdleSessions)
{
    SSL_SESSION *a = NewSession(1);
    put(a, u"pop.example.com995"_s);
    EXPECT_EQ(get(u"pop.example.com995"_s), a);
    EXPECT_EQ(get(u"pop.example.com110"_s), nullptr);

    // Each use restarts the idle time.
    clock = 29'000;
    EXPECT_EQ(get(u"pop.example.com995"_s), a);
    clock = 58'000;
    EXPECT_EQ(get(u"pop.example.com995"_s), a);
    clock = 88'001;
    cache.Flush();
    EXPECT_EQ(cache.Count(), 0);
    EXPECT_EQ(get(u"pop.example.com995"_s), nullptr);
}

TEST_F(SslSessionCache, ReplacesAndMakesRoomWhenFull)
{
    cache.MaxCacheSize = 2;
    SSL_SESSION *a = NewSession(1);
    put(a, u"a995"_s);
    clock = 1;
    put(NewSession(2), u"b995"_s);
    clock = 2;
    (void)get(u"a995"_s);   // b is now the one used longest ago
    clock = 3;
    SSL_SESSION *c = NewSession(3);
    put(c, u"c995"_s);
    EXPECT_EQ(cache.Count(), 2);
    EXPECT_EQ(get(u"b995"_s), nullptr);
    EXPECT_EQ(get(u"a995"_s), a);

    // A newer session for the same server replaces the old one; the same session again is kept once.
    SSL_SESSION *a2 = NewSession(4);
    put(a2, u"a995"_s);
    EXPECT_EQ(get(u"a995"_s), a2);
    SSL_SESSION_up_ref(a2);
    put(a2, u"a995"_s);
    EXPECT_EQ(cache.Count(), 2);

    // A session that can not be resumed is not offered.
    put(SSL_SESSION_new(), u"d995"_s);
    EXPECT_EQ(get(u"d995"_s), nullptr);
}

// An attached logger hears what the cache drops and what the context refuses, each for its own
// option only.
TEST_F(SslSessionCache, CacheAndContextReportToAnAttachedLogger)
{
    QStringList heard;
    TNetLogger logger;
    logger.OnLog = [&heard](QObject *, TLogOption option, const QString &msg) {
        heard << QString::number(option) + u' ' + msg;
    };
    cache.SetNetLogger(&logger);
    put(SSL_SESSION_new(), u"d995"_s);
    put(NewSession(1), u"a995"_s);
    EXPECT_EQ(get(u"d995"_s), nullptr);
    clock = 31'000;
    cache.Flush();
    EXPECT_TRUE(heard.isEmpty()) << heard.join(u'\n').toStdString();   // no option, no line

    logger.SetOption(loSslInfo, true);
    put(SSL_SESSION_new(), u"d995"_s);
    put(NewSession(2), u"a995"_s);
    EXPECT_EQ(get(u"d995"_s), nullptr);
    clock = 62'000;
    cache.Flush();
    const QString info = QString::number(loSslInfo) + u' ';
    EXPECT_EQ(heard, QStringList({info + u"SSL session cache: session of d995 no longer resumable, dropped"_s,
                                  info + u"SSL session cache: 1 idle session(s) dropped"_s}));

    heard.clear();
    TSslContext ctx;
    ctx.SslCAFile = u"/nonexistent/roots.pem"_s;
    ctx.SetNetLogger(&logger);
    EXPECT_THROW(ctx.InitContext(), ESslContextException);
    EXPECT_TRUE(heard.isEmpty());   // a context error is a TLS error, not information
    logger.SetOption(loSslErr, true);
    EXPECT_THROW(ctx.InitContext(), ESslContextException);
    EXPECT_EQ(heard, QStringList(QString::number(loSslErr) + u" SSL context: File not found \"/nonexistent/roots.pem\""_s));
    cache.SetNetLogger(nullptr);
}
