// The window's verdict on a POP3 server's certificate, end to end: every check mode against
// certificates good and bad, with and without a trusted-root bundle beside the program, over
// implicit TLS and STLS. A rejected certificate never sees the user's name or password.
#include "DovecotServer.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"
#include "ScriptServer.h"
#include "ScriptTls.h"
#include "SslX509.h"
#include "TestPki.h"
#include "mainwindow/WindowHarness.h"
#include "mainwindow/mailpop3.h"
#include "session/SessionTexts.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <optional>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// Each value names a certificate that Pki builds; cast to int it also names the files on disk.
// Only the first seven appear in kKinds, and the rest are used only by the weak-chain tests.
enum class Kind { GoodIp, GoodDns, WrongDns, WrongIp, Expired, SelfSigned, UnknownCa, Sha1Leaf, Sha1Inter, Rsa1024,
                  EarlyInter };
// None writes no RootCaCertsBundle.pem; WithCa writes the trusted test root there; WithoutCa
// writes the unrelated "other" root, so that bundle cannot vouch for any leaf.
enum class Bundle { None, WithCa, WithoutCa };

// One row of the verdict table: which certificate the server presents, and what the mailbox dials.
struct KindInfo {
    Kind kind;
    const char *name;
    QString host;             // the mailbox's server address
    // Only the two mismatch kinds set this; a rejected session is then also expected to log that
    // error's text followed by ", Domain: ".
    int nameError;            // the verify code a name check reports, 0 when the name is right
};

const KindInfo kKinds[] = {
    {Kind::GoodIp, "good, address", u"127.0.0.1"_s, 0},
    {Kind::GoodDns, "good, name", u"localhost"_s, 0},
    {Kind::WrongDns, "other name", u"localhost"_s, X509_V_ERR_HOSTNAME_MISMATCH},
    {Kind::WrongIp, "other address", u"127.0.0.1"_s, X509_V_ERR_IP_ADDRESS_MISMATCH},
    {Kind::Expired, "expired", u"127.0.0.1"_s, 0},
    {Kind::SelfSigned, "self-signed", u"127.0.0.1"_s, 0},
    {Kind::UnknownCa, "unknown issuer", u"127.0.0.1"_s, 0},
};

// Used only to label SCOPED_TRACE output.
const char *bundleName(Bundle b)
{
    return b == Bundle::None ? "no bundle" : b == Bundle::WithCa ? "bundle with the issuer" : "bundle without the issuer";
}

// The system's trust store for these tests holds the test root only (SSL_CERT_FILE), so mode 2
// can accept a certificate it issued; "RootCaCertsBundle.pem" holds that root or another one.
class TlsVerdict : public ::testing::Test {
public:
    // The Pki is built first because the path written to SSL_CERT_FILE comes from it. The old
    // value and whether the variable existed are kept, so that teardown can tell "was empty" from
    // "was unset".
    static void SetUpTestSuite()
    {
        pki_ = new Pki;
        oldCertFile_ = qgetenv("SSL_CERT_FILE");
        hadCertFile_ = qEnvironmentVariableIsSet("SSL_CERT_FILE");
        qputenv("SSL_CERT_FILE", pki_->systemRoots.toLocal8Bit());
    }
    // Puts the environment back as found: the earlier value if there was one, otherwise no
    // variable at all. Deleting the Pki removes its temporary directory.
    static void TearDownTestSuite()
    {
        if (hadCertFile_)
            qputenv("SSL_CERT_FILE", oldCertFile_);
        else
            qunsetenv("SSL_CERT_FILE");
        delete pki_;
        pki_ = nullptr;
    }

