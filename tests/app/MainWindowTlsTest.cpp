// The main window judges the POP3 server's certificate after the TLS handshake.
#include "EventPump.h"
#include "FakeMessageBoxes.h"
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

    QTemporaryDir tmp;
    const auto path = [&](const QString &name) { return QDir(tmp.path()).filePath(name); };
    QDir().mkpath(path(u"bin"_s));
    {
        IniStore reg(path(u"config/Tarvolin.ini"_s));
        PrefSettings p;
        p.PrefDirHdr = path(u"bin"_s);
        p.PrefDebugAll = true;
        p.PrefVerifyCertMode = kVerifyCertBundle;
        p.PrefReportChain = true;
        ASSERT_TRUE(ProcIniPref(reg, true, p, path(u"data"_s)));
        ServSettings s;
        s.ServTitle = u"Loopback"_s;
        s.ServAddr = u"127.0.0.1"_s;
        s.ServPort = server.port().toInt();
        s.ServPopSecure = 1;   // TLS from the first byte
        s.ServUser = u"ann"_s;
        s.ServPass = u"s3cret"_s;
        ASSERT_TRUE(ProcIniServ(reg, true, 1, s));
    }
    FakeMessageBoxes msgs;
    MainFormEnv e;
    e.executablePath = path(u"bin/tarvolin"_s);
    e.baseDir = path(u"bin"_s);
    e.appBaseDir = path(u"data"_s);
    e.registryFile = path(u"config/Tarvolin.ini"_s);
    e.queueViewerFile = path(u"config/Brovenal.ini"_s);
    e.messages = &msgs;
    e.terminate = [] {};
    e.openUrl = [](const QUrl &) { return true; };

    TMainForm form(e);
    ASSERT_FALSE(form.Terminated());
    TServForm serv(form, form.AppBaseDir(), nullptr, &form);
    TPrefForm pref(form.Stores()->Gen(), form.AppBaseDir(), msgs, &form);
    form.SetForms({&serv, &pref, nullptr, nullptr});
    form.show();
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
