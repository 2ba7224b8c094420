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

#include <iterator>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// Builds a small message with a fixed date, addressed to ann. The Message-ID is the first 20 hex
// characters of the subject, which come from its first 10 bytes. The four subjects used here
// differ within those bytes, so each message gets its own ID.
QByteArray message(const QByteArray &from, const QByteArray &subject)
{
    return "From: " + from + "\r\nTo: ann@example.org\r\nSubject: " + subject
        + "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + subject.toHex().left(20)
        + "@example.org>\r\n\r\nHello there.\r\n";
}

} // namespace

// Four messages are stored: an ordinary one, one caught by a subject rule, one from a blocked
// domain, and one from a subdomain of that domain. Opening ticks two of them, the recheck counts
// the same two, and a confirmed close removes exactly those from the server.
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
        // The spam colour is stored as a number. The entry ticked by the subject rule is later
        // expected to have this colour after conversion through ColorFromStored.
        p.PrefColorSpamMail = 0xFFCCFF;
        ServSettings s = WindowFolder::loopback(server.pop3Port());
        // With spam deletion on, entries ticked by the filters are offered for deletion when the
        // mailbox is closed.
        s.ServDelSpam = true;
        ASSERT_TRUE(folder.writeSettings(p, s));
        IniStore reg(folder.registry());
        // The spam list is written straight into the registry file as comma text before the window
        // reads it. The test expects "lottery" to catch the subject "Big LOTTERY win".
        reg.WriteString(u"Prefs", u"SpamList", CommaTextJoin({u"Subject: lottery"_s}));
        ASSERT_TRUE(reg.UpdateFile());
    }
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    ASSERT_FALSE(form.Terminated());
    ASSERT_NE(form.mmSpam, nullptr);
    ASSERT_NE(form.mmRecheckforSpam, nullptr);
    // The recheck needs an open header list, so it starts disabled.
    EXPECT_FALSE(form.mmRecheckforSpam->isEnabled());

    form.doOpen->click();
    // The wait also stops on DStateNone, so a failed opening ends the wait early. The next
    // assertion then shows the status text.
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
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
    // The count of 2 covers both the subject-rule hit and the blocked-domain hit, so the recheck
    // applies both filters.
    EXPECT_EQ(form.PopStatus->text(), u"Total Headers Marked as Spam: 2"_s);
    EXPECT_TRUE(form.mmRecheckforSpam->isEnabled());

    // The queued Yes answers the delete confirmation that the close asks for.
    msgs.answers = {MsgButton::Yes};
    form.doClose->click();
    EXPECT_EQ(msgs.texts.value(0), sessiontext::ConfirmDelete(2));
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    // The server log reports the deletions. Waiting for "del=2/" makes sure the POP3 session
    // really deleted both messages before the mailbox is read.
    ASSERT_TRUE(server.waitForLog("del=2/"));
    const QByteArrayList left = server.messages(u"ann"_s);
    ASSERT_EQ(left.size(), 2);
    for (const QByteArray &m : left)
        EXPECT_FALSE(m.contains("LOTTERY") || m.contains("sales@blocked.example"));
    form.doExitClick();
}