    // One set of certificates, built once for the whole suite. Only root is trusted by the system
    // store and the WithCa bundle. other appears only as the WithoutCa bundle, and stranger is
    // trusted nowhere.
    struct Pki {
        Pki()
        {
            root = pki::makeCert(pki::caOpts(u"Verdict Test Root"_s), nullptr);
            other = pki::makeCert(pki::caOpts(u"Verdict Other Root"_s), nullptr);
            stranger = pki::makeCert(pki::caOpts(u"Verdict Stranger Root"_s), nullptr);
            add(Kind::GoodIp, pki::makeCert(pki::hostOpts({u"127.0.0.1"_s}), &root));
            add(Kind::GoodDns, pki::makeCert(pki::hostOpts({u"localhost"_s}), &root));
            add(Kind::WrongDns, pki::makeCert(pki::hostOpts({u"mail.other.example"_s}), &root));
            add(Kind::WrongIp, pki::makeCert(pki::hostOpts({u"10.9.8.7"_s}), &root));
            pki::CertOpts expired = pki::hostOpts({u"127.0.0.1"_s, u"localhost"_s});
            // Both validity offsets lie in the past, so the leaf has expired before any session
            // runs, while its chain and names are otherwise good.
            expired.notBeforeSecs = -60 * 86400;
            expired.notAfterSecs = -86400;
            add(Kind::Expired, pki::makeCert(expired, &root));
            // A null issuer gives a self-signed certificate.
            add(Kind::SelfSigned, pki::makeCert(pki::hostOpts({u"127.0.0.1"_s, u"localhost"_s}), nullptr));
            add(Kind::UnknownCa, pki::makeCert(pki::hostOpts({u"127.0.0.1"_s, u"localhost"_s}), &stranger));
            // Weak chains under the trusted root: what a security level of "High" refuses, and an
            // intermediate whose validity has not begun.
            pki::CertOpts sha1 = pki::hostOpts({u"127.0.0.1"_s});
            sha1.sha1 = true;
            add(Kind::Sha1Leaf, pki::makeCert(sha1, &root));
            pki::CertOpts sha1Ca = pki::caOpts(u"Verdict SHA-1 Intermediate"_s);
            sha1Ca.sha1 = true;
            const pki::Cert sha1Inter = pki::makeCert(sha1Ca, &root);
            // The intermediate is passed as the chain, so add appends its PEM after the leaf in
            // the .crt file and the server presents both.
            add(Kind::Sha1Inter, pki::makeCert(pki::hostOpts({u"127.0.0.1"_s}), &sha1Inter), {sha1Inter});
            pki::CertOpts rsa = pki::hostOpts({u"127.0.0.1"_s});
            rsa.rsaBits = 1024;
            add(Kind::Rsa1024, pki::makeCert(rsa, &root));
            pki::CertOpts earlyCa = pki::caOpts(u"Verdict Early Intermediate"_s);
            // The intermediate only becomes valid two days from now, so its leaf is refused even
            // though the leaf itself is current.
            earlyCa.notBeforeSecs = 2 * 86400;
            const pki::Cert earlyInter = pki::makeCert(earlyCa, &root);
            add(Kind::EarlyInter, pki::makeCert(pki::hostOpts({u"127.0.0.1"_s}), &earlyInter), {earlyInter});
            // The only root the tests' system store holds.
            systemRoots = dir.filePath(u"system-roots.pem"_s);
            EXPECT_TRUE(pki::writeFile(systemRoots, root.pem()));
        }
        // Writes "<n>.crt" with the leaf PEM followed by the chain PEMs, and "<n>.key" with the
        // leaf key, where n is the enumerator's value; for example, Kind::Expired is 4, giving
        // "4.crt" and "4.key".
        void add(Kind k, const pki::Cert &c, const QList<pki::Cert> &chain = {})
        {
            const QString base = dir.filePath(QString::number(int(k)));
            EXPECT_TRUE(pki::writeFile(base + u".crt"_s, c.pem() + pki::pemOf(chain)));
            EXPECT_TRUE(pki::writeFile(base + u".key"_s, c.keyPem()));
        }
        [[nodiscard]] QString certFile(Kind k) const { return dir.filePath(QString::number(int(k)) + u".crt"_s); }
        [[nodiscard]] QString keyFile(Kind k) const { return dir.filePath(QString::number(int(k)) + u".key"_s); }

