/*
 * Checks CheckServerCert, which takes the handshake facts, the check options and the list of
 * accepted certificates and returns status lines, a disconnect verdict, an acceptance key, a
 * refusal reason and an optional chain report. Store mode asks a chain engine and revocation
 * checking asks a revocation checker, and both are replaced here by fakes that count their calls.
 * A CA and a leaf naming two hosts are built once for the whole suite. SetUp points the facts at a
 * copy of the leaf for pop.example.com, and each table case resets that state before its
 * preparation lambda changes one thing.
 */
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

// Stands in for the store-mode chain engine: it returns the preset result, remembers whether
// revocation was asked for, and turns results into text with MsChainVerifyErrorToStr, so expected
// lines can be built the same way.
struct FakeChain : ITlsChainChecker {
    quint32 result = 0;
    int calls = 0;
    bool revokeAsked = false;
    void VerifyCert(const TX509Base &, TX509List &, bool revokeCheck, quint32 &r) override
    {
        ++calls;
        revokeAsked = revokeCheck;
        r = result;
    }
    [[nodiscard]] QString ResultText(quint32 r) const override { return MsChainVerifyErrorToStr(r); }
};

// Stands in for the revocation checker: it answers revoked when told to, otherwise notRevoked, and
// keeps the staple it was handed so tests can see what was passed on.
struct FakeRevocation : ITlsRevocationChecker {
    bool revoked = false;
    TOcspCertStatus notRevoked = OcspStatusGood;   // the answer when not revoked
    int calls = 0;
    QByteArray stapleSeen;
    TOcspCertStatus CheckRevoked(const TX509Base &, TX509List &, const QByteArray &staple, QString &reason) override
    {
        ++calls;
        stapleSeen = staple;
        // The reason text shows up in the verdict line, for example "pop.example.com OCSP
        // Certificate Revoked".
        reason = revoked ? u"OCSP Certificate Revoked"_s
                         : notRevoked == OcspStatusGood ? u"OCSP Certificate Good"_s : u"OCSP Offline"_s;
        return revoked ? OcspStatusRevoked : notRevoked;
    }
};

class TlsCertCheck : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        // The certificates are made once per suite because building keys is slow; the leaf is
        // signed by the CA and names two hosts.
        ca = new pki::Cert(pki::makeCert(pki::caOpts(u"Test Root"_s), nullptr));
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
        // cert is a member so that facts.PeerCert can point to it for the whole test, and tests
        // change it in place.
        cert = TX509Base(leaf->get());
        facts.ServerName = u"pop.example.com"_s;
        facts.RespMsg = u"TLSv1.3 cipher"_s;
        facts.PeerCert = &cert;
        // In SetUp the chain holds the leaf and the CA, which gives the 2-certificate chain report
        // below.
        facts.Chain.Add(cert);
        facts.Chain.Add(TX509Base(ca->get()));
    }
    // Sets both the last verify result and the list of recorded errors, since the check reads
    // both.
    void failVerify(int code)
    {
        cert.VerifyResult = code;
        cert.VerifyErrors = {code};
    }
    TlsCheckResult run(int mode, const QStringList &accepted = {})
    {
        opts.Mode = mode;
        // The member fakes are passed in, so a test can read their call counts after the run.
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

// This is the first line of every verdict that gets past the handshake: the server name, " - ",
// and the response message.
const QString kHello = u"pop.example.com - TLSv1.3 cipher"_s;
const QString kOk = u"pop.example.com SSL Chain Verification Succeeded"_s;
const QString kOkUnknown = u"pop.example.com SSL Chain Verification Succeeded, Revocation Status Unknown"_s;

} // namespace

