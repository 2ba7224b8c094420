// The main window drives the mailbox session: open from the button, the list, a tick, close.
#include "headerlist/HeaderListModel.h"
#include "DovecotServer.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "mainwindow/WindowHarness.h"
#include "IniStore.h"
#include "ScriptServer.h"
#include "session/MailboxSession.h"
#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"
#include "settings/SettingsStores.h"
#include "debugwin.h"
#include "mainwindow/mailpop3.h"
#include "mailpref.h"
#include "mailserv.h"
#include "session/SessionTexts.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QToolTip>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

TEST(MainWindowMailbox, OpensListsTicksAndClosesThroughTheButtons)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.seedMessages(u"ann"_s, 30);
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(server.pop3Port())));
    FakeMessageBoxes msgs;
    int terminated = 0;
    WindowUnderTest w(folder.env(msgs, [&] { ++terminated; }), msgs);
    TMainForm &form = w.form;
    ASSERT_FALSE(form.Terminated());

    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    EXPECT_EQ(form.PopStatus->text(), sessiontext::kHeadersFinished.toString());
    EXPECT_EQ(form.PopItems->text(), sessiontext::ItemsText(30));
    EXPECT_EQ(form.doClose->text(), sessiontext::kCloseCaption.toString());
    EXPECT_FALSE(form.doOpen->isEnabled());
    HeaderListModel *model = form.MailListModel;
    ASSERT_EQ(model->rowCount(), 30);
    int subjectCol = -1;
    for (int c = 0; c < model->columnCount(); ++c)
        if (model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == u"Subject"_s)
            subjectCol = c;
    ASSERT_GT(subjectCol, 1);
    EXPECT_EQ(model->CellText(0, subjectCol), u"Test message 30"_s);
    EXPECT_TRUE(QFile::exists(form.Files().HFileName));

    auto *again = form.findChild<QAction *>(u"mmDownloadHeadersAgain"_s);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isEnabled());
    again->trigger();
    EXPECT_EQ(form.DispState, DStateGetHeaders);
    EXPECT_FALSE(again->isEnabled());
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders; }));
    EXPECT_EQ(model->CellText(29, subjectCol), u"Test message 1"_s);

    // Tick message 28 (row 2) and close: the window asks, the session deletes it.
    ASSERT_TRUE(model->ToggleRow(2));
    msgs.answers = {MsgButton::Yes};
    form.doClose->click();
    EXPECT_EQ(msgs.texts.value(0), sessiontext::ConfirmDelete(1));
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    EXPECT_EQ(form.PopStatus->text(), sessiontext::kClosedOk.toString());
    EXPECT_TRUE(form.doOpen->isEnabled());
    ASSERT_TRUE(server.waitForLog("top=60/"));   // every header twice
    ASSERT_TRUE(server.waitForLog("del=1/"));
    EXPECT_EQ(server.messages(u"ann"_s).size(), 29);

    form.doExitClick();
    EXPECT_EQ(terminated, 1);
}