        QTemporaryDir dir;
        pki::Cert root, other, stranger;   // other: the bundle without the issuer; stranger: trusted nowhere
        QString systemRoots;
    };

    // The result of one session, read back after the window has stopped.
    struct Outcome {
        // This holds only what arrived after the handshake. It can contain "USER" only if the
        // client accepted the certificate.
        QByteArray received;     // what the server read, decrypted
        QString diags;
    };

    // One session of the window against a scripted server presenting the kind's certificate.
    static std::optional<Outcome> session(const KindInfo &k, int mode, Bundle bundle, bool stls,
                                          int security = kDefaultSslSecurity)
    {
        // A scripted server stands in for POP3. Its login script answers CAPA with a USER
        // capability, reads one more line and then drops, so PASS is never asked for even on
        // success.
        ScriptServer server;
        server.setReportFailures(false);   // a rejected certificate cuts the script short
        server.setStepTimeout(5000);
        server.setTlsStarter(tlsServerSide(pki_->certFile(k.kind), pki_->keyFile(k.kind)));
        const Script login = {Expect("CAPA\r\n"), Send("+OK\r\nUSER\r\n.\r\n"), ExpectLine(), Drop()};
        // STLS starts in plain text and upgrades after "+OK begin TLS". Implicit TLS performs the
        // handshake before the greeting.
        if (stls)
            server.play(Script{Send("+OK ready\r\n"), Expect("STLS\r\n"), Send("+OK begin TLS\r\n"), StartTls()}
                        + login);
        else
            server.play(Script{StartTls(), Send("+OK ready\r\n")} + login);

        WindowFolder folder;
        // The bundle is written beside the program before the window is built, so the window finds
        // it at the first opening.
        if (bundle != Bundle::None) {
            const pki::Cert &ca = bundle == Bundle::WithCa ? pki_->root : pki_->other;
            if (!pki::writeFile(folder.path(u"bin/RootCaCertsBundle.pem"_s), ca.pem()))
                return std::nullopt;
        }
        PrefSettings p = folder.prefs();
        p.PrefDebugAll = true;
        p.PrefVerifyCertMode = mode;
        ServSettings s = WindowFolder::loopback(server.port());
        s.ServAddr = k.host;
        // 2 selects STLS and 1 selects TLS from the first byte, matching the script chosen above.
        s.ServPopSecure = stls ? 2 : 1;
        s.ServPop3SslSecurity = security;
        if (!folder.writeSettings(p, s))
            return std::nullopt;
        FakeMessageBoxes msgs;
        WindowUnderTest w(folder.env(msgs), msgs);
        TMainForm &form = w.form;
        form.Timer->stop();   // keeps the diagnostics pending for the checks below
        form.doOpen->click();
        // Both a refused handshake and the server's Drop end in DStateNone. The window is exited
        // before returning either way; nullopt reports a session that never ended or settings that
        // could not be written.
        const bool ended = pumpUntil([&] { return form.DispState == DStateNone; });
        Outcome out{server.received(), form.Diags().BuffDiags()};
        form.doExitClick();
        if (!ended)
            return std::nullopt;
        return out;
    }

