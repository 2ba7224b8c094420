// The session's header extraction with the filters plugged in, against the scripted server:
// the filters see the decoded headers of TOP 100 and tick what they catch before closing.
#include "EventPump.h"
#include "headers/FilteringHeaderExtractor.h"
#include "core/session/MailboxSessionFakes.h"
#include "ScriptServer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// Stored as the spam colour preference; the marked entry must show it after ColorFromStored, and
// the clean one must not.
constexpr int kSpamColour = 0xFFCCFF;

// Builds a whole POP3 TOP answer: the +OK line, five header lines, a blank line, one body line and
// the closing dot. The charset goes into Content-Type, so each message takes its own decoding
// path.
QByteArray topReply(const QByteArray &from, const QByteArray &subject, const QByteArray &charset)
{
    return "+OK\r\nFrom: " + from + "\r\nTo: ann@example.org\r\nSubject: " + subject
        + "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nContent-Type: text/plain; charset=" + charset
        + "\r\n\r\nHello\r\n.\r\n";
}

// Members are built in declaration order, and this fixture depends on it: blocked comes before
// filters, filters before extractor, and the session last, since each takes the earlier ones by
// reference.
class FilteringSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The user name and password must match the USER and PASS lines the script expects, or the
        // server gets a command it does not expect and the script never completes.
        setup.Serv.ServAddr = ScriptServer::host();
        setup.Serv.ServPort = server.port();
        setup.Serv.ServUser = u"ann"_s;
        setup.Serv.ServPass = u"pw"_s;
        setup.Serv.ServDelSpam = true;
        setup.Pref.PrefDebugAll = true;
        setup.Pref.PrefColorSpamMail = kSpamColour;
        // Only the first of the three extra-header lines names a key; the other two have nothing
        // before the equals sign.
        setup.Pref.PrefExtraHdr = {u"X-Spam-Level:=Spam"_s, u"=Extra 2"_s, u"=Extra 3"_s};
        // A file in the temporary directory keeps headers stored by other runs out of the list;
        // each case later points this at a file of its own.
        setup.Files.HFileName = dir.filePath(u"ann.hdr"_s);
        filters.SetCommonRules({u"Subject: lottery"_s}, {}, true);
        setup.SpamListLines = 1;
    }

    bool waitState(TDispState s, int ms = kPatienceMs)
    {
        // Runs the event loop until the session reaches the state or the time runs out; a false
        // result lets the caller stop the case with ASSERT.
        return pumpUntil([&] { return session.DispState() == s; }, ms);
    }

    ScriptServer server;
    QTemporaryDir dir;
    SessionSetup setup;
    FakeMailboxView view;
    FakeClock clock;
    TPop3Cli pop;
    // The date lookup never finds a file, so no blocked-domain list is loaded and no message here
    // is marked for its sender's domain.
    BlockedDomains blocked{[](const QString &) { return std::nullopt; }};
    HeaderFilters filters{blocked};
    FilteringHeaderExtractor extractor{filters};
    MailboxSession session{view, pop, clock, extractor};
};

} // namespace