TEST_F(TlsCertCheck, VerdictByModeAndFacts)
{
    // A refusal line ends with the certificate's host names, so this suffix is added to the
    // expected refusal lines.
    const QString domains = u", Domain: pop.example.com, mail.example.com"_s;
    struct Case {
        const char *name;
        int mode;
        std::function<void(TlsCertCheck &)> prepare;
        QStringList lines;
        bool disconnect;
    };
    // Each case gives a mode, a change to the facts or fakes, the exact lines expected, and
    // whether the connection must be dropped.
    const QList<Case> cases = {
        {"handshake failed", kVerifyCertBundle, [](TlsCertCheck &t) { t.facts.ErrCode = 10; },
         {u"pop.example.com SSL Handshake Failed - TLSv1.3 cipher"_s}, true},
        {"disconnect already set", kVerifyCertNone, [](TlsCertCheck &t) { t.facts.DisconnectSet = true; },
         {u"pop.example.com SSL Handshake Failed - TLSv1.3 cipher"_s}, true},
        {"resumed session", kVerifyCertBundle,
         [](TlsCertCheck &t) { t.facts.Reused = true; t.failVerify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT); },
         {kHello}, false},
        {"mode none", kVerifyCertNone, [](TlsCertCheck &t) { t.failVerify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT); },
         {kHello}, false},
        {"no certificate", kVerifyCertBundle, [](TlsCertCheck &t) { t.facts.PeerCert = nullptr; },
         {kHello, u"pop.example.com SSL No Certificate Set"_s}, false},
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
             t.cert.VerifyErrors = {20, 21};   // the name error was never recorded
             // The last result is not a name error either, yet the line reports a host mismatch,
             // because the server name is compared with the certificate's names in its own right.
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
             // Both the chain and the name fail here, and the refusal names the host mismatch
             // rather than the untrusted root.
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
        // Unlike SetUp, this rebuild adds only the leaf to the chain, so the facts are the same
        // for every case.
        facts = {};
        cert = TX509Base(leaf->get());
        facts.ServerName = u"pop.example.com"_s;
        facts.RespMsg = u"TLSv1.3 cipher"_s;
        facts.PeerCert = &cert;
        facts.Chain.Add(cert);
        opts = {};
        // The fakes are reset so that call counts and preset results do not carry over from one
        // case to the next.
        chain = {};
        revocation = {};
        c.prepare(*this);
        const TlsCheckResult r = run(c.mode);
        EXPECT_EQ(r.Lines, c.lines);
        EXPECT_EQ(r.Disconnect, c.disconnect);
        // An acceptance key is given exactly when the last line reports success.
        EXPECT_EQ(r.Accepted.isEmpty(), !r.Lines.last().contains(u"Succeeded"_s));
        // The chain engine is consulted only in store mode, and only once the check goes past the
        // first line; "store untrusted root" has two lines and so one call.
        EXPECT_EQ(chain.calls, c.mode == kVerifyCertStore && r.Lines.size() > 1 ? 1 : 0);
        // ReportChain is off here, so no report is built even when a case fails.
        EXPECT_TRUE(r.ChainReport.isEmpty());
    }
}

TEST_F(TlsCertCheck, AcceptedCertificateIsNotCheckedAgain)
{
    chain.result = CERT_TRUST_IS_UNTRUSTED_ROOT;
    // First the store refuses the certificate as untrusted; then bundle mode accepts the same
    // certificate and returns its key.
    ASSERT_TRUE(run(kVerifyCertStore).Disconnect);
    const TlsCheckResult accepted = run(kVerifyCertBundle);
    // The key is the server name followed directly by the certificate's SHA-1 hex.
    ASSERT_EQ(accepted.Accepted, u"pop.example.com"_s + cert.Sha1Hex());

    // Listed: a later connection in this run is not checked again, even if the store now disagrees.
    const TlsCheckResult again = run(kVerifyCertStore, {u"other.example"_s, accepted.Accepted});
    // A listed key gives only the first line, no disconnect and no new engine call, so the count
    // stays at the 1 from the first run.
    EXPECT_EQ(again.Lines, QStringList{kHello});
    EXPECT_FALSE(again.Disconnect);
    EXPECT_EQ(chain.calls, 1);
    // The same certificate under another server name is checked.
    facts.ServerName = u"other.example.com"_s;
    // The key includes the server name, so the same certificate under another name is not found in
    // the list.
    EXPECT_TRUE(run(kVerifyCertStore, {accepted.Accepted}).Disconnect);
}

