// A mailbox that archives, its folder on a full disk: no message is archived and the saved
// headers cannot be written. The deletion question says how many of the ticked messages were
// never archived, and the close names both failures.
#include "DovecotServer.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "FullDisk.h"
#include "headerlist/HeaderListModel.h"
#include "mainwindow/WindowHarness.h"
#include "store/ArchiveFiles.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

TEST(MainWindowFullDisk, TheQuestionCountsTheUnarchivedAndTheCloseNamesBothFailures)
{
    FullDisk disk;
    TV_REQUIRE_FULL_DISK(disk);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs may be mounted here (needs root); CI runs this as root";
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    ASSERT_TRUE(server.seedMessages(u"ann"_s, 30));
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    ServSettings s = WindowFolder::loopback(server.pop3Port());
    s.ServMailDir = disk.path(u"arch"_s);   // the archive and the mailbox's own files
    ASSERT_TRUE(QDir().mkpath(s.ServMailDir));
    s.ServPop3Archive = MailArchItem;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), s));
    ASSERT_TRUE(disk.fill());
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;

    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }, 20000));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    const QString archive = u"Failed to Archive 30 Messages - "_s + disk.errorText();
    EXPECT_EQ(form.PopStatus->text(), u"Finished Reading Headers, "_s + archive);
    QList<int> rows;
    for (int row = 0; row < 30; ++row)
        rows.append(row);
    ASSERT_EQ(form.MailListModel->MarkRows(rows, true), 30);

    msgs.answers = {MsgButton::No};   // nothing is deleted: the messages are only on the server
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    EXPECT_EQ(msgs.texts, QStringList{u"Confirm Delete 30 Messages? - 30 of Them Never Archived"_s});
    const QString status = form.PopStatus->text();
    EXPECT_TRUE(status.startsWith(u"Failed to Save Mailbox Headers: "_s)) << status.toStdString();
    EXPECT_TRUE(status.endsWith(u"; "_s + archive)) << status.toStdString();
    EXPECT_EQ(server.messages(u"ann"_s).size(), 30);
    form.doExitClick();
}
