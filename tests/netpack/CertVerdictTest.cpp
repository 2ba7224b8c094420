// The one certificate verdict both clients use: each check mode against certificates good and
// bad, the server name, remembered certificates, revocation, and resumed sessions (also over a
// real TLS connection that resumes).
#include "CertTestPki.h"
#include "CertVerdict.h"
#include "MsCertChainEngine.h"
#include "NetTestUtil.h"
#include "SslWSocket.h"
#include "TestTlsServer.h"

#include <openssl/x509_vfy.h>

#include <functional>
#include <utility>

using namespace certtest;
using namespace Qt::Literals::StringLiterals;

namespace {

// Stands in for the store-mode chain engine. It counts calls, records the revocation flag, host
// and security level it was handed, and returns the preset result with the text
// MsChainVerifyErrorToStr gives for it. levelSeen stays -2 until the first call.
struct FakeChain : ICertChainChecker {
    quint32 result = 0;
    int calls = 0;
    bool revocationAsked = false;
    QString hostSeen;
    int levelSeen = -2;
    quint32 VerifyCert(const TX509Base &, TX509List &, bool revocation, const QString &host, int securityLevel,
                       QString &text) override
    {
        ++calls;
        revocationAsked = revocation;
        hostSeen = host;
        levelSeen = securityLevel;
        text = MsChainVerifyErrorToStr(result);
        return result;
    }
};

// Stands in for the revocation check. It returns a preset status (Good by default) and a reason
// built from that status's number, and keeps the last staple it got, so a test can see which
// staple the verdict passed on.
struct FakeRevocation : ICertRevocationChecker {
    TOcspCertStatus status = OcspStatusGood;
    int calls = 0;
    QByteArray stapleSeen;
    TOcspCertStatus CheckRevoked(const TX509Base &, TX509List &, const QByteArray &staple, QString &reason) override
    {
        ++calls;
        stapleSeen = staple;
        reason = u"OCSP says "_s + QString::number(int(status));
        return status;
    }
};

// The Pki is built once in SetUpTestSuite and shared by every test in the suite. Each test starts
// from reset() through SetUp.
class CertVerdictTest : public ::testing::Test {
public:
    static void SetUpTestSuite() { pki = new Pki; }
    static void TearDownTestSuite()
    {
        delete pki;
        pki = nullptr;
    }
    void SetUp() override { reset(); }
    // Rebuilds the leaf certificate, puts the server name the certificate carries into facts, and
    // uses leaf then intermediate as the chain. It turns revocation off and replaces both fakes,
    // so their call counters start at zero.
    void reset()
    {
        cert = Pki::x509(pki->leaf);
        facts = {};
        facts.ServerName = u"mail.test"_s;
        facts.PeerCert = &cert;
        facts.Chain = Pki::list({&pki->leaf, &pki->inter});
        revocationCheck = false;
        chain = {};
        revocation = {};
    }
    // Makes the certificate look as if the TLS library's own verification failed with code: code
    // becomes the last result and the only recorded error.
    void failVerify(int code)
    {
        cert.VerifyResult = code;
        cert.VerifyErrors = {code};
    }
    // Runs the shared verdict with both fakes, so store mode never reaches a real engine and
    // revocation never reaches a real responder.
    CertVerdict judge(int mode, const QStringList &acceptable = {})
    {
        return JudgeServerCert(facts, mode, revocationCheck, acceptable, &chain, &revocation);
    }

    static inline Pki *pki = nullptr;
    TX509Base cert;
    CertCheckFacts facts;
    bool revocationCheck = false;
    FakeChain chain;
    FakeRevocation revocation;
};

// Gives the reason text that the verdict is expected to carry for an X509 verify code.
QString x509Text(int code)
{
    return X509VerifyErrorText(code);
}

} // namespace