    // Worked verdicts: in bundle mode, with no bundle and GoodIp, good holds and bundle !=
    // WithoutCa holds, so the login goes through. The same case with WithoutCa is refused, because
    // that bundle holds only "other". In store mode, WithoutCa with GoodIp is still accepted.
    // Expired is refused in both checking modes.
    void runTable(bool stls)
    {
        for (const int mode : {kVerifyCertNone, kVerifyCertBundle, kVerifyCertStore}) {
            for (const Bundle bundle : {Bundle::None, Bundle::WithCa, Bundle::WithoutCa}) {
                // With no checks the bundle is never read, so that mode runs once per kind: 7
                // sessions, plus 2 modes × 3 bundles × 7 kinds = 49 per transport.
                if (mode == kVerifyCertNone && bundle != Bundle::None)
                    continue;   // nothing is checked: the roots do not matter
                for (const KindInfo &k : kKinds) {
                    SCOPED_TRACE(std::string("mode ") + std::to_string(mode) + ", " + bundleName(bundle) + ", "
                                 + k.name);
                    const bool good = k.kind == Kind::GoodIp || k.kind == Kind::GoodDns;
                    // mode 1 trusts the bundle when there is one; mode 2 the system's store
                    const bool accept = mode == kVerifyCertNone
                        || (good && (mode == kVerifyCertStore || bundle != Bundle::WithoutCa));
                    const std::optional<Outcome> out = session(k, mode, bundle, stls);
                    ASSERT_TRUE(out.has_value()) << "the session did not end";
                    const QString s = k.host;
                    if (accept) {
                        EXPECT_TRUE(out->received.contains("USER ann\r\n")) << out->diags.toStdString();
                        if (mode != kVerifyCertNone) {
                            EXPECT_TRUE(out->diags.contains(s + u" SSL Chain Verification Succeeded"_s));
                        }
                    } else {
                        // A refused session must not send USER or PASS, and must not log a
                        // verification success.
                        EXPECT_FALSE(out->received.contains("USER")) << out->diags.toStdString();
                        EXPECT_FALSE(out->received.contains("PASS"));
                        EXPECT_FALSE(out->diags.contains(u"SSL Chain Verification Succeeded"_s));
                        // Name errors are checked only when the row sets one. The other refusals
                        // have no single expected line here.
                        if (k.nameError != 0) {
                            EXPECT_TRUE(out->diags.contains(s + u" "_s + X509VerifyErrorText(k.nameError)
                                                            + u", Domain: "_s))
                                << out->diags.toStdString();
                        }
                    }
                }
            }
        }
    }

    // Shared by every test of the suite; it is null outside SetUpTestSuite and TearDownTestSuite.
    static inline Pki *pki_ = nullptr;
    static inline QByteArray oldCertFile_;
    static inline bool hadCertFile_ = false;
};

} // namespace

TEST_F(TlsVerdict, ImplicitTls)
{
    runTable(false);
}

TEST_F(TlsVerdict, Stls)
{
    runTable(true);
}

// Both check modes refuse what the TLS context's security level refuses ("High" here: no SHA-1
// signature, no RSA key under 2048 bits), and an intermediate not yet valid is refused as such.
TEST_F(TlsVerdict, WeakChainsAreRefusedInEveryMode)
{
    // A weak certificate together with the reason text the failed handshake must report.
    struct Weak {
        KindInfo info;
        QString refusal;          // the reason the failed login gives
    };
    const Weak weak[] = {
        {{Kind::Sha1Leaf, "SHA-1 leaf", u"127.0.0.1"_s, 0}, u"Certificate Signature Not Valid"_s},
        {{Kind::Sha1Inter, "SHA-1 intermediate", u"127.0.0.1"_s, 0}, u"Certificate Signature Not Valid"_s},
        {{Kind::Rsa1024, "RSA-1024 leaf", u"127.0.0.1"_s, 0}, u"Certificate Signature Not Valid"_s},
        {{Kind::EarlyInter, "intermediate not yet valid", u"127.0.0.1"_s, 0}, u"Certificate Not Yet Valid"_s},
    };
    constexpr int kHigh = 12;   // "High Ciphers, 2048 keys"
    for (const int mode : {kVerifyCertBundle, kVerifyCertStore}) {
        for (const Weak &w : weak) {
            SCOPED_TRACE(std::string("mode ") + std::to_string(mode) + ", " + w.info.name);
            // WithCa and the store both trust the root in either mode, so any refusal comes only
            // from the chain's weakness or dates.
            const std::optional<Outcome> out = session(w.info, mode, Bundle::WithCa, false, kHigh);
            ASSERT_TRUE(out.has_value()) << "the session did not end";
            EXPECT_FALSE(out->received.contains("USER")) << out->diags.toStdString();
            EXPECT_FALSE(out->diags.contains(u"SSL Chain Verification Succeeded"_s));
            EXPECT_TRUE(out->diags.contains(u"SSL handshake failed - "_s + w.refusal)) << out->diags.toStdString();
        }
    }
}

