// The OCSP checker against a loopback responder and stapled answers: verified answers only,
// failures never reported as good, answers kept in the cache file.
#include "CertTestPki.h"
#include "OcspHttp.h"
#include "TextControls.h"
#include "TestOcspResponder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

using namespace certtest;
using namespace Qt::Literals::StringLiterals;

namespace {

class Ocsp : public ::testing::Test {
protected:
    Ocsp() : pki(responder.url())
    {
        responder.addIssuer(pki.root, pki.root);
        responder.addIssuer(pki.inter, pki.inter);
    }

    // One check of leaf with the chain the server sent (leaf, intermediate).
    bool check(TOcspHttp &ocsp, const Cert &leaf, int waitSecs = 10)
    {
        ocsp.OcspCert = Pki::x509(leaf);
        ocsp.OcspInters = Pki::list({&leaf, &pki.inter});
        return ocsp.CheckOcspRevoked(pki.store.get(), waitSecs);
    }

    OcspResponder responder;
    Pki pki;
};

// The cache file read and written plainly (the program gives its private-file routines).
void useCacheFile(TOcspHttp &ocsp, const QString &file)
{
    ocsp.CacheFName = file;
    ocsp.ReadCacheFile = [](const QString &name, qint64 maxSize, QString &) -> std::optional<QByteArray> {
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly) || f.size() > maxSize)
            return std::nullopt;
        return f.readAll();
    };
    ocsp.WriteCacheFile = [](const QString &name, const QByteArray &data) {
        QFile f(name);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() ? QString()
                                                                                                  : f.errorString();
    };
}

} // namespace

TEST_F(Ocsp, ResponderAnswers)
{
    CertOpts delegOpts;
    delegOpts.cn = u"Tarvolin Test OCSP Signer"_s;
    delegOpts.ocspSigning = true;
    const Cert delegate = makeCert(delegOpts, &pki.inter);
    CertOpts otherCaOpts;
    otherCaOpts.cn = u"Tarvolin Test Other CA"_s;
    otherCaOpts.ca = true;
    const Cert otherCa = makeCert(otherCaOpts, &pki.root);
    const Cert revoked = pki.server(serverOpts(responder.url()));
    const Cert unknown = pki.server(serverOpts(responder.url()));
    responder.setStatus(revoked, V_OCSP_CERTSTATUS_REVOKED);
    responder.setStatus(unknown, V_OCSP_CERTSTATUS_UNKNOWN);

    const struct {
        const char *name;
        const Cert *leaf;
        const Cert *signer;      // who signs the answers about the intermediate's certificates
        bool includeSigner;
        TOcspCertStatus want;
        QString text;
    } cases[] = {
        {"good", &pki.leaf, &pki.inter, false, OcspStatusGood, u"Responder OCSP Status: Good"_s},
        {"revoked", &revoked, &pki.inter, false, OcspStatusRevoked, u"Revoked, Reason: keyCompromise"_s},
        {"unknown", &unknown, &pki.inter, false, OcspStatusUnknown, u"Unknown, Revocation Status Unknown"_s},
        {"delegated signer", &pki.leaf, &delegate, true, OcspStatusGood, u"Good"_s},
        {"signer not authorised", &pki.leaf, &otherCa, true, OcspStatusFailed, u"Signature Not Verified"_s},
        {"unknown signer", &pki.leaf, &delegate, false, OcspStatusFailed, u"Signature Not Verified"_s},
    };
    QStringList prog;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        responder.includeSigner = c.includeSigner;
        responder.addIssuer(pki.inter, *c.signer);
        TOcspHttp ocsp;                              // each its own memory cache
        ocsp.DebugLevel = TOcspHttp::DebugConn;
        ocsp.OnOcspProg = [&](TOcspHttp *, TOcspHttp::TLogOption, const QString &m) { prog << m; };
        EXPECT_EQ(check(ocsp, *c.leaf), c.want == OcspStatusRevoked);
        EXPECT_EQ(ocsp.OcspLastStatus(), c.want);
        EXPECT_TRUE(ocsp.OcspLastResp().contains(c.text)) << qPrintable(ocsp.OcspLastResp());
    }
    EXPECT_TRUE(prog.join(u'\n').contains(u"OCSP Request for mail.test to "_s + responder.url()));
}

