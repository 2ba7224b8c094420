// The main window drives the mailbox session: open from the button, the list, a tick, close.
#include "HeaderListModel.h"
#include "DovecotServer.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "WindowHarness.h"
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

    WindowFolder folder;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(server.pop3Port())));
    FakeMessageBoxes msgs;
    int terminated = 0;
    WindowUnderTest w(folder.env(msgs, [&] { ++terminated; }), msgs);
    TMainForm &form = w.form;
    ASSERT_FALSE(form.Terminated());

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
