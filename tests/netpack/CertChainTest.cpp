// Certificates, chain lists and the system-store chain engine, against a PKI made at start.
#include "CertTestPki.h"
#include "MsCertChainEngine.h"
#include "TestOcspResponder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>

using namespace certtest;
using namespace Qt::Literals::StringLiterals;

TEST(X509Certs, FieldsFromPemAndDer)
{
    // Each test builds its own PKI; the IssuerCName check shows that Pki::server issues its leaf
    // under the test intermediate.
    Pki pki;
    CertOpts opts = serverOpts({});
    opts.ips = {u"192.0.2.7"_s};
    const Cert c = pki.server(opts);

    TX509Base fromPem, fromDer;
    ASSERT_TRUE(fromPem.LoadFromPem(c.pem()));
    ASSERT_TRUE(fromDer.LoadFromDer(c.der()));
    // Both loaders must give the same fields; the fingerprint is the upper-case hex SHA-1 of the
    // DER, so it names the same certificate whichever encoding was read.
    for (const TX509Base *x : {&fromPem, &fromDer}) {
        EXPECT_TRUE(x->IsCertLoaded());
        EXPECT_EQ(x->Sha1Hex(),
                  QString::fromLatin1(QCryptographicHash::hash(c.der(), QCryptographicHash::Sha1).toHex().toUpper()));
        EXPECT_EQ(x->SubjectCName(), u"mail.test"_s);
        EXPECT_EQ(x->IssuerCName(), u"Tarvolin Test Intermediate"_s);
        // The DNS alternative names come back joined by CR LF; NetUnwrapNames turns that into the
        // comma-separated form checked below.
        EXPECT_EQ(x->SubAltNameDNS(), u"mail.test\r\npop.mail.test"_s);
        EXPECT_TRUE(x->CertInfo(true, false).contains(u"Alt Names (IP): 192.0.2.7"_s));
        EXPECT_FALSE(x->SelfSigned());
        EXPECT_EQ(x->VerifyResult, 0);
    }
    EXPECT_EQ(NetUnwrapNames(fromPem.SubAltNameDNS()), u"mail.test, pop.mail.test"_s);
    EXPECT_TRUE(TX509Base(pki.root.get()).SelfSigned());

    // the file loader tells PEM from DER
    const QString pemPath = pki.dir.filePath(u"c.pem"_s), derPath = pki.dir.filePath(u"c.der"_s);
    ASSERT_TRUE(writeFile(pemPath, c.pem()) && writeFile(derPath, c.der()));
    // One object loads both files in turn; each load replaces the last, and the matching
    // fingerprint shows that both encodings give the same certificate.
    TX509Base f;
    EXPECT_TRUE(f.LoadFromFile(pemPath));
    EXPECT_TRUE(f.LoadFromFile(derPath));
    EXPECT_EQ(f.Sha1Hex(), fromPem.Sha1Hex());
}

TEST(X509Certs, BadInputLoadsNothing)
{
    Pki pki;
    const QByteArray der = pki.leaf.der();
    const struct {
        const char *name;
        QByteArray data;
        bool pem;
    } cases[] = {
        {"empty pem", {}, true},
        {"empty der", {}, false},
        {"text", "not a certificate"_ba, true},
        {"cut der", der.first(der.size() / 2), false},
        {"der with trailing bytes", der + "xx"_ba, false},
        {"pem with damaged body", pki.leaf.pem().replace("MI", "@@"), true},
    };
    // Every bad input must fail and leave the object with empty fields; a DER with bytes after its
    // end is refused, just as a cut one is.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TX509Base x(pki.leaf.get());        // a loaded certificate is replaced, not kept
        EXPECT_FALSE(c.pem ? x.LoadFromPem(c.data) : x.LoadFromDer(c.data));
        EXPECT_FALSE(x.IsCertLoaded());
        EXPECT_TRUE(x.Sha1Hex().isEmpty());
        EXPECT_TRUE(x.SubjectCName().isEmpty());
    }
    TX509Base none;
    EXPECT_FALSE(none.LoadFromFile(pki.dir.filePath(u"missing.pem"_s)));
    // With nothing loaded, CertInfo gives a fixed text instead of any fields.
    EXPECT_EQ(none.CertInfo(true, true), u"No certificate"_s);
}