// Two programs on one data folder, each with its own settings and runtime folder (as on two
// machines sharing a home): the mailbox is open in one of them at a time. The second is told so
// plainly, instead of overwriting the first one's marks when it closes last; once the first has
// closed, it opens.
TEST(MainWindowMailbox, AMailboxOpenInAnotherProgramIsRefusedUntilThatOneCloses)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.seedMessages(u"ann"_s, 3);
    TV_REQUIRE_DOVECOT(server);

    WindowFolder first, second;
    const PrefSettings shared = first.prefs();   // the second program's headers folder is the first's
    ASSERT_TRUE(first.writeSettings(shared, WindowFolder::loopback(server.pop3Port())));
    ASSERT_TRUE(second.writeSettings(shared, WindowFolder::loopback(server.pop3Port())));
    FakeMessageBoxes msgsA, msgsB;
    WindowUnderTest a(first.env(msgsA), msgsA);
    WindowUnderTest b(second.env(msgsB), msgsB);
    ASSERT_EQ(a.form.Files().HFileName, b.form.Files().HFileName);

    a.form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return a.form.DispState == DStateShowHeaders || a.form.DispState == DStateNone; }));
    ASSERT_EQ(a.form.DispState, DStateShowHeaders) << a.form.PopStatus->text().toStdString();

    b.form.doOpen->click();
    EXPECT_EQ(b.form.DispState, DStateNone);
    EXPECT_EQ(b.form.PopStatus->text(), sessiontext::kMailboxInUse.toString());
    EXPECT_TRUE(b.form.doOpen->isEnabled());
    EXPECT_EQ(a.form.DispState, DStateShowHeaders);

    a.form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return a.form.DispState == DStateNone; }));
    EXPECT_EQ(a.form.PopStatus->text(), sessiontext::kClosedOk.toString());
    b.form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return b.form.DispState == DStateShowHeaders || b.form.DispState == DStateNone; }));
    ASSERT_EQ(b.form.DispState, DStateShowHeaders) << b.form.PopStatus->text().toStdString();
    a.form.doOpen->click();   // and now the first program is the second
    EXPECT_EQ(a.form.PopStatus->text(), sessiontext::kMailboxInUse.toString());
    b.form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return b.form.DispState == DStateNone; }));
    EXPECT_EQ(b.form.PopStatus->text(), sessiontext::kClosedOk.toString());
    a.form.doExitClick();
    b.form.doExitClick();
}

// A server that lists the mailbox empty for a while (its messages moved away and back, as a
// maintenance or a second client may do): the saved headers file is left as it was, so when the
// messages are listed again they keep their archive numbers and files and are neither fetched
// nor archived a second time.
TEST(MainWindowMailbox, AMailboxListedEmptyForAWhileKeepsTheSavedHeadersOfItsMessages)
{
    DovecotOptions options;
    options.extraConfig = u"pop3_uidl_format = %f\n"_s;   // a message keeps its identifier when it comes back
    DovecotServer server(options);
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.seedMessages(u"ann"_s, 2);
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    const QString archive = folder.path(u"arch"_s);
    ASSERT_TRUE(QDir().mkpath(archive));
    ServSettings s = WindowFolder::loopback(server.pop3Port());
    s.ServPop3Archive = 1;   // one file per message
    s.ServMailDir = archive;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), s));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    const auto open = [&] { return OpenMailbox(form); };
    const auto close = [&] {
        form.doClose->click();
        return pumpUntil([&] { return form.DispState == DStateNone; });
    };
    const auto savedFile = [&] {
        QFile f(form.Files().HFileName);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const auto lastLogout = [&](int sessions) {
        QByteArrayList logouts;
        pumpUntil([&] {
            logouts.clear();
            for (const QByteArray &line : server.log().split('\n'))
                if (line.contains("retr="))
                    logouts << line;
            return logouts.size() >= sessions;
        });
        return logouts.size() == sessions ? logouts.last() : QByteArray();
    };
    const auto archived = [&] { return QDir(archive).entryList({u"ann-*.txt"_s}, QDir::Files, QDir::Name); };

    ASSERT_TRUE(open()) << form.PopStatus->text().toStdString();
    const std::vector<TMailItem> first = form.MailListModel->MailItems();
    ASSERT_TRUE(close());
    const QByteArray saved = savedFile();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].Sequential, 1);   // the newest is fetched first
    EXPECT_EQ(first[1].Sequential, 2);
    EXPECT_EQ(archived(), QStringList({u"ann-000000001.txt"_s, u"ann-000000002.txt"_s}));
    EXPECT_TRUE(lastLogout(1).contains("retr=2/"));

    // Away: the server lists none.
    const QString maildir = server.maildir(u"ann"_s);
    QTemporaryDir away;
    QStringList moved;
    for (const QString &sub : {u"new"_s, u"cur"_s})
        for (const QString &name : QDir(maildir + u'/' + sub).entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::rename(maildir + u'/' + sub + u'/' + name, away.filePath(name)));
            moved << sub + u'/' + name;
        }
    ASSERT_EQ(moved.size(), 2);
    ASSERT_TRUE(open()) << form.PopStatus->text().toStdString();
    EXPECT_EQ(form.PopStatus->text(), sessiontext::kEmpty.toString());
    ASSERT_TRUE(close());
    EXPECT_EQ(savedFile(), saved);
    ASSERT_FALSE(lastLogout(2).isEmpty());

    // Back: both are known, with their numbers and files.
    for (const QString &path : moved)
        ASSERT_TRUE(QFile::rename(away.filePath(QFileInfo(path).fileName()), maildir + u'/' + path));
    ASSERT_TRUE(open()) << form.PopStatus->text().toStdString();
    const std::vector<TMailItem> back = form.MailListModel->MailItems();
    ASSERT_TRUE(close());
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(back[i].Uidl, first[i].Uidl);
        EXPECT_EQ(back[i].Sequential, first[i].Sequential);
        EXPECT_EQ(back[i].BodyFName, first[i].BodyFName);
        EXPECT_EQ(back[i].HdrDate, first[i].HdrDate);
    }
    EXPECT_TRUE(lastLogout(3).contains("retr=0/"));
    EXPECT_EQ(archived(), QStringList({u"ann-000000001.txt"_s, u"ann-000000002.txt"_s}));
    form.doExitClick();
}

