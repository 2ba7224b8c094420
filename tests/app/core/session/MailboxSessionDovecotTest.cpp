// The mailbox session against a private Dovecot: the whole road from opening to QUIT.
#include "DovecotServer.h"
#include "EventPump.h"
#include "core/session/MailboxSessionFakes.h"
#include "session/SessionTexts.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// Each test gets its own server, holding user ann with 60 seeded messages, and its own temporary
// directory, so it always starts without a saved headers file.
class SessionDovecot : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.addUser(u"ann"_s, u"s3cret"_s);
        server.seedMessages(u"ann"_s, 60);
        TV_REQUIRE_DOVECOT(server);
        setup.Serv.ServTitle = u"Demo"_s;
        setup.Serv.ServAddr = DovecotServer::host();
        setup.Serv.ServPort = server.pop3Port();
        setup.Serv.ServUser = u"ann"_s;
        setup.Serv.ServPass = u"s3cret"_s;
        // With full diagnostics on, every protocol line reaches view.debug as "> ..." lines, which
        // sent() and sentStarting() read back.
        setup.Pref.PrefDebugAll = true;
        setup.Files.HFileName = dir.filePath(u"ann@127.0.0.1.hdr"_s);
    }

    // Opens the mailbox and waits until the list is shown; false when it ended otherwise.
    bool open()
    {
        // Clearing first lets the checks after each opening see only that opening's commands; the
        // second opening expects no TOP at all.
        view.debug.clear();
        view.statuses.clear();
        session.doOpenClick(setup);
        // Waits until the list is shown or the session has ended. Only the shown list counts as
        // success, so a failed login returns false.
        return pumpUntil([&] { return session.DispState() == DStateShowHeaders || session.DispState() == DStateNone; },
                         20000)
            && session.DispState() == DStateShowHeaders;
    }
    bool close()
    {
        session.doCloseClick();
        return pumpUntil([&] { return session.DispState() == DStateNone; });
    }
    QStringList savedLines() const { return LoadSavedLines(setup.Files.HFileName).lines; }
    // The list holds the newest message first, so message n sits at MailTot() - n. With 60
    // messages, message 7 is entry 53.
    qsizetype entry(int msgNum) const { return session.MailTot() - msgNum; }

    DovecotServer server;
    QTemporaryDir dir;
    SessionSetup setup;
    FakeMailboxView view;
    FakeClock clock;
    TPop3Cli pop;
    SessionExtraction extraction;
    // Declared last, so it is built after the view, client, clock and extractor it takes, and
    // destroyed before them.
    MailboxSession session{view, pop, clock, extraction.extractor};
};

} // namespace

TEST_F(SessionDovecot, FirstOpenFetchesNewestFirstSecondFetchesNothingThenOnlyNewMail)
{
    ASSERT_TRUE(open()) << view.statuses.join(u" | "_s).toStdString();
    const QStringList tops = view.sentStarting(u"TOP"_s);
    ASSERT_EQ(tops.size(), 60);
    // Headers are fetched newest first: tops[0] is "TOP 60 0" and tops[59] is "TOP 1 0".
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(tops[i], u"TOP %1 0"_s.arg(60 - i));
    const QStringList progress = view.statuses.filter(sessiontext::kGettingNewHeaders.toString());
    // With 60 messages, the progress text appears only at headers 1, 25 and 50.
    EXPECT_EQ(progress, (QStringList{sessiontext::GettingHeaders(false, 1, 60),
                                     sessiontext::GettingHeaders(false, 25, 60),
                                     sessiontext::GettingHeaders(false, 50, 60)}));
    EXPECT_TRUE(view.statuses.contains(sessiontext::kHeadersFinished.toString()));
    EXPECT_TRUE(view.messageEnabled);
    EXPECT_EQ(session.MailItems()[size_t(entry(7))].HdrSubject, u"Test message 7"_s);
    // The saved file holds one line per message.
    EXPECT_EQ(savedLines().size(), 60);   // written when the reading ended
    ASSERT_TRUE(close());
    EXPECT_EQ(view.statuses.last(), sessiontext::kClosedOk.toString());
    EXPECT_TRUE(server.waitForLog("top=60/"));

    // Every identifier now matches a saved line, so the reopening fetches no header.
    ASSERT_TRUE(open());
    EXPECT_TRUE(view.sentStarting(u"TOP"_s).isEmpty());
    EXPECT_EQ(session.MailItems()[size_t(entry(7))].HdrSubject, u"Test message 7"_s);
    ASSERT_TRUE(close());
    EXPECT_TRUE(server.waitForLog("top=0/"));

    // Only the new message is fetched. As the newest, it becomes entry 0.
    ASSERT_TRUE(server.addMessage(u"ann"_s, DovecotServer::generatedMessage(61)));
    ASSERT_TRUE(open());
    EXPECT_EQ(view.sentStarting(u"TOP"_s), QStringList{u"TOP 61 0"_s});
    EXPECT_EQ(session.MailItems()[0].HdrSubject, u"Test message 61"_s);
    ASSERT_TRUE(close());
    EXPECT_EQ(savedLines().size(), 61);
}

