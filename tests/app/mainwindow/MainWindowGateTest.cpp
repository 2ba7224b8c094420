// One command at a time: clicks that arrive while a request or a nested wait runs, closing while
// a body is fetched, Exit from inside waits and its Cancel, all in the real window against
// scripted servers.
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "headerlist/HeaderListModel.h"
#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"
#include "ScriptServer.h"
#include "ScriptTls.h"
#include "TestOcspResponder.h"
#include "TestPki.h"
#include "mainwindow/WindowHarness.h"
#include "mailhdrlist.h"
#include "NetRestEmail.h"
#include "mainwindow/mailpop3.h"
#include "mailpref.h"
#include "mailrely.h"
#include "mailsend.h"
#include "MailQueue.h"
#include "session/SessionTexts.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QFile>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// Message boxes that let the test act while the question is open.
struct HookedBoxes : FakeMessageBoxes {
    std::function<void()> onAsk;
    MsgButton Ask(const QString &title, const QString &text, MsgIcon icon, const QList<MsgButton> &b) override
    {
        if (onAsk)
            onAsk();
        return FakeMessageBoxes::Ask(title, text, icon, b);
    }
};

QByteArray header(int n)
{
    return "From: a" + QByteArray::number(n) + "@example.org\r\nSubject: Mail " + QByteArray::number(n)
        + "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\n";
}

// Login and the listing of `count` messages, each header read once, newest first.
Script opening(int count)
{
    QByteArray list = "+OK\r\n", uidl = "+OK\r\n";
    for (int n = 1; n <= count; ++n) {
        list += QByteArray::number(n) + " 100\r\n";
        uidl += QByteArray::number(n) + " u" + QByteArray::number(n) + "\r\n";
    }
    Script s{Send("+OK ready\r\n"), Expect("CAPA\r\n"), Send("+OK\r\nUSER\r\n.\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n"), Expect("PASS s3cret\r\n"),
             Send("+OK logged in\r\n"), Expect("CAPA\r\n"), Send("+OK\r\nUIDL\r\nTOP\r\n.\r\n"),
             Expect("STAT\r\n"), Send("+OK " + QByteArray::number(count) + " 300\r\n"),
             Expect("LIST\r\n"), Send(list + ".\r\n"), Expect("UIDL\r\n"), Send(uidl + ".\r\n")};
    for (int n = count; n >= 1; --n)
        s << Expect("TOP " + QByteArray::number(n) + " 0\r\n") << Send("+OK\r\n" + header(n) + ".\r\n");
    return s;
}

Script quit()
{
    return {Expect("QUIT\r\n"), Send("+OK bye\r\n"), Drop()};
}

// A window over a scripted server, with the mailbox's settings changed by `serv`.
struct GateWindow {
    explicit GateWindow(const std::function<void(ServSettings &)> &serv = {},
                        const std::function<void(PrefSettings &)> &pref = {},
                        const QByteArray &rootsBundle = {})
    {
        if (!rootsBundle.isEmpty()) {   // read when the window is first shown
            EXPECT_TRUE(pki::writeFile(folder.path(u"bin/RootCaCertsBundle.pem"_s), rootsBundle));
        }
        ServSettings s = WindowFolder::loopback(server.port());
        if (serv)
            serv(s);
        PrefSettings p = folder.prefs();
        if (pref)
            pref(p);
        EXPECT_TRUE(folder.writeSettings(p, s));
        w = std::make_unique<WindowUnderTest>(folder.env(msgs, [this] { ++terminated; }), msgs);
    }
    TMainForm &form() { return w->form; }
    QAction *action(const char16_t *name) { return form().findChild<QAction *>(QString::fromUtf16(name)); }
    bool openAndRead()
    {
        form().doOpen->click();
        return pumpUntil([&] { return form().DispState == DStateShowHeaders || form().DispState == DStateNone; })
            && form().DispState == DStateShowHeaders;
    }
    bool waitReceived(const QByteArray &bytes) { return pumpUntil([&] { return server.received().contains(bytes); }); }

