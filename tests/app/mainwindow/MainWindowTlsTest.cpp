// The main window judges the POP3 server's certificate after the TLS handshake.
#include "DovecotServer.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "mainwindow/WindowHarness.h"
#include "IniStore.h"
#include "MailQueue.h"
#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"
#include "SslX509.h"
#include "TestCa.h"
#include "TestOcspResponder.h"
#include "TestPki.h"
#include "TestTlsServer.h"
#include "mainwindow/mailpop3.h"
#include "mailpref.h"
#include "mailserv.h"
#include "session/SessionTexts.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <utility>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

TEST(MainWindowTls, SelfSignedServerIsDroppedInBundleMode)
{
    const pki::Cert self = pki::makeCert(pki::hostOpts({u"127.0.0.1"_s}), nullptr);
    TestTlsServer server(self);

    WindowFolder folder;
    PrefSettings p = folder.prefs();
    p.PrefDebugAll = true;
    p.PrefVerifyCertMode = kVerifyCertBundle;
    p.PrefReportChain = true;
    ServSettings s = WindowFolder::loopback(server.port().toInt());
    s.ServPopSecure = 1;   // TLS from the first byte
    ASSERT_TRUE(folder.writeSettings(p, s));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    ASSERT_FALSE(form.Terminated());
    form.Timer->stop();   // keeps the diagnostics pending for the checks below

    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return server.handshakeDone(); }));
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    const QString diags = form.Diags().BuffDiags();
    EXPECT_TRUE(diags.contains(u"127.0.0.1 - "_s)) << diags.toStdString();
    EXPECT_TRUE(diags.contains(u"127.0.0.1 "_s + X509VerifyErrorText(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)
                               + u", Domain: 127.0.0.1"_s))
        << diags.toStdString();
    EXPECT_TRUE(diags.contains(u"127.0.0.1 1 SSL Certificates in the verify chain:"_s)) << diags.toStdString();
    // the POP3 client's own TLS error line, through the window's logger, with the time
    const qsizetype own = diags.indexOf(u" - 127.0.0.1 SSL handshake failed: "_s);
    ASSERT_GT(own, 0) << diags.toStdString();
    EXPECT_GT(own, diags.lastIndexOf(u'\n', own) + 1) << diags.toStdString();   // the time of day first
    EXPECT_FALSE(server.received().contains("USER"));
    // the status line ends with why, not with the handshake's own success text
    EXPECT_TRUE(form.PopStatus->text().contains(u"SSL handshake failed - Untrusted Root Certificate"_s))
        << form.PopStatus->text().toStdString();
    form.doExitClick();
}

// Bundle mode with revocation checks and a responder nobody answers at: the status line says the
// certificate is being checked while it waits, and the accepted certificate says its revocation
// status is unknown.
TEST(MainWindowTls, RevocationWaitAndUnknownStatusAreShown)
{
    const QString offline = pki::refusedUrl();
    const pki::Cert root = pki::makeCert(pki::caOpts(u"Window Test Root"_s), nullptr);
    pki::CertOpts leafOpts = pki::hostOpts({u"127.0.0.1"_s});
    leafOpts.ocspUrl = offline;
    const pki::Cert leaf = pki::makeCert(leafOpts, &root);
    TestTlsServer server(leaf, {root});

    WindowFolder folder;
    ASSERT_TRUE(QDir().mkpath(folder.path(u"bin"_s)));
    ASSERT_TRUE(pki::writeFile(folder.path(u"bin/RootCaCertsBundle.pem"_s), root.pem()));
    PrefSettings p = folder.prefs();
    p.PrefDebugAll = true;
    p.PrefVerifyCertMode = kVerifyCertBundle;
    p.PrefRevokeCheck = true;
    ServSettings s = WindowFolder::loopback(server.port().toInt());
    s.ServPopSecure = 1;
    ASSERT_TRUE(folder.writeSettings(p, s));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    ASSERT_FALSE(form.Terminated());
    form.Timer->stop();

    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.Diags().BuffDiags().contains(u"Revocation Status Unknown"_s); }));
    const QString diags = form.Diags().BuffDiags();
    const qsizetype checking = diags.indexOf(u"127.0.0.1 Checking SSL Certificate Revocation"_s);
    const qsizetype verdict = diags.indexOf(u"127.0.0.1 SSL Chain Verification Succeeded, Revocation Status Unknown"_s);
    EXPECT_GE(checking, 0) << diags.toStdString();
    EXPECT_GT(verdict, checking) << diags.toStdString();
    EXPECT_TRUE(diags.contains(u"OCSP Check Failed: Responder "_s + offline)) << diags.toStdString();
    form.doExitClick();
}

