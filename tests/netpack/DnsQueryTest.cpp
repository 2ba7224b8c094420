// The MX look-up against a real DNS server (dnsmasq) on a loopback address of its own.
#include "DnsQuery.h"
#include "DnsmasqServer.h"
#include "EventPump.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

struct MxAnswer {
    // error stays -1 until OnRequestDone runs. records holds pairs of preference and exchange
    // name.
    int error = -1;
    int id = 0;
    QList<std::pair<int, QString>> records;
};

// Runs one MX look-up and pumps events for up to 8 seconds until OnRequestDone fires. Only MX
// answers are kept, each read through its answer tag. The reply's id must match the one MXLookup
// returned. Records are sorted by preference, so the server's answer order does not matter.
MxAnswer ask(TDnsQuery &q, const QString &domain)
{
    MxAnswer a;
    bool done = false;
    q.OnRequestDone = [&](QObject *, int error) {
        a.error = error;
        a.id = q.ResponseID();
        for (int i = 0; i < q.ResponseANCount(); ++i) {
            if (q.AnswerType(i) == TDnsQuery::kTypeMX)
                a.records.append({q.MXPreference(q.AnswerTag(i)), q.MXExchange(q.AnswerTag(i))});
        }
        done = true;
    };
    const int id = q.MXLookup(domain);
    EXPECT_TRUE(tvtest::pumpUntil([&] { return done; }, 8000));
    EXPECT_EQ(a.id, id);
    std::sort(a.records.begin(), a.records.end());
    return a;
}

} // namespace

TEST(DnsQuery, MxRecordsFromTheGivenServer)
{
    tvtest::DnsmasqServer dns;
    dns.addMx(u"example.test"_s, u"127.0.0.2"_s, 20);
    dns.addMx(u"example.test"_s, u"mx1.example.test"_s, 10);
    TV_REQUIRE_DNSMASQ(dns);

    TDnsQuery q;
    // Queries go only to the dnsmasq instance's own address.
    q.Addr = dns.address();
    const MxAnswer a = ask(q, u"example.test"_s);
    EXPECT_EQ(a.error, 0);
    ASSERT_EQ(a.records.size(), 2);
    EXPECT_EQ(a.records[0], std::make_pair(10, u"mx1.example.test"_s));
    // An exchange given as an address comes back exactly as it was added.
    EXPECT_EQ(a.records[1], std::make_pair(20, u"127.0.0.2"_s));

    // A name this server has nothing on (it has no upstream): refused, no answers.
    const MxAnswer none = ask(q, u"nothing.test"_s);
    EXPECT_EQ(none.error, 11002);
    EXPECT_TRUE(none.records.isEmpty());
}

TEST(DnsQuery, ServerAddressThatIsNoAddressFailsWithHostNotFound)
{
    TDnsQuery q;
    q.Addr = u"not an address"_s;
    const MxAnswer a = ask(q, u"example.test"_s);
    EXPECT_EQ(a.error, 11001);
}