    ScriptServer server;
    WindowFolder folder;
    HookedBoxes msgs;
    int terminated = 0;
    std::unique_ptr<WindowUnderTest> w;
};

} // namespace

// Close (or Exit) while a message body is still arriving waits for it, then deletes exactly the
// messages counted in the question, whatever was ticked meanwhile; a drop deletes nothing and is
// never reported as a good close.
TEST(MainWindowGate, CloseDuringABodyFetchWaitsThenDeletesWhatWasConfirmed)
{
    struct Case {
        const char *name;
        bool viaExit;
        bool dropInstead;
    };
    const Case cases[] = {{"close", false, false}, {"exit", true, false}, {"close, connection drops", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GateWindow g;
        Script s = opening(2);
        s << Expect("RETR 2\r\n") << Silence(400);
        if (c.dropInstead)
            s << Drop();
        else
            s << Send("+OK\r\n" + header(2) + "Body\r\n.\r\n") << Expect("DELE 1\r\n") << Send("+OK\r\n") << quit();
        g.server.play(s);
        g.server.setReportFailures(!c.dropInstead);
        TMainForm &form = g.form();
        ASSERT_TRUE(g.openAndRead()) << form.PopStatus->text().toStdString();
        ASSERT_TRUE(form.MailListModel->ToggleRow(1));   // message 1
        form.MBListv->selectRow(0);                      // message 2 is read
        form.doMessage->click();
        ASSERT_TRUE(g.waitReceived("RETR 2\r\n"));
        EXPECT_EQ(form.DispState, DStateGetBody);
        EXPECT_TRUE(form.doClose->isEnabled());
        // While the question is open the user ticks message 2 as well: it was not in the question.
        g.msgs.onAsk = [&] { (void)form.MailListModel->ToggleRow(0); };
        g.msgs.answers = {MsgButton::Yes};
        if (c.viaExit)
            form.close();   // the Exit button is off while a body arrives; the window's frame is not
        else
            form.doClose->click();
        EXPECT_EQ(g.msgs.texts.value(0), sessiontext::ConfirmDelete(1));
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
        pumpFor(100);
        EXPECT_FALSE(g.server.received().contains("DELE 2"));
        if (c.dropInstead) {
            EXPECT_FALSE(g.server.received().contains("DELE"));
            EXPECT_NE(form.PopStatus->text(), sessiontext::kClosedOk.toString());
            EXPECT_FALSE(form.PopStatus->text().isEmpty());
        } else {
            EXPECT_TRUE(g.server.scriptDone());
            if (!c.viaExit) {
                EXPECT_EQ(form.PopStatus->text(), sessiontext::kClosedOk.toString());
            }
        }
        EXPECT_EQ(g.terminated, c.viaExit ? 1 : 0);
    }
}

// After "Stop Headers" the close button is off until the header in flight arrived, and so is its
// menu twin: the menu cannot close a mailbox the button may not.
TEST(MainWindowGate, TheMenuCloseFollowsTheButtonAfterStop)
{
    GateWindow g;
    Script s = opening(3).mid(0, 17);   // up to the reply to TOP 3
    s << Expect("TOP 2 0\r\n") << Silence(400) << Send("+OK\r\n" + header(2) + ".\r\n") << quit();
    g.server.play(s);
    TMainForm &form = g.form();
    QAction *menuClose = g.action(u"mmMailboxClose");
    ASSERT_NE(menuClose, nullptr);
    form.doOpen->click();
    ASSERT_TRUE(g.waitReceived("TOP 2 0\r\n"));
    form.doClose->click();   // "Stop Headers"
    EXPECT_FALSE(form.doClose->isEnabled());
    EXPECT_FALSE(menuClose->isEnabled());
    menuClose->trigger();
    EXPECT_TRUE(g.msgs.texts.isEmpty());
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders; }));
    EXPECT_EQ(form.PopStatus->text(), sessiontext::kHeadersStopped.toString());
    EXPECT_TRUE(menuClose->isEnabled());
    menuClose->trigger();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    EXPECT_EQ(form.PopStatus->text(), sessiontext::kClosedOk.toString());
    EXPECT_TRUE(g.server.scriptDone());
}