// A long listing reports its progress in the status line, but its painting is not paid for
// every step: the window paints a progress text at once only when some time has passed.
TEST(MainWindowMailbox, ProgressOfALongListingIsPaintedWithoutPayingForEveryStep)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.seedMessages(u"ann"_s, 2000);   // 160 listing steps and 20 restore steps ask for a repaint
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(server.pop3Port())));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs, [] {}), msgs);
    TMainForm &form = w.form;

    struct PaintCounter : QObject {
        int progress = 0;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            const QString text = static_cast<QLabel *>(o)->text();
            if (e->type() == QEvent::Paint
                && (text.startsWith(sessiontext::kGotIndexAndSize) || text.startsWith(sessiontext::kGotIdentifier)
                    || text.startsWith(sessiontext::kCheckingOldHeader)))
                ++progress;
            return false;
        }
    } counter;
    form.PopStatus->installEventFilter(&counter);
    QElapsedTimer opening;
    opening.start();
    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }, 60000));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    form.PopStatus->removeEventFilter(&counter);
    EXPECT_GE(counter.progress, 1);
    // One at once per 40 ms, plus the loop's own paints of a changed text (a slow build makes
    // the opening longer, not the bound wrong); each step painted would be 180.
    EXPECT_LE(counter.progress, std::min<qint64>(opening.elapsed() / 40 + 30, 150));
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
}

// Diagnostics turned on from the menu while a mailbox is open record the rest of that session:
// the requests, the protocol lines and the close.
TEST(MainWindowMailbox, DebugWindowOpenedDuringASessionRecordsItAtOnce)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.seedMessages(u"ann"_s, 3);
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(server.pop3Port())));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    TDebug debug(form.Stores()->WindowStore(kDebugWindowSection), &form);
    form.SetForms({&w.serv, &w.pref, &debug, nullptr});

    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    EXPECT_FALSE(form.Diags().debugflag());
    EXPECT_FALSE(form.Mailbox()->DebugOn());

    form.mmDebugWindow->trigger();
    EXPECT_TRUE(debug.isVisible());
    EXPECT_TRUE(form.Mailbox()->DebugOn());
    msgs.answers = {MsgButton::No};
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    form.TimerTimer();   // moves the pending lines into the window
    const QString shown = debug.dwindow->toPlainText();
    for (const QString &line : {sessiontext::kStartedClose.toString(), u"> QUIT"_s, sessiontext::kRequestDone.toString() + u"pop3Quit"_s,
                                sessiontext::kMailboxDone.toString()})
        EXPECT_TRUE(shown.contains(line)) << line.toStdString() << " missing from:\n" << shown.toStdString();
    form.doExitClick();
}

