// The mailbox session against the scripted server: refusals, drops, a stop, keep-alive and the
// saved headers file across broken sessions.
#include "EventPump.h"
#include "HeapHeld.h"
#include "core/session/MailboxSessionFakes.h"
#include "ScriptServer.h"
#include "session/SessionTexts.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

Script login()
{
    return {Send("+OK ready\r\n"), Expect("CAPA\r\n"), Send("+OK\r\nUSER\r\n.\r\n"),
            Expect("USER ann\r\n"), Send("+OK\r\n"), Expect("PASS pw\r\n"), Send("+OK logged in\r\n")};
}

// CAPA, STAT, LIST and UIDL of a mailbox of three messages "u1" to "u3".
Script listing()
{
    return {Expect("CAPA\r\n"), Send("+OK\r\nUIDL\r\nTOP\r\n.\r\n"),
            Expect("STAT\r\n"), Send("+OK 3 300\r\n"),
            Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n"),
            Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n")};
}

QByteArray topReply(int n)
{
    return "+OK\r\nFrom: a" + QByteArray::number(n) + "@example.org\r\nSubject: New " + QByteArray::number(n)
        + "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\n.\r\n";
}

class SessionScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        setup.Serv.ServAddr = ScriptServer::host();
        setup.Serv.ServPort = server.port();
        setup.Serv.ServUser = u"ann"_s;
        setup.Serv.ServPass = u"pw"_s;
        setup.Pref.PrefDebugAll = true;
        setup.Files.HFileName = dir.filePath(u"ann.hdr"_s);
    }

    // A saved file in which the user marked every message read, its lines in the given order of
    // message numbers (the session writes them newest first).
    QByteArray writeSavedFile(std::initializer_list<int> order = {1, 2, 3})
    {
        QStringList lines;
        for (const int n : order) {
            TMailItem m;
            m.Uidl = u"u%1"_s.arg(n);
            m.HdrDate = u"20261201-100000"_s;
            m.HdrSubject = u"Old %1"_s.arg(n);
            m.MState = MStateRead;
            lines << SavedHeaderLine(m, true);
        }
        EXPECT_TRUE(SaveSavedLines(setup.Files.HFileName, lines).ok);
        return fileBytes();
    }
    QByteArray fileBytes() const
    {
        QFile f(setup.Files.HFileName);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool waitState(TDispState s, int ms = kPatienceMs)
    {
        return pumpUntil([&] { return session.DispState() == s; }, ms);
    }
    bool waitReceived(const QByteArray &cmd)
    {
        return pumpUntil([&] { return server.received().contains(cmd); });
    }

    ScriptServer server;
    QTemporaryDir dir;
    SessionSetup setup;
    FakeMailboxView view;
    FakeClock clock;
    TPop3Cli pop;
    SessionExtraction extraction;
    MailboxSession session{view, pop, clock, extraction.extractor};
};

} // namespace

TEST_F(SessionScript, CapaRefusedStillReadsAnEmptyMailbox)
{
    server.play(login() + Script{Expect("CAPA\r\n"), Send("-ERR unknown command\r\n"),
                                 Expect("STAT\r\n"), Send("+OK 0 0\r\n"),
                                 Expect("QUIT\r\n"), Send("+OK bye\r\n"), Drop()});
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    EXPECT_TRUE(view.statuses.contains(sessiontext::kEmpty.toString()));
    EXPECT_FALSE(view.messageEnabled);
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_EQ(view.statuses.last(), sessiontext::kClosedOk.toString());
    EXPECT_FALSE(QFile::exists(setup.Files.HFileName));   // an empty mailbox leaves the file alone
    EXPECT_TRUE(server.scriptDone());
}

// A server's terminal controls and direction overrides reach neither the diagnostics (its
// capability lines included) nor the status line.
TEST_F(SessionScript, ServerTextReachesNoStatusOrDiagnosticsWithControls)
{
    server.play({Send("+OK ready\x1b]0;owned\x07\r\n"), Expect("CAPA\r\n"), Send("+OK\r\nUSER\r\n.\r\n"),
                 Expect("USER ann\r\n"), Send("+OK\r\n"), Expect("PASS pw\r\n"), Send("+OK in \x1b[31m\x07\r\n"),
                 Expect("CAPA\r\n"), Send("+OK\r\nX-\x1b[2J\xE2\x80\xAEwipe\r\n.\r\n"),
                 Expect("STAT\r\n"), Send("+OK 0 0\r\n"), Expect("QUIT\r\n"), Send("+OK bye\r\n"), Drop()});
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
    EXPECT_FALSE(view.debug.filter(u"< X- [2J wipe"_s).isEmpty()) << view.debug.join(u'|').toStdString();
    for (const QString &line : view.statuses + view.debug) {   // the session's own lines may hold CR LF
        for (const char16_t c : {u'\x1b', u'\x07', u'\u202E'})
            EXPECT_FALSE(line.contains(QChar(c))) << line.toStdString();
    }
}