TEST(X509Certs, ListFromBundleAndReport)
{
    Pki pki;
    TX509List list;
    // The three PEM blocks are counted and the text after the last one is ignored, so junk after
    // the bundle does not fail the load.
    EXPECT_EQ(list.LoadAllFromPem(pemOf({pki.leaf, pki.inter, pki.root}) + "trailing junk\n"_ba), 3);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[2].SubjectCName(), u"Tarvolin Test Root"_s);
    const X509StackPtr stack = X509ListToStack(list);
    EXPECT_EQ(sk_X509_num(stack.get()), 3);

    // The report numbers entries from #1 in list order, so the root, third in the bundle, is #3;
    // alternative names appear comma-joined here, not CR LF.
    const QString report = list.AllCertInfo(true, true);
    for (const QString &want : {u"#1 Issued to (CN): mail.test"_s, u"Alt Names (DNS): mail.test, pop.mail.test"_s,
                                u"#3 Issued to (CN): Tarvolin Test Root"_s, u"Self Signed"_s, u"Verified: ok"_s})
        EXPECT_TRUE(report.contains(want)) << qPrintable(want);
}

// ---------------------------------------------------------------- chain engine

struct ChainCase {
    const char *name;
    // The trust bits VerifyCert must return for the case; 0 means a sound chain.
    quint32 want;
    int wantFirstErrAt0;   // first verify error recorded on the chain's first entry
};

TEST(MsCertChainEngine, ChainFaultsBecomeTrustBits)
{
    Pki pki;
    CertOpts expired = serverOpts({});
    // Offsets are seconds from now: this leaf was valid from 20 days ago until one day ago.
    expired.notBeforeSecs = -20 * 86400;
    expired.notAfterSecs = -86400;
    CertOpts early = serverOpts({});
    early.notBeforeSecs = 86400;
    CertOpts ipOpts = serverOpts({});
    ipOpts.ips = {u"127.0.0.1"_s};
    const Cert expiredLeaf = pki.server(expired), earlyLeaf = pki.server(early), ipLeaf = pki.server(ipOpts);
    // A null issuer gives a self-signed certificate; ownRoot is a CA that is not in the engine's
    // CA file.
    const Cert selfSigned = makeCert(serverOpts({}), nullptr);
    CertOpts ownRootOpts;
    ownRootOpts.cn = u"Own Root"_s;
    ownRootOpts.ca = true;
    const Cert ownRoot = makeCert(ownRootOpts, nullptr);
    const Cert ownLeaf = makeCert(serverOpts({}), &ownRoot);

    const struct {
        ChainCase c;
        const Cert *leaf;
        TX509List chain;
        QString host;
    } cases[] = {
        {{"valid", 0, 0}, &pki.leaf, Pki::list({&pki.leaf, &pki.inter}), u"mail.test"_s},
        {{"valid alt name, chain without leaf", 0, 0}, &pki.leaf, Pki::list({&pki.inter}), u"pop.mail.test"_s},
        {{"no host given", 0, 0}, &pki.leaf, Pki::list({&pki.inter}), {}},
        {{"address host", 0, 0}, &ipLeaf, Pki::list({&pki.inter}), u"127.0.0.1"_s},
        {{"expired", CERT_TRUST_IS_NOT_TIME_VALID, X509_V_ERR_CERT_HAS_EXPIRED}, &expiredLeaf,
         Pki::list({&pki.inter}), u"mail.test"_s},
        {{"not yet valid", CERT_TRUST_IS_NOT_TIME_VALID, X509_V_ERR_CERT_NOT_YET_VALID}, &earlyLeaf,
         Pki::list({&pki.inter}), u"mail.test"_s},
        {{"wrong host", CERT_TRUST_HOST_NAME_MISMATCH, X509_V_ERR_HOSTNAME_MISMATCH}, &pki.leaf,
         Pki::list({&pki.inter}), u"other.test"_s},
        {{"wrong address", CERT_TRUST_HOST_NAME_MISMATCH, X509_V_ERR_IP_ADDRESS_MISMATCH}, &ipLeaf,
         Pki::list({&pki.inter}), u"127.0.0.2"_s},
        {{"self-signed", CERT_TRUST_IS_UNTRUSTED_ROOT, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT}, &selfSigned,
         Pki::list({&selfSigned}), u"mail.test"_s},
        {{"own root sent along", CERT_TRUST_IS_UNTRUSTED_ROOT, 0}, &ownLeaf, Pki::list({&ownLeaf, &ownRoot}),
         u"mail.test"_s},
        {{"intermediate missing", CERT_TRUST_IS_PARTIAL_CHAIN, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
         &pki.leaf, TX509List(), u"mail.test"_s},
    };

    // The CA file holds the test root, so chains that end there are trusted; a retrieval limit of
    // 10000 ms bounds any fetch made during a check.
    TMsCertChainEngine engine;
    engine.CAFile = pki.caFile;
    engine.UrlRetrievalTimeoutMsec = 10000;
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.c.name);
        TX509List chain = tc.chain;
        // 0xdead is a start value that no case expects, so a result that is never written fails
        // the comparison.
        quint32 result = 0xdead;
        // A faulty chain still returns true; its faults come back only as bits in result. In this
        // test false is returned only for an empty certificate or a missing CA file.
        ASSERT_TRUE(engine.VerifyCert(Pki::x509(*tc.leaf), chain, result, true, tc.host));
        EXPECT_EQ(result, tc.c.want) << qPrintable(MsChainVerifyErrorToStr(result));
        ASSERT_GE(chain.Count(), 1);
        // With updateChain the engine rewrites the chain with the leaf first, even when the
        // caller's list left the leaf out.
        EXPECT_EQ(chain[0].Sha1Hex(), Pki::x509(*tc.leaf).Sha1Hex());   // leaf first
        EXPECT_EQ(chain[0].FirstVerifyResult(), tc.c.wantFirstErrAt0);
        if (tc.c.want == 0) {
            // A sound chain holds the leaf, the intermediate and the root, which the engine adds
            // from its trust store.
            EXPECT_EQ(chain.Count(), 3);                                  // completed up to the root
        }
    }

    // the own root is reported on its own entry, as self-signed in the chain (19)
    TX509List chain = Pki::list({&ownLeaf, &ownRoot});
    quint32 result = 0;
    ASSERT_TRUE(engine.VerifyCert(Pki::x509(ownLeaf), chain, result, true));
    ASSERT_EQ(chain.Count(), 2);
    EXPECT_EQ(chain[1].FirstVerifyResult(), X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN);

    // without updateChain the caller's chain stays as sent
    TX509List sent = Pki::list({&pki.inter});
    // With updateChain false the list keeps its single entry, though a completed chain would have
    // three.
    ASSERT_TRUE(engine.VerifyCert(Pki::x509(pki.leaf), sent, result, false));
    EXPECT_EQ(sent.Count(), 1);

    TX509List empty;
    // An empty certificate cannot be checked: the call returns false, result is set to a non-zero
    // value and LastError gets a text.
    EXPECT_FALSE(engine.VerifyCert(TX509Base(), empty, result, true));
    EXPECT_NE(result, 0u);
    EXPECT_FALSE(engine.LastError().isEmpty());
}