TEST_F(SessionDovecot, ClosingDeletesTickedLowestFirstAndAnswersNoAndCancel)
{
    ASSERT_TRUE(open());
    // Ticked in the order 9, 2, 5, yet the DELE commands below still go out in the order 2, 5, 9.
    ASSERT_TRUE(TickForDeletion(session, {entry(9), entry(2), entry(5)}));

    // Cancel keeps the mailbox open and connected, with the list still shown.
    view.answer = TConfirmAnswer::Cancel;
    session.doCloseClick();
    EXPECT_EQ(view.questions, QStringList{sessiontext::ConfirmDelete(3)});
    EXPECT_EQ(session.DispState(), DStateShowHeaders);
    EXPECT_TRUE(pop.Connected());

    view.answer = TConfirmAnswer::Yes;
    ASSERT_TRUE(close());
    const QStringList sent = view.sent();
    const qsizetype first = sent.indexOf(u"DELE 2"_s);
    ASSERT_GE(first, 0);
    EXPECT_EQ(sent.mid(first), (QStringList{u"DELE 2"_s, u"DELE 5"_s, u"DELE 9"_s, u"QUIT"_s}));
    // The Deleting statuses carry 16 trailing spaces, so they are appended before looking them up.
    for (const QString &s : {sessiontext::Deleting(1, 3), sessiontext::Deleting(2, 3),
                             sessiontext::Deleting(3, 3), sessiontext::kClosing.toString()})
        EXPECT_TRUE(view.statuses.contains(s + (s.startsWith(u"Del"_s) ? QString(16, u' ') : QString())))
            << s.toStdString();
    ASSERT_TRUE(server.waitForLog("del=3/"));
    const QByteArrayList left = server.messages(u"ann"_s);
    // 60 messages less the 3 deleted.
    EXPECT_EQ(left.size(), 57);
    for (const QByteArray &m : left)
        for (int gone : {2, 5, 9})
            EXPECT_FALSE(m.contains("Subject: Test message " + QByteArray::number(gone) + "\n"));
    EXPECT_EQ(savedLines().size(), 57);   // the deleted messages' lines went with them

    // No: the mailbox closes, nothing is deleted.
    ASSERT_TRUE(open());
    ASSERT_TRUE(TickForDeletion(session, {entry(1)}));
    // No closes the mailbox without sending any DELE.
    view.answer = TConfirmAnswer::No;
    ASSERT_TRUE(close());
    EXPECT_TRUE(view.sentStarting(u"DELE"_s).isEmpty());
    EXPECT_EQ(server.messages(u"ann"_s).size(), 57);
}

TEST_F(SessionDovecot, WrongPasswordReportsAndKeepsTheSavedFile)
{
    setup.Serv.ServPass = u"wrong"_s;
    // The login fails, so the session goes straight back to DStateNone without showing a list.
    session.doOpenClick(setup);
    ASSERT_TRUE(pumpUntil([&] { return session.DispState() == DStateNone; }));
    EXPECT_TRUE(view.statuses.filter(sessiontext::kError.toString()).size() >= 1);
    EXPECT_FALSE(view.statuses.last().isEmpty());
    EXPECT_EQ(view.statuses.last(), session.LastErrorMsg());
    EXPECT_NE(view.statuses.last(), sessiontext::kClosedOk.toString());
    // No list was ever read, so no saved file is written.
    EXPECT_FALSE(QFile::exists(setup.Files.HFileName));
    EXPECT_TRUE(view.openEnabled);
    // the password never reaches the diagnostics
    for (const QString &l : view.debug)
        EXPECT_FALSE(l.contains(u"wrong"_s)) << l.toStdString();
    EXPECT_TRUE(view.debug.contains(u"> PASS #####"_s));
}

TEST_F(SessionDovecot, LoginPayloadsAreMaskedUnlessPasswordsMayShow)
{
    // With this login method the credentials travel base64-encoded. Neither the plain nor the
    // encoded form may appear in the diagnostics.
    setup.Serv.ServPop3Auth = popAuthLogin;
    ASSERT_TRUE(open());
    ASSERT_TRUE(close());
    const QString b64 = QString::fromLatin1("s3cret"_ba.toBase64());
    for (const QString &l : view.debug)
        EXPECT_FALSE(l.contains(b64) || l.contains(u"s3cret"_s)) << l.toStdString();
    EXPECT_TRUE(view.debug.contains(u"> #####"_s));

    // DisPwFlag lets the password show: its base64 form then appears exactly once.
    setup.DisPwFlag = true;
    ASSERT_TRUE(open());
    EXPECT_TRUE(view.debug.filter(b64).size() == 1);
    ASSERT_TRUE(close());
}