// Cancel at Exit's deletion question cancels the Exit: the mailbox stays open at once, and a
// later Exit closes it and ends the program.
TEST(MainWindowGate, CancelAtExitsQuestionKeepsTheMailboxOpen)
{
    GateWindow g;
    g.server.play(opening(2) + Script{Expect("DELE 1\r\n"), Send("+OK\r\n")} + quit());
    TMainForm &form = g.form();
    ASSERT_TRUE(g.openAndRead());
    ASSERT_TRUE(form.MailListModel->ToggleRow(1));
    g.msgs.answers = {MsgButton::Cancel};
    QElapsedTimer clock;
    clock.start();
    form.doExit->click();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(g.msgs.texts.value(0), sessiontext::ConfirmDelete(1));
    EXPECT_EQ(g.terminated, 0);
    EXPECT_EQ(form.DispState, DStateShowHeaders);
    EXPECT_TRUE(form.doClose->isEnabled());
    EXPECT_FALSE(form.Gate().Exiting());

    g.msgs.answers = {MsgButton::Yes};
    clock.restart();
    form.doExit->click();
    EXPECT_EQ(g.terminated, 1);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_TRUE(g.server.scriptDone());
}

// Clicks from inside the recheck, which runs events between its rows: Exit and Close end it and
// then do their work (Exit within 2 s, QUIT sent), deleting only what the question counted, not
// what the recheck would have marked meanwhile; another command is refused.
TEST(MainWindowGate, ClicksInsideTheRecheck)
{
    enum class Click { Exit, Close, DownloadAgain };
    struct Case {
        const char *name;
        Click click;
    };
    const Case cases[] = {{"exit", Click::Exit}, {"close", Click::Close}, {"download again", Click::DownloadAgain}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The headers name no valid account: the filters mark both messages.
        GateWindow g([](ServSettings &s) {
            s.ServDelInvAddr = true;
            s.ServValidAcc = {u"To: ann@example.org"_s};
        });
        // A refused command leaves the recheck to mark message 2 again.
        const bool recheckEnds = c.click != Click::DownloadAgain;
        Script s = opening(2) + Script{Expect("DELE 1\r\n"), Send("+OK\r\n")};
        if (!recheckEnds)
            s << Expect("DELE 2\r\n") << Send("+OK\r\n");
        g.server.play(s + quit());
        TMainForm &form = g.form();
        ASSERT_TRUE(g.openAndRead());
        const std::vector<TMailItem> &items = form.MailListModel->MailItems();
        ASSERT_TRUE(items[0].DeleteFlag && items[1].DeleteFlag);
        ASSERT_TRUE(form.MailListModel->ToggleRow(0));   // the user keeps message 2
        ASSERT_FALSE(items[0].DeleteFlag);
        g.msgs.answers = {MsgButton::Yes};
        QElapsedTimer clock;
        QTimer::singleShot(0, &form, [&] {
            clock.start();
            switch (c.click) {
            case Click::Exit: form.doExit->click(); break;
            case Click::Close: form.doClose->click(); break;
            case Click::DownloadAgain: g.action(u"mmDownloadHeadersAgain")->trigger(); break;
            }
        });
        QAction *recheck = g.action(u"mmRecheckforSpam");
        ASSERT_TRUE(recheck && recheck->isEnabled());
        recheck->trigger();
        ASSERT_TRUE(clock.isValid()) << "the click came inside the recheck";
        if (c.click == Click::DownloadAgain) {
            pumpFor(200);
            EXPECT_EQ(form.DispState, DStateShowHeaders);
            EXPECT_EQ(g.server.received().count("LIST"), 1);
            form.doExitClick();
        }
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
        if (c.click == Click::Exit) {
            ASSERT_TRUE(pumpUntil([&] { return g.terminated == 1; }));
            EXPECT_LT(clock.elapsed(), 2000);
        }
        EXPECT_EQ(g.msgs.texts.value(0), recheckEnds ? sessiontext::ConfirmDelete(1) : sessiontext::ConfirmDelete(2));
        EXPECT_TRUE(g.server.scriptDone());
    }
}

