// The server-name check every certificate judge shares.
#include "SslHostName.h"
#include "TestPki.h"

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

using namespace Qt::Literals::StringLiterals;
namespace pki = tvtest::pki;

// Each row pairs a certificate with a host and the code SslCertHostMismatch must return: 0 for a
// match, otherwise the name or the address mismatch code from OpenSSL. The kind of code follows
// the host as given, not the certificate: an address checked against DNS names gets the address
// code, and a name checked against addresses gets the name code.
TEST(SslHostName, NameAndAddressTable)
{
    // One root issues every leaf below, so the certificates differ only in their names.
    const pki::Cert ca = pki::makeCert(pki::caOpts(u"Name Test Root"_s), nullptr);
    pki::CertOpts wild = pki::hostOpts({u"*.example.com"_s});
    pki::CertOpts cnOnly;
    cnOnly.cn = u"cn.example.org"_s;
    pki::CertOpts sanAndCn = pki::hostOpts({u"san.example.org"_s});
    sanAndCn.cn = u"cn.example.org"_s;
    // The certificate holds the ASCII form of the name, and the row "international name as typed"
    // expects the Unicode spelling to match it.
    pki::CertOpts idn = pki::hostOpts({u"xn--mnchen-3ya.example"_s});
    const TX509Base dns(pki::makeCert(pki::hostOpts({u"pop.example.com"_s, u"mail.example.com"_s}), &ca).get());
    const TX509Base ips(pki::makeCert(pki::hostOpts({u"127.0.0.1"_s, u"::1"_s}), &ca).get());
    const TX509Base w(pki::makeCert(wild, &ca).get());
    const TX509Base cn(pki::makeCert(cnOnly, &ca).get());
    const TX509Base both(pki::makeCert(sanAndCn, &ca).get());
    const TX509Base umlaut(pki::makeCert(idn, &ca).get());
    constexpr int dnsBad = X509_V_ERR_HOSTNAME_MISMATCH;
    constexpr int ipBad = X509_V_ERR_IP_ADDRESS_MISMATCH;
    // The rows hold references to the certificates above, so the table must not outlive them.
    struct Case {
        const char *name;
        const TX509Base &cert;
        QString host;
        int want;
    } cases[] = {
        {"first DNS name", dns, u"pop.example.com"_s, 0},
        {"second DNS name, other case", dns, u"MAIL.Example.COM"_s, 0},
        {"absolute name", dns, u"pop.example.com."_s, 0},
        {"blanks around", dns, u" pop.example.com "_s, 0},
        {"other name", dns, u"mail.other.example"_s, dnsBad},
        {"suffix only", dns, u"example.com"_s, dnsBad},
        {"name longer on the left", dns, u"x.pop.example.com"_s, dnsBad},
        {"address against DNS names", dns, u"127.0.0.1"_s, ipBad},
        {"IPv4 address", ips, u"127.0.0.1"_s, 0},
        {"IPv6 address, other spelling", ips, u"0:0:0:0:0:0:0:1"_s, 0},
        {"other address", ips, u"10.9.8.7"_s, ipBad},
        {"name against addresses", ips, u"localhost"_s, dnsBad},
        {"wildcard label", w, u"pop.example.com"_s, 0},
        {"wildcard covers one label only", w, u"a.pop.example.com"_s, dnsBad},
        {"wildcard not the bare domain", w, u"example.com"_s, dnsBad},
        {"common name without alternative names", cn, u"cn.example.org"_s, 0},
        {"common name ignored beside alternative names", both, u"cn.example.org"_s, dnsBad},
        {"international name as typed", umlaut, u"münchen.example"_s, 0},
        {"empty host", dns, QString(), dnsBad},
    };
    // SCOPED_TRACE tags any failure with the row's name, so one loop reports each row separately.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SslCertHostMismatch(c.cert, c.host), c.want);
    }
    // A default TX509Base holds no certificate, and it is judged a name mismatch rather than a
    // match or a crash.
    EXPECT_EQ(SslCertHostMismatch(TX509Base(), u"pop.example.com"_s), dnsBad);
}
