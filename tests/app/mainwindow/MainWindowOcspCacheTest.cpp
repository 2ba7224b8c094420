// The POP3 certificate check keeps the OCSP answers it got in its cache file beside the mail
// queue, so that the next run of the program asks the responder no more while an answer holds.
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "settings/Preferences.h"
#include "ScriptServer.h"
#include "ScriptTls.h"
#include "TestOcspResponder.h"
#include "TestPki.h"
#include "mainwindow/WindowHarness.h"
#include "mainwindow/mailpop3.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

TEST(MainWindowOcspCache, AnswersOutliveTheRun)
{
    pki::OcspResponder responder;
    const pki::Cert root = pki::makeCert(pki::caOpts(u"Cache Test Root"_s), nullptr);
    pki::CertOpts host = pki::hostOpts({u"127.0.0.1"_s});
    host.ocspUrl = responder.url();
    const pki::Cert leaf = pki::makeCert(host, &root);
    responder.addIssuer(root, root);
    QTemporaryDir keys;
    ASSERT_TRUE(pki::writeFile(keys.filePath(u"leaf.crt"_s), leaf.pem()));
    ASSERT_TRUE(pki::writeFile(keys.filePath(u"leaf.key"_s), leaf.keyPem()));

    WindowFolder folder;
    ASSERT_TRUE(pki::writeFile(folder.path(u"bin/RootCaCertsBundle.pem"_s), root.pem()));
    PrefSettings p = folder.prefs();
    p.PrefVerifyCertMode = kVerifyCertBundle;
    p.PrefRevokeCheck = true;
    const QString cacheFile = folder.path(u"hdr/mailqu/ocspop3cache.recs"_s);

    // Two runs of the program against the same server.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ScriptServer server;
        server.setReportFailures(false);
        server.setStepTimeout(5000);
        server.setTlsStarter(tlsServerSide(keys.filePath(u"leaf.crt"_s), keys.filePath(u"leaf.key"_s)));
        server.play({StartTls(), Send("+OK ready\r\n"), Expect("CAPA\r\n"), Send("+OK\r\nUSER\r\n.\r\n"),
                     Expect("USER ann\r\n"), Drop()});
        ServSettings s = WindowFolder::loopback(server.port());
        s.ServPopSecure = 1;
        ASSERT_TRUE(folder.writeSettings(p, s));
        FakeMessageBoxes msgs;
        WindowUnderTest w(folder.env(msgs), msgs);
        TMainForm &form = w.form;
        form.QueueStopPauseMs = 0;
        form.doOpen->click();
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }, 15000));
        EXPECT_TRUE(server.received().contains("USER ann\r\n")) << "the certificate was accepted";
        form.doExitClick();
        EXPECT_TRUE(QFile::exists(cacheFile));
        EXPECT_EQ(responder.requests(), 1) << "the second run takes the answer from the file";
    }
}