// The window closed as the opening begins (the Exit button is off while opening): the opening is
// cut off before any login, and the program ends at once.
TEST(MainWindowGate, ExitDuringTheOpeningLogsNothingIn)
{
    GateWindow g;
    g.server.setReportFailures(false);
    g.server.play(opening(1) + quit());
    TMainForm &form = g.form();
    QTimer::singleShot(0, &form, [&] { form.close(); });
    form.doOpen->click();
    EXPECT_NE(form.DispState, DStateNone) << "the state changes before anything runs events";
    EXPECT_FALSE(g.action(u"mmOpenArchive")->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return g.terminated == 1; }));
    pumpFor(300);
    EXPECT_FALSE(g.server.received().contains("USER"));
    EXPECT_EQ(form.DispState, DStateNone);
}

// The Preferences wait for the mail queue and then show their dialog; Exit arriving meanwhile
// closes the dialog unsaved, and the program ends without the dialog coming back.
TEST(MainWindowGate, ExitWhileThePreferencesAreOpenEndsThem)
{
    GateWindow g;
    TMainForm &form = g.form();
    bool shownAtExit = false;
    QTimer::singleShot(50, &form, [&] {
        shownAtExit = g.w->pref.isVisible();
        form.doExit->click();
    });
    form.findChild<QAction *>(u"mmPrefs"_s)->trigger();
    EXPECT_TRUE(shownAtExit);
    EXPECT_FALSE(g.w->pref.isVisible());
    ASSERT_TRUE(pumpUntil([&] { return g.terminated == 1; }));
}

// A stopped mail queue whose worker has ended needs no pause: Exit with the queue running ends
// at once (it paused 2 seconds). After Exit's first step neither a send nor an opening starts.
TEST(MainWindowGate, ExitWithTheQueueRunningTakesNoPause)
{
    GateWindow g({}, [](PrefSettings &p) {
        p.PrefSmtpAddr = u"127.0.0.1"_s;
        p.PrefSmtpPort = 1;   // nothing is sent: the queue is empty
    });
    TMainForm &form = g.form();
    ASSERT_EQ(form.PopStatus->text(), u"Mail Queue Started OK"_s);
    // A send window left open: its Send comes after Exit began.
    form.doSendMailClick();
    TSendForm *send = form.SendForm();
    ASSERT_TRUE(send && send->isVisible());
    send->SendTo->setPlainText(u"cy@example.org"_s);
    send->SendSubject->setText(u"After the end"_s);
    send->SendBody->setPlainText(u"Never sent"_s);
    QElapsedTimer clock;
    clock.start();
    form.doExit->click();
    EXPECT_EQ(g.terminated, 1);
    EXPECT_LT(clock.elapsed(), 1000);
    send->doSend->click();
    EXPECT_TRUE(send->StatusText().contains(u"Ending"_s)) << send->StatusText().toStdString();
    EXPECT_FALSE(form.ZepMailQueue()->Active());
    EXPECT_TRUE(QDir(g.folder.path(u"hdr/mailqu"_s)).entryList({u"*.eml"_s}).isEmpty());
    form.doOpenClick();   // nor does an opening
    pumpFor(100);
    EXPECT_EQ(form.DispState, DStateNone);
    EXPECT_EQ(g.server.connectionCount(), 0);
}

