// The main window judges the POP3 server's certificate after the TLS handshake.
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "WindowHarness.h"
#include "IniStore.h"
#include "MailboxSettings.h"
#include "Preferences.h"
#include "SslX509.h"
#include "TestPki.h"
#include "TestTlsServer.h"
#include "mailpop3.h"
#include "mailpref.h"
#include "mailserv.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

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
    ASSERT_TRUE(pumpUntil([&] { return server.handshakeDone(); }, 10000));
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }, 10000));
    const QString diags = form.Diags().BuffDiags();
    EXPECT_TRUE(diags.contains(u"127.0.0.1 - "_s)) << diags.toStdString();
    EXPECT_TRUE(diags.contains(u"127.0.0.1 "_s + X509VerifyErrorText(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT)
                               + u", Domain: 127.0.0.1"_s))
        << diags.toStdString();
    EXPECT_TRUE(diags.contains(u"127.0.0.1 1 SSL Certificates in the verify chain:"_s)) << diags.toStdString();
    EXPECT_FALSE(server.received().contains("USER"));
    form.doExitClick();
}
