// The POP3 certificate check asks an OCSP responder and keeps the answers it got in its cache
// file beside the mail queue, so that the next run of the program asks the responder no more while
// an answer holds; never in a folder others may write in. What a responder says reaches the lines
// only through the control rule.
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "ForeignOwner.h"
#include "MailQueue.h"
#include "settings/Preferences.h"
#include "ScriptServer.h"
#include "ScriptTls.h"
#include "TestOcspResponder.h"
#include "TestPki.h"
#include "TextControls.h"
#include "mainwindow/WindowHarness.h"
#include "mainwindow/mailpop3.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// A server certificate for 127.0.0.1 that names `responder`, under a root of its own that the
// responder answers for; its files in a folder of their own.
struct ResponderPki {
    ResponderPki(pki::OcspResponder &responder, const QString &rootName)
        : root(pki::makeCert(pki::caOpts(rootName), nullptr)), leaf(leafFor(responder, root))
    {
        responder.addIssuer(root, root);
        EXPECT_TRUE(pki::writeFile(keys.filePath(u"leaf.crt"_s), leaf.pem()));
        EXPECT_TRUE(pki::writeFile(keys.filePath(u"leaf.key"_s), leaf.keyPem()));
    }
    // A POP3 server behind TLS with this certificate that drops the session after the user name.
    void playLogin(ScriptServer &server) const
    {
        server.setReportFailures(false);
        server.setStepTimeout(5000);
        server.setTlsStarter(tlsServerSide(keys.filePath(u"leaf.crt"_s), keys.filePath(u"leaf.key"_s)));
        server.play({StartTls(), Send("+OK ready\r\n"), Expect("CAPA\r\n"), Send("+OK\r\nUSER\r\n.\r\n"),
                     Expect("USER ann\r\n"), Drop()});
    }

    const pki::Cert root, leaf;
    QTemporaryDir keys;

private:
    static pki::Cert leafFor(const pki::OcspResponder &responder, const pki::Cert &root)
    {
        pki::CertOpts host = pki::hostOpts({u"127.0.0.1"_s});
        host.ocspUrl = responder.url();
        return pki::makeCert(host, &root);
    }
};

} // namespace

TEST(MainWindowOcspCache, AnswersOutliveTheRun)
{
    pki::OcspResponder responder;
    const ResponderPki certs(responder, u"Cache Test Root"_s);

    WindowFolder folder;
    ASSERT_TRUE(pki::writeFile(folder.path(u"bin/RootCaCertsBundle.pem"_s), certs.root.pem()));
    PrefSettings p = folder.prefs();
    p.PrefVerifyCertMode = kVerifyCertBundle;
    p.PrefRevokeCheck = true;
    const QString cacheFile = folder.path(u"hdr/mailqu/ocspop3cache.recs"_s);

    // Two runs of the program against the same server.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ScriptServer server;
        certs.playLogin(server);
        ServSettings s = WindowFolder::loopback(server.port());
        s.ServPopSecure = 1;
        ASSERT_TRUE(folder.writeSettings(p, s));
        FakeMessageBoxes msgs;
        WindowUnderTest w(folder.env(msgs), msgs);
        TMainForm &form = w.form;
        form.doOpen->click();
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
        EXPECT_TRUE(server.received().contains("USER ann\r\n")) << "the certificate was accepted";
        form.doExitClick();
        EXPECT_TRUE(QFile::exists(cacheFile));
        EXPECT_EQ(responder.requests(), 1) << "the second run takes the answer from the file";
    }
}

namespace {

// Lets go of a window stuck opening a FIFO for reading: after five seconds it opens the FIFO for
// writing and closes it, so a failing run still ends; `finish` says whether it had to.
class FifoRelease {
public:
    explicit FifoRelease(const QString &fifo)
    {
        std::future<void> done = m_done.get_future();
        m_released = std::async(std::launch::async, [name = QFile::encodeName(fifo), done = std::move(done)] {
            if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
                return false;
            const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            return true;
        });
    }
    [[nodiscard]] bool finish()
    {
        m_done.set_value();
        return m_released.get();
    }

private:
    std::promise<void> m_done;
    std::future<bool> m_released;
};

struct PlantCase {
    const char *name;
    bool fifo;           // a FIFO under the cache's name, else a link to the user's own file
    bool dataRefused;    // the per-user data folder is open to others too
};

const PlantCase kPlantCases[] = {
    {"link in the shared folder's queue folder", false, false},
    {"FIFO in the shared folder's queue folder", true, false},
    {"link there and in an open data folder", false, true},
};

} // namespace

