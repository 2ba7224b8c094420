// The queue worker's certificate verdict: each verify mode, a missing certificate, a self-signed
// one and a name mismatch, with and without the host among the acceptable hosts.
#include "MailQuCertCheck.h"
#include "MsCertChainEngine.h"
#include "TestPki.h"

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest::pki;

namespace {

// One row of the verdict table. `which` picks the peer certificate, `accepted` decides whether the
// acceptable-host list is empty or holds the bare name, and `disconnect` is the verdict the row
// expects.
struct Case {
    const char *name;
    TMailVerifyMethod method;
    int which;                 // 0 good leaf, 1 self-signed, 2 other name, 3 no certificate
    bool accepted;             // the bare server name is an acceptable host
    bool disconnect;
};

// With no acceptable host, bundle and store rows pass only a good leaf. A self-signed certificate,
// another name or no certificate disconnects, and the acceptable bare name "smtp.test" lets each
// of those pass. With verify mode none, even a missing certificate passes.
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
    // `good` and `other` are signed by the one root, while `self` is made with no issuer. `good`
    // and `self` name smtp.test and `other` names other.test, so a row's result depends on trust
    // or on the name.
    const Cert root = makeCert(caOpts(u"Queue Test Root"_s), nullptr);
    const Cert good = makeCert(hostOpts({u"smtp.test"_s}), &root);
    const Cert self = makeCert(hostOpts({u"smtp.test"_s}), nullptr);
    const Cert other = makeCert(hostOpts({u"other.test"_s}), &root);

    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // A fresh certificate per row, declared before `f`, so it outlives the `f.PeerCert`
        // pointer through the call below.
        TX509Base cert;
        MailCertFacts f;
        f.ServerName = u"smtp.test"_s;
        // Row kind 3 leaves `PeerCert` unset and `Chain` empty.
        if (c.which != 3) {
            const Cert &src = c.which == 0 ? good : c.which == 1 ? self : other;
            cert = TX509Base(src.get());
            // The self-signed row gets the error a handshake would record for such a chain, set by
            // hand in both `VerifyErrors` and `VerifyResult`.
            if (c.which == 1) {
                cert.VerifyErrors = {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN};
                cert.VerifyResult = X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
            }
            f.PeerCert = &cert;
            f.Chain.Add(cert);
        }
        // The store check trusts the chain (as if its root were in the system store) unless
        // it is self-signed: the name test must stand on its own.
        const MailChainVerifyFn chain = [&](const TX509Base &, TX509List &, bool, const QString &, QString &t) {
            // Only the self-signed row reports an untrusted root. Store rows for another name or a
            // missing certificate must therefore fail through the name or certificate test alone.
            t = c.which == 1 ? u"Untrusted Root"_s : u"No Errors"_s;
            return c.which == 1 ? CERT_TRUST_IS_UNTRUSTED_ROOT : CERT_TRUST_NO_ERROR;
        };
        // Only `Method` is set, so revocation keeps its default. The revocation callback passed
        // below is null.
        MailCertOptions o;
        o.Method = c.method;
        const QStringList acceptable = c.accepted ? QStringList{u"smtp.test"_s} : QStringList{};
        const MailCertVerdict v = MailQuCertCheck(f, o, acceptable, chain, nullptr);
        EXPECT_EQ(v.Disconnect, c.disconnect) << v.Lines.join(u'\n').toStdString();
        // A remembered acceptance is only compared when a certificate was shown, the row passes
        // and the mode verifies. It is the server name followed directly by the certificate's
        // SHA-1 hex, as in "smtp.test" plus the digits.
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

    // The certificate names other.test while the server is smtp.test, and both callbacks are null,
    // so the name check decides.
    const MailCertVerdict failed = MailQuCertCheck(f, o, {}, nullptr, nullptr);
    EXPECT_TRUE(failed.Disconnect);
    ASSERT_FALSE(failed.Lines.isEmpty());
    // The failure line starts with the server name and ends with the certificate's domain and the
    // expected name.
    EXPECT_TRUE(failed.Lines.last().startsWith(u"smtp.test SSL Chain Verification Failed: "_s));
    EXPECT_TRUE(failed.Lines.last().endsWith(u", Domain: other.test, Expected: smtp.test"_s));

    // An acceptable-host entry of server name plus SHA-1 hex matches this exact certificate. With
    // it the verdict passes and writes no lines.
    const MailCertVerdict again = MailQuCertCheck(f, o, {u"smtp.test"_s + cert.Sha1Hex()}, nullptr, nullptr);
    EXPECT_FALSE(again.Disconnect);
    EXPECT_TRUE(again.Lines.isEmpty());
}

