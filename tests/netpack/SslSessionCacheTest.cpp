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