// The default level ("TLSv1.2 or Better") refuses an RSA-1024 key, as the system's own TLS set-up
// does (security level 2, 112-bit keys); the older choices below it still take it for a server
// that needs them.
TEST_F(TlsVerdict, DefaultLevelRefusesTheKeysTheSystemRefuses)
{
    // A fresh client context shows OpenSSL's configured default security level, the baseline this
    // test compares the window's default against.
    SSL_CTX *system = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(system, nullptr);
    EXPECT_GE(SSL_CTX_get_security_level(system), 2) << "the system's own default refuses RSA-1024";
    SSL_CTX_free(system);
    const struct {
        int level;
        const char *name;
        bool accepted;
    } levels[] = {
        {kDefaultSslSecurity, "TLSv1.2 or Better", false},
        {7, "TLSv1 or Better", true},
        {10, "Backward Ciphers", true},
    };
    // The same RSA-1024 leaf under each security choice. Only the level decides the verdict, since
    // the root is trusted in both modes.
    const KindInfo rsa1024{Kind::Rsa1024, "RSA-1024 leaf", u"127.0.0.1"_s, 0};
    for (const int mode : {kVerifyCertBundle, kVerifyCertStore}) {
        for (const auto &l : levels) {
            SCOPED_TRACE(std::string("mode ") + std::to_string(mode) + ", " + l.name);
            const std::optional<Outcome> out = session(rsa1024, mode, Bundle::WithCa, false, l.level);
            ASSERT_TRUE(out.has_value()) << "the session did not end";
            if (l.accepted) {
                EXPECT_TRUE(out->received.contains("USER ann\r\n")) << out->diags.toStdString();
            } else {
                EXPECT_FALSE(out->received.contains("USER")) << out->diags.toStdString();
                EXPECT_TRUE(out->diags.contains(u"SSL handshake failed - Certificate Signature Not Valid"_s))
                    << out->diags.toStdString();
            }
        }
    }
}

// The same verdicts against a real server: Dovecot sees a login only when the name is right.
TEST_F(TlsVerdict, DovecotSeesALoginOnlyFromAnAcceptedCertificate)
{
    for (const Kind kind : {Kind::GoodIp, Kind::WrongIp}) {
        DovecotOptions opts;
        opts.sslCertFile = pki_->certFile(kind);
        opts.sslKeyFile = pki_->keyFile(kind);
        DovecotServer server(opts);
        server.addUser(u"ann"_s, u"s3cret"_s);
        server.seedMessages(u"ann"_s, 2);
        TV_REQUIRE_DOVECOT(server);
        for (const bool stls : {false, true}) {
            SCOPED_TRACE(std::string(kind == Kind::GoodIp ? "good" : "other address") + (stls ? ", STLS" : ", implicit"));
            WindowFolder folder;
            PrefSettings p = folder.prefs();
            p.PrefDebugAll = true;
            p.PrefVerifyCertMode = kVerifyCertStore;
            ServSettings s = WindowFolder::loopback(stls ? server.pop3Port() : server.pop3sPort());
            s.ServPopSecure = stls ? 2 : 1;
            ASSERT_TRUE(folder.writeSettings(p, s));
            FakeMessageBoxes msgs;
            WindowUnderTest w(folder.env(msgs), msgs);
            TMainForm &form = w.form;
            form.doOpen->click();
            ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
            if (kind == Kind::GoodIp) {
                EXPECT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
                form.doClose->click();
                ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
                // Dovecot logs "user=<ann>" only after a login, which proves the credentials were
                // sent.
                EXPECT_TRUE(server.waitForLog("user=<ann>"));
            } else {
                EXPECT_EQ(form.PopStatus->text().contains(sessiontext::kClosedOk.toString()), false);
                // Gives Dovecot time to write any login line before the check for its absence.
                pumpFor(200);
                EXPECT_FALSE(server.log().contains("user=<ann>")) << server.log().toStdString();
            }
            form.doExitClick();
        }
    }
}