// The worker judges the name with the shared check (its own cases live with SslHostName): a
// name or address the certificate lacks fails a bundle verdict with the matching reason.
TEST(MailQuCertCheck, ServerNameJudgedByTheSharedCheck)
{
    const Cert root = makeCert(caOpts(u"Queue Test Root"_s), nullptr);
    const Cert c = makeCert(hostOpts({u"*.example.test"_s, u"127.0.0.1"_s}), &root);
    TX509Base cert(c.get());
    // The expected reasons come from the same text function, so the check follows its wording.
    const QString hostBad = X509VerifyErrorText(X509_V_ERR_HOSTNAME_MISMATCH);
    const QString ipBad = X509VerifyErrorText(X509_V_ERR_IP_ADDRESS_MISMATCH);
    // The wildcard covers exactly one label, and case and a trailing dot are ignored. A deeper
    // name and the bare domain fail. An address passes only when it equals the listed 127.0.0.1.
    struct {
        QString server;
        QString reason;        // empty: accepted
    } const cases[] = {
        {u"mx.example.test"_s, {}},
        {u"MX.Example.Test."_s, {}},
        {u"a.mx.example.test"_s, hostBad},
        {u"example.test"_s, hostBad},
        {u"127.0.0.1"_s, {}},
        {u"127.0.0.2"_s, ipBad},
        {u"::1"_s, ipBad},
    };
    MailCertOptions o;
    o.Method = MailSslVerBundle;
    for (const auto &t : cases) {
        SCOPED_TRACE(t.server.toStdString());
        MailCertFacts f;
        f.ServerName = t.server;
        f.PeerCert = &cert;
        const MailCertVerdict v = MailQuCertCheck(f, o, {}, nullptr, nullptr);
        // Every row, passing or not, leaves at least one line, so `last()` is safe to read.
        ASSERT_FALSE(v.Lines.isEmpty());
        EXPECT_EQ(v.Disconnect, !t.reason.isEmpty()) << v.Lines.last().toStdString();
        if (!t.reason.isEmpty()) {
            EXPECT_TRUE(v.Lines.last().startsWith(t.server + u" SSL Chain Verification Failed: "_s + t.reason))
                << v.Lines.last().toStdString();
        }
    }
}

// A refusal names its reason for the queue's last response; a certificate accepted without a
// revocation answer says so.
TEST(MailQuCertCheck, RefusalReasonAndUnknownRevocation)
{
    const Cert root = makeCert(caOpts(u"Queue Test Root"_s), nullptr);
    const Cert good = makeCert(hostOpts({u"smtp.test"_s}), &root);
    const Cert other = makeCert(hostOpts({u"other.test"_s}), &root);
    // The expired certificate's validity runs from twenty days back (-20 * 86400 seconds) to one
    // day back, so it has lapsed when the test runs.
    CertOpts expiredOpts = hostOpts({u"smtp.test"_s});
    expiredOpts.notBeforeSecs = -20 * 86400;
    expiredOpts.notAfterSecs = -86400;
    const Cert expired = makeCert(expiredOpts, &root);
    // Bundle refusals come from the OCSP status, the handshake error or the name. Store refusals
    // come from the chain-result bits. An offline responder, or offline revocation bits, still
    // passes but sets `RevocationUnknown`.
    const struct {
        const char *name;
        TMailVerifyMethod method;
        const Cert *cert;
        int x509Error;            // recorded by the handshake
        quint32 chainResult;      // of the store check
        TOcspCertStatus ocsp;     // of the bundle mode's revocation check
        QString refusal;          // empty: accepted
        bool revocationUnknown;
    } cases[] = {
        {"bundle revoked", MailSslVerBundle, &good, 0, 0, OcspStatusRevoked, u"Certificate Revoked"_s, false},
        {"bundle expired", MailSslVerBundle, &expired, X509_V_ERR_CERT_HAS_EXPIRED, 0, OcspStatusGood,
         u"Certificate Expired"_s, false},
        {"bundle other name", MailSslVerBundle, &other, 0, 0, OcspStatusGood, u"Host Name Mismatch"_s, false},
        {"bundle responder offline", MailSslVerBundle, &good, 0, 0, OcspStatusOffline, {}, true},
        {"bundle good", MailSslVerBundle, &good, 0, 0, OcspStatusGood, {}, false},
        {"store revoked", MailSslVerWinStore, &good, 0, CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_UNTRUSTED_ROOT,
         OcspStatusNone, u"Certificate Revoked"_s, false},
        {"store untrusted root", MailSslVerWinStore, &good, 0, CERT_TRUST_IS_UNTRUSTED_ROOT, OcspStatusNone,
         u"Untrusted Root Certificate"_s, false},
        {"store offline", MailSslVerWinStore, &good, 0,
         CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_REVOCATION_STATUS_UNKNOWN, OcspStatusNone, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TX509Base cert(c.cert->get());
        // `VerifyErrors` gets an entry only for a nonzero error, while `VerifyResult` is always
        // set, to 0 when the handshake recorded none.
        if (c.x509Error)
            cert.VerifyErrors = {c.x509Error};
        cert.VerifyResult = c.x509Error;
        MailCertFacts f;
        f.ServerName = u"smtp.test"_s;
        f.PeerCert = &cert;
        f.Chain.Add(cert);
        MailCertOptions o;
        o.Method = c.method;
        // Revocation is on in every row, so bundle rows consult the revocation callback.
        o.Revocation = true;
        const MailChainVerifyFn chain = [&](const TX509Base &, TX509List &, bool, const QString &, QString &t) {
            // The text is made from the same bits the callback returns, so lines and result agree.
            t = MsChainVerifyErrorToStr(c.chainResult);
            return c.chainResult;
        };
        const MailRevokedFn revoked = [&](const TX509Base &, const TX509List &, const QByteArray &, QString &r) {
            r = u"OCSP says so"_s;
            return c.ocsp;
        };
        const MailCertVerdict v = MailQuCertCheck(f, o, {}, chain, revoked);
        EXPECT_EQ(v.Disconnect, !c.refusal.isEmpty()) << v.Lines.join(u'\n').toStdString();
        // `Refusal` is empty exactly when the row passes, matching the `Disconnect` check above.
        EXPECT_EQ(v.Refusal, c.refusal);
        EXPECT_EQ(v.RevocationUnknown, c.revocationUnknown);
    }
}