// A trusted-root bundle that holds no certificate: the TLS context's own error line reaches the
// diagnostics through the window's logger, with the time, before the window says why it stopped.
TEST(MainWindowTls, TlsContextErrorReachesTheDiagnostics)
{
    WindowFolder folder;
    ASSERT_TRUE(QDir().mkpath(folder.path(u"bin"_s)));
    ASSERT_TRUE(pki::writeFile(folder.path(u"bin/RootCaCertsBundle.pem"_s), "no certificate here\n"));
    PrefSettings p = folder.prefs();
    p.PrefDebugAll = true;
    p.PrefVerifyCertMode = kVerifyCertBundle;
    ServSettings s = WindowFolder::loopback(9);
    s.ServPopSecure = 1;
    ASSERT_TRUE(folder.writeSettings(p, s));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    ASSERT_FALSE(form.Terminated());
    form.Timer->stop();

    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.PopStatus->text().startsWith(u"Error Starting SSL - "_s); }))
        << form.PopStatus->text().toStdString();
    const QString diags = form.Diags().BuffDiags();
    const qsizetype own = diags.indexOf(u" - SSL context: Can't load CA file \""_s);
    ASSERT_GT(own, 0) << diags.toStdString();
    EXPECT_GT(own, diags.lastIndexOf(u'\n', own) + 1) << diags.toStdString();   // the time of day first
    EXPECT_GT(diags.indexOf(u"Error Starting SSL - "_s), own) << diags.toStdString();
    // Nothing was sent: the window is closed again, and Open tries once more.
    EXPECT_EQ(form.DispState, DStateNone);
    EXPECT_TRUE(form.doOpen->isEnabled());
    form.PopStatus->clear();
    form.doOpen->click();
    EXPECT_TRUE(pumpUntil([&] { return form.PopStatus->text().startsWith(u"Error Starting SSL - "_s); }))
        << form.PopStatus->text().toStdString();
    form.doExitClick();
}

// Every opening takes its connection from the mailbox opened, whatever the one before it was: a
// TLS mailbox, a plain one and one that starts TLS with STLS, on one server, opened one after the
// other in one run of the window, each kind after each other kind.
TEST(MainWindowTls, EachOpeningConnectsAsItsOwnMailboxSays)
{
    QTemporaryDir pkiDir;
    TestCa ca(pkiDir.path());
    ASSERT_TRUE(ca.isValid());
    DovecotOptions o;
    o.sslCertFile = ca.serverCertFile();
    o.sslKeyFile = ca.serverKeyFile();
    DovecotServer server(o);
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.seedMessages(u"ann"_s, 2);
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    PrefSettings p = folder.prefs();
    p.PrefDebugAll = true;
    p.PrefVerifyCertMode = kVerifyCertNone;
    ServSettings secure = WindowFolder::loopback(server.pop3sPort());
    secure.ServTitle = u"Secure"_s;
    secure.ServPopSecure = 1;   // TLS from the first byte
    ServSettings plain = WindowFolder::loopback(server.pop3Port());
    plain.ServTitle = u"Plain"_s;
    ServSettings upgraded = WindowFolder::loopback(server.pop3Port());
    upgraded.ServTitle = u"Upgraded"_s;
    upgraded.ServPopSecure = 2;   // STLS
    ASSERT_TRUE(folder.writeSettings(p, secure));
    {
        IniStore reg(folder.registry());
        ASSERT_TRUE(ProcIniServ(reg, true, 2, plain));
        ASSERT_TRUE(ProcIniServ(reg, true, 3, upgraded));
    }
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    ASSERT_FALSE(form.Terminated());
    form.Timer->stop();   // keeps the diagnostics pending for the checks below

    const char *order[] = {"Secure", "Plain", "Upgraded", "Plain", "Secure", "Upgraded", "Secure"};
    for (const char *title : order) {
        SCOPED_TRACE(title);
        const int at = form.ServList->findText(QString::fromLatin1(title));
        ASSERT_GE(at, 0);
        form.ServList->setCurrentIndex(at);
        const qsizetype before = form.Diags().BuffDiags().size();
        form.doOpen->click();
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
        EXPECT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
        EXPECT_EQ(form.PopItems->text().toStdString(), sessiontext::ItemsText(2).toStdString());
        const QString diags = form.Diags().BuffDiags().mid(before);
        const bool tls = qstrcmp(title, "Plain") != 0;
        EXPECT_EQ(diags.contains(u"! Starting SSL handshake"_s), tls) << diags.toStdString();
        EXPECT_EQ(diags.contains(u"> STLS"_s), qstrcmp(title, "Upgraded") == 0) << diags.toStdString();
        if (form.DispState == DStateShowHeaders)
            form.doClose->click();
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
        EXPECT_EQ(form.PopStatus->text().toStdString(), sessiontext::kClosedOk.toString().toStdString());
    }
    form.doExitClick();
}