// A headers folder others may write in (1777) whose "mailqu" another user made, with a link or a
// FIFO under the cache's name: the queue refuses that folder, and so does the POP3 check's cache,
// which goes to the per-user data folder, or stays in memory when that is open to others too (the
// queue's own cache then goes to its checked control folder). Nothing planted is followed or
// waited on, and the certificate is still checked and accepted.
TEST(MainWindowOcspCache, NeverInAFolderOthersMayWrite)
{
    TV_REQUIRE_ROOT();
    pki::OcspResponder responder;
    const ResponderPki certs(responder, u"Planted Cache Root"_s);
    const QByteArray victimText = "the user's own file\n";
    int asked = 0;

    for (const PlantCase &c : kPlantCases) {
        SCOPED_TRACE(c.name);
        WindowFolder folder;
        ASSERT_TRUE(pki::writeFile(folder.path(u"bin/RootCaCertsBundle.pem"_s), certs.root.pem()));
        const QString victim = folder.path(u"victim.txt"_s);
        ASSERT_TRUE(pki::writeFile(victim, victimText));
        const auto plant = [&](const QString &path) {
            ASSERT_TRUE(c.fifo ? ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0 : QFile::link(victim, path));
            ASSERT_TRUE(tvtest::GiveToNobody(path));
        };
        const QString shared = folder.path(u"shared"_s);
        const QString quDir = shared + u"/mailqu"_s;
        ASSERT_TRUE(QDir().mkpath(quDir));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        const QString planted = quDir + u"/ocspop3cache.recs"_s;
        plant(planted);
        ASSERT_TRUE(tvtest::GiveToNobody(quDir));
        const QString data = folder.path(u"data"_s);
        if (c.dataRefused) {
            ASSERT_TRUE(QDir().mkpath(data));
            ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 01777), 0);
            plant(data + u"/ocspop3cache.recs"_s);
            plant(data + u"/ocspmailqucache.recs"_s);
        }

        PrefSettings p = folder.prefs();
        p.PrefDirHdr = shared;
        p.PrefVerifyCertMode = kVerifyCertBundle;
        p.PrefRevokeCheck = true;
        ScriptServer server;
        certs.playLogin(server);
        ServSettings s = WindowFolder::loopback(server.port());
        s.ServPopSecure = 1;
        s.ServMailDir = folder.path(u"own"_s);   // the mailbox's own files in a private folder
        ASSERT_TRUE(folder.writeSettings(p, s));
        FakeMessageBoxes msgs;
        WindowUnderTest w(folder.env(msgs), msgs);
        TMainForm &form = w.form;
        EXPECT_EQ(form.PopOcspCacheFile(), c.dataRefused ? QString() : data + u"/ocspop3cache.recs"_s);
        if (c.dataRefused) {
            EXPECT_FALSE(form.ZepMailQueue()->OcspCacheFile.startsWith(data)) << "not in a refused data folder";
        }
        std::optional<FifoRelease> release;
        if (c.fifo)
            release.emplace(planted);
        form.doOpen->click();
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
        if (release) {
            EXPECT_FALSE(release->finish()) << "the window waited on the FIFO";
        }
        EXPECT_TRUE(server.received().contains("USER ann\r\n")) << "the certificate was accepted";
        EXPECT_EQ(responder.requests(), ++asked) << "the revocation was asked for";
        form.doExitClick();
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::ReadOnly));
        EXPECT_EQ(v.readAll(), victimText);
        EXPECT_EQ(QFileInfo(planted).isSymLink(), !c.fifo) << "the planted file is left as it was";
    }
}

// A responder that answers with controls and an override in its reason phrase: the revocation
// lines in the status line and the diagnostics show them blanked.
TEST(MainWindowOcsp, ResponderErrorTextReachesStatusAndLogBlanked)
{
    pki::OcspResponder responder;
    responder.mode = pki::OcspResponder::Mode::HttpError;
    responder.httpErrorReason = "Busy\x1b[2J\x07\xc2\x9b" "1m \xe2\x80\xae" "cod.exe";
    const ResponderPki certs(responder, u"Window Test Root"_s);
    ScriptServer server;
    certs.playLogin(server);

    WindowFolder folder;
    ASSERT_TRUE(pki::writeFile(folder.path(u"bin/RootCaCertsBundle.pem"_s), certs.root.pem()));
    PrefSettings p = folder.prefs();
    p.PrefDebugAll = true;
    p.PrefVerifyCertMode = kVerifyCertBundle;
    p.PrefRevokeCheck = true;
    ServSettings s = WindowFolder::loopback(server.port());
    s.ServPopSecure = 1;
    ASSERT_TRUE(folder.writeSettings(p, s));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    form.Timer->stop();

    form.doOpen->click();   // every status line of the check is logged as well
    ASSERT_TRUE(pumpUntil([&] { return form.Diags().BuffDiags().contains(u"Revocation Status Unknown"_s); }));
    EXPECT_GE(responder.requests(), 1);
    const QStringList lines = form.Diags().BuffDiags().split(u"\r\n"_s);
    const auto ocspLine = std::find_if(lines.begin(), lines.end(),
                                       [](const QString &l) { return l.contains(u"OCSP Check Failed: Responder"_s); });
    ASSERT_NE(ocspLine, lines.end()) << form.Diags().BuffDiags().toStdString();
    EXPECT_TRUE(ocspLine->contains(u"Busy [2J"_s)) << ocspLine->toStdString();
    for (const QString &line : lines)
        EXPECT_FALSE(HasControls(line)) << line.toStdString();
    EXPECT_FALSE(HasControls(form.PopStatus->text())) << form.PopStatus->text().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    form.doExitClick();
}