TEST_F(CertVerdictTest, ByModeAndFacts)
{
    // The outcome is always compared. reason is compared only when it is non-empty. refusal must
    // be empty exactly when the verdict did not fail. clean says whether the pass is expected to
    // be clean.
    struct Case {
        const char *name;
        int mode;
        std::function<void(CertVerdictTest &)> prepare;
        CertOutcome outcome;
        QString reason;        // compared when not empty
        QString refusal;       // compared when failed
        bool clean;
    };
    // Expected whether the name mismatch was recorded by the verifier or found by the verdict's
    // own name check.
    const QString mismatch = x509Text(X509_V_ERR_HOSTNAME_MISMATCH);
    const QList<Case> cases = {
        {"mode none", CertCheckNone, [](CertVerdictTest &t) { t.failVerify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT); },
         CertOutcome::Skipped, {}, {}, false},
        {"unknown mode", 7, [](CertVerdictTest &t) { t.failVerify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT); },
         CertOutcome::Skipped, {}, {}, false},
        {"context does not verify peers", CertCheckBundle,
         [](CertVerdictTest &t) { t.facts.VerifyPeer = false; t.failVerify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT); },
         CertOutcome::Skipped, {}, {}, false},
        {"no certificate", CertCheckBundle, [](CertVerdictTest &t) { t.facts.PeerCert = nullptr; },
         CertOutcome::NoCertificate, {}, u"No Server Certificate"_s, false},
        {"bundle good", CertCheckBundle, [](CertVerdictTest &) {}, CertOutcome::Passed, {}, {}, true},
        {"bundle self-signed", CertCheckBundle,
         [](CertVerdictTest &t) { t.failVerify(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT); }, CertOutcome::Failed,
         x509Text(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT), u"Untrusted Root Certificate"_s, false},
        {"bundle weak signature", CertCheckBundle, [](CertVerdictTest &t) { t.failVerify(X509_V_ERR_CA_MD_TOO_WEAK); },
         CertOutcome::Failed, x509Text(X509_V_ERR_CA_MD_TOO_WEAK), u"Certificate Signature Not Valid"_s, false},
        {"bundle host mismatch recorded", CertCheckBundle,
         [](CertVerdictTest &t) { t.failVerify(X509_V_ERR_HOSTNAME_MISMATCH); }, CertOutcome::Failed, mismatch,
         u"Host Name Mismatch"_s, false},
        {"bundle other host though the chain verified", CertCheckBundle,
         [](CertVerdictTest &t) { t.facts.ServerName = u"mail.other.example"_s; }, CertOutcome::Failed, mismatch,
         u"Host Name Mismatch"_s, false},
        {"bundle other host behind a later error", CertCheckBundle,
         [](CertVerdictTest &t) {
             // The certificate lacks this name, and the recorded errors are other codes. The
             // expected refusal is still the host-name one, so the name is judged apart from the
             // recorded codes.
             t.facts.ServerName = u"mail.other.example"_s;
             t.cert.VerifyErrors = {20, 21};   // the name error was never recorded
             t.cert.VerifyResult = 21;
         },
         CertOutcome::Failed, mismatch, u"Host Name Mismatch"_s, false},
        {"bundle error recorded before a clean last result", CertCheckBundle,
         [](CertVerdictTest &t) { t.cert.VerifyErrors = {X509_V_ERR_CERT_HAS_EXPIRED}; }, CertOutcome::Failed,
         x509Text(X509_V_ERR_CERT_HAS_EXPIRED), u"Certificate Expired"_s, false},
        {"bundle revoked", CertCheckBundle,
         [](CertVerdictTest &t) { t.revocationCheck = true; t.revocation.status = OcspStatusRevoked; },
         CertOutcome::Failed, u"OCSP says "_s + QString::number(int(OcspStatusRevoked)), u"Certificate Revoked"_s,
         false},
        {"bundle not revoked", CertCheckBundle, [](CertVerdictTest &t) { t.revocationCheck = true; },
         CertOutcome::Passed, {}, {}, true},
        {"bundle responder offline", CertCheckBundle,
         [](CertVerdictTest &t) { t.revocationCheck = true; t.revocation.status = OcspStatusOffline; },
         CertOutcome::Passed, u"OCSP says "_s + QString::number(int(OcspStatusOffline)), {}, false},
        {"store no error", CertCheckStore, [](CertVerdictTest &) {}, CertOutcome::Passed, u"No Errors"_s, {}, true},
        {"store revocation unknown", CertCheckStore, [](CertVerdictTest &t) { t.chain.result = 0x40; },
         CertOutcome::Passed, u"Revocation Status Unknown"_s, {}, false},
        {"store offline", CertCheckStore, [](CertVerdictTest &t) { t.chain.result = 0x1000000; }, CertOutcome::Passed,
         u"Revocation Server Offline"_s, {}, false},
        {"store offline and unknown", CertCheckStore, [](CertVerdictTest &t) { t.chain.result = 0x1000040; },
         CertOutcome::Passed, {}, {}, false},
        {"store untrusted root", CertCheckStore,
         [](CertVerdictTest &t) { t.chain.result = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN; },
         CertOutcome::Failed,
         MsChainVerifyErrorToStr(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN),
         u"Untrusted Root Certificate"_s, false},
        {"store revoked", CertCheckStore,
         [](CertVerdictTest &t) { t.chain.result = CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_UNTRUSTED_ROOT; },
         CertOutcome::Failed, {}, u"Certificate Revoked"_s, false},
        {"store host mismatch despite a good chain", CertCheckStore,
         [](CertVerdictTest &t) { t.failVerify(X509_V_ERR_HOSTNAME_MISMATCH); }, CertOutcome::Failed, mismatch,
         u"Host Name Mismatch"_s, false},
        {"store other host behind untrusted root", CertCheckStore,
         [](CertVerdictTest &t) {
             // The name mismatch must win over the fake engine's untrusted-root result: the
             // expected reason is the mismatch text, not the chain text.
             t.facts.ServerName = u"mail.other.example"_s;
             t.chain.result = CERT_TRUST_IS_UNTRUSTED_ROOT;
         },
         CertOutcome::Failed, mismatch, u"Host Name Mismatch"_s, false},
        {"store other address", CertCheckStore,
         [](CertVerdictTest &t) { t.facts.ServerName = u"10.9.8.7"_s; }, CertOutcome::Failed,
         x509Text(X509_V_ERR_IP_ADDRESS_MISMATCH), u"Host Name Mismatch"_s, false},
    };
    // reset() runs before each case, so one case's prepare step cannot carry over into the next
    // case.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.prepare(*this);
        const CertVerdict v = judge(c.mode);
        // On a mismatch, the streamed Reason shows why the verdict came out as it did.
        EXPECT_EQ(v.Outcome, c.outcome) << v.Reason.toStdString();
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(v.Reason, c.reason);
        }
        // Whatever fails is refused, with one short reason.
        EXPECT_EQ(v.Failed(), !c.refusal.isEmpty());
        EXPECT_EQ(v.Refusal, c.refusal);
        EXPECT_EQ(v.Clean, c.clean);
        // RevocationUnknown is expected for exactly the passes that are not clean, such as "bundle
        // responder offline" and "store revocation unknown".
        EXPECT_EQ(v.RevocationUnknown, c.outcome == CertOutcome::Passed && !c.clean);
        // Only store mode consults the engine, and exactly once, even when the store case then
        // fails on the name.
        EXPECT_EQ(chain.calls, c.mode == CertCheckStore ? 1 : 0);
        // The hash is checked only when a certificate was actually judged. Skipped and
        // NoCertificate cases leave it unchecked.
        if (c.outcome == CertOutcome::Passed || c.outcome == CertOutcome::Failed) {
            EXPECT_EQ(v.Hash, cert.Sha1Hex());
        }
    }
}