// Close, or the window closed, while the POP3 opening waits for its OAuth2 token from a provider
// that does not answer: the wait and its request end at once, no server hears of a login, and
// the next opening asks for a token again (not "already in progress").
TEST(MainWindowGate, CloseDuringTheTokenWaitCancelsTheRequest)
{
    for (const bool viaWindow : {false, true}) {
        SCOPED_TRACE(viaWindow ? "window closed" : "close");
        QTcpServer provider;   // reads the token request and never answers
        ASSERT_TRUE(provider.listen(QHostAddress::LocalHost, 0));
        QList<QTcpSocket *> held;
        QObject::connect(&provider, &QTcpServer::newConnection, [&] {
            while (QTcpSocket *s = provider.nextPendingConnection())
                held.append(s);
        });
        GateWindow g(
            [](ServSettings &s) {
                s.ServAddr = u"pop.gmail.example"_s;   // the Google login, through the proxy below
                s.ServPop3Proxy = true;
                s.ServPop3Auth = kPop3AuthXOAuth2;
                s.ServPass = QString(40, u'R');        // a stored refresh token
            },
            [&](PrefSettings &p) { p.PrefProxyType = 1; p.PrefProxyName = u"127.0.0.1"_s; });
        g.server.setReportFailures(false);
        QFile clients(g.folder.path(u"bin/oauth2clients.ini"_s));
        ASSERT_TRUE(clients.open(QIODevice::WriteOnly));
        clients.write("[Google]\nClientId=test-client\nClientSecret=test-secret\n");
        clients.close();
        TMainForm &form = g.form();
        // The proxy setting names the scripted server's port.
        g.w->pref.PrefProxyPort->setText(QString::number(g.server.port()));
        const QString base = u"http://127.0.0.1:"_s + QString::number(provider.serverPort());
        ASSERT_NE(form.RestEmail(), nullptr);
        form.RestEmail()->GoogleEndpoints = {base + u"/auth"_s, base + u"/token"_s, u"mail"_s};

        QElapsedTimer clock;
        QTimer::singleShot(300, &form, [&] {
            clock.start();
            if (viaWindow)
                form.close();
            else
                form.doClose->click();
        });
        form.doOpen->click();   // returns once the wait has ended
        ASSERT_TRUE(clock.isValid()) << "the click came during the token wait";
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_TRUE(form.PopStatus->text().contains(u"cancelled"_s)) << form.PopStatus->text().toStdString();
        pumpFor(200);
        EXPECT_EQ(g.server.connectionCount(), 0);
        if (viaWindow) {
            EXPECT_TRUE(pumpUntil([&] { return g.terminated == 1; }));
            continue;
        }
        // A new opening sends a new token request; the window closed during its wait ends it.
        const int asked = int(held.size());
        QTimer::singleShot(300, &form, [&] { form.close(); });
        form.doOpen->click();
        EXPECT_FALSE(form.PopStatus->text().contains(u"already in progress"_s));
        EXPECT_GT(int(held.size()), asked);
        EXPECT_TRUE(pumpUntil([&] { return g.terminated == 1; }));
    }
}

// Close, or the window closed, while the certificate's revocation is looked up inside the TLS
// handshake (a responder that never answers): the look-up ends at once, no login follows on that
// connection, and Exit ends the program within 2 s (it took 31 s).
TEST(MainWindowGate, CloseDuringTheRevocationWaitEndsIt)
{
    pki::OcspResponder responder;
    responder.mode = pki::OcspResponder::Mode::Hang;
    const pki::Cert root = pki::makeCert(pki::caOpts(u"Gate Test Root"_s), nullptr);
    pki::CertOpts opts = pki::hostOpts({u"127.0.0.1"_s});
    opts.ocspUrl = responder.url();
    const pki::Cert leaf = pki::makeCert(opts, &root);
    QTemporaryDir certs;
    const QString certFile = certs.filePath(u"leaf.crt"_s), keyFile = certs.filePath(u"leaf.key"_s);
    ASSERT_TRUE(pki::writeFile(certFile, leaf.pem()) && pki::writeFile(keyFile, leaf.keyPem()));

    for (const bool viaWindow : {false, true}) {
        SCOPED_TRACE(viaWindow ? "window closed" : "close");
        GateWindow g([](ServSettings &s) { s.ServPopSecure = 1; },
                     [](PrefSettings &p) {
                         p.PrefVerifyCertMode = kVerifyCertBundle;
                         p.PrefRevokeCheck = true;
                     },
                     root.pem());
        g.server.setReportFailures(false);
        g.server.setTlsStarter(tlsServerSide(certFile, keyFile));
        g.server.play({StartTls(), Send("+OK ready\r\n"), ExpectLine(), Drop()});
        TMainForm &form = g.form();
        const int before = responder.requests();
        QElapsedTimer clock;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &form, [&] {
            if (responder.requests() == before || clock.isValid())
                return;
            clock.start();   // the look-up is under way
            if (viaWindow)
                form.close();
            else
                form.doClose->click();
        });
        poll.start(20);
        form.doOpen->click();
        ASSERT_TRUE(pumpUntil([&] { return clock.isValid(); })) << "no look-up";
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
        EXPECT_LT(clock.elapsed(), 2000);
        if (viaWindow) {
            EXPECT_TRUE(pumpUntil([&] { return g.terminated == 1; }, 2000 - int(clock.elapsed())));
        }
        pumpFor(200);
        EXPECT_FALSE(g.server.received().contains("USER"));
        if (!viaWindow)
            form.doExitClick();
    }
}