// A session that breaks before its saved headers were all matched must not rewrite the file.
TEST_F(SessionScript, BreakBeforeTheRestoreKeepsTheSavedFile)
{
    const struct {
        const char *name;
        Script tail;
    } cases[] = {
        {"UIDL refused", {Expect("CAPA\r\n"), Send("+OK\r\n.\r\n"), Expect("STAT\r\n"), Send("+OK 3 300\r\n"),
                          Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n"),
                          Expect("UIDL\r\n"), Send("-ERR no UIDL here\r\n"),
                          Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()}},
        // Cut before the listing's end: whether a drop right after a complete listing beats the
        // restore is a race, and a complete restore may rightly save.
        {"drop inside UIDL", {Expect("CAPA\r\n"), Send("+OK\r\n.\r\n"), Expect("STAT\r\n"), Send("+OK 3 300\r\n"),
                              Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n"),
                              Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n2 u2\r\n"), Drop()}},
        {"drop inside LIST", {Expect("CAPA\r\n"), Send("+OK\r\n.\r\n"), Expect("STAT\r\n"), Send("+OK 3 300\r\n"),
                              Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n"), Drop()}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        view.statuses.clear();
        const QByteArray before = writeSavedFile();
        server.play(login() + c.tail);
        session.doOpenClick(setup);
        ASSERT_TRUE(waitState(DStateGetHeaders));
        ASSERT_TRUE(waitState(DStateNone));
        EXPECT_FALSE(session.LastErrorMsg().isEmpty()) << view.debug.join(u"\n"_s).toStdString();
        EXPECT_EQ(view.statuses.last(), session.LastErrorMsg());
        // While the session closes after the failure, the status line keeps the error.
        for (qsizetype i = view.statuses.indexOf(sessiontext::kClosing.toString()); i >= 0;
             i = view.statuses.indexOf(sessiontext::kClosing.toString(), i + 1))
            EXPECT_EQ(view.statuses.value(i + 1), sessiontext::ErrorStatus(session.LastErrorMsg()));
        EXPECT_EQ(fileBytes(), before);
        EXPECT_TRUE(server.scriptDone());
    }
}

// The stop command arrives while the saved headers are being matched (the loop pumps events).
TEST_F(SessionScript, StopDuringTheRestoreKeepsTheSavedFile)
{
    const QByteArray before = writeSavedFile();
    server.play(login() + listing() + Script{Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    view.onStatus = [&](const QString &text) {
        if (text.startsWith(sessiontext::kCheckingOldHeader))
            QTimer::singleShot(0, [&] { session.doCloseClick(); });
    };
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    view.onStatus = nullptr;
    EXPECT_FALSE(view.messageEnabled);
    EXPECT_TRUE(view.statuses.last().startsWith(sessiontext::kCheckingOldHeader));
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
    EXPECT_EQ(fileBytes(), before);
}

// An opening that knows every header leaves the saved file alone, when the list is shown and at
// close; a state changed meanwhile is written at close.
TEST_F(SessionScript, KnownHeadersLeaveTheFileAloneUntilAnEntryChanges)
{
    const QByteArray before = writeSavedFile({3, 2, 1});
    const QStringList lines = LoadSavedLines(setup.Files.HFileName).lines;
    const auto inode = [&] {
        struct stat st{};
        return ::stat(QFile::encodeName(setup.Files.HFileName).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t written = inode();   // a save replaces the file: a new inode

    server.play(login() + listing() + Script{Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    EXPECT_EQ(session.MailItems()[0].HdrSubject, u"Old 3"_s);
    EXPECT_EQ(inode(), written);
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
    EXPECT_EQ(inode(), written);
    EXPECT_EQ(fileBytes(), before);

    server.play(login() + listing() + Script{Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    session.MailItems()[1].MState = MStateNone;   // message 2 marked unread again
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
    const QStringList after = LoadSavedLines(setup.Files.HFileName).lines;
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0], lines[0]);
    EXPECT_EQ(after[2], lines[2]);
    TMailItem m;
    ASSERT_TRUE(RestoreSavedLine(after[1].toUtf8(), m));
    EXPECT_EQ(m.HdrSubject, u"Old 2"_s);
    EXPECT_EQ(m.MState, MStateNone);
}

TEST_F(SessionScript, RefusedQuitOnAConnectionThatStaysOpenIsAborted)
{
    server.play(login() + Script{Expect("CAPA\r\n"), Send("+OK\r\n.\r\n"), Expect("STAT\r\n"), Send("+OK 0 0\r\n"),
                                 Expect("QUIT\r\n"), Send("-ERR not now\r\n"), UntilClosed(5000)});
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));   // no timer tick needed
    EXPECT_TRUE(server.scriptDone());
    EXPECT_EQ(server.received().count("QUIT"), 1);
    EXPECT_FALSE(pop.Connected());
}

TEST_F(SessionScript, StopAtAHeaderLeavesTheRestUnreadAndDeletesOnlyTheTicked)
{
    server.play(login() + listing()
                + Script{Expect("TOP 3 0\r\n"), Send(topReply(3)),
                         Expect("TOP 2 0\r\n"), Silence(300), Send(topReply(2)),
                         Expect("DELE 3\r\n"), Send("+OK\r\n"), Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    session.doOpenClick(setup);
    ASSERT_TRUE(waitReceived("TOP 2 0"));
    session.doCloseClick();   // "Stop Headers": the TOP in flight still completes
    EXPECT_FALSE(view.closeEnabled);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    EXPECT_TRUE(view.statuses.contains(sessiontext::kHeadersStopped.toString()));
    EXPECT_EQ(session.MailItems()[1].HdrSubject, u"New 2"_s);
    EXPECT_EQ(session.MailItems()[2].HdrDate, NotYetReadText);
    EXPECT_EQ(QFileInfo(setup.Files.HFileName).exists(), true);

    ASSERT_TRUE(TickForDeletion(session, {0}));   // message 3
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
    const QStringList lines = LoadSavedLines(setup.Files.HFileName).lines;
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(u"u2,"_s));
}

// Without diagnostics the next TOP goes out before the header just received is decoded; when
// that header's date ends the reading, the reply already on its way is not used, whatever it
// says, and the list ends at the old one. With diagnostics the header is decoded first.
struct DateStopCase {
    const char *name;
    bool debug;
    Script afterOld;         // what the server does after the header with the old date
    bool dropped;            // the connection goes on the unwanted TOP
};

void PrintTo(const DateStopCase &c, std::ostream *os) { *os << c.name; }

class DateStop : public SessionScript, public ::testing::WithParamInterface<DateStopCase> {};

TEST_P(DateStop, EndsTheReadingAndKeepsTheHeadersReadBeforeIt)
{
    const DateStopCase &c = GetParam();
    const auto reply = [](int n, int daysAgo) {
        const QByteArray date = QLocale::c()
                                    .toString(QDateTime::currentDateTimeUtc().addDays(-daysAgo),
                                              u"ddd, d MMM yyyy hh:mm:ss +0000"_s)
                                    .toLatin1();
        return "+OK\r\nFrom: a" + QByteArray::number(n) + "@example.org\r\nDate: " + date + "\r\n\r\n.\r\n";
    };
    setup.Pref.PrefHdrDays = 5;
    setup.Pref.PrefDebugAll = c.debug;
    server.play(login() + listing()
                + Script{Expect("TOP 3 0\r\n"), Send(reply(3, 1)), Expect("TOP 2 0\r\n"), Send(reply(2, 10))}
                + c.afterOld);
    session.doOpenClick(setup);
    if (c.dropped) {
        ASSERT_TRUE(waitState(DStateNone)) << view.debug.join(u'\n').toStdString();
        EXPECT_FALSE(view.statuses.contains(sessiontext::kHeadersStopped.toString()));
        EXPECT_NE(view.statuses.last(), sessiontext::kClosedOk.toString());
    } else {
        ASSERT_TRUE(waitState(DStateShowHeaders)) << view.debug.join(u'\n').toStdString();
        EXPECT_EQ(view.statuses.last(), sessiontext::kHeadersStopped.toString());
        EXPECT_EQ(session.MailItems()[2].HdrDate, NotYetReadText);   // fetched or not, never used
        session.doCloseClick();
        ASSERT_TRUE(waitState(DStateNone));
    }
    EXPECT_TRUE(server.scriptDone());
    const QStringList lines = LoadSavedLines(setup.Files.HFileName).lines;
    ASSERT_EQ(lines.size(), 2);   // the next opening fetches neither again
    EXPECT_TRUE(lines[0].startsWith(u"u3,"_s));
    EXPECT_TRUE(lines[1].startsWith(u"u2,"_s));
}

INSTANTIATE_TEST_SUITE_P(
    SessionScript, DateStop,
    ::testing::Values(
        DateStopCase{"decodedFirstWithDiagnostics", true, {Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()}, false},
        DateStopCase{"unwantedHeaderDropped", false,
                     {Expect("TOP 1 0\r\n"), Send(topReply(1)), Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()}, false},
        DateStopCase{"unwantedTopRefused", false,
                     {Expect("TOP 1 0\r\n"), Send("-ERR no such message\r\n"), Expect("QUIT\r\n"),
                      Send("+OK\r\n"), Drop()},
                     false},
        DateStopCase{"connectionDroppedOnUnwantedTop", false, {Expect("TOP 1 0\r\n"), Drop()}, true}),
    [](const ::testing::TestParamInfo<DateStopCase> &i) { return std::string(i.param.name); });

// With diagnostics on, what decoding one header logs stands under that header's own request.
TEST_F(SessionScript, DiagnosticsOfAHeaderStandUnderItsOwnRequest)
{
    const auto reply = [](int n) {
        return "+OK\r\nFrom: a" + QByteArray::number(n) + "@example.org\r\nDate: no date " + QByteArray::number(n)
            + " at all\r\n\r\n.\r\n";
    };
    server.play(login() + listing()
                + Script{Expect("TOP 3 0\r\n"), Send(reply(3)), Expect("TOP 2 0\r\n"), Send(reply(2)),
                         Expect("TOP 1 0\r\n"), Send(reply(1)), Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
    const auto at = [&](const QString &text) {
        for (qsizetype i = 0; i < view.debug.size(); ++i)
            if (view.debug[i].contains(text))
                return i;
        ADD_FAILURE() << "no line with " << text.toStdString();
        return qsizetype(-1);
    };
    const qsizetype started[] = {at(sessiontext::StartedHeader(3)),
                                 at(sessiontext::StartedNextHeader(2)),
                                 at(sessiontext::StartedNextHeader(1)), view.debug.size()};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const qsizetype line = at(u"Illegal Email Date - no date %1 at all"_s.arg(3 - k));
        EXPECT_GT(line, started[k]);
        EXPECT_LT(line, started[k + 1]);
    }
}

TEST_F(SessionScript, CutShortRereadKeepsTheSavedLinesOfUnreadMessages)
{
    const QStringList old = LoadSavedLines((writeSavedFile(), setup.Files.HFileName)).lines;
    server.play(login() + listing()
                + Script{Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n"),
                         Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n"),
                         Expect("TOP 3 0\r\n"), Silence(300), Send(topReply(3)),
                         Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    EXPECT_EQ(session.MailItems()[2].MState, MStateRead);   // restored, nothing fetched
    session.mmDownloadHeadersAgainClick();
    ASSERT_TRUE(waitReceived("TOP 3 0"));
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateShowHeaders));
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
    const QStringList lines = LoadSavedLines(setup.Files.HFileName).lines;
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(u"u3,"_s));
    EXPECT_TRUE(lines[0].contains(u"New 3"_s));
    EXPECT_EQ(lines[1], old[1]);   // u2 and u1 were not read again: their states stay
    EXPECT_EQ(lines[2], old[0]);
}

// "Download Headers Again" stopped while the list or the identifiers are still arriving: every
// entry not read again keeps its line (relay and notify dates, archive number and file), also
// one whose header this session fetched and first wrote.
TEST_F(SessionScript, RereadStoppedInTheListingKeepsEverySavedLine)
{
    const Script list = {Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n")};
    const struct {
        const char *name;
        Script reread;
        QByteArray stopAfter;   // the command whose reply is cut short when the stop comes
        bool stalls;            // the reply never ends: the stop aborts it
    } cases[] = {
        {"LIST stalls", {Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n"), UntilClosed(tvtest::kPatienceMs)}, "LIST\r\n", true},
        {"UIDL stalls", list + Script{Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n"), UntilClosed(tvtest::kPatienceMs)},
         "UIDL\r\n", true},
        {"LIST ends after the stop",
         {Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n"), Silence(400), Send("2 100\r\n3 100\r\n.\r\n"),
          Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()},
         "LIST\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList lines;
        for (const int n : {2, 1}) {   // message 3 is new: this session fetches it
            TMailItem m;
            m.Uidl = u"u%1"_s.arg(n);
            m.HdrDate = u"20261201-100000"_s;
            m.HdrSubject = u"Old %1"_s.arg(n);
            m.MState = MStateRelayed;
            m.HdrSize = 100;
            m.RelayDate = u"20261202-080000"_s;
            m.NotifyDate = u"18991231-000000"_s;
            m.Sequential = 40 + n;
            m.BodyFName = dir.filePath(u"ann-%1.txt"_s.arg(40 + n));
            lines << SavedHeaderLine(m, true);
        }
        ASSERT_TRUE(SaveSavedLines(setup.Files.HFileName, lines).ok);
        server.play(login() + listing() + Script{Expect("TOP 3 0\r\n"), Send(topReply(3))} + c.reread);
        session.doOpenClick(setup);
        ASSERT_TRUE(pumpUntil([&] { return view.statuses.contains(sessiontext::kHeadersFinished.toString()); }));
        view.statuses.clear();
        const QByteArray written = fileBytes();
        ASSERT_EQ(LoadSavedLines(setup.Files.HFileName).lines.size(), 3);

        const qsizetype sentBefore = server.received().count(c.stopAfter);
        session.mmDownloadHeadersAgainClick();
        ASSERT_TRUE(pumpUntil([&] { return server.received().count(c.stopAfter) > sentBefore; }));
        pumpFor(150);   // the first line of the reply is in
        session.doCloseClick();   // "Stop Headers"
        if (c.stalls) {
            clock.advanceSecs(MailboxSession::StopAbortSecs);
            session.TimerTick();
        } else {
            ASSERT_TRUE(pumpUntil([&] { return view.statuses.contains(sessiontext::kHeadersStopped.toString()); }));
            session.doCloseClick();
        }
        ASSERT_TRUE(waitState(DStateNone));
        EXPECT_TRUE(server.scriptDone());
        EXPECT_EQ(fileBytes(), written);
        const QStringList after = LoadSavedLines(setup.Files.HFileName).lines;
        ASSERT_EQ(after.size(), 3);
        TMailItem m;
        ASSERT_TRUE(RestoreSavedLine(after[1].toUtf8(), m));
        EXPECT_EQ(m.RelayDate, u"20261202-080000"_s);
        EXPECT_EQ(m.NotifyDate, u"18991231-000000"_s);
        EXPECT_EQ(m.Sequential, 42);
        EXPECT_TRUE(after[0].contains(u"New 3"_s));
    }
}

// A refusal is reported whole, however long: the server's text less its leading "- ".
TEST_F(SessionScript, ALongRefusalIsReportedWhole)
{
    const QByteArray why = "Mailbox is locked by another session; it is released when that session ends, or after "
                           "ten minutes without a command, whichever comes first";
    server.play(login() + Script{Expect("CAPA\r\n"), Send("+OK\r\n.\r\n"), Expect("STAT\r\n"),
                                 Send("- " + why + "\r\n"), Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    session.doOpenClick(setup);
    ASSERT_EQ(session.DispState(), DStateOpening);
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_EQ(session.LastErrorMsg(), QString::fromLatin1(why));
    EXPECT_EQ(view.statuses.last(), QString::fromLatin1(why));
    EXPECT_TRUE(server.scriptDone());
}

// Another service on the mailbox's port: the status says it is no POP3 server and what it sent
// (control characters blanked, a long line cut); a POP3 server's own refusal is shown as it came,
// its control characters blanked too.
TEST(SessionGreeting, AnotherServiceIsNamedAsNoPop3Server)
{
    const QByteArray longLine = "220 " + QByteArray(300, 'x');
    const struct {
        const char *name;
        QByteArray greeting;
        QString status;
    } rows[] = {
        {"SMTP", "220 tvtest.local Python SMTP 1.4.3\r\n",
         sessiontext::kNotPop3.toString() + u"220 tvtest.local Python SMTP 1.4.3"_s},
        {"IMAP", "* OK [CAPABILITY IMAP4rev1] ready\r\n",
         sessiontext::kNotPop3.toString() + u"* OK [CAPABILITY IMAP4rev1] ready"_s},
        {"control characters", "220 \x1b[2Jmail\x07 ready\r\n", sessiontext::kNotPop3.toString() + u"220  [2Jmail  ready"_s},
        {"long line", longLine + "\r\n",
         sessiontext::kNotPop3.toString() + QString::fromLatin1(longLine.first(sessiontext::kForeignGreetingShown))
             + u"..."_s},
        {"POP3 refusal", "-ERR too many\x1b[2J connections\r\n", u"-ERR too many [2J connections"_s},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptServer server;
        server.play({Send(row.greeting), UntilClosed(5000)});
        QTemporaryDir dir;
        SessionSetup setup;
        setup.Serv.ServAddr = ScriptServer::host();
        setup.Serv.ServPort = server.port();
        setup.Serv.ServUser = u"ann"_s;
        setup.Serv.ServPass = u"pw"_s;
        setup.Files.HFileName = dir.filePath(u"ann.hdr"_s);
        FakeMailboxView view;
        FakeClock clock;
        TPop3Cli pop;
        SessionExtraction extraction;
        MailboxSession session{view, pop, clock, extraction.extractor};
        session.doOpenClick(setup);
        ASSERT_TRUE(pumpUntil([&] { return session.DispState() == DStateNone; }, 5000));
        EXPECT_EQ(session.LastErrorMsg().toStdString(), row.status.toStdString());
        EXPECT_EQ(view.statuses.last().toStdString(), row.status.toStdString());
        EXPECT_TRUE(view.statuses.contains(sessiontext::ErrorStatus(row.status)));
        EXPECT_TRUE(server.scriptDone());
    }
}

TEST_F(SessionScript, KeepAliveOnlyWhileOpenAndQuitGuardAborts)
{
    server.play(login() + Script{Expect("CAPA\r\n"), Send("+OK\r\n.\r\n"), Expect("STAT\r\n"), Send("+OK 0 0\r\n"),
                                 Expect("NOOP\r\n"), Send("+OK\r\n"),
                                 Expect("QUIT\r\n"), UntilClosed(5000)});
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    clock.advanceSecs(59);
    session.TimerTick();
    pumpFor(100);
    EXPECT_FALSE(server.received().contains("NOOP"));
    clock.advanceSecs(1);
    session.TimerTick();
    ASSERT_TRUE(waitReceived("NOOP"));
    ASSERT_TRUE(pumpUntil([&] { return session.KeepAliveTrg() != TriggerDisabled; }));   // re-armed

    session.doCloseClick();
    ASSERT_TRUE(waitReceived("QUIT"));
    clock.advanceSecs(61);   // the keep-alive would be due, and the QUIT guard is
    session.TimerTick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
    EXPECT_EQ(server.received().count("NOOP"), 1);
    EXPECT_TRUE(view.debug.filter(sessiontext::kQuitStillConnected.toString()).size() == 1);
}

// The keep-alive never overlaps a request: one due while the window reads a body is dropped and
// armed again when the read ends. Once the server has answered QUIT and closed, the guard after
// QUIT has nothing to abort.
TEST_F(SessionScript, KeepAliveWaitsForTheRequestRunningAndQuitGuardSparesAClosedLine)
{
    server.play(login() + Script{Expect("CAPA\r\n"), Send("+OK\r\n.\r\n"), Expect("STAT\r\n"), Send("+OK 1 100\r\n"),
                                 Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n.\r\n"), Expect("UIDL\r\n"),
                                 Send("+OK\r\n1 u1\r\n.\r\n"), Expect("TOP 1 0\r\n"), Send(topReply(1)),
                                 Expect("RETR 1\r\n"), Send("+OK\r\nSubject: slow\r\n"), Silence(400),
                                 Send("\r\nbody\r\n.\r\n"),
                                 Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    int bodies = 0;
    session.OnBodyDone = [&](qsizetype, const QByteArray &, bool) { ++bodies; };
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    clock.advanceSecs(30);
    session.TimerTick();
    session.SetDispState(DStateGetBody);   // the window reads message 1 on the client itself
    pop.MsgNum = 1;
    pop.Retr();
    ASSERT_TRUE(pumpUntil([&] { return view.debug.contains(u"< +OK"_s) && pop.LastResponse() == "Subject: slow"; }));
    clock.advanceSecs(30);   // the keep-alive is due, the read has run for 30 seconds
    session.TimerTick();
    EXPECT_EQ(session.KeepAliveTrg(), TriggerDisabled);
    EXPECT_TRUE(view.debug.filter(sessiontext::kPop3Exception.toString()).isEmpty()) << "no NOOP was tried on the busy client";
    ASSERT_TRUE(pumpUntil([&] { return bodies == 1 && session.KeepAliveTrg() != TriggerDisabled; }));
    session.SetDispState(DStateShowBody);

    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    clock.advanceSecs(MailboxSession::QuitGuardSecs + MailboxSession::KeepAliveSecs);
    session.TimerTick();
    pumpFor(100);
    EXPECT_TRUE(server.scriptDone());   // no NOOP went out
    EXPECT_TRUE(view.debug.filter(sessiontext::kQuitStillConnected.toString()).isEmpty());
    EXPECT_EQ(view.statuses.last(), sessiontext::kClosedOk.toString());
}

// Messages the archive could not keep (a full disk) are named at the end of header reading and
// at the close, never hidden behind "Finished Reading Headers" and "Mailbox Closed OK" alone.
TEST_F(SessionScript, ArchiveFailuresShowInTheStatusAtTheEndAndTheClose)
{
    server.play(login() + listing()
                + Script{Expect("TOP 3 0\r\n"), Send(topReply(3)), Expect("TOP 2 0\r\n"), Send(topReply(2)),
                         Expect("TOP 1 0\r\n"), Send(topReply(1)), Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    const QString problem = u"Failed to Archive 2 Messages - No space left on device"_s;
    view.archiveProblem = problem;
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    EXPECT_EQ(view.statuses.last(), sessiontext::kHeadersFinished.toString() + u", "_s + problem);
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_EQ(view.statuses.last(), problem);
    EXPECT_FALSE(view.statuses.contains(sessiontext::kClosedOk.toString()));
    EXPECT_TRUE(server.scriptDone());
}

// The end of a message fills its entry once (while the headers are read, or when all are read
// again) and hands the body to whoever asked for it: the reader of the message shown, or a relay
// run. A number outside the list fills and hands over nothing.
TEST_F(SessionScript, MessageEndFillsItsEntryOnceAndHandsTheBodyToWhoAskedForIt)
{
    const auto whole = [](const QByteArray &subject) {
        return "+OK\r\nFrom: b@example.org\r\nSubject: " + subject
            + "\r\nDate: Mon, 7 Dec 2026 11:00:00 +0000\r\n\r\nbody\r\n.\r\n";
    };
    const auto again = [](int n) {
        return "+OK\r\nFrom: c@example.org\r\nSubject: Again " + QByteArray::number(n)
            + "\r\nDate: Mon, 7 Dec 2026 12:00:00 +0000\r\n\r\n.\r\n";
    };
    server.play(login() + listing()
                + Script{Expect("TOP 3 0\r\n"), Send(topReply(3)), Expect("TOP 2 0\r\n"), Send(topReply(2)),
                         Expect("TOP 1 0\r\n"), Send(topReply(1)),
                         Expect("RETR 2\r\n"), Send(whole("Shown 2")), Expect("RETR 2\r\n"), Send(whole("Relayed 2")),
                         Expect("RETR 9\r\n"), Send(whole("Stranger 9")),
                         Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n"),
                         Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n"),
                         Expect("TOP 3 0\r\n"), Send(again(3)), Expect("TOP 2 0\r\n"), Send(again(2)),
                         Expect("TOP 1 0\r\n"), Send(again(1)), Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    QList<std::pair<qsizetype, QByteArray>> shown;
    QList<std::pair<qint64, QByteArray>> relayed;
    QList<bool> cuts;
    session.OnBodyDone = [&](qsizetype i, const QByteArray &m, bool cut) {
        shown.append({i, m});
        cuts.append(cut);
    };
    session.OnRelayBody = [&](qint64 n, const QByteArray &m, bool cut) {
        relayed.append({n, m});
        cuts.append(cut);
    };
    const auto finished = [&](int entry) {
        return view.debug.filter(sessiontext::BodyRead(entry)).size();
    };
    const auto retr = [&](qint64 n) {   // as the window's reader and the relay run start it
        const qsizetype done = view.debug.filter(sessiontext::kRequestDone.toString() + u"pop3Retr"_s).size();
        pop.MsgNum = n;
        pop.Retr();
        return pumpUntil([&] { return view.debug.filter(sessiontext::kRequestDone.toString() + u"pop3Retr"_s).size() > done; });
    };
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    const std::vector<TMailItem> &items = session.MailItems();
    EXPECT_EQ(items[0].HdrSubject, u"New 3"_s);   // message 3 is entry 0
    EXPECT_EQ(items[1].HdrSubject, u"New 2"_s);
    EXPECT_EQ(finished(1), 1);
    EXPECT_TRUE(shown.isEmpty());

    // Read for display: the entry keeps its fields, the body goes to the reader.
    session.SetDispState(DStateGetBody);
    ASSERT_TRUE(retr(2));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].first, 1);
    EXPECT_TRUE(shown[0].second.contains("Subject: Shown 2"));
    EXPECT_EQ(items[1].HdrSubject, u"New 2"_s);
    EXPECT_EQ(finished(1), 2);

    // Fetched for relaying while the list is shown: the run gets it, the reader does not.
    session.SetDispState(DStateShowHeaders);
    session.ExpectRelayBody(100);
    ASSERT_TRUE(retr(2));
    ASSERT_EQ(relayed.size(), 1);
    EXPECT_EQ(relayed[0].first, 2);
    EXPECT_TRUE(relayed[0].second.contains("Subject: Relayed 2"));
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(items[1].HdrSubject, u"New 2"_s);

    // A number outside the list.
    session.SetDispState(DStateGetBody);
    ASSERT_TRUE(retr(9));
    EXPECT_EQ(finished(-1), 1);
    EXPECT_EQ(shown.size(), 1);
    session.SetDispState(DStateShowHeaders);

    // All headers read again: every entry is filled anew.
    session.mmDownloadHeadersAgainClick();
    ASSERT_TRUE(waitState(DStateShowHeaders));
    EXPECT_EQ(items[0].HdrSubject, u"Again 3"_s);
    EXPECT_EQ(items[1].HdrSubject, u"Again 2"_s);
    EXPECT_EQ(items[2].HdrSubject, u"Again 1"_s);
    EXPECT_EQ(shown.size(), 1);
    EXPECT_EQ(relayed.size(), 1);

    EXPECT_EQ(cuts, (QList<bool>{false, false}));

    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
}

// A message larger than the session holds is handed on as what it is, its first part: marked as
// cut, to the reader and to a relay run alike, ending at a whole line, with nothing after the
// first line it dropped. A message within the cap is whole.
TEST_F(SessionScript, AMessageOverTheCapIsHandedOnMarkedAsCut)
{
    constexpr qint64 Cap = 512;
    QByteArray big = "+OK\r\nFrom: b@example.org\r\nSubject: Big\r\n\r\n";
    for (int i = 0; big.size() < 4 * Cap; ++i)
        big += "line " + QByteArray::number(i) + "\r\n";
    big += "x\r\n.\r\n";   // a short last line would still fit after the cut: it must not be kept
    const QByteArray small = "+OK\r\nFrom: b@example.org\r\nSubject: Small\r\n\r\nbody\r\n.\r\n";
    server.play(login() + listing()
                + Script{Expect("TOP 3 0\r\n"), Send(topReply(3)), Expect("TOP 2 0\r\n"), Send(topReply(2)),
                         Expect("TOP 1 0\r\n"), Send(topReply(1)),
                         Expect("RETR 2\r\n"), Send(big), Expect("RETR 2\r\n"), Send(big),
                         Expect("RETR 1\r\n"), Send(small),
                         Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    session.SetMaxBodyBytes(Cap);
    struct Handed {
        QByteArray message;
        bool cut;
    };
    QList<Handed> shown, relayed;
    session.OnBodyDone = [&](qsizetype, const QByteArray &m, bool cut) { shown.append({m, cut}); };
    session.OnRelayBody = [&](qint64, const QByteArray &m, bool cut) { relayed.append({m, cut}); };
    const auto retr = [&](qint64 n) {
        const qsizetype done = view.debug.filter(sessiontext::kRequestDone.toString() + u"pop3Retr"_s).size();
        pop.MsgNum = n;
        pop.Retr();
        return pumpUntil([&] { return view.debug.filter(sessiontext::kRequestDone.toString() + u"pop3Retr"_s).size() > done; });
    };
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));

    session.SetDispState(DStateGetBody);
    ASSERT_TRUE(retr(2));
    session.SetDispState(DStateShowHeaders);
    session.ExpectRelayBody(big.size());
    ASSERT_TRUE(retr(2));
    session.SetDispState(DStateGetBody);
    ASSERT_TRUE(retr(1));
    session.SetDispState(DStateShowHeaders);

    ASSERT_EQ(shown.size(), 2);
    ASSERT_EQ(relayed.size(), 1);
    for (const Handed &h : {shown[0], relayed[0]}) {
        EXPECT_TRUE(h.cut);
        EXPECT_LE(h.message.size(), Cap);
        EXPECT_TRUE(h.message.startsWith("From: b@example.org\r\nSubject: Big\r\n\r\nline 0\r\n"));
        EXPECT_TRUE(h.message.endsWith("\r\n"));
        EXPECT_FALSE(h.message.endsWith("\r\nx\r\n")) << "nothing after the first line dropped";
    }
    EXPECT_FALSE(shown[1].cut);
    EXPECT_EQ(shown[1].message, "From: b@example.org\r\nSubject: Small\r\n\r\nbody\r\n");
    EXPECT_EQ(view.debug.filter(u"Message 2 Too Large, Cut at "_s).size(), 2);

    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
}

TEST(MailboxSessionText, ProgressStaysWithinBoundsPastThirtyTwoBits)
{
    const struct {
        qint64 done, size;
        int percent;
    } cases[] = {
        {0, 0, 0},          {5, 0, 0},           {-3, 100, 0},
        {50, 100, 50},      {30'000'000, 25'000'000, 100},   // a server that lied about the size
        {22'000'000, 44'000'000, 50},             // past 21 MB the 32-bit product overflowed
        {4'000'000'000LL, 8'000'000'000LL, 50},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProgressPercent(c.done, c.size), c.percent) << c.done << " of " << c.size;
}

TEST(MailboxSessionText, CredentialLinesAreMasked)
{
    EXPECT_EQ(MaskedDisplayLine(u"> PASS s3cret"_s, true, false), u"> PASS #####"_s);
    EXPECT_EQ(MaskedDisplayLine(u"> czNjcmV0"_s, true, false), u"> #####"_s);
    EXPECT_EQ(MaskedDisplayLine(u"> AUTH XOAUTH2 dXNlcj1h"_s, true, false), u"> AUTH #####"_s);
    EXPECT_EQ(MaskedDisplayLine(u"> PASS s3cret"_s, true, true), u"> PASS s3cret"_s);
    EXPECT_EQ(MaskedDisplayLine(u"> STAT"_s, false, false), u"> STAT"_s);
}

// A request the server never ends: "Stop Headers" waits a few seconds for it, then cuts the
// connection; the session ends with that said, never with "Mailbox Closed OK".
TEST_F(SessionScript, StopEndsAReplyThatNeverEnds)
{
    server.play(login() + listing()
                + Script{Expect("TOP 3 0\r\n"), Send("+OK top follows\r\nFrom: a@example.org\r\n"), UntilClosed(tvtest::kPatienceMs)});
    session.doOpenClick(setup);
    ASSERT_TRUE(pumpUntil([&] { return view.debug.contains(u"< +OK top follows"_s); }));
    session.doCloseClick();   // "Stop Headers"
    EXPECT_FALSE(view.closeEnabled);
    clock.advanceSecs(MailboxSession::StopAbortSecs - 1);
    session.TimerTick();
    pumpFor(100);
    EXPECT_TRUE(pop.Connected()) << "the request still has a moment to end";
    clock.advanceSecs(1);
    session.TimerTick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
    const QString why = sessiontext::kStopUnanswered.toString();
    EXPECT_EQ(view.statuses.last(), why);
    EXPECT_EQ(session.LastErrorMsg(), why);
    EXPECT_FALSE(view.statuses.contains(sessiontext::kClosedOk.toString()));
    EXPECT_TRUE(view.openEnabled);
}

// Sixty seconds without a byte end any request: here the DELE of a close, which left the window
// "Closing" with every command disabled. Data keeps a slow request alive.
TEST_F(SessionScript, SilentServerIsAbortedAfterSixtySecondsAndDataKeepsItAlive)
{
    server.play(login() + listing()
                + Script{Expect("TOP 3 0\r\n"), Send("+OK slow\r\n"), Silence(2500),
                         Send(topReply(3).mid(5)),
                         Expect("TOP 2 0\r\n"), Send(topReply(2)), Expect("TOP 1 0\r\n"), Send(topReply(1)),
                         Expect("DELE 2\r\n"), UntilClosed(tvtest::kPatienceMs)});
    session.doOpenClick(setup);
    ASSERT_TRUE(pumpUntil([&] { return view.debug.contains(u"< +OK slow"_s); }));
    clock.advanceSecs(50);
    session.TimerTick();
    ASSERT_TRUE(pumpUntil([&] { return pop.LastResponse() != "+OK slow"; }));   // more data came
    clock.advanceSecs(50);   // 100 s since the first line, 50 s since the next
    session.TimerTick();
    ASSERT_TRUE(waitState(DStateShowHeaders, tvtest::kPatienceMs));
    EXPECT_TRUE(view.statuses.contains(sessiontext::kHeadersFinished.toString()));

    ASSERT_TRUE(TickForDeletion(session, {1}));   // message 2
    session.doCloseClick();
    ASSERT_TRUE(waitReceived("DELE 2"));
    EXPECT_EQ(session.DispState(), DStateClosing);
    clock.advanceSecs(59);
    session.TimerTick();
    pumpFor(100);
    EXPECT_EQ(session.DispState(), DStateClosing);
    clock.advanceSecs(1);
    session.TimerTick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
    const QString why = sessiontext::NoDataAbort(60);
    EXPECT_EQ(view.statuses.last(), why);
    EXPECT_FALSE(view.statuses.contains(sessiontext::kClosedOk.toString()));
    EXPECT_NE(session.MailItems()[1].MState, MStateDeleted);   // no QUIT, so nothing was deleted
}

TEST_F(SessionScript, QuitGuardAbortIsNotReportedAsClosedOk)
{
    server.play(login() + Script{Expect("CAPA\r\n"), Send("+OK\r\n.\r\n"), Expect("STAT\r\n"), Send("+OK 0 0\r\n"),
                                 Expect("QUIT\r\n"), UntilClosed(tvtest::kPatienceMs)});
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    session.doCloseClick();
    ASSERT_TRUE(waitReceived("QUIT"));
    clock.advanceSecs(MailboxSession::QuitGuardSecs);
    session.TimerTick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_EQ(view.statuses.last(), sessiontext::kQuitUnanswered.toString());
    EXPECT_FALSE(view.statuses.contains(sessiontext::kClosedOk.toString()));
}

// RFC 1939 §6: the server removes what DELE marked when QUIT comes and answers after that, which
// takes time for many messages: the wait for QUIT grows with the deletions, up to a cap.
TEST_F(SessionScript, QuitAfterManyDeletionsIsGivenTimeToRemoveThem)
{
    constexpr int n = 2500;
    QByteArray list = "+OK\r\n", uidl = "+OK\r\n";
    for (int i = 1; i <= n; ++i) {
        list += QByteArray::number(i) + " 100\r\n";
        uidl += QByteArray::number(i) + " u" + QByteArray::number(i) + "\r\n";
    }
    Script script = login() + Script{Expect("CAPA\r\n"), Send("+OK\r\n.\r\n"), Expect("STAT\r\n"),
                                     Send("+OK 2500 250000\r\n"), Expect("LIST\r\n"), Send(list + ".\r\n"),
                                     Expect("UIDL\r\n"), Send(uidl + ".\r\n")};
    for (int i = 1; i <= n; ++i)
        script += Script{Expect("DELE " + QByteArray::number(i) + "\r\n"), Send("+OK\r\n")};
    script += Script{Expect("QUIT\r\n"), Silence(1500), Send("+OK removed\r\n"), Drop()};
    server.play(script);
    setup.Pref.PrefNoHeaders = true;
    setup.Pref.PrefSkipConf = true;
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders, 30000));
    ASSERT_EQ(session.MailTot(), n);
    for (TMailItem &item : session.MailItems())
        item.DeleteFlag = true;
    session.doCloseClick();
    ASSERT_TRUE(pumpUntil([&] { return server.received().contains("QUIT"); }, 60000));
    // Past the guard of a close without deletions.
    clock.advanceSecs(MailboxSession::QuitGuardSecs + 1);
    session.TimerTick();
    ASSERT_TRUE(waitState(DStateNone, tvtest::kPatienceMs));
    EXPECT_EQ(view.statuses.last(), sessiontext::kClosedOk.toString());
    EXPECT_TRUE(std::all_of(session.MailItems().begin(), session.MailItems().end(),
                            [](const TMailItem &m) { return m.MState == MStateDeleted; }));
    EXPECT_TRUE(server.scriptDone());
    EXPECT_EQ(MailboxSession::QuitGuardSecsFor(n), MailboxSession::QuitGuardSecs + 2);
    EXPECT_EQ(MailboxSession::QuitGuardSecsFor(100'000), 105);   // Dovecot took 75 s for these
    EXPECT_EQ(MailboxSession::QuitGuardSecsFor(1'000'000'000), MailboxSession::QuitGuardMaxSecs);
}

// RFC 1939 §7: a unique-id is 1 to 70 characters. A server sending far longer ones, and header
// fields of tens of kilobytes, costs a bounded amount per message in memory and in the saved file,
// and the next opening still knows each message by its identifier (two long ones alike in their
// first characters stay two).
TEST_F(SessionScript, OverLongIdentifiersAndFieldsAreKeptBounded)
{
    const QByteArray longId = QByteArray(300'000, 'x');
    const QByteArray uidl = "+OK\r\n1 " + longId + "1\r\n2 " + longId + "2\r\n.\r\n";
    const Script opening = login() + Script{Expect("CAPA\r\n"), Send("+OK\r\n.\r\n"), Expect("STAT\r\n"),
                                            Send("+OK 2 200\r\n"), Expect("LIST\r\n"),
                                            Send("+OK\r\n1 100\r\n2 100\r\n.\r\n"), Expect("UIDL\r\n"), Send(uidl)};
    const QByteArray wide(30'000, 'w');
    server.play(opening + Script{Expect("TOP 2 0\r\n"),
                                 Send("+OK\r\nFrom: " + wide + "@example.org\r\nTo: " + wide + "@example.net\r\nSubject: "
                                      + wide + "\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\n.\r\n"),
                                 Expect("TOP 1 0\r\n"), Send(topReply(1)), Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    server.play(opening + Script{Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});   // nothing fetched again

    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders, tvtest::kPatienceMs));
    const std::vector<TMailItem> &items = session.MailItems();
    ASSERT_EQ(items.size(), 2u);
    for (const TMailItem &m : items) {
        EXPECT_LE(m.Uidl.size(), 32 + 1 + 64);
        for (const QString *f : {&m.HdrFrom, &m.HdrTo, &m.HdrSubject})
            EXPECT_LE(f->size(), kMaxSavedFieldChars);
    }
    EXPECT_NE(items[0].Uidl, items[1].Uidl);
    EXPECT_TRUE(items[0].HdrFrom.startsWith(u"www"_s));
    EXPECT_TRUE(view.debug.filter(sessiontext::LongUidls(2, longId.size() + 1, kMaxUidlBytes)).size() == 1);
    const TMailItem first = items[0];
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_LT(fileBytes().size(), 2 * (hlastfield + 1) * kMaxSavedFieldChars);   // two lines of capped fields

    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders, tvtest::kPatienceMs));
    EXPECT_EQ(session.MailItems()[0].HdrFrom, first.HdrFrom);
    EXPECT_EQ(session.MailItems()[0].HdrSubject, first.HdrSubject);
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
}

// A saved file written while identifiers over 70 characters were kept whole: its lines still
// belong to their messages (nothing fetched again, the states and dates back), both at the edge
// and far past it, and the file rewritten with the short forms is known at the opening after.
TEST_F(SessionScript, OlderLinesWithOverLongIdentifiersStillMatchTheirMessages)
{
    const QByteArray edge = QByteArray(kMaxUidlBytes, 'e') + "1";         // 71 characters
    const QByteArray far = QByteArray(5000, 'f') + "2";
    const QList<QByteArray> ids{edge, far};   // messages 1 and 2
    QStringList lines;
    for (qsizetype k = ids.size() - 1; k >= 0; --k) {   // newest first, as the session writes
        TMailItem m;
        m.Uidl = QString::fromLatin1(ids[k]);   // whole, as older versions kept it
        m.HdrDate = u"20261201-100000"_s;
        m.HdrSubject = u"Old %1"_s.arg(k + 1);
        m.MState = MStateRelayed;
        m.RelayDate = u"20261202-110000"_s;
        m.Sequential = 40 + qint32(k);
        m.BodyFName = u"/arch/ann-%1.txt"_s.arg(k + 1);
        lines << SavedHeaderLine(m, true);
    }
    ASSERT_TRUE(SaveSavedLines(setup.Files.HFileName, lines).ok);
    const Script opening = login() + Script{Expect("CAPA\r\n"), Send("+OK\r\nUIDL\r\nTOP\r\n.\r\n"),
                                            Expect("STAT\r\n"), Send("+OK 2 200\r\n"), Expect("LIST\r\n"),
                                            Send("+OK\r\n1 100\r\n2 100\r\n.\r\n"), Expect("UIDL\r\n"),
                                            Send("+OK\r\n1 " + edge + "\r\n2 " + far + "\r\n.\r\n")};
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "the older file" : "the file rewritten");
        server.play(opening + Script{Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});   // no TOP
        session.doOpenClick(setup);
        ASSERT_TRUE(waitState(DStateShowHeaders));
        const std::vector<TMailItem> &items = session.MailItems();
        ASSERT_EQ(items.size(), 2u);
        for (int n = 1; n <= 2; ++n) {
            const TMailItem &m = items[size_t(2 - n)];
            EXPECT_EQ(m.Uidl, KeptUidl(ids[n - 1]));
            EXPECT_EQ(m.HdrSubject, u"Old %1"_s.arg(n));
            EXPECT_EQ(m.MState, MStateRelayed);
            EXPECT_EQ(m.RelayDate, u"20261202-110000"_s);
            EXPECT_EQ(m.Sequential, 39 + n);
            EXPECT_EQ(m.BodyFName, u"/arch/ann-%1.txt"_s.arg(n));
        }
        session.doCloseClick();
        ASSERT_TRUE(waitState(DStateNone));
        EXPECT_TRUE(server.scriptDone());
    }
    EXPECT_FALSE(fileBytes().contains(far));   // the file now holds the short forms
    EXPECT_TRUE(fileBytes().contains(KeptUidl(far).toUtf8()));
}

// A mailbox the server lists as empty leaves the saved file as it was: the messages may be listed
// again, and their lines with them.
TEST_F(SessionScript, AMailboxListedEmptyLeavesTheSavedFileAsItWas)
{
    const QByteArray before = writeSavedFile();
    server.play(login() + Script{Expect("CAPA\r\n"), Send("+OK\r\n.\r\n"), Expect("STAT\r\n"), Send("+OK 0 0\r\n"),
                                 Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    EXPECT_TRUE(view.statuses.contains(sessiontext::kEmpty.toString()));
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_EQ(view.statuses.last(), sessiontext::kClosedOk.toString());
    EXPECT_EQ(fileBytes(), before);
    EXPECT_TRUE(server.scriptDone());
}

// STAT's count is the server's claim: the list is sized by what LIST names, and a number LIST
// skipped is neither fetched nor deleted.
TEST_F(SessionScript, ListNotStatSizesTheListAndUnlistedEntriesAreNeverDeleted)
{
    server.play(login() + Script{Expect("CAPA\r\n"), Send("+OK\r\n.\r\n"), Expect("STAT\r\n"), Send("+OK 1000000 0\r\n"),
                                 Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n2 100\r\n4 100\r\n.\r\n"),
                                 Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n2 u2\r\n4 u4\r\n.\r\n"),
                                 Expect("TOP 4 0\r\n"), Send(topReply(4)), Expect("TOP 2 0\r\n"), Send(topReply(2)),
                                 Expect("TOP 1 0\r\n"), Send(topReply(1)),
                                 Expect("DELE 1\r\n"), Send("+OK\r\n"), Expect("DELE 2\r\n"), Send("+OK\r\n"),
                                 Expect("DELE 4\r\n"), Send("+OK\r\n"),
                                 Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders, tvtest::kPatienceMs));
    ASSERT_EQ(session.MailTot(), 4);
    ASSERT_EQ(session.MailItems().size(), 4u);
    EXPECT_EQ(view.rows, 4);
    std::vector<TMailItem> &items = session.MailItems();
    EXPECT_EQ(items[1].HdMessNr, 0);   // message 3 was never listed
    HeaderListModel list;
    list.AttachMailItems(items);
    list.SetColumnMap(ParseLayoutCode(u"FEDACB"_s));
    EXPECT_FALSE(list.ToggleRow(1));   // its row shows no message: nothing to tick
    EXPECT_FALSE(items[1].DeleteFlag);
    list.MarkAll(true);   // "Set Delete All" ticks every entry, the unlisted one too
    session.doCloseClick();
    ASSERT_EQ(view.questions.value(0), sessiontext::ConfirmDelete(3));
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
    EXPECT_FALSE(server.received().contains("DELE 0"));
    EXPECT_FALSE(server.received().contains("DELE 3"));
    EXPECT_FALSE(server.received().contains("TOP 3"));
}

// RFC 6856 3: a server that lists UTF8 in its capabilities may hide 8-bit headers behind a
// stand-in from a client that did not send UTF8; this script serves the real header only after it.
TEST_F(SessionScript, Utf8ServerShowsTheRealHeaders)
{
    server.play({Send("+OK ready\r\n"), Expect("CAPA\r\n"), Send("+OK\r\nUIDL\r\nUTF8\r\n.\r\n"),
                 Expect("UTF8\r\n"), Send("+OK UTF8 enabled\r\n"),
                 Expect("USER ann\r\n"), Send("+OK\r\n"), Expect("PASS pw\r\n"), Send("+OK logged in\r\n"),
                 Expect("CAPA\r\n"), Send("+OK\r\nUIDL\r\nUTF8\r\n.\r\n"),
                 Expect("STAT\r\n"), Send("+OK 1 100\r\n"), Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n.\r\n"),
                 Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n.\r\n"),
                 Expect("TOP 1 0\r\n"),
                 Send("+OK\r\nFrom: J\xc3\xb6rg <j@example.org>\r\nSubject: Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln\r\n"
                      "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\n.\r\n"),
                 Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    session.doOpenClick(setup);
    ASSERT_TRUE(waitState(DStateShowHeaders));
    EXPECT_EQ(session.MailItems()[0].HdrSubject, u"Grüße aus Köln"_s);
    EXPECT_TRUE(session.MailItems()[0].HdrFrom.contains(u"Jörg"_s));
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
}

// A hostile server that tries to make the session hold memory without end: a header folded or
// repeated for tens of megabytes, a LIST that repeats its lines, and a STAT that claims far more
// messages than LIST names. Each is bounded by what an honest mailbox of the same listed size
// holds, and the session ends with a status that says what happened.
namespace {

constexpr qint64 MB = 1024 * 1024;

Script loginAndCapa()
{
    return login() + Script{Expect("CAPA\r\n"), Send("+OK\r\nUIDL\r\nTOP\r\n.\r\n")};
}

class HostileServer : public SessionScript {
protected:
    // The list is shown, or the session has ended: either way the server has done its worst.
    bool waitListOrEnd()
    {
        return pumpUntil([&] { return session.DispState() == DStateShowHeaders || session.DispState() == DStateNone; },
                         60000);
    }
    // Runs `inner` (the session's handler) after noting the memory held at that moment.
    void sampleAt(TPop3Notify &event)
    {
        event = [this, inner = event](TCustomPop3Cli *c) {
            sample();
            if (inner)
                inner(c);
        };
    }
    void sample()
    {
        peak = std::max(peak, HeapHeldBytes());
        residentPeak = std::max(residentPeak, ResidentBytes());
    }
    // The most held above the start, at the samples and now.
    qint64 heldGrowth()
    {
        sample();
        return peak - heldAtStart;
    }
    std::string figures() const
    {
        return "heap held " + std::to_string((peak - heldAtStart) / MB) + " MB more, resident set "
            + std::to_string((residentPeak - residentAtStart) / MB) + " MB more";
    }
    void open()
    {
        heldAtStart = peak = HeapHeldBytes();
        residentAtStart = residentPeak = ResidentBytes();
        session.doOpenClick(setup);
    }
    bool logged(const QString &text) const
    {
        return std::any_of(view.debug.begin(), view.debug.end(), [&](const QString &l) { return l.contains(text); });
    }

    qint64 heldAtStart = 0;
    qint64 residentAtStart = 0;
    qint64 peak = 0;
    qint64 residentPeak = 0;
};

} // namespace

// 96 MB of header: one Subject folded over and over, or one Cc line after another. The session
// keeps a capped header (and says so), the client's own header values stay capped as well.
TEST_F(HostileServer, EndlessHeaderIsCutAndNoted)
{
    constexpr qint64 Streamed = 96 * MB;
    const QByteArray filler(8190, 'x');
    const struct {
        const char *name;
        QByteArray line;   // repeated until Streamed bytes have gone
        const char *note;
    } cases[] = {
        {"folded Subject", " " + filler.first(8189) + "\r\n", "Field Subject Longer Than 65,536 Bytes"},
        {"Cc lines", "Cc: " + filler.first(8186) + "\r\n", "Header Longer Than 1,048,576 Bytes"},
    };
    sampleAt(pop.OnMessageEnd);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray block;   // 64 KB of lines per write
        while (block.size() + c.line.size() <= 64 * 1024)
            block += c.line;
        server.play(loginAndCapa()
                    + Script{Expect("STAT\r\n"), Send("+OK 1 100\r\n"), Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n.\r\n"),
                             Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n.\r\n"), Expect("TOP 1 0\r\n"),
                             Send("+OK\r\nFrom: a@example.org\r\nSubject: start\r\n"),
                             SendRepeated(block, Streamed / block.size()),
                             Send("Date: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\n.\r\n"),
                             Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
        setup.Files.HFileName = dir.filePath(QString::fromLatin1(c.name) + u".hdr"_s);
        view.debug.clear();
        open();
        ASSERT_TRUE(waitListOrEnd());
        EXPECT_LT(heldGrowth(), 24 * MB) << figures();
        ASSERT_EQ(session.DispState(), DStateShowHeaders);
        EXPECT_LE(pop.HeaderSubject().size(), Pop3Wire::HeaderBudget::MaxField);
        EXPECT_LE(pop.HeaderCc().size(), Pop3Wire::HeaderBudget::MaxBlock);
        const TMailItem &item = session.MailItems().at(0);
        EXPECT_LE(item.HdrSubject.size(), Pop3Wire::HeaderBudget::MaxField);
        EXPECT_LE(item.HdrCC.size(), Pop3Wire::HeaderBudget::MaxBlock);
        EXPECT_TRUE(item.HdrSubject.startsWith(u"start"_s));
        EXPECT_EQ(item.HdrFrom, u"a@example.org"_s);
        EXPECT_TRUE(logged(u"Header of Message 1 Cut, "_s)) << view.debug.join(u'\n').toStdString();
        EXPECT_TRUE(logged(QString::fromLatin1(c.note)));
        EXPECT_EQ(view.statuses.last(), sessiontext::kHeadersFinished.toString());
        session.doCloseClick();
        ASSERT_TRUE(waitState(DStateNone));
        EXPECT_EQ(view.statuses.last(), sessiontext::kClosedOk.toString());
        EXPECT_TRUE(server.scriptDone());
    }
}

// A TOP reply whose body never ends: past the cap on a message the request fails and the
// connection is dropped (no QUIT), the status says why, instead of reading until the user closes.
TEST_F(HostileServer, EndlessTopBodyDropsTheConnection)
{
    constexpr qint64 Cap = 64 * 1024;
    session.SetMaxBodyBytes(Cap);
    QByteArray block;   // 64 KB of body lines per write
    while (block.size() < 64 * 1024)
        block += "an endless body line\r\n";
    server.setReportFailures(false);   // its writes fail once the client has gone
    server.play(loginAndCapa()
                + Script{Expect("STAT\r\n"), Send("+OK 1 100\r\n"), Expect("LIST\r\n"), Send("+OK\r\n1 100\r\n.\r\n"),
                         Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n.\r\n"), Expect("TOP 1 0\r\n"),
                         Send("+OK\r\nFrom: a@example.org\r\nSubject: s\r\n\r\n"), SendRepeated(block, 1'000'000)});
    open();
    ASSERT_TRUE(waitState(DStateNone, tvtest::kPatienceMs)) << view.statuses.join(u'|').toStdString();
    const QString why = sessiontext::EndlessHeaderAbort(1, Cap);
    EXPECT_EQ(view.statuses.last(), why);
    EXPECT_EQ(session.LastErrorMsg(), why);
    EXPECT_FALSE(server.received().contains("QUIT"));
}

// A server that answers TOP with the whole message, longer than the cap but no longer than its
// listed size: the reply ends, it is cut as a body is, and the session goes on.
TEST_F(HostileServer, AWholeMessageForTopIsCutNotAborted)
{
    constexpr qint64 Cap = 64 * 1024;
    session.SetMaxBodyBytes(Cap);
    QByteArray body;
    while (body.size() < 3 * Cap)
        body += "a body line the server should not have sent\r\n";
    const QByteArray size = QByteArray::number(body.size() + 64);
    server.play(loginAndCapa()
                + Script{Expect("STAT\r\n"), Send("+OK 1 " + size + "\r\n"), Expect("LIST\r\n"),
                         Send("+OK\r\n1 " + size + "\r\n.\r\n"), Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n.\r\n"),
                         Expect("TOP 1 0\r\n"), Send("+OK\r\nFrom: a@example.org\r\nSubject: whole\r\n\r\n" + body + ".\r\n")});
    open();
    ASSERT_TRUE(waitListOrEnd());
    EXPECT_EQ(session.DispState(), DStateShowHeaders) << view.statuses.join(u'|').toStdString();
    EXPECT_EQ(session.MailItems().front().HdrSubject, u"whole"_s);
}

// RFC 1939: a listing names each message once. A LIST that repeats a line a million times, or
// names a number past STAT's count, and a UIDL that repeats one, keep only the first line of each
// number; nothing they repeat is held.
TEST_F(HostileServer, RepeatedListingLinesAreIgnored)
{
    server.play(loginAndCapa()
                + Script{Expect("STAT\r\n"), Send("+OK 3 300\r\n"), Expect("LIST\r\n"),
                         Send("+OK\r\n1 100\r\n2 200\r\n3 300\r\n"), SendRepeated("1 1\r\n", 1'200'000),
                         Send("4 400\r\n.\r\n"),
                         Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n"), SendRepeated("1 other\r\n", 1000),
                         Send("4 u4\r\n.\r\n"),
                         Expect("TOP 3 0\r\n"), Send(topReply(3)), Expect("TOP 2 0\r\n"), Send(topReply(2)),
                         Expect("TOP 1 0\r\n"), Send(topReply(1)), Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    sampleAt(pop.OnListEnd);
    open();
    ASSERT_TRUE(waitListOrEnd());
    EXPECT_LT(heldGrowth(), 8 * MB) << figures();
    ASSERT_EQ(session.DispState(), DStateShowHeaders);
    ASSERT_EQ(session.MailTot(), 3);
    const std::vector<TMailItem> &items = session.MailItems();
    EXPECT_EQ(items[2].HdrSize, 100);   // message 1 as its first line gave it
    EXPECT_EQ(items[2].Uidl, u"u1"_s);
    EXPECT_EQ(items[2].HdrSubject, u"New 1"_s);
    EXPECT_TRUE(logged(sessiontext::IgnoredLines(1200001, u"LIST"_s))) << view.debug.join(u'\n').toStdString();
    EXPECT_TRUE(logged(sessiontext::IgnoredLines(1001, u"UIDL"_s)));
    EXPECT_EQ(view.statuses.last(), sessiontext::kHeadersFinished.toString());
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone));
    EXPECT_TRUE(server.scriptDone());
}

// STAT claims ten million messages and LIST and UIDL name more than a listing holds: the list
// ends at MaxListed entries, each within its bound (so any listing fits in about 1 GB), and the
// final status says that messages went unlisted.
TEST_F(HostileServer, ListingPastTheCapIsCutAndSaysSo)
{
    constexpr qint64 Claimed = 10'000'000;
    const qint64 lines = MailboxSession::MaxListed + 50'000;
    QByteArray list = "+OK\r\n";
    QByteArray uidl = "+OK\r\n";
    list.reserve(lines * 15);
    uidl.reserve(lines * 20);
    for (qint64 n = 1; n <= lines; ++n) {
        const QByteArray num = QByteArray::number(n);
        list += num + " 100\r\n";
        uidl += num + " uid-" + num + "\r\n";
    }
    list += ".\r\n";
    uidl += ".\r\n";
    setup.Pref.PrefNoHeaders = true;   // the listing alone: no header is asked for
    server.play(loginAndCapa()
                + Script{Expect("STAT\r\n"), Send("+OK " + QByteArray::number(Claimed) + " 1000000000\r\n"),
                         Expect("LIST\r\n"), Send(list), Expect("UIDL\r\n"), Send(uidl),
                         Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
    list.clear();
    list.squeeze();
    uidl.clear();
    uidl.squeeze();
    sampleAt(pop.OnListEnd);
    sampleAt(pop.OnUidlEnd);
    open();
    ASSERT_TRUE(waitListOrEnd());
    const qint64 held = heldGrowth();
    std::printf("[ listing ] %lld lines of LIST and UIDL, STAT claiming %lld: %s\n", qlonglong(lines),
                qlonglong(Claimed), figures().c_str());
    EXPECT_LT(held, MailboxSession::MaxListed * MailboxSession::MaxListedEntryBytes) << figures();
    ASSERT_EQ(session.DispState(), DStateShowHeaders);
    EXPECT_EQ(session.MailTot(), MailboxSession::MaxListed);
    EXPECT_EQ(session.MailItems().front().Uidl, u"uid-"_s + QString::number(MailboxSession::MaxListed));
    EXPECT_EQ(view.statuses.last(), sessiontext::kHeadersFinished.toString() + u", "_s
                                        + sessiontext::ListCut(Claimed, MailboxSession::MaxListed));
    EXPECT_TRUE(logged(sessiontext::ListCut(Claimed, MailboxSession::MaxListed)));
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone, 60000));
    EXPECT_TRUE(server.scriptDone());
}

// STAT claims more than the cap while LIST names three: the status counts the three listed.
TEST_F(HostileServer, AListingCutAtTheCapCountsWhatWasListed)
{
    setup.Pref.PrefNoHeaders = true;
    server.play(loginAndCapa()
                + Script{Expect("STAT\r\n"), Send("+OK 2000000 300\r\n"), Expect("LIST\r\n"),
                         Send("+OK\r\n1 100\r\n2 100\r\n3 100\r\n.\r\n"), Expect("UIDL\r\n"),
                         Send("+OK\r\n1 u1\r\n2 u2\r\n3 u3\r\n.\r\n"), Expect("QUIT\r\n"), Send("+OK\r\n"),
                         Drop()});
    open();
    ASSERT_TRUE(waitListOrEnd());
    ASSERT_EQ(session.DispState(), DStateShowHeaders);
    EXPECT_EQ(session.MailTot(), 3);
    EXPECT_EQ(view.statuses.last(),
              sessiontext::kHeadersFinished.toString() + u", "_s + sessiontext::ListCut(2'000'000, 3));
    session.doCloseClick();
    ASSERT_TRUE(waitState(DStateNone, tvtest::kPatienceMs));
    EXPECT_TRUE(server.scriptDone());
}

// STAT claims half a million messages and LIST names one number far past the others: the list
// holds what LIST named below it, not an entry for every number up to the claim.
TEST_F(HostileServer, StatClaimWithOneFarLineDoesNotSizeTheList)
{
    const struct {
        const char *name;
        QByteArray list;
        Script rest;
        int mailTot;
        QString status;   // when the list is shown
    } cases[] = {
        {"far line after two", "+OK\r\n1 100\r\n2 100\r\n500000 1\r\n.\r\n",
         {Expect("UIDL\r\n"), Send("+OK\r\n1 u1\r\n2 u2\r\n500000 u5\r\n.\r\n"), Expect("TOP 2 0\r\n"),
          Send(topReply(2)), Expect("TOP 1 0\r\n"), Send(topReply(1))},
         2, sessiontext::kHeadersFinished.toString()},
        {"far line alone", "+OK\r\n500000 1\r\n.\r\n", {}, 0, sessiontext::kNoUsableItems.toString()},
    };
    sampleAt(pop.OnUidlEnd);   // the list is made between LIST and UIDL
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setup.Files.HFileName = dir.filePath(QString::fromLatin1(c.name) + u".hdr"_s);
        server.play(loginAndCapa() + Script{Expect("STAT\r\n"), Send("+OK 500000 0\r\n"), Expect("LIST\r\n"), Send(c.list)}
                    + c.rest + Script{Expect("QUIT\r\n"), Send("+OK\r\n"), Drop()});
        view.debug.clear();
        open();
        ASSERT_TRUE(waitListOrEnd());
        EXPECT_LT(heldGrowth(), 16 * MB) << figures();
        ASSERT_EQ(session.DispState(), DStateShowHeaders);
        EXPECT_EQ(session.MailTot(), c.mailTot);
        EXPECT_EQ(view.statuses.last(), c.status);
        EXPECT_TRUE(logged(sessiontext::IgnoredFarOff(1)))
            << view.debug.join(u'\n').toStdString();
        session.doCloseClick();
        ASSERT_TRUE(waitState(DStateNone));
        EXPECT_TRUE(server.scriptDone());
    }
}