// The window's one-second timer ticks the session: a QUIT the server never answers is cut off
// a few seconds later, and the window says so.
TEST(MainWindowMailbox, TheTimerAbortsAQuitTheServerNeverAnswers)
{
    ScriptServer server;
    server.play({Send("+OK ready\r\n"), Expect("CAPA\r\n"), Send("+OK\r\nUSER\r\n.\r\n"), Expect("USER ann\r\n"),
                 Send("+OK\r\n"), Expect("PASS s3cret\r\n"), Send("+OK\r\n"), Expect("CAPA\r\n"),
                 Send("+OK\r\n.\r\n"), Expect("STAT\r\n"), Send("+OK 0 0\r\n"), Expect("QUIT\r\n"),
                 UntilClosed(20000)});
    WindowFolder folder;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(server.port())));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;

    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return server.received().contains("QUIT"); }));
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }, (MailboxSession::QuitGuardSecs + 5) * 1000));
    EXPECT_EQ(form.PopStatus->text(), sessiontext::kQuitUnanswered.toString());
    EXPECT_TRUE(server.scriptDone());
    form.doExitClick();
}

// Exit with a ticked message, answered Cancel at the deletion question: the mailbox stays open,
// and the status line says so instead of still waiting for the close.
TEST(MainWindowMailbox, ExitCancelledAtTheDeletionQuestionSaysTheMailboxStaysOpen)
{
    ScriptServer server;
    server.play({Send("+OK ready\r\n"), Expect("CAPA\r\n"), Send("+OK\r\nUSER\r\n.\r\n"), Expect("USER ann\r\n"),
                 Send("+OK\r\n"), Expect("PASS s3cret\r\n"), Send("+OK\r\n"), Expect("CAPA\r\n"),
                 Send("+OK\r\n.\r\n"), Expect("STAT\r\n"), Send("+OK 1 100\r\n"), Expect("LIST\r\n"),
                 Send("+OK\r\n1 100\r\n.\r\n"), Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n.\r\n"),
                 Expect("TOP 1 0\r\n"),
                 Send("+OK\r\nFrom: bob@example.org\r\nSubject: Hi\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\n.\r\n"),
                 Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    WindowFolder folder;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(server.port())));
    FakeMessageBoxes msgs;
    int terminated = 0;
    WindowUnderTest w(folder.env(msgs, [&] { ++terminated; }), msgs);
    TMainForm &form = w.form;

    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    ASSERT_TRUE(form.MailListModel->ToggleRow(0));
    msgs.answers = {MsgButton::Cancel};
    form.doExit->click();
    EXPECT_EQ(msgs.texts.value(0), sessiontext::ConfirmDelete(1));
    EXPECT_EQ(terminated, 0);
    EXPECT_EQ(form.DispState, DStateShowHeaders);
    EXPECT_EQ(form.PopStatus->text(), u"Exit Cancelled, Mailbox Still Open"_s);
    EXPECT_TRUE(form.doClose->isEnabled());

    msgs.answers = {MsgButton::No};
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    EXPECT_EQ(form.PopStatus->text(), sessiontext::kClosedOk.toString());
    EXPECT_TRUE(server.scriptDone());
    form.doExitClick();
    EXPECT_EQ(terminated, 1);
}