// The chain must meet the connection's security level as the handshake's own check does: at
// level 2 no SHA-1 signature below the root and no RSA key under 2048 bits.
TEST(MsCertChainEngine, ChainMeetsTheSecurityLevel)
{
    Pki pki;
    CertOpts sha1 = serverOpts({});
    sha1.sha1 = true;
    CertOpts sha1Ca = caOpts(u"SHA-1 Intermediate"_s);
    sha1Ca.sha1 = true;
    // Signed by the trusted test root, so the only fault in this chain is the SHA-1 signature on
    // the intermediate.
    const Cert sha1Inter = makeCert(sha1Ca, &pki.root);
    CertOpts rsa = serverOpts({});
    rsa.rsaBits = 1024;
    const struct {
        const char *name;
        Cert leaf;
        TX509List chain;
    } cases[] = {
        {"SHA-1 leaf", pki.server(sha1), Pki::list({&pki.inter})},
        {"SHA-1 intermediate", makeCert(serverOpts({}), &sha1Inter), Pki::list({&sha1Inter})},
        {"RSA-1024 leaf", pki.server(rsa), Pki::list({&pki.inter})},
    };
    TMsCertChainEngine engine;
    engine.CAFile = pki.caFile;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected value splits at level 1: levels -1 and 0 accept every weak case, and level
        // 2 rejects each one with the signature-not-valid bit alone.
        for (const int level : {-1, 0, 2}) {
            engine.SecurityLevel = level;
            TX509List chain = c.chain;
            quint32 result = 0xdead;
            ASSERT_TRUE(engine.VerifyCert(Pki::x509(c.leaf), chain, result, true, u"mail.test"_s));
            EXPECT_EQ(result, level < 1 ? CERT_TRUST_NO_ERROR : CERT_TRUST_IS_NOT_SIGNATURE_VALID) << level;
        }
    }
    // A sound chain passes at level 2, so the rejections above come from the weak signature or key
    // and not from the level itself.
    engine.SecurityLevel = 2;   // a sound chain meets it
    TX509List chain = Pki::list({&pki.inter});
    quint32 result = 0xdead;
    ASSERT_TRUE(engine.VerifyCert(Pki::x509(pki.leaf), chain, result, true, u"mail.test"_s));
    EXPECT_EQ(result, CERT_TRUST_NO_ERROR);
}

