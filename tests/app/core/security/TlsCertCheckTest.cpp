// The POP3 session's words for the certificate verdict: its status lines, the chain report and the
// refusal; the verdict itself is tested once, with CertVerdict.
#include "MsCertChainEngine.h"
#include "settings/Preferences.h"
#include "TestPki.h"
#include "security/TlsCertCheck.h"

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;
namespace pki = tvtest::pki;

namespace {

// Stands in for the system-store chain check: VerifyCert returns the preset result bits, fills
// text from MsChainVerifyErrorToStr of them, and counts calls so the test sees when the store path
// ran.
struct FakeChain : ICertChainChecker {
    quint32 result = 0;
    int calls = 0;
    quint32 VerifyCert(const TX509Base &, TX509List &, bool, const QString &, int, QString &text) override
    {
        ++calls;
        text = MsChainVerifyErrorToStr(result);
        return result;
    }
};

// Answers the OCSP check with Revoked when revoked is set and with notRevoked otherwise; the
// reason string follows the same choice, so any answer other than good reads "OCSP Offline".
struct FakeRevocation : ICertRevocationChecker {
    bool revoked = false;
    TOcspCertStatus notRevoked = OcspStatusGood;   // the answer when not revoked
    TOcspCertStatus CheckRevoked(const TX509Base &, TX509List &, const QByteArray &, QString &reason) override
    {
        reason = revoked ? u"OCSP Certificate Revoked"_s
                         : notRevoked == OcspStatusGood ? u"OCSP Certificate Good"_s : u"OCSP Offline"_s;
        return revoked ? OcspStatusRevoked : notRevoked;
    }
};

class TlsCertCheck : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        ca = new pki::Cert(pki::makeCert(pki::caOpts(u"Test Root"_s), nullptr));
        // The leaf names both pop.example.com and mail.example.com, which is where the "domains"
        // suffix of each refusal comes from.
        leaf = new pki::Cert(pki::makeCert(pki::hostOpts({u"pop.example.com"_s, u"mail.example.com"_s}), ca));
    }
    static void TearDownTestSuite()
    {
        delete leaf;
        delete ca;
        leaf = ca = nullptr;
    }
    void SetUp() override
    {
        cert = TX509Base(leaf->get());
        facts.ServerName = u"pop.example.com"_s;
        facts.RespMsg = u"TLSv1.3 cipher"_s;
        facts.PeerCert = &cert;
        // Leaf plus root gives the chain of two that ChainReportWhenAskedFor counts; the table
        // test rebuilds the chain with the leaf only.
        facts.Chain.Add(cert);
        facts.Chain.Add(TX509Base(ca->get()));
    }
    // Sets both the last verify result and the recorded error list to one code, as a single
    // failing check would leave them.
    void failVerify(int code)
    {
        cert.VerifyResult = code;
        cert.VerifyErrors = {code};
    }
    // The fakes go in by address, so a case can preset their answers beforehand and read
    // chain.calls afterwards.
    TlsCheckResult run(int mode, const QStringList &accepted = {})
    {
        opts.Mode = mode;
        return CheckServerCert(facts, opts, accepted, &chain, &revocation);
    }

    static inline pki::Cert *ca = nullptr;
    static inline pki::Cert *leaf = nullptr;
    TX509Base cert;
    TlsHandshakeFacts facts;
    TlsCheckOptions opts;
    FakeChain chain;
    FakeRevocation revocation;
};

// Every check that gets past the handshake begins with this line, the server name joined to the
// response message.
const QString kHello = u"pop.example.com - TLSv1.3 cipher"_s;
const QString kOk = u"pop.example.com SSL Chain Verification Succeeded"_s;
const QString kOkUnknown = u"pop.example.com SSL Chain Verification Succeeded, Revocation Status Unknown"_s;

} // namespace