TEST_F(FilteringSession, SpamAndNonLatinHeadersAreTickedAndDeletedAtClose)
{
    const struct {
        const char *name;
        bool nonLatin;
        QList<QByteArray> deletions;   // the DELE commands expected at closing, lowest first
    } cases[] = {
        {"non-Latin test on", true, {"DELE 2\r\n", "DELE 3\r\n"}},
        {"non-Latin test off", false, {"DELE 3\r\n"}},
    };
    // Both cases share one fixture, so each must end back in DStateNone with its script played out
    // before the next one starts.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup.NonLatinTest = c.nonLatin;
        setup.Files.HFileName = dir.filePath(QString::fromLatin1(c.name) + u".hdr"_s);   // nothing restored
        // The third argument switches the non-Latin test. It decides whether the koi8-r message is
        // ticked, and so whether "DELE 2" is expected.
        filters.SetCommonRules({u"Subject: lottery"_s}, {}, c.nonLatin);
        Script close;
        for (const QByteArray &dele : c.deletions)
            close += Script{Expect(dele), Send("+OK\r\n")};
        // Messages are fetched from the highest number down: TOP 3, then 2, then 1. The DELE
        // exchanges come after the last TOP and before QUIT.
        server.play(Script{Send("+OK ready\r\n"), Expect("CAPA\r\n"), Send("+OK\r\nUSER\r\n.\r\n"),
                           Expect("USER ann\r\n"), Send("+OK\r\n"),
                           Expect("PASS pw\r\n"), Send("+OK logged in\r\n"),
                           Expect("CAPA\r\n"), Send("+OK\r\nUIDL\r\nTOP\r\n.\r\n"),
                           Expect("STAT\r\n"), Send("+OK 3 300\r\n"),
                           Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n"),
                           Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n"),
                           Expect("TOP 3 100\r\n"),
                           Send(topReply("win@prize.example", "Big LOTTERY win", "us-ascii")),
                           Expect("TOP 2 100\r\n"),
                           Send(topReply("ivan@example.ru", "=?koi8-r?B?8NLJ18XU?=", "koi8-r")),
                           Expect("TOP 1 100\r\n"),
                           Send(topReply("bob@example.org", "Lunch on Friday", "us-ascii"))}
                    + close + Script{Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
        extractor.Configure(setup.Pref, setup.Serv);   // as the window does at opening
        std::vector<int> repainted;
        extractor.OnRepaint = [&](int index) { repainted.push_back(index); };
        session.doOpenClick(setup);
        ASSERT_TRUE(waitState(DStateShowHeaders));
        // Entries follow the fetch order, so items[0] is message 3 with the lottery subject,
        // items[1] is message 2 and items[2] is message 1. That is why "DELE 3" is expected in
        // both cases.
        const std::vector<TMailItem> &items = session.MailItems();
        ASSERT_EQ(items.size(), 3u);
        EXPECT_TRUE(items[0].DeleteFlag);
        EXPECT_EQ(items[0].BackColour, ColorFromStored(kSpamColour));
        EXPECT_EQ(items[0].NotifyDate, Date2Packed(1.0));
        EXPECT_EQ(items[1].DeleteFlag, c.nonLatin);
        EXPECT_EQ(items[1].HdrSubject, u"Привет [Cyrillic]"_s);
        EXPECT_FALSE(items[2].DeleteFlag);
        EXPECT_EQ(items[2].HdrSubject, u"Lunch on Friday"_s);
        EXPECT_NE(items[2].BackColour, ColorFromStored(kSpamColour));
        EXPECT_TRUE(view.debug.join(u'\n').contains(u"!! Spam Detected, Set Delete - "_s));
        // Each filled entry is repainted at its own index in the list, as it was fetched.
        EXPECT_EQ(repainted, (std::vector<int>{0, 1, 2}));

        // Closing sends one DELE per ticked entry and then QUIT. The scriptDone check fails,
        // printing what the server received, if any expected command never came.
        session.doCloseClick();
        ASSERT_TRUE(waitState(DStateNone));
        EXPECT_TRUE(server.scriptDone()) << server.received().toStdString();
    }
}

// Each key is the text before the equals sign, lower-cased; a line with nothing there gives an
// empty key. With only two lines the whole result is empty.
TEST(FilteringHeaderKeys, TakenLowerCasedFromAThreeLineTable)
{
    PrefSettings pref;
    pref.PrefExtraHdr = {u"X-Spam-Level:=Spam"_s, u"MTA:=Relay"_s, u"=Note"_s};
    EXPECT_EQ(ExtraHdrKeysFrom(pref), (ExtraHdrKeys{u"x-spam-level:"_s, u"mta:"_s, u""_s}));
    pref.PrefExtraHdr.removeLast();
    EXPECT_EQ(ExtraHdrKeysFrom(pref), ExtraHdrKeys{});
}