TEST(MsCertChainEngine, TrustStoreChoice)
{
    Pki pki;
    // With no CAFile set, the check runs against the system's store.
    TMsCertChainEngine engine;
    TX509List chain = Pki::list({&pki.inter, &pki.root});
    quint32 result = 0;
    // the system's store runs, and does not know the test root
    ASSERT_TRUE(engine.VerifyCert(Pki::x509(pki.leaf), chain, result, true, u"mail.test"_s));
    // Other bits may be set with it, so only the untrusted-root bit is tested.
    EXPECT_TRUE(result & CERT_TRUST_IS_UNTRUSTED_ROOT) << qPrintable(MsChainVerifyErrorToStr(result));

    engine.CAFile = pki.caFile;   // a changed file is loaded at the next check
    ASSERT_TRUE(engine.VerifyCert(Pki::x509(pki.leaf), chain, result, true, u"mail.test"_s));
    EXPECT_EQ(result, 0u);

    // A CA file that does not exist makes the call fail, with partial chain as the only bit and
    // the file's path in LastError.
    engine.CAFile = pki.dir.filePath(u"missing.pem"_s);
    EXPECT_FALSE(engine.VerifyCert(Pki::x509(pki.leaf), chain, result, true));
    EXPECT_EQ(result, CERT_TRUST_IS_PARTIAL_CHAIN);
    EXPECT_TRUE(engine.LastError().contains(u"missing.pem"_s));
}

TEST(MsCertChainEngine, RevocationThroughOcsp)
{
    OcspResponder responder;
    Pki pki(responder.url());
    responder.addIssuer(pki.root, pki.root);
    responder.addIssuer(pki.inter, pki.inter);
    const Cert revokedLeaf = pki.server(serverOpts(responder.url()));
    responder.setStatus(revokedLeaf, V_OCSP_CERTSTATUS_REVOKED);
    // A responder that refuses the connection sets the offline bit on top of unknown status; a
    // leaf that names no responder (serverOpts({}) below) gets unknown status alone.
    const Cert offlineLeaf = pki.server(serverOpts(refusedUrl()));
    const Cert silentLeaf = pki.server(serverOpts({}));

    const struct {
        const char *name;
        const Cert *leaf;
        quint32 want;
    } cases[] = {
        {"good", &pki.leaf, 0},
        {"revoked", &revokedLeaf, CERT_TRUST_IS_REVOKED},
        {"responder unreachable", &offlineLeaf,
         CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION},
        {"no responder named", &silentLeaf, CERT_TRUST_REVOCATION_STATUS_UNKNOWN},
    };
    TMsCertChainEngine engine;
    engine.CAFile = pki.caFile;
    // Revocation is looked up for every entry below the root, which is why both the leaf and the
    // intermediate reach the responder.
    engine.VerifyOptions = mvoRevocationCheckChainExcludeRoot;
    engine.UrlRetrievalTimeoutMsec = 10000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TX509List chain = Pki::list({&pki.inter});
        quint32 result = 0xdead;
        ASSERT_TRUE(engine.VerifyCert(Pki::x509(*c.leaf), chain, result, true, u"mail.test"_s));
        EXPECT_EQ(result, c.want) << qPrintable(MsChainVerifyErrorToStr(result));
    }
    // the leaf and the intermediate were asked about, the root never
    EXPECT_GE(responder.requests(), 2);

    // a responder that never answers costs the retrieval limit once for the whole chain, not
    // once for each certificate (here the leaf and the intermediate both wait for it)
    responder.mode = OcspResponder::Mode::Hang;
    const Cert hungLeaf = pki.server(serverOpts(responder.url()));
    TMsCertChainEngine fresh;   // no answer about the intermediate kept from above
    fresh.CAFile = pki.caFile;
    fresh.VerifyOptions = mvoRevocationCheckChainExcludeRoot;
    // With a 2000 ms limit, the bounds of 1900 to 3500 ms allow one wait but not two (4000 ms),
    // which is how the shared limit is shown.
    fresh.UrlRetrievalTimeoutMsec = 2000;
    TX509List chain = Pki::list({&pki.inter});
    quint32 result = 0;
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(fresh.VerifyCert(Pki::x509(hungLeaf), chain, result, true));
    EXPECT_GE(t.elapsed(), 1900);
    EXPECT_LT(t.elapsed(), 3500);
    EXPECT_EQ(result, CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
}