TEST_F(TlsCertCheck, RevocationGetsUsableStapleOnlyAndStoreModePassesRevokeFlag)
{
    opts.RevokeCheck = true;
    // A 60-byte staple with status 0 is passed to the checker, while status 1, or only 50 bytes
    // with status 0, is withheld as empty.
    facts.StapleRaw = QByteArray(60, 'x');
    facts.StapleStatus = 0;
    (void)run(kVerifyCertBundle);
    EXPECT_EQ(revocation.stapleSeen, facts.StapleRaw);
    facts.StapleStatus = 1;   // an error answer from the responder is no proof
    (void)run(kVerifyCertBundle);
    EXPECT_TRUE(revocation.stapleSeen.isEmpty());
    facts.StapleStatus = 0;
    facts.StapleRaw = QByteArray(50, 'x');
    (void)run(kVerifyCertBundle);
    EXPECT_TRUE(revocation.stapleSeen.isEmpty());
    // The checker is still called when the staple is withheld; it simply receives an empty one.
    EXPECT_EQ(revocation.calls, 3);

    // A failed chain is not asked about; an empty chain cannot be.
    failVerify(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    (void)run(kVerifyCertBundle);
    cert = TX509Base(leaf->get());
    facts.Chain = {};
    // With an empty chain the check neither disconnects nor asks about revocation, so the count
    // stays at 3.
    EXPECT_FALSE(run(kVerifyCertBundle).Disconnect);
    EXPECT_EQ(revocation.calls, 3);

    (void)run(kVerifyCertStore);
    // Store mode hands the RevokeCheck option on to the chain engine as its revocation flag.
    EXPECT_TRUE(chain.revokeAsked);
    opts.RevokeCheck = false;
    (void)run(kVerifyCertStore);
    EXPECT_FALSE(chain.revokeAsked);
}

TEST_F(TlsCertCheck, ChainReportWhenAskedFor)
{
    opts.ReportChain = true;
    failVerify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
    const TlsCheckResult r = run(kVerifyCertBundle);
    // The report starts with the server name and the number of certificates, ends each line with
    // CR LF, and names the CA's subject.
    EXPECT_TRUE(r.ChainReport.startsWith(u"pop.example.com 2 SSL Certificates in the verify chain:\r\n"_s));
    EXPECT_TRUE(r.ChainReport.contains(u"Test Root"_s));
    EXPECT_TRUE(r.ChainReport.endsWith(u"\r\n"_s));
    facts.Chain = {};
    // With no chain there is no report, even when one is asked for.
    EXPECT_TRUE(run(kVerifyCertBundle).ChainReport.isEmpty());
}

TEST_F(TlsCertCheck, StoreModeWithoutEngineFails)
{
    opts.Mode = kVerifyCertStore;
    // Store mode with no engine supplied refuses the certificate and accepts nothing.
    const TlsCheckResult r = CheckServerCert(facts, opts, {}, nullptr, nullptr);
    EXPECT_TRUE(r.Disconnect);
    EXPECT_TRUE(r.Accepted.isEmpty());
}

// A refused certificate carries the one reason the status line and the POP3 error give.
TEST_F(TlsCertCheck, RefusalNamesTheReason)
{
    pki::CertOpts expiredOpts = pki::hostOpts({u"pop.example.com"_s});
    // The certificate was valid from twenty days ago until one day ago, counted in seconds as
    // 86400 per day.
    expiredOpts.notBeforeSecs = -20 * 86400;
    expiredOpts.notAfterSecs = -86400;
    const pki::Cert expired = pki::makeCert(expiredOpts, ca);
    struct Case {
        const char *name;
        int mode;
        std::function<void(TlsCertCheck &)> prepare;
        QString refusal;
    };
    // In the store cases the revoked flag wins over an unknown-revocation bit that is set with it,
    // and an untrusted root gives its own reason.
    const QList<Case> cases = {
        {"revoked", kVerifyCertBundle, [](TlsCertCheck &t) { t.opts.RevokeCheck = true; t.revocation.revoked = true; },
         u"Certificate Revoked"_s},
        {"expired", kVerifyCertBundle,
         [&expired](TlsCertCheck &t) {
             t.cert = TX509Base(expired.get());
             t.failVerify(X509_V_ERR_CERT_HAS_EXPIRED);
         },
         u"Certificate Expired"_s},
        {"other host", kVerifyCertBundle, [](TlsCertCheck &t) { t.facts.ServerName = u"mail.other.example"_s; },
         u"Host Name Mismatch"_s},
        {"store revoked", kVerifyCertStore, [](TlsCertCheck &t) { t.chain.result = CERT_TRUST_IS_REVOKED | 0x40; },
         u"Certificate Revoked"_s},
        {"store untrusted", kVerifyCertStore, [](TlsCertCheck &t) { t.chain.result = CERT_TRUST_IS_UNTRUSTED_ROOT; },
         u"Untrusted Root Certificate"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cert = TX509Base(leaf->get());
        opts = {};
        chain = {};
        revocation = {};
        c.prepare(*this);
        facts.PeerCert = &cert;
        const TlsCheckResult r = run(c.mode);
        EXPECT_TRUE(r.Disconnect);
        EXPECT_EQ(r.Refusal, c.refusal);
        // The facts are not reset in this loop, so the server name that the "other host" case
        // changed is put back for the cases after it.
        facts.ServerName = u"pop.example.com"_s;
    }
}