// A field longer than the list shows is tested whole when the message arrives; the saved line
// keeps what the filters read, so after closing and opening again "Recheck All for Spam" ticks
// exactly what arrival ticked, whichever long field (To, Cc, From, Subject) and rule list (the
// valid accounts, the spam list, the white list) decides; closing then deletes only those.
TEST(MainWindowFilters, TheRecheckAfterReopeningKeepsTheArrivalVerdictOnLongFields)
{
    // 61 addresses, the user's own last, past the 2,000th character.
    QByteArray longTo;
    // Each of the 60 folded entries is 39 characters plus ",\r\n ", which is 43. 60 × 43 + 15 for
    // joe's address gives 2595 folded. Taking off 3 per fold leaves 2415 unfolded.
    for (int k = 1; k <= 60; ++k)
        longTo += "member" + QByteArray::number(100 + k) + ".of.the.list@lists.example.net,\r\n ";
    longTo += "joe@example.com";
    ASSERT_GT(longTo.size() - 60 * 3, 2400);   // unfolded: ", " instead of ",\r\n "
    // Each piece is 20 characters, so 120 pieces make 2400.
    QByteArray padding;
    for (int k = 0; k < 120; ++k)
        padding += " word" + QByteArray::number(k % 10) + "x-padding-text";
    ASSERT_GT(padding.size(), 2000);
    // The Cc line is left out when cc is empty. Each Message-ID carries <longN@, which later
    // identifies the messages that remain.
    const auto mail = [](const QByteArray &from, const QByteArray &to, const QByteArray &cc, const QByteArray &subject,
                         int n) {
        return "From: " + from + "\r\nTo: " + to + "\r\n" + (cc.isEmpty() ? QByteArray() : "Cc: " + cc + "\r\n")
            + "Subject: " + subject + "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: <long" + QByteArray::number(n)
            + "@example.org>\r\n\r\nHello there.\r\n";
    };
    // The cases are stored on the server in order, so case n - 1 is message n.
    const struct {
        const char *name;
        QByteArray message;
        bool ticked;
    } cases[] = {
        {"long To, the own address last (valid account)", mail("ann@example.org", longTo, {}, "Minutes", 1), false},
        {"long Cc, the own address last (valid account)",
         mail("ann@example.org", "team@example.org", longTo, "Agenda", 2), false},
        {"long Subject, the spam word at its end (spam list)",
         mail("bob@example.org", "joe@example.com", {}, "Offer" + padding + " lottery", 3), true},
        {"long From, the spam domain at its end (spam list)",
         mail("\"Sender" + padding + "\" <x@spammer.example>", "joe@example.com", {}, "Hi", 4), true},
        {"long From, the friend's domain at its end (white list)",
         mail("\"Friend" + padding + "\" <pal@friend.example>", "team@example.org", {}, "News", 5), false},
        {"short fields, not for the user (valid account)", mail("eve@example.org", "team@example.org", {}, "Hey", 6),
         true},
    };
    constexpr int kCases = int(std::size(cases));

    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    for (const auto &c : cases)
        ASSERT_TRUE(server.addMessage(u"ann"_s, c.message));
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    {
        PrefSettings p = folder.prefs();
        ServSettings s = WindowFolder::loopback(server.pop3Port());
        // Deleting invalid addresses with these valid accounts ticks mail that has joe neither in
        // To nor in Cc. That is case 6, and also case 5, except that the white list spares it.
        s.ServDelInvAddr = true;
        s.ServValidAcc = {u"to:joe@example.com"_s, u"cc:joe@example.com"_s};
        s.ServDelSpam = true;
        ASSERT_TRUE(folder.writeSettings(p, s));
        IniStore reg(folder.registry());
        reg.WriteString(u"Prefs", u"SpamList", CommaTextJoin({u"Subject: lottery"_s, u"From: spammer.example"_s}));
        reg.WriteString(u"Prefs", u"WhiteList", CommaTextJoin({u"From: friend.example"_s}));
        ASSERT_TRUE(reg.UpdateFile());
    }
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    // An opening counts only when every case arrived, so a partial list fails here instead of at
    // the index.
    const auto open = [&] { return OpenMailbox(form) && form.MailListModel->MailTot() == kCases; };
    // The list shows the newest message first, so message n sits at entry kCases - n. For example,
    // message 1 is entry 5.
    const auto ticked = [&](int n) { return form.MailListModel->MailItems()[size_t(kCases - n)].DeleteFlag; };

    ASSERT_TRUE(open()) << form.PopStatus->text().toStdString();
    for (int n = 1; n <= kCases; ++n)
        EXPECT_EQ(ticked(n), cases[n - 1].ticked) << "arrival: " << cases[n - 1].name;
    // Answering No keeps all six messages, so the second opening sees the same mail. The server
    // confirms this with "del=0/".
    msgs.answers = {MsgButton::No};   // nothing deleted at this close
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    ASSERT_TRUE(server.waitForLog("del=0/"));

    ASSERT_TRUE(open()) << form.PopStatus->text().toStdString();
    // The second opening reads the same six messages. The recheck must reproduce the arrival
    // verdicts exactly: cases 3, 4 and 6 ticked.
    form.mmRecheckforSpam->trigger();
    for (int n = 1; n <= kCases; ++n)
        EXPECT_EQ(ticked(n), cases[n - 1].ticked) << "recheck after reopening: " << cases[n - 1].name;
    msgs.answers = {MsgButton::Yes};
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    // The first close's question is text 0. The second close asks about the three ticked messages.
    EXPECT_EQ(msgs.texts.value(1), sessiontext::ConfirmDelete(3));
    ASSERT_TRUE(server.waitForLog("del=3/"));
    const QByteArrayList left = server.messages(u"ann"_s);
    ASSERT_EQ(left.size(), 3);
    for (const QByteArray &m : left)
        EXPECT_TRUE(m.contains("<long1@") || m.contains("<long2@") || m.contains("<long5@")) << m.left(80).data();
    // Ends the program, leaving the window's own exit path to shut down.
    form.doExitClick();
}