// The trusted-root bundle beside the program is read only by "PEM Bundle File", and looked for at
// each opening. Without checks an empty bundle stops neither a TLS mailbox nor the mail queue's
// TLS; in bundle mode a bundle put there while the window runs is trusted from the next opening.
TEST(MainWindowTls, RootBundleIsReadOnlyByItsModeAndLookedForAtEachOpening)
{
    QTemporaryDir pkiDir;
    TestCa ca(pkiDir.path());
    ASSERT_TRUE(ca.isValid());
    DovecotOptions o;
    o.sslCertFile = ca.serverCertFile();
    o.sslKeyFile = ca.serverKeyFile();
    DovecotServer server(o);
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.seedMessages(u"ann"_s, 1);
    TV_REQUIRE_DOVECOT(server);
    QFile caFile(ca.caFile());
    ASSERT_TRUE(caFile.open(QIODevice::ReadOnly));
    const QByteArray caPem = caFile.readAll();

    const auto openOnce = [](TMainForm &form) {
        form.doOpen->click();
        EXPECT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
        const bool opened = form.DispState == DStateShowHeaders;
        const QString status = form.PopStatus->text();
        if (opened)
            form.doClose->click();
        EXPECT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
        return std::pair(opened, status);
    };

    {
        SCOPED_TRACE("no checks, an empty bundle");
        WindowFolder folder;
        ASSERT_TRUE(pki::writeFile(folder.path(u"bin/RootCaCertsBundle.pem"_s), QByteArray()));
        PrefSettings p = folder.prefs();
        p.PrefDebugAll = true;
        p.PrefVerifyCertMode = kVerifyCertNone;
        p.PrefSmtpAddr = u"127.0.0.1"_s;   // a default server over TLS: the queue prepares TLS when it starts
        p.PrefSmtpPort = 9;
        p.PrefSmtpSecure = 1;
        ServSettings s = WindowFolder::loopback(server.pop3sPort());
        s.ServPopSecure = 1;
        ASSERT_TRUE(folder.writeSettings(p, s));
        FakeMessageBoxes msgs;
        WindowUnderTest w(folder.env(msgs), msgs);
        TMainForm &form = w.form;
        ASSERT_FALSE(form.Terminated());
        ASSERT_NE(form.ZepMailQueue(), nullptr);
        EXPECT_TRUE(form.ZepMailQueue()->Active()) << form.PopStatus->text().toStdString();
        const auto [opened, status] = openOnce(form);
        EXPECT_TRUE(opened) << status.toStdString();
        form.doExitClick();
    }
    {
        SCOPED_TRACE("bundle mode, the bundle added while the window runs");
        WindowFolder folder;
        PrefSettings p = folder.prefs();
        p.PrefVerifyCertMode = kVerifyCertBundle;
        ServSettings s = WindowFolder::loopback(server.pop3sPort());
        s.ServPopSecure = 1;
        ASSERT_TRUE(folder.writeSettings(p, s));
        FakeMessageBoxes msgs;
        WindowUnderTest w(folder.env(msgs), msgs);
        TMainForm &form = w.form;
        ASSERT_FALSE(form.Terminated());
        const auto [refused, why] = openOnce(form);
        EXPECT_FALSE(refused);   // the system's roots do not hold the test authority
        EXPECT_TRUE(why.contains(u"SSL handshake failed"_s)) << why.toStdString();
        ASSERT_TRUE(pki::writeFile(folder.path(u"bin/RootCaCertsBundle.pem"_s), caPem));
        const auto [opened, status] = openOnce(form);
        EXPECT_TRUE(opened) << status.toStdString();
        form.doExitClick();
    }
}
