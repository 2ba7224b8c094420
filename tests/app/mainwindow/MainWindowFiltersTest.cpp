// The main window's filters on a real mailbox: the stored spam rules and the blocked-domain
// list tick exactly the messages they catch, the recheck finds them again, closing deletes them.
#include "CommaText.h"
#include "DovecotServer.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "mainwindow/WindowHarness.h"
#include "headerlist/HeaderListModel.h"
#include "IniStore.h"
#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"
#include "mainwindow/mailpop3.h"
#include "mailpref.h"
#include "mailserv.h"
#include "session/SessionTexts.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

QByteArray message(const QByteArray &from, const QByteArray &subject)
{
    return "From: " + from + "\r\nTo: ann@example.org\r\nSubject: " + subject
        + "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + subject.toHex().left(20)
        + "@example.org>\r\n\r\nHello there.\r\n";
}

} // namespace

TEST(MainWindowFilters, StoredRulesTickSpamAtOpeningAndTheRecheckFindsItAgain)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    ASSERT_TRUE(server.addMessage(u"ann"_s, message("bob@example.org", "Lunch on Friday")));
    ASSERT_TRUE(server.addMessage(u"ann"_s, message("win@prize.example", "Big LOTTERY win")));
    ASSERT_TRUE(server.addMessage(u"ann"_s, message("sales@blocked.example", "Our offer")));
    ASSERT_TRUE(server.addMessage(u"ann"_s, message("news@mail.blocked.example", "Weekly news")));
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    {
        QFile list(folder.path(u"hdr/corblane.txt"_s));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write("blocked.example\n");   // its subdomains stay unblocked
    }
    {
        PrefSettings p = folder.prefs();
        p.PrefColorSpamMail = 0xFFCCFF;
        ServSettings s = WindowFolder::loopback(server.pop3Port());
        s.ServDelSpam = true;
        ASSERT_TRUE(folder.writeSettings(p, s));
        IniStore reg(folder.registry());
        reg.WriteString(u"Prefs", u"SpamList", CommaTextJoin({u"Subject: lottery"_s}));
        ASSERT_TRUE(reg.UpdateFile());
    }
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    ASSERT_FALSE(form.Terminated());
    ASSERT_NE(form.mmSpam, nullptr);
    ASSERT_NE(form.mmRecheckforSpam, nullptr);
    EXPECT_FALSE(form.mmRecheckforSpam->isEnabled());

    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }, 15000));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    HeaderListModel *model = form.MailListModel;
    ASSERT_EQ(model->MailTot(), 4);
    // Entry 0 holds message 4.
    const std::vector<TMailItem> &items = model->MailItems();
    EXPECT_FALSE(items[3].DeleteFlag) << "ordinary";
    EXPECT_TRUE(items[2].DeleteFlag) << "spam rule";
    EXPECT_EQ(items[2].BackColour, ColorFromStored(0xFFCCFF));
    EXPECT_TRUE(items[1].DeleteFlag) << "blocked domain";
    EXPECT_FALSE(items[0].DeleteFlag) << "subdomain of a blocked domain";

    ASSERT_TRUE(form.mmRecheckforSpam->isEnabled());
    form.mmRecheckforSpam->trigger();
    EXPECT_EQ(form.PopStatus->text(), u"Total Headers Marked as Spam: 2"_s);
    EXPECT_TRUE(form.mmRecheckforSpam->isEnabled());

    msgs.answers = {MsgButton::Yes};
    form.doClose->click();
    EXPECT_EQ(msgs.texts.value(0), sessiontext::ConfirmDelete(2));
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }, 10000));
    ASSERT_TRUE(server.waitForLog("del=2/"));
    const QByteArrayList left = server.messages(u"ann"_s);
    ASSERT_EQ(left.size(), 2);
    for (const QByteArray &m : left)
        EXPECT_FALSE(m.contains("LOTTERY") || m.contains("sales@blocked.example"));
    form.doExitClick();
}