// The name is judged by the shared check (its own cases live with SslHostName): a name or
// address the certificate lacks fails with the matching reason.
TEST_F(CertVerdictTest, ServerNameJudgedByTheSharedCheck)
{
    // A certificate naming a wildcard and one IPv4 address. The cases expect the wildcard to cover
    // exactly one label, letter case and a trailing dot to be ignored, and addresses to match
    // exactly, including an IPv6 loopback that must fail.
    CertOpts opts = hostOpts({u"*.example.test"_s, u"127.0.0.1"_s});
    const TX509Base named = Pki::x509(pki->server(opts));
    const QString hostBad = x509Text(X509_V_ERR_HOSTNAME_MISMATCH);
    const QString ipBad = x509Text(X509_V_ERR_IP_ADDRESS_MISMATCH);
    const struct {
        QString server;
        QString reason;        // empty: accepted
    } cases[] = {
        {u"mx.example.test"_s, {}},       {u"MX.Example.Test."_s, {}}, {u"a.mx.example.test"_s, hostBad},
        {u"example.test"_s, hostBad},     {u"127.0.0.1"_s, {}},        {u"127.0.0.2"_s, ipBad},
        {u"::1"_s, ipBad},
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.server.toStdString());
        // Both modes must reach the same answer for each name. The fake engine returns 0, so only
        // the name can fail.
        for (const int mode : {CertCheckBundle, CertCheckStore}) {
            facts.ServerName = t.server;
            facts.PeerCert = &named;
            const CertVerdict v = judge(mode);
            EXPECT_EQ(v.Failed(), !t.reason.isEmpty()) << mode;
            if (!t.reason.isEmpty()) {
                EXPECT_EQ(v.Reason, t.reason);
            }
        }
    }
}

