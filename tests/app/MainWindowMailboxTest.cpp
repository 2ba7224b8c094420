// The main window drives the mailbox session: open from the button, the list, a tick, close.
#include "HeaderListModel.h"
#include "DovecotServer.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "IniStore.h"
#include "MailboxSession.h"
#include "MailboxSettings.h"
#include "Preferences.h"
#include "mailpop3.h"
#include "mailpref.h"
#include "mailserv.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

TEST(MainWindowMailbox, OpensListsTicksAndClosesThroughTheButtons)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.seedMessages(u"ann"_s, 30);
    TV_REQUIRE_DOVECOT(server);

    QTemporaryDir tmp;
    const auto path = [&](const QString &name) { return QDir(tmp.path()).filePath(name); };
    QDir().mkpath(path(u"bin"_s));
    QDir().mkpath(path(u"hdr"_s));
    {
        IniStore reg(path(u"config/Tarvolin.ini"_s));
        PrefSettings p;
        p.PrefDirHdr = path(u"hdr"_s);
        ASSERT_TRUE(ProcIniPref(reg, true, p, path(u"data"_s)));
        ServSettings s;
        s.ServTitle = u"Loopback"_s;
        s.ServAddr = DovecotServer::host();
        s.ServPort = server.pop3Port();
        s.ServUser = u"ann"_s;
        s.ServPass = u"s3cret"_s;
        s.ServPop3Family = 1;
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
    int terminated = 0;
    e.terminate = [&] { ++terminated; };
    e.openUrl = [](const QUrl &) { return true; };

    TMainForm form(e);
    ASSERT_FALSE(form.Terminated());
    TServForm serv(form, form.AppBaseDir(), nullptr, &form);
    TPrefForm pref(form.Stores()->Gen(), form.AppBaseDir(), msgs, &form);
    form.SetForms({&serv, &pref, nullptr, nullptr});
    form.show();

    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }, 15000));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    EXPECT_EQ(form.PopStatus->text(), u"Finished Reading Headers"_s);
    EXPECT_EQ(form.PopItems->text(), u"Items: 30"_s);
    EXPECT_EQ(form.doClose->text(), u"Close Mailbox"_s);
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
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders; }, 15000));
    EXPECT_EQ(model->CellText(29, subjectCol), u"Test message 1"_s);

    // Tick message 28 (row 2) and close: the window asks, the session deletes it.
    ASSERT_TRUE(model->ToggleRow(2));
    msgs.answers = {MsgButton::Yes};
    form.doClose->click();
    EXPECT_EQ(msgs.texts.value(0), u"Confirm Delete 1 Messages?"_s);
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }, 10000));
    EXPECT_EQ(form.PopStatus->text(), u"Mailbox Closed OK"_s);
    EXPECT_TRUE(form.doOpen->isEnabled());
    ASSERT_TRUE(server.waitForLog("top=60/"));   // every header twice
    ASSERT_TRUE(server.waitForLog("del=1/"));
    EXPECT_EQ(server.messages(u"ann"_s).size(), 29);

    form.doExitClick();
    EXPECT_EQ(terminated, 1);
}