TEST(MsCertChainEngine, ResultTexts)
{
    const struct {
        quint32 status;
        QString text;
    } cases[] = {
        {0, u"No Errors"_s},
        {0x40, u"Revocation Status Unknown"_s},
        {0x1000040, u"Revocation Status Unknown, Revocation Server Offline"_s},
        {0x21, u"Certificate Expired or Not Yet Valid, Untrusted Root Certificate"_s},
        {CERT_TRUST_HOST_NAME_MISMATCH, u"Certificate Not Valid for Host Name"_s},
        {0x10000 | 0x2, u"Incomplete Certificate Chain, Unknown Chain Error $2"_s},
    };
    // Each set bit adds its name and the names are joined by a comma; a bit with no name shows as
    // Unknown Chain Error followed by $ and its value, as in the 0x2 case.
    for (const auto &c : cases)
        EXPECT_EQ(MsChainVerifyErrorToStr(c.status), c.text);
}

// The one reason a refusal is reported with: the weightiest fault.
TEST(MsCertChainEngine, RefusalReasons)
{
    const struct {
        quint32 status;
        QString reason;
    } cases[] = {
        {0, {}},
        {CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_HOST_NAME_MISMATCH, u"Certificate Revoked"_s},
        {CERT_TRUST_HOST_NAME_MISMATCH | CERT_TRUST_IS_NOT_TIME_VALID, u"Host Name Mismatch"_s},
        {CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_PARTIAL_CHAIN, u"Certificate Expired"_s},
        {CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN, u"Untrusted Root Certificate"_s},
        {CERT_TRUST_IS_OFFLINE_REVOCATION, u"Revocation Status Unknown"_s},
        {0x2, u"Unknown Chain Error $2"_s},
    };
    // Order of weight shown by the rows: revoked, then host name, then time, then untrusted root,
    // then revocation status; time beats partial chain, and 0 gives an empty reason.
    for (const auto &c : cases)
        EXPECT_EQ(CertRefusalReason(c.status), c.reason) << c.status;

    // a certificate whose time has not come is not called expired
    CertOpts early = serverOpts({});
    early.notBeforeSecs = 86400;
    const Cert root = makeCert(caOpts(u"Early Root"_s), nullptr);
    const TX509Base notYet = Pki::x509(makeCert(early, &root));
    // Given only the bit, the time fault reads as expired; passing the certificate lets its dates
    // show that it is not valid yet.
    EXPECT_EQ(CertRefusalReason(CERT_TRUST_IS_NOT_TIME_VALID, &notYet), u"Certificate Not Yet Valid"_s);

    // nor is a sound leaf under an intermediate whose time has not come, whether the errors
    // recorded for the chain tell or only its dates
    CertOpts earlyCa = caOpts(u"Early Intermediate"_s);
    earlyCa.notBeforeSecs = 86400;
    const Cert earlyInter = makeCert(earlyCa, &root);
    const TX509Base leaf = Pki::x509(makeCert(serverOpts({}), &earlyInter));
    TX509List chain = Pki::list({&earlyInter});
    // The leaf's own dates are fine; only the intermediate in the chain is early, so the chain
    // must be looked at to name the fault.
    EXPECT_EQ(CertRefusalReason(CERT_TRUST_IS_NOT_TIME_VALID, &leaf, &chain), u"Certificate Not Yet Valid"_s);
    TMsCertChainEngine engine;
    // The early root goes into a temporary file named after the process id and is removed as soon
    // as the check has run.
    const QString rootFile = QDir::temp().filePath(u"tv-early-root-%1.pem"_s.arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(writeFile(rootFile, root.pem()));
    engine.CAFile = rootFile;
    quint32 result = 0;
    ASSERT_TRUE(engine.VerifyCert(leaf, chain, result, true, u"mail.test"_s));
    QFile::remove(rootFile);
    // The root is trusted and the host name fits, so the time bit is the only fault left.
    EXPECT_EQ(result, CERT_TRUST_IS_NOT_TIME_VALID);
    EXPECT_EQ(CertRefusalReason(result, &leaf, &chain), u"Certificate Not Yet Valid"_s);
    // an expired certificate anywhere in the chain outweighs
    CertOpts expiredOpts = serverOpts({});
    expiredOpts.notBeforeSecs = -20 * 86400;
    expiredOpts.notAfterSecs = -86400;
    const TX509Base expiredLeaf = Pki::x509(makeCert(expiredOpts, &earlyInter));
    // The leaf has expired while the intermediate is only early; an expiry anywhere decides the
    // reason.
    EXPECT_EQ(CertRefusalReason(CERT_TRUST_IS_NOT_TIME_VALID, &expiredLeaf, &chain), u"Certificate Expired"_s);
}