// No trustworthy answer: not revoked, but never reported as good either.
TEST_F(Ocsp, FailuresAreNeverGood)
{
    const Cert offline = pki.server(serverOpts(refusedUrl()));
    const Cert silent = pki.server(serverOpts({}));
    const Cert httpsOnly = pki.server(serverOpts(u"https://127.0.0.1:1/ocsp"_s));
    OcspAnswer stale;
    stale.thisUpdateSecs = -7200;
    stale.nextUpdateSecs = -3600;

    const struct {
        const char *name;
        const Cert *leaf;
        OcspResponder::Mode mode;
        OcspAnswer answer;
        TOcspCertStatus want;
        QString text;
    } cases[] = {
        {"refused", &offline, OcspResponder::Mode::Answer, {}, OcspStatusOffline, u"Responder http://127.0.0.1:"_s},
        {"no answer in time", &pki.leaf, OcspResponder::Mode::Hang, {}, OcspStatusOffline, u"No Answer Within 1000 ms"_s},
        {"http error", &pki.leaf, OcspResponder::Mode::HttpError, {}, OcspStatusOffline, u"Responder http://127.0.0.1:"_s},
        {"not ocsp", &pki.leaf, OcspResponder::Mode::Garbage, {}, OcspStatusFailed, u"Response Not Readable"_s},
        {"try later", &pki.leaf, OcspResponder::Mode::TryLater, {}, OcspStatusFailed, u"Response Error: trylater"_s},
        {"stale answer", &pki.leaf, OcspResponder::Mode::Answer, stale, OcspStatusFailed, u"Response Out of Date"_s},
        {"no responder named", &silent, OcspResponder::Mode::Answer, {}, OcspStatusFailed, u"No Responder in Certificate"_s},
        {"responder not http", &httpsOnly, OcspResponder::Mode::Answer, {}, OcspStatusFailed, u"Responder Not HTTP"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        responder.mode = c.mode;
        responder.answer = c.answer;
        TOcspHttp ocsp;
        QElapsedTimer t;
        t.start();
        EXPECT_FALSE(check(ocsp, *c.leaf, 1));
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_EQ(ocsp.OcspLastStatus(), c.want);
        EXPECT_TRUE(ocsp.OcspLastResp().contains(c.text)) << qPrintable(ocsp.OcspLastResp());
        EXPECT_TRUE(ocsp.OcspLastResp().contains(u"Revocation Status Unknown"_s));
        EXPECT_FALSE(ocsp.OcspLastResp().contains(u"Good"_s));
    }

    // nothing to check, or an issuer that is nowhere to be found
    TOcspHttp ocsp;
    EXPECT_FALSE(ocsp.CheckOcspRevoked(pki.store.get(), 1));
    EXPECT_EQ(ocsp.OcspLastStatus(), OcspStatusFailed);
    ocsp.OcspCert = Pki::x509(pki.leaf);
    EXPECT_FALSE(ocsp.CheckOcspRevoked(pki.store.get(), 1));
    EXPECT_TRUE(ocsp.OcspLastResp().contains(u"Issuer Certificate Not Found"_s));
}

// The responder's reason phrase reaches the status line and the logs through the checker's result
// and its progress lines: its controls and overrides arrive blanked there, its letters as sent.
TEST_F(Ocsp, ResponderErrorTextArrivesWithoutControls)
{
    responder.mode = OcspResponder::Mode::HttpError;
    responder.httpErrorReason = "Busy\x1b[2J\x07 now \xc2\x85\xc2\x9b" "1m caf\xc3\xa9 \xe2\x80\xae" "cod.exe";
    TOcspHttp ocsp;
    ocsp.DebugLevel = TOcspHttp::DebugConn;
    QStringList prog;
    ocsp.OnOcspProg = [&](TOcspHttp *, TOcspHttp::TLogOption, const QString &m) { prog << m; };
    EXPECT_FALSE(check(ocsp, pki.leaf, 5));
    EXPECT_EQ(ocsp.OcspLastStatus(), OcspStatusOffline);
    const QString text = ocsp.OcspLastResp();
    EXPECT_TRUE(text.contains(u"Busy [2J  now "_s)) << qPrintable(text);
    EXPECT_FALSE(HasControls(text)) << qPrintable(text);
    ASSERT_FALSE(prog.isEmpty());
    EXPECT_EQ(prog.last(), text);
}

TEST_F(Ocsp, StapledAnswerSavesTheRequest)
{
    const Cert revoked = pki.server(serverOpts(responder.url()));
    const Cert other = pki.server(serverOpts(responder.url()));
    responder.setStatus(revoked, V_OCSP_CERTSTATUS_REVOKED);
    OcspAnswer good, bad;
    bad.status = V_OCSP_CERTSTATUS_REVOKED;

    const struct {
        const char *name;
        const Cert *leaf;
        QByteArray staple;
        TOcspCertStatus want;
        QString text;
        int requests;   // asked of the responder
    } cases[] = {
        {"good", &pki.leaf, ocspResponse(pki.leaf, pki.inter, pki.inter, good), OcspStatusGood,
         u"Stapled OCSP Status: Good"_s, 0},
        {"revoked", &revoked, ocspResponse(revoked, pki.inter, pki.inter, bad), OcspStatusRevoked,
         u"Stapled OCSP Status: Revoked"_s, 0},
        // a staple about another certificate, or one signed by the server's own key, is ignored
        {"other certificate", &pki.leaf, ocspResponse(other, pki.inter, pki.inter, bad), OcspStatusGood,
         u"Responder OCSP Status: Good"_s, 1},
        {"forged", &revoked, ocspResponse(revoked, pki.inter, revoked, good), OcspStatusRevoked,
         u"Responder OCSP Status: Revoked"_s, 1},
        {"garbage", &pki.leaf, "0123456789"_ba.repeated(8), OcspStatusGood, u"Responder OCSP Status: Good"_s, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = responder.requests();
        TOcspHttp ocsp;
        ocsp.OcspRespRaw = c.staple;
        EXPECT_EQ(check(ocsp, *c.leaf), c.want == OcspStatusRevoked);
        EXPECT_EQ(ocsp.OcspLastStatus(), c.want);
        EXPECT_TRUE(ocsp.OcspLastResp().contains(c.text)) << qPrintable(ocsp.OcspLastResp());
        EXPECT_EQ(responder.requests() - before, c.requests);
    }
}

TEST_F(Ocsp, CacheFileKeepsVerifiedAnswers)
{
    const QString cacheFile = pki.dir.filePath(u"ocspcache.recs"_s);
    {
        TOcspHttp ocsp;
        useCacheFile(ocsp, cacheFile);
        EXPECT_FALSE(check(ocsp, pki.leaf));
        EXPECT_EQ(ocsp.OcspLastStatus(), OcspStatusGood);
        EXPECT_EQ(responder.requests(), 1);
        EXPECT_FALSE(check(ocsp, pki.leaf));               // the second ask comes from memory
        EXPECT_TRUE(ocsp.OcspLastResp().startsWith(u"Cached OCSP Status: Good"_s));
        EXPECT_EQ(responder.requests(), 1);
    }
    ASSERT_TRUE(QFile::exists(cacheFile));

    // a new checker (a new run of the program) reads the file; the responder is not asked
    responder.mode = OcspResponder::Mode::Hang;
    {
        TOcspHttp ocsp;
        useCacheFile(ocsp, cacheFile);
        EXPECT_FALSE(check(ocsp, pki.leaf, 1));
        EXPECT_EQ(ocsp.OcspLastStatus(), OcspStatusGood);
        EXPECT_TRUE(ocsp.OcspLastResp().startsWith(u"Cached"_s));
        EXPECT_EQ(responder.requests(), 1);
    }

    // a damaged or tampered file is not trusted: the answer is asked for again
    QFile f(cacheFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray content = f.readAll();
    f.close();
    const qsizetype b64 = content.lastIndexOf(' ') + 1;
    content[b64 + 40] = content[b64 + 40] == 'A' ? 'B' : 'A';
    ASSERT_TRUE(writeFile(cacheFile, content + "garbage line\n\xff\xfe\n"_ba));
    responder.mode = OcspResponder::Mode::Answer;
    TOcspHttp ocsp;
    useCacheFile(ocsp, cacheFile);
    EXPECT_FALSE(check(ocsp, pki.leaf));
    EXPECT_TRUE(ocsp.OcspLastResp().startsWith(u"Responder OCSP Status: Good"_s)) << qPrintable(ocsp.OcspLastResp());
    EXPECT_EQ(responder.requests(), 2);

    // unknown and failed answers are never cached
    const Cert unknown = pki.server(serverOpts(responder.url()));
    responder.setStatus(unknown, V_OCSP_CERTSTATUS_UNKNOWN);
    EXPECT_FALSE(check(ocsp, unknown));
    EXPECT_FALSE(check(ocsp, unknown));
    EXPECT_EQ(responder.requests(), 4);
}

// The wait pumps events; a check started from one of them must not run inside the first.
TEST_F(Ocsp, CheckFromInsideTheWaitIsRefused)
{
    responder.mode = OcspResponder::Mode::Hang;
    TOcspHttp ocsp;
    bool innerRevoked = true;
    TOcspCertStatus innerStatus = OcspStatusNone;
    QString innerResp;
    QTimer::singleShot(50, [&] {
        innerRevoked = ocsp.CheckOcspRevoked(pki.store.get(), 1);
        innerStatus = ocsp.OcspLastStatus();
        innerResp = ocsp.OcspLastResp();
    });
    EXPECT_FALSE(check(ocsp, pki.leaf, 1));
    EXPECT_FALSE(innerRevoked);
    EXPECT_EQ(innerStatus, OcspStatusFailed);
    EXPECT_TRUE(innerResp.contains(u"Another Check in Progress"_s));
    EXPECT_EQ(ocsp.OcspLastStatus(), OcspStatusOffline);   // the first check's own outcome
}

// An answer without nextUpdate proves the status only while it is fresh: a month-old "good"
// must not hide a revocation, whether it was stapled, fetched or planted in the cache file.
TEST_F(Ocsp, OldAnswerWithoutNextUpdateIsNoAnswer)
{
    const Cert revoked = pki.server(serverOpts(responder.url()));
    responder.setStatus(revoked, V_OCSP_CERTSTATUS_REVOKED);
    OcspAnswer old;
    old.thisUpdateSecs = -30 * 86400;
    old.nextUpdateSecs = 0;
    OcspAnswer fresh = old;
    fresh.thisUpdateSecs = -60;
    const auto certIdKey = [this](const Cert &leaf) {
        OCSP_CERTID *id = OCSP_cert_to_id(EVP_sha1(), leaf.get(), pki.inter.get());
        const int len = i2d_OCSP_CERTID(id, nullptr);
        QByteArray der(len, Qt::Uninitialized);
        auto *p = reinterpret_cast<unsigned char *>(der.data());
        i2d_OCSP_CERTID(id, &p);
        OCSP_CERTID_free(id);
        return der;
    };
    const QString cacheFile = pki.dir.filePath(u"planted.recs"_s);

    enum Road { Staple, Fetch, Cache };
    const struct {
        const char *name;
        Road road;
        const Cert *leaf;
        OcspAnswer answer;
        bool revoked;
        TOcspCertStatus want;
        QString text;
    } cases[] = {
        {"old staple", Staple, &revoked, old, true, OcspStatusRevoked, u"Responder OCSP Status: Revoked"_s},
        {"fresh staple", Staple, &revoked, fresh, false, OcspStatusGood, u"Stapled OCSP Status: Good"_s},
        {"old fetched", Fetch, &pki.leaf, old, false, OcspStatusFailed, u"Responder Response Out of Date"_s},
        {"old cached", Cache, &revoked, old, true, OcspStatusRevoked, u"Responder OCSP Status: Revoked"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray der = ocspResponse(*c.leaf, pki.inter, pki.inter, c.answer);
        responder.answer = c.road == Fetch ? c.answer : OcspAnswer{};
        TOcspHttp ocsp;
        if (c.road == Staple)
            ocsp.OcspRespRaw = der;
        if (c.road == Cache) {
            const QByteArray next = QDateTime::currentDateTimeUtc().addDays(7).toString(Qt::ISODate).toLatin1();
            ASSERT_TRUE(writeFile(cacheFile, certIdKey(*c.leaf).toHex() + ' ' + next + ' ' + der.toBase64() + '\n'));
            useCacheFile(ocsp, cacheFile);
        }
        EXPECT_EQ(check(ocsp, *c.leaf), c.revoked);
        EXPECT_EQ(ocsp.OcspLastStatus(), c.want);
        EXPECT_TRUE(ocsp.OcspLastResp().contains(c.text)) << qPrintable(ocsp.OcspLastResp());
    }
}

// The owner ends the wait for a silent responder at once (the user closed or quit), by
// CancelWait or by its Cancelled hook; the certificate is then not reported revoked, and no
// answer is taken.
TEST_F(Ocsp, CancelEndsTheWaitForASilentResponder)
{
    responder.mode = OcspResponder::Mode::Hang;
    for (const bool byHook : {false, true}) {
        SCOPED_TRACE(byHook ? "hook" : "CancelWait");
        TOcspHttp ocsp;
        bool cancel = false;
        ocsp.Cancelled = [&cancel] { return cancel; };
        QTimer::singleShot(200, [&] {
            if (byHook)
                cancel = true;
            else
                ocsp.CancelWait();
        });
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(check(ocsp, pki.leaf, 10));
        EXPECT_LT(clock.elapsed(), 1500);
        EXPECT_NE(ocsp.OcspLastStatus(), OcspStatusGood);
        EXPECT_TRUE(ocsp.OcspLastResp().contains(u"Cancelled"_s)) << qPrintable(ocsp.OcspLastResp());
        // Still cancelled by the hook: a further look-up does not wait at all.
        if (byHook) {
            clock.restart();
            EXPECT_FALSE(check(ocsp, pki.leaf, 10));
            EXPECT_LT(clock.elapsed(), 200);
        }
    }
}