// A remembered entry is the server name followed by the certificate's SHA-1 hex. The engine is set
// to untrusted-root so that any check that does run fails.
TEST_F(CertVerdictTest, RememberedCertificateIsNotCheckedAgainForThatServerOnly)
{
    chain.result = CERT_TRUST_IS_UNTRUSTED_ROOT;
    const QString listed = u"mail.test"_s + cert.Sha1Hex();
    // The entry for another server is ignored. The matching entry skips the engine entirely, so
    // the call count stays 0.
    const CertVerdict again = judge(CertCheckStore, {u"other.example"_s, listed});
    EXPECT_EQ(again.Outcome, CertOutcome::Remembered);
    EXPECT_EQ(chain.calls, 0);
    // the same certificate under another name the certificate carries is checked
    facts.ServerName = u"pop.mail.test"_s;
    // Same list, but "pop.mail.test" plus the hash matches no entry. The engine is called once,
    // and its untrusted-root result refuses the certificate.
    EXPECT_TRUE(judge(CertCheckStore, {listed}).Failed());
    EXPECT_EQ(chain.calls, 1);
}

TEST_F(CertVerdictTest, CheckersGetWhatTheConnectionKnows)
{
    revocationCheck = true;
    // A 60-byte staple with status 0 reaches the revocation checker unchanged.
    facts.StapleRaw = QByteArray(60, 'x');
    facts.StapleStatus = 0;
    (void)judge(CertCheckBundle);
    EXPECT_EQ(revocation.stapleSeen, facts.StapleRaw);
    facts.StapleStatus = 1;   // an error answer from the responder is no proof
    (void)judge(CertCheckBundle);
    // With a non-zero status the checker is still called, but it is handed an empty staple.
    EXPECT_TRUE(revocation.stapleSeen.isEmpty());
    facts.StapleStatus = 0;
    // A staple of exactly kMinStapleBytes is dropped as well, so a staple has to be longer than
    // that to be passed on.
    facts.StapleRaw = QByteArray(kMinStapleBytes, 'x');
    (void)judge(CertCheckBundle);
    EXPECT_TRUE(revocation.stapleSeen.isEmpty());
    // All three judgements reached the checker, whatever happened to the staple.
    EXPECT_EQ(revocation.calls, 3);

    // a failed chain is not asked about; an empty chain cannot be
    failVerify(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    (void)judge(CertCheckBundle);
    // A fresh certificate clears the verify failure. Then, with an empty chain, the pass still
    // succeeds. The count stays at 3, so neither the failed verify nor the empty chain asked the
    // checker.
    cert = Pki::x509(pki->leaf);
    facts.Chain = {};
    EXPECT_EQ(judge(CertCheckBundle).Outcome, CertOutcome::Passed);
    EXPECT_EQ(revocation.calls, 3);

    // the store check is told the revocation wish, the host and the connection's security level
    facts.SecurityLevel = 2;
    (void)judge(CertCheckStore);
    // The store check receives the revocationCheck flag as its revocation argument, the facts'
    // server name and the facts' security level.
    EXPECT_TRUE(chain.revocationAsked);
    EXPECT_EQ(chain.hostSeen, u"mail.test"_s);
    EXPECT_EQ(chain.levelSeen, 2);
    revocationCheck = false;
    (void)judge(CertCheckStore);
    EXPECT_FALSE(chain.revocationAsked);

    // Store mode with no engine fails with its own reason instead of passing.
    const CertVerdict noEngine = JudgeServerCert(facts, CertCheckStore, false, {}, nullptr, nullptr);
    EXPECT_TRUE(noEngine.Failed());
    EXPECT_EQ(noEngine.Reason, u"No Certificate Chain Engine"_s);
}

// Nothing is verified when a session is resumed: only a session verified with a result of 0
// under the same mode goes on; one verified under another mode, or not at all, is refused.
TEST_F(CertVerdictTest, ResumedSessionPassesOnlyUnderTheModeItWasVerifiedUnder)
{
    const struct {
        const char *name;
        // verifiedUnder goes into ResumedVerifiedMode and is compared with the mode judged now.
        int verifiedUnder;     // -1: never verified
        int mode;
        CertOutcome outcome;
    } cases[] = {
        {"bundle, resumed under bundle", CertCheckBundle, CertCheckBundle, CertOutcome::ResumedVerified},
        {"store, resumed under store", CertCheckStore, CertCheckStore, CertOutcome::ResumedVerified},
        {"unverified, resumed under bundle", -1, CertCheckBundle, CertOutcome::Failed},
        {"unverified, resumed under store", -1, CertCheckStore, CertOutcome::Failed},
        {"bundle, resumed under store", CertCheckBundle, CertCheckStore, CertOutcome::Failed},
        {"store, resumed under bundle", CertCheckStore, CertCheckBundle, CertOutcome::Failed},
        {"unverified, resumed with no check", -1, CertCheckNone, CertOutcome::Skipped},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Reused plus ResumedVerifiedMode replace the certificate checks. The engine is never
        // called, even in store mode.
        facts.Reused = true;
        facts.ResumedVerifiedMode = c.verifiedUnder;
        const CertVerdict v = judge(c.mode);
        EXPECT_EQ(v.Outcome, c.outcome);
        // Only a session resumed under the mode it was verified with is clean. Mode none yields
        // Skipped, which is not clean.
        EXPECT_EQ(v.Clean, c.outcome == CertOutcome::ResumedVerified);
        EXPECT_EQ(chain.calls, 0);
        if (c.outcome == CertOutcome::Failed) {
            EXPECT_EQ(v.Refusal, u"Resumed SSL Session Not Verified"_s);
        }
    }
}

// Over a real connection: a session carries the mode its certificate was verified under, and a
// later connection that resumes it is judged by that.
TEST_F(CertVerdictTest, RealResumptionCarriesTheVerifiedMode)
{
    // The server sends the leaf with the intermediate, and the client context trusts only the
    // root.
    const Cert serverCert = pki->leaf;
    TestTlsServer server(serverCert, {pki->inter});
    TSslContext ctx;
    ctx.SslCALines = QString::fromLatin1(pki->root.pem());
    // Holds the first session from a full handshake, with an extra reference taken in
    // OnSslCliNewSession. The test frees it with SSL_SESSION_free.
    SSL_SESSION *kept = nullptr;

    // One connection judged under `mode`; returns the verdict, resuming `resume` when given.
    const auto connectOnce = [&](int mode, SSL_SESSION *resume, CertVerdict &verdict) {
        // Each call uses a fresh socket. The session to resume is offered through
        // OnSslCliGetSession, and the socket is told not to free it.
        TSslWSocket s;
        s.SslContext = &ctx;
        s.LineMode = true;
        bool done = false;
        s.OnSessionConnected = [&](QObject *, quint16 e) {
            if (e)
                return;
            s.SslEnable = true;
            s.SslServerName = u"mail.test"_s;
            s.StartSslHandshake();
        };
        s.OnSslCliGetSession = [resume](QObject *, SSL_SESSION *&sess, bool &freeSession) {
            sess = resume;
            freeSession = false;
        };
        s.OnSslHandshakeDone = [&](QObject *, quint16, TX509Base *peer, bool &disconnect) {
            CertCheckFacts f;
            f.ServerName = s.SslServerName;
            f.PeerCert = peer;
            f.Chain = s.SslCertChain();
            f.Reused = s.SslSessionReused();
            f.ResumedVerifiedMode = s.SslResumedVerifiedMode();
            FakeChain trusting;
            // A FakeChain with result 0 accepts any chain, so a full handshake passes in either
            // mode. Revocation is off and no revocation checker is given.
            verdict = JudgeServerCert(f, mode, false, {}, &trusting, nullptr);
            // The mode is recorded on the socket only for a clean verdict, and -1 otherwise. The
            // test later reads this mode back from the kept session through
            // SslSessionVerifiedMode.
            s.SslVerifiedMode = verdict.Clean ? mode : -1;
            // A failed verdict drops the connection. OnSessionClosed then sets done, so the wait
            // below still ends.
            disconnect = verdict.Failed();
        };
        // Only the first session of a full handshake is kept. incRef keeps it alive after the
        // socket is gone.
        s.OnSslCliNewSession = [&](QObject *, SSL_SESSION *sess, bool reused, bool &incRef) {
            if (!reused && !kept) {
                kept = sess;
                incRef = true;
            }
        };
        s.OnDataAvailable = [&](QObject *, quint16) { done = true; };
        s.OnSessionClosed = [&](QObject *, quint16) { done = true; };
        server.send("+OK\r\n"_ba);
        s.Addr = u"127.0.0.1"_s;
        s.Port = server.port();
        s.Connect();
        // Data alone does not end the wait. It also needs a kept session, a failed verdict or a
        // resumed handshake, whichever this connection is expected to produce.
        EXPECT_TRUE(waitUntil([&] { return done && (kept || verdict.Failed() || s.SslSessionReused()); }));
        const bool reused = s.SslSessionReused();
        if (s.State() == wsConnected)
            s.Close();
        server.close();
        // Returns whether the handshake resumed. The verdict goes back through the reference.
        return reused;
    };

    // each session is resumed once: a client does not offer a TLS 1.3 ticket twice
    const auto verifiedSession = [&](int mode) {
        // Frees any session from an earlier round (freeing null does nothing) before a full
        // handshake under mode.
        SSL_SESSION_free(std::exchange(kept, nullptr));
        CertVerdict first;
        EXPECT_FALSE(connectOnce(mode, nullptr, first));
        EXPECT_EQ(first.Outcome, CertOutcome::Passed);
        EXPECT_NE(kept, nullptr);
        EXPECT_EQ(SslSessionVerifiedMode(kept), mode);
        // Hands the session to the caller and leaves kept null, so the next full handshake can
        // keep a new one.
        return std::exchange(kept, nullptr);
    };

    SSL_SESSION *bundle = verifiedSession(CertCheckBundle);
    CertVerdict same;
    EXPECT_TRUE(connectOnce(CertCheckBundle, bundle, same));
    EXPECT_EQ(same.Outcome, CertOutcome::ResumedVerified);
    SSL_SESSION_free(bundle);

    bundle = verifiedSession(CertCheckBundle);
    CertVerdict other;
    // A session verified under bundle mode and resumed under store mode is refused with the
    // resumption reason.
    EXPECT_TRUE(connectOnce(CertCheckStore, bundle, other));
    EXPECT_EQ(other.Outcome, CertOutcome::Failed);
    EXPECT_EQ(other.Refusal.toStdString(), "Resumed SSL Session Not Verified");
    SSL_SESSION_free(bundle);
    // kept is freed in case a later connection stored a session. When it is null, the call does
    // nothing.
    SSL_SESSION_free(kept);
}