// An error wider than the status line (here a refused connection: nothing listens on the port)
// stays whole in the line's text, and hovering the line shows all of it.
TEST(MainWindowMailbox, AnErrorCutByTheStatusLineIsShownWholeWhenHovered)
{
    int port = 0;
    {
        QTcpServer probe;   // a free port, closed again: nothing listens there
        ASSERT_TRUE(probe.listen(QHostAddress(u"127.0.0.1"_s), 0));
        port = probe.serverPort();
    }
    WindowFolder folder;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(port)));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone && !form.PopStatus->text().isEmpty(); }));
    const QString whole = u"-ERR The server refused the connection, nothing listens on that port "_s
                          u"(Winsock error #10061)"_s;
    EXPECT_EQ(form.PopStatus->text(), whole);
    EXPECT_GT(form.PopStatus->fontMetrics().horizontalAdvance(whole), form.PopStatus->contentsRect().width())
        << "the line is wide enough: nothing to see here";

    QToolTip::hideText();
    const QPoint at = form.PopStatus->rect().center();
    QHelpEvent tip(QEvent::ToolTip, at, form.PopStatus->mapToGlobal(at));
    QApplication::sendEvent(form.PopStatus, &tip);
    ASSERT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), whole);
    QToolTip::hideText();
    ASSERT_TRUE(pumpUntil([] { return !QToolTip::isVisible(); }));

    form.PopStatus->setText(sessiontext::kClosedOk.toString());   // a text that fits has no tip of its own
    QApplication::sendEvent(form.PopStatus, &tip);
    pumpFor(50);
    EXPECT_FALSE(QToolTip::isVisible());
    form.doExitClick();
}

// "Download Headers Again" stopped early: every row it did not read again shows what it showed
// before (From, To, Subject and the rest), whether the stop came during the listing or after the
// first headers came again; the rows it did read show their new headers.
TEST(MainWindowMailbox, AStoppedReDownloadShowsTheRowsItDidNotReadAgain)
{
    constexpr int Total = 200;
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.seedMessages(u"ann"_s, Total);
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(server.pop3Port())));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }, 30000));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    HeaderListModel *model = form.MailListModel;
    ASSERT_EQ(model->rowCount(), Total);
    const auto column = [&](const QString &title) {
        for (int c = 0; c < model->columnCount(); ++c)
            if (model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == title)
                return c;
        return -1;
    };
    const int fromCol = column(u"From"_s), toCol = column(u"To"_s), subjectCol = column(u"Subject"_s);
    ASSERT_GE(fromCol, 0);
    ASSERT_GE(toCol, 0);
    ASSERT_GE(subjectCol, 0);
    QList<QStringList> shown;
    for (int row = 0; row < Total; ++row)
        shown.append({model->CellText(row, fromCol), model->CellText(row, toCol), model->CellText(row, subjectCol)});
    ASSERT_EQ(shown[0][2], u"Test message 200"_s);
    ASSERT_FALSE(shown[Total - 1][0].isEmpty());

    auto *again = form.findChild<QAction *>(u"mmDownloadHeadersAgain"_s);
    ASSERT_NE(again, nullptr);
    struct Case {
        const char *name;
        std::function<bool()> stopWhen;
    };
    const Case cases[] = {
        {"stopped while listing", [] { return true; }},
        {"stopped after the first headers",
         [&] { return !model->CellText(0, subjectCol).isEmpty() && model->CellText(Total - 1, subjectCol).isEmpty(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(again->isEnabled());
        again->trigger();
        ASSERT_EQ(form.DispState, DStateGetHeaders);
        ASSERT_TRUE(pumpUntil(c.stopWhen));
        ASSERT_EQ(form.DispState, DStateGetHeaders) << "the reading ended before the stop";
        form.doClose->click();   // "Stop Headers"
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders; }));
        EXPECT_EQ(form.PopStatus->text(), sessiontext::kHeadersStopped.toString());
        for (int row = 0; row < Total; ++row) {
            const QStringList now{model->CellText(row, fromCol), model->CellText(row, toCol),
                                  model->CellText(row, subjectCol)};
            ASSERT_EQ(now.join(u" | "_s).toStdString(), shown[row].join(u" | "_s).toStdString()) << "row " << row;
        }
    }
    msgs.answers = {MsgButton::Yes};
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    form.doExitClick();
}