// The server reads the relay's RETR and drops the connection: the relay ends once, the status
// line says why, and the window stays usable.
TEST(MainWindowGate, ConnectionDroppedDuringARelayEndsItOnce)
{
    GateWindow g([](ServSettings &s) {
        s.ServSmtpAddr = u"127.0.0.1"_s;
        s.ServSmtpPort = 1;
        s.ServMailFrom = u"ann@example.org"_s;
    });
    g.server.play(opening(1) + Script{Expect("RETR 1\r\n"), Drop()});
    TMainForm &form = g.form();
    ASSERT_TRUE(g.openAndRead());
    form.MBListv->selectRow(0);
    QTimer::singleShot(0, &form, [&] {
        TRelayForm *relay = form.RelayForm();
        ASSERT_TRUE(pumpUntil([&] { return relay->isVisible(); }));
        relay->RelayTo->setText(u"cy@example.org"_s);
        relay->doSend->click();
    });
    form.mmRelayMessage->trigger();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    EXPECT_FALSE(form.RelayRunning());
    EXPECT_EQ(form.LabelProgress->text(), u"Mail Relay Finished"_s);
    EXPECT_NE(form.PopStatus->text(), sessiontext::kClosedOk.toString());
    EXPECT_FALSE(form.PopStatus->text().isEmpty());
    EXPECT_TRUE(form.doOpen->isEnabled());
    EXPECT_EQ(form.doClose->text(), sessiontext::kCloseCaption.toString());
    EXPECT_TRUE(g.server.scriptDone());
}

// Open Mail Archive clicked as the opening begins finds the window busy with the mailbox: the
// archive stays shut, the mailbox reads and closes with QUIT, and opens again afterwards.
TEST(MainWindowGate, OpenArchiveDuringTheOpeningIsRefused)
{
    GateWindow g;
    g.server.play(opening(1) + quit());
    g.server.play(opening(1).mid(0, 15) + quit());   // the header is known from the saved file
    TMainForm &form = g.form();
    QFile index(form.Files().IFileName);   // the mailbox has an archive
    ASSERT_TRUE(index.open(QIODevice::WriteOnly)) << form.Files().IFileName.toStdString();
    index.close();
    (void)g.w->serv.ProcIniServ(false, 0);
    ASSERT_TRUE(form.mmOpenArchive->isVisible() && form.mmOpenArchive->isEnabled());
    QTimer::singleShot(0, &form, [&] { form.mmOpenArchive->trigger(); });
    ASSERT_TRUE(g.openAndRead());
    EXPECT_FALSE(form.ArchiveFlag);
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    EXPECT_EQ(form.PopStatus->text(), sessiontext::kClosedOk.toString());
    ASSERT_TRUE(g.openAndRead());
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    EXPECT_TRUE(g.server.scriptDone());
}