TEST_F(TlsCertCheck, VerdictByModeAndFacts)
{
    // Appended to each refusal that concerns the certificate, listing its names in order.
    const QString domains = u", Domain: pop.example.com, mail.example.com"_s;
    struct Case {
        const char *name;
        int mode;
        std::function<void(TlsCertCheck &)> prepare;
        QStringList lines;
        bool disconnect;
    };
    const QList<Case> cases = {
        {"handshake failed", kVerifyCertBundle, [](TlsCertCheck &t) { t.facts.ErrCode = 10; },
         {u"pop.example.com SSL Handshake Failed - TLSv1.3 cipher"_s}, true},
        {"disconnect already set", kVerifyCertNone, [](TlsCertCheck &t) { t.facts.DisconnectSet = true; },
         {u"pop.example.com SSL Handshake Failed - TLSv1.3 cipher"_s}, true},
        {"resumed session verified under this mode", kVerifyCertBundle,
         [](TlsCertCheck &t) {
             // The session was verified earlier under the same mode, so the self-signed failure
             // set here is not looked at again and only the hello line is written.
             t.facts.Reused = true;
             t.facts.ResumedVerifiedMode = kVerifyCertBundle;
             t.failVerify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
         },
         {kHello}, false},
        {"resumed session never verified", kVerifyCertStore, [](TlsCertCheck &t) { t.facts.Reused = true; },
         {kHello, u"pop.example.com Resumed SSL Session Not Verified"_s + domains}, true},
        {"mode none", kVerifyCertNone, [](TlsCertCheck &t) { t.failVerify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT); },
         {kHello}, false},
        {"no certificate", kVerifyCertBundle, [](TlsCertCheck &t) { t.facts.PeerCert = nullptr; },
         {kHello, u"pop.example.com SSL No Certificate Set"_s}, true},
        {"mode none: no certificate", kVerifyCertNone, [](TlsCertCheck &t) { t.facts.PeerCert = nullptr; },
         {kHello}, false},
        {"bundle ok", kVerifyCertBundle, [](TlsCertCheck &) {}, {kHello, kOk}, false},
        {"bundle self-signed", kVerifyCertBundle,
         [](TlsCertCheck &t) { t.failVerify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT); },
         {kHello, u"pop.example.com "_s + X509VerifyErrorText(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) + domains},
         true},
        {"bundle host mismatch", kVerifyCertBundle, [](TlsCertCheck &t) { t.failVerify(X509_V_ERR_HOSTNAME_MISMATCH); },
         {kHello, u"pop.example.com "_s + X509VerifyErrorText(X509_V_ERR_HOSTNAME_MISMATCH) + domains}, true},
        {"bundle revoked", kVerifyCertBundle,
         [](TlsCertCheck &t) { t.opts.RevokeCheck = true; t.revocation.revoked = true; },
         {kHello, u"pop.example.com OCSP Certificate Revoked"_s + domains}, true},
        {"bundle not revoked", kVerifyCertBundle, [](TlsCertCheck &t) { t.opts.RevokeCheck = true; },
         {kHello, kOk}, false},
        {"store no error", kVerifyCertStore, [](TlsCertCheck &t) { t.chain.result = 0; }, {kHello, kOk}, false},
        {"store revocation unknown", kVerifyCertStore, [](TlsCertCheck &t) { t.chain.result = 0x40; },
         {kHello, u"pop.example.com Revocation Status Unknown"_s, kOkUnknown}, false},
        {"store offline", kVerifyCertStore, [](TlsCertCheck &t) { t.chain.result = 0x1000000; },
         {kHello, u"pop.example.com Revocation Server Offline"_s, kOkUnknown}, false},
        {"store offline and unknown", kVerifyCertStore, [](TlsCertCheck &t) { t.chain.result = 0x1000040; },
         {kHello, u"pop.example.com Revocation Status Unknown, Revocation Server Offline"_s, kOkUnknown}, false},
        {"bundle responder offline", kVerifyCertBundle,
         [](TlsCertCheck &t) { t.opts.RevokeCheck = true; t.revocation.notRevoked = OcspStatusOffline; },
         {kHello, u"pop.example.com OCSP Offline"_s, kOkUnknown}, false},
        {"store untrusted root", kVerifyCertStore,
         [](TlsCertCheck &t) { t.chain.result = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN; },
         {kHello, u"pop.example.com "_s
                      + MsChainVerifyErrorToStr(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN)
                      + domains},
         true},
        {"store host mismatch despite a good chain", kVerifyCertStore,
         [](TlsCertCheck &t) { t.failVerify(X509_V_ERR_HOSTNAME_MISMATCH); },
         {kHello, u"pop.example.com "_s + X509VerifyErrorText(X509_V_ERR_HOSTNAME_MISMATCH) + domains}, true},
        {"bundle other host though the chain verified", kVerifyCertBundle,
         [](TlsCertCheck &t) { t.facts.ServerName = u"mail.other.example"_s; },
         {u"mail.other.example - TLSv1.3 cipher"_s,
          u"mail.other.example "_s + X509VerifyErrorText(X509_V_ERR_HOSTNAME_MISMATCH) + domains},
         true},
        {"bundle other host behind a later error", kVerifyCertBundle,
         [](TlsCertCheck &t) {
             t.facts.ServerName = u"mail.other.example"_s;
             // The recorded errors hold no name mismatch, yet the expected line reports one, so
             // the host name is matched against the certificate apart from the recorded list.
             t.cert.VerifyErrors = {20, 21};   // the name error was never recorded
             t.cert.VerifyResult = 21;
         },
         {u"mail.other.example - TLSv1.3 cipher"_s,
          u"mail.other.example "_s + X509VerifyErrorText(X509_V_ERR_HOSTNAME_MISMATCH) + domains},
         true},
        {"bundle error recorded before a clean last result", kVerifyCertBundle,
         [](TlsCertCheck &t) { t.cert.VerifyErrors = {X509_V_ERR_CERT_HAS_EXPIRED}; },
         {kHello, u"pop.example.com "_s + X509VerifyErrorText(X509_V_ERR_CERT_HAS_EXPIRED) + domains}, true},
        {"store other host with a good chain", kVerifyCertStore,
         [](TlsCertCheck &t) { t.facts.ServerName = u"mail.other.example"_s; },
         {u"mail.other.example - TLSv1.3 cipher"_s,
          u"mail.other.example "_s + X509VerifyErrorText(X509_V_ERR_HOSTNAME_MISMATCH) + domains},
         true},
        {"store other address with a good chain", kVerifyCertStore,
         [](TlsCertCheck &t) { t.facts.ServerName = u"10.9.8.7"_s; t.failVerify(X509_V_ERR_IP_ADDRESS_MISMATCH); },
         {u"10.9.8.7 - TLSv1.3 cipher"_s,
          u"10.9.8.7 "_s + X509VerifyErrorText(X509_V_ERR_IP_ADDRESS_MISMATCH) + domains},
         true},
        {"store other host behind untrusted root", kVerifyCertStore,
         [](TlsCertCheck &t) {
             t.facts.ServerName = u"mail.other.example"_s;
             // With both an untrusted root and a wrong host, the host mismatch is what gets
             // reported.
             t.chain.result = CERT_TRUST_IS_UNTRUSTED_ROOT;
         },
         {u"mail.other.example - TLSv1.3 cipher"_s,
          u"mail.other.example "_s + X509VerifyErrorText(X509_V_ERR_HOSTNAME_MISMATCH) + domains},
         true},
        {"mode none takes any host", kVerifyCertNone,
         [](TlsCertCheck &t) { t.facts.ServerName = u"mail.other.example"_s; },
         {u"mail.other.example - TLSv1.3 cipher"_s}, false},
        {"unknown mode", 7, [](TlsCertCheck &t) { t.failVerify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT); },
         {kHello}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Facts, options and fakes are rebuilt for every case because each prepare lambda changes
        // fixture members and one case's changes must not reach the next.
        facts = {};
        cert = TX509Base(leaf->get());
        facts.ServerName = u"pop.example.com"_s;
        facts.RespMsg = u"TLSv1.3 cipher"_s;
        facts.PeerCert = &cert;
        facts.Chain.Add(cert);
        opts = {};
        chain = {};
        revocation = {};
        // Runs after the reset, so a case only states what differs from a clean handshake to
        // pop.example.com.
        c.prepare(*this);
        const TlsCheckResult r = run(c.mode);
        EXPECT_EQ(r.Lines, c.lines);
        EXPECT_EQ(r.Disconnect, c.disconnect);
        // Accepted is filled exactly when the last line reports success; a refusal, or a check
        // that ends at the hello line, leaves it empty.
        EXPECT_EQ(r.Accepted.isEmpty(), !r.Lines.last().contains(u"Succeeded"_s));
        // The store checker runs once only in store mode, and not for a resumed session or a check
        // that stopped at the hello line; "store offline", for one, writes three lines and makes
        // one call.
        EXPECT_EQ(chain.calls, c.mode == kVerifyCertStore && r.Lines.size() > 1 && !facts.Reused ? 1 : 0);
        // ReportChain is off in every case, so no chain report is made even for a refusal.
        EXPECT_TRUE(r.ChainReport.isEmpty());
    }
}

TEST_F(TlsCertCheck, ChainReportWhenAskedFor)
{
    // With ReportChain on, a refused check gives a report headed by the server name and the count
    // of chain certificates, each line ending in CRLF.
    opts.ReportChain = true;
    failVerify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
    const TlsCheckResult r = run(kVerifyCertBundle);
    // The 2 is SetUp's leaf and root.
    EXPECT_TRUE(r.ChainReport.startsWith(u"pop.example.com 2 SSL Certificates in the verify chain:\r\n"_s));
    EXPECT_TRUE(r.ChainReport.contains(u"Test Root"_s));
    EXPECT_TRUE(r.ChainReport.endsWith(u"\r\n"_s));
    facts.Chain = {};
    // An empty chain gives no report at all, even with ReportChain still on.
    EXPECT_TRUE(run(kVerifyCertBundle).ChainReport.isEmpty());
}
