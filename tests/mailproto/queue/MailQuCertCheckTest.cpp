// The queue worker's words for the certificate verdict: each verify mode, a missing certificate,
// a self-signed one and a name mismatch, with and without the host among the acceptable hosts;
// the verdict itself is tested once, with CertVerdict.
#include "MailQuCertCheck.h"
#include "MsCertChainEngine.h"
#include "TestPki.h"

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest::pki;

namespace {

struct Case {
    const char *name;
    TMailVerifyMethod method;
    int which;                 // 0 good leaf, 1 self-signed, 2 other name, 3 no certificate
    bool accepted;             // the bare server name is an acceptable host
    bool disconnect;
};

// The store check trusts the chain (as if its root were in the system store) unless it is
// self-signed: the name test must stand on its own.
struct FakeChain : ICertChainChecker {
    bool selfSigned = false;
    quint32 VerifyCert(const TX509Base &, TX509List &, bool, const QString &, int, QString &text) override
    {
        text = selfSigned ? u"Untrusted Root"_s : u"No Errors"_s;
        return selfSigned ? CERT_TRUST_IS_UNTRUSTED_ROOT : CERT_TRUST_NO_ERROR;
    }
};

const Case kCases[] = {
    {"bundle: good", MailSslVerBundle, 0, false, false},
    {"store: good", MailSslVerWinStore, 0, false, false},
    {"bundle: self-signed", MailSslVerBundle, 1, false, true},
    {"store: self-signed", MailSslVerWinStore, 1, false, true},
    {"bundle: self-signed, accepted", MailSslVerBundle, 1, true, false},
    {"bundle: other name", MailSslVerBundle, 2, false, true},
    {"store: other name", MailSslVerWinStore, 2, false, true},
    {"store: other name, accepted", MailSslVerWinStore, 2, true, false},
    {"bundle: no certificate", MailSslVerBundle, 3, false, true},
    {"store: no certificate", MailSslVerWinStore, 3, false, true},
    {"store: no certificate, accepted", MailSslVerWinStore, 3, true, false},
    {"none: anything goes", MailSslVerNone, 3, false, false},
};

} // namespace

TEST(MailQuCertCheck, VerdictTable)
{
    const Cert root = makeCert(caOpts(u"Queue Test Root"_s), nullptr);
    const Cert good = makeCert(hostOpts({u"smtp.test"_s}), &root);
    const Cert self = makeCert(hostOpts({u"smtp.test"_s}), nullptr);
    const Cert other = makeCert(hostOpts({u"other.test"_s}), &root);

    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        TX509Base cert;
        MailCertFacts f;
        f.ServerName = u"smtp.test"_s;
        if (c.which != 3) {
            const Cert &src = c.which == 0 ? good : c.which == 1 ? self : other;
            cert = TX509Base(src.get());
            if (c.which == 1) {
                cert.VerifyErrors = {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN};
                cert.VerifyResult = X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
            }
            f.PeerCert = &cert;
            f.Chain.Add(cert);
        }
        FakeChain chain;
        chain.selfSigned = c.which == 1;
        MailCertOptions o;
        o.Method = c.method;
        const QStringList acceptable = c.accepted ? QStringList{u"smtp.test"_s} : QStringList{};
        const MailCertVerdict v = MailQuCertCheck(f, o, acceptable, &chain, nullptr);
        EXPECT_EQ(v.Disconnect, c.disconnect) << v.Lines.join(u'\n').toStdString();
        if (c.which != 3 && !c.disconnect && c.method != MailSslVerNone) {
            EXPECT_EQ(v.Accepted, u"smtp.test"_s + cert.Sha1Hex());
        }
    }
}

TEST(MailQuCertCheck, RememberedCertificatePassesAndLinesNameTheFailure)
{
    const Cert root = makeCert(caOpts(u"Queue Test Root"_s), nullptr);
    const Cert other = makeCert(hostOpts({u"other.test"_s}), &root);
    TX509Base cert(other.get());
    MailCertFacts f;
    f.ServerName = u"smtp.test"_s;
    f.PeerCert = &cert;
    MailCertOptions o;
    o.Method = MailSslVerBundle;

    const MailCertVerdict failed = MailQuCertCheck(f, o, {}, nullptr, nullptr);
    EXPECT_TRUE(failed.Disconnect);
    ASSERT_FALSE(failed.Lines.isEmpty());
    EXPECT_TRUE(failed.Lines.last().startsWith(u"smtp.test SSL Chain Verification Failed: "_s));
    EXPECT_TRUE(failed.Lines.last().endsWith(u", Domain: other.test, Expected: smtp.test"_s));

    const MailCertVerdict again = MailQuCertCheck(f, o, {u"smtp.test"_s + cert.Sha1Hex()}, nullptr, nullptr);
    EXPECT_FALSE(again.Disconnect);
    EXPECT_TRUE(again.Lines.isEmpty());
}
