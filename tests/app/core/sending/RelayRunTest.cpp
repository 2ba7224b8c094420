// Relay runs without a window: which entries are relayed and in which order, what reaches the
// queue, the texts of every refusal, stopping, and the marks a run leaves behind.
#include "core/sending/RecordingQueue.h"
#include "sending/RelayRun.h"

#include <gtest/gtest.h>

#include <functional>

#include <map>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray message(const QByteArray &subject, const QByteArray &extra = {})
{
    return "X-UIDL: abc123\r\nFrom: bob@example.org\r\nX-Rcpt-To: <ann@example.org>\r\n" + extra
        + "Subject: " + subject + "\r\nTo: ann@example.org\r\n\r\nHello,\r\nX-UIDL: stays in the body\r\n";
}

class FakeRelayWindow : public IRelayWindow {
public:
    explicit FakeRelayWindow(int count)
    {
        for (int i = 0; i < count; ++i) {
            TMailItem item;
            item.HdrSubject = u"Subject %1"_s.arg(count - i);   // entry 0 is message `count`
            item.MState = MStateRead;
            items.push_back(item);
            bodies[i] = message("Subject " + QByteArray::number(count - i));
        }
    }
    int MailTot() const override { return int(items.size()); }
    TMailItem *Item(int index) override
    {
        return index >= 0 && index < int(items.size()) ? &items[size_t(index)] : nullptr;
    }
    bool Connected() const override { return connected; }
    bool ArchiveOpen() const override { return archive; }
    QString ReadArchiveBody(int index, const ServSettings &, QByteArray &body) override
    {
        body = bodies[index];
        return {};
    }
    bool StartRetr(qint64 messNr) override
    {
        retrs.append(messNr);
        return retrWorks;
    }
    qint64 MaxBodyBytes() const override { return maxBodyBytes; }
    void Progress(const QString &text) override { shown.append(text); }
    void Log(const QString &text) override { logged.append(text); }
    void SetRelaying(bool running) override
    {
        relaying = running;
        if (onSetRelaying)
            onSetRelaying();
    }
    void ItemChanged(int) override {}
    void RelayFinished(const QString &text) override
    {
        ++finished;
        outcome = text;
    }
    QString NowPacked() const override { return u"20261212180000"_s; }

    // Answers the RETR started last, as the mailbox session does.
    void deliver(RelayRun &run)
    {
        const qint64 nr = retrs.last();
        run.BodyArrived(nr, bodies[int(items.size() - nr)]);
    }

    std::vector<TMailItem> items;
    std::map<int, QByteArray> bodies;
    bool connected = true;
    bool archive = false;
    bool retrWorks = true;
    qint64 maxBodyBytes = 64 * 1024 * 1024;
    bool relaying = false;
    int finished = 0;
    QString outcome;   // the status line at the end of the run
    QList<qint64> retrs;
    QStringList shown, logged;
    std::function<void()> onSetRelaying;   // what the window does when it hears of the run
};

ServSettings mailboxWithSmtp()
{
    ServSettings s;
    s.ServSmtpAddr = u"127.0.0.1"_s;
    s.ServSmtpPort = 2525;
    s.ServMailFrom = u"ann@example.org"_s;
    return s;
}

RelayRun::Target target(ServSettings serv = mailboxWithSmtp())
{
    return {u"\"Cy\" <cy@example.org>"_s, serv, {}};
}

TEST(RelayRun, SelectedMailboxRowsGoInDescendingEntryOrderWithoutTheirDeliveryHeaders)
{
    FakeRelayWindow win(4);
    RecordingQueue queue;
    RelayRun run(win, queue);
    // Rows in display order show messages 2, 4 (entry 0) and 1.
    run.StartSelected({2, 4, 1}, target());
    ASSERT_EQ(win.retrs, QList<qint64>{1}) << "entry 3 first: message 1";
    win.deliver(run);
    ASSERT_EQ(win.retrs.size(), 2);
    EXPECT_EQ(win.retrs[1], 2);
    win.deliver(run);
    win.deliver(run);
    EXPECT_EQ(win.retrs, (QList<qint64>{1, 2, 4}));
    EXPECT_FALSE(run.Running());
    EXPECT_EQ(win.finished, 1);

    ASSERT_EQ(queue.queued.size(), 3);
    const OutgoingMessage &m = queue.queued[0].first;
    EXPECT_TRUE(m.OwnHeaders);
    EXPECT_EQ(m.OwnText, "From: bob@example.org\r\nSubject: Subject 1\r\nTo: ann@example.org\r\n\r\nHello,\r\n"
                         "X-UIDL: stays in the body\r\n");
    EXPECT_EQ(m.RcptName, QStringList{u"cy@example.org"_s});
    EXPECT_EQ(m.FromName, u"ann@example.org"_s);
    EXPECT_EQ(queue.queued[0].second, u"127.0.0.1"_s);
    // Each item carries its own message's subject.
    EXPECT_EQ(queue.queued[1].first.HdrSubject, u"Subject 2"_s);
    EXPECT_EQ(queue.queued[2].first.HdrSubject, u"Subject 4"_s);
    for (const int i : {0, 2, 3}) {
        EXPECT_EQ(win.items[size_t(i)].MState, MStateRelayed);
        EXPECT_EQ(win.items[size_t(i)].RelayDate, u"20261212180000"_s);
    }
    EXPECT_EQ(win.items[1].MState, MStateRead);
    EXPECT_EQ(win.shown.count(u"Queued Relay Email OK"_s), 3);
    EXPECT_EQ(win.shown.last(), u"Mail Relay Finished"_s);
    EXPECT_EQ(win.outcome, u"Mail Relay Finished"_s);
}

TEST(RelayRun, ArchiveEntriesAreReadInTurn)
{
    FakeRelayWindow win(3);
    win.connected = false;
    win.archive = true;
    RecordingQueue queue;
    RelayRun run(win, queue);
    run.StartSelected({3, 1}, target());
    EXPECT_TRUE(win.retrs.isEmpty());
    ASSERT_EQ(queue.queued.size(), 2);
    EXPECT_EQ(queue.queued[0].first.HdrSubject, u"Subject 1"_s);
    EXPECT_EQ(queue.queued[1].first.HdrSubject, u"Subject 3"_s);
    EXPECT_EQ(win.finished, 1);
}

struct RelayFailCase {
    const char *name;
    ServSettings serv;
    bool defaultServer;
    QByteArray body;           // empty: the normal message
    QString text;              // shown before "Mail Relay Finished"
    TMailState after;          // the state of both selected entries afterwards
};

TEST(RelayRun, RefusalTexts)
{
    ServSettings noSmtp = mailboxWithSmtp();
    noSmtp.ServSmtpAddr.clear();
    ServSettings oauth = mailboxWithSmtp();
    oauth.ServSmtpAddr = u"smtp.example.org"_s;
    oauth.ServSmtpAuth = kSmtpAuthXOAuth2;
    const RelayFailCase cases[] = {
        {"no server anywhere", noSmtp, false, {}, u"Can Not Relay, No SMTP Server Specified"_s, MStateRead},
        {"mailbox without server", noSmtp, true, {},
         u"Failed to Queue Relay Email - No SMTP Server Specified for this Mailbox"_s, MStateRead},
        {"unknown OAuth2 provider", oauth, false, {},
         u"Failed to Relay Mail, Can not use OAuth2 Authentication with this POP3 Server"_s, MStateRead},
        {"five lines", mailboxWithSmtp(), false, "a: 1\r\nb: 2\r\n\r\n1\r\n2\r\n",
         u"Body Too Short to Relay, lines 5"_s, MStateRead},
    };
    for (const RelayFailCase &c : cases) {
        SCOPED_TRACE(c.name);
        FakeRelayWindow win(2);
        win.archive = true;
        if (!c.body.isEmpty())
            win.bodies[1] = win.bodies[0] = c.body;
        RecordingQueue queue;
        if (c.defaultServer) {
            QueueServerEntry def;
            def.Host = u"smtp.default.example"_s;
            queue.servers.append(def);
        }
        RelayRun run(win, queue);
        run.StartSelected({1, 2}, target(c.serv));
        EXPECT_TRUE(queue.queued.isEmpty());
        ASSERT_GE(win.shown.size(), 2);
        EXPECT_TRUE(win.shown.contains(c.text)) << win.shown.join(u" | "_s).toStdString();
        EXPECT_EQ(win.shown.last(), u"Mail Relay Finished"_s);
        EXPECT_EQ(win.outcome, u"Mail Relay Finished - "_s + c.text) << "the failure stays in sight";
        // No entry is left "Relay Wait" for the next run to pick up.
        EXPECT_EQ(win.items[0].MState, c.after);
        EXPECT_EQ(win.items[1].MState, c.after);
        EXPECT_FALSE(run.Running());
    }
}

TEST(RelayRun, StopQueuesTheCurrentMessageAndTheNextRunRelaysOnlyItsOwnSelection)
{
    FakeRelayWindow win(3);
    RecordingQueue queue;
    RelayRun run(win, queue);
    run.StartSelected({1, 2, 3}, target());
    run.Stop();
    win.deliver(run);
    ASSERT_EQ(queue.queued.size(), 1);
    EXPECT_EQ(win.shown.mid(win.shown.size() - 2),
              (QStringList{u"Relaying Stopped"_s, u"Mail Relay Finished"_s}));
    EXPECT_EQ(win.outcome, u"Mail Relay Finished - Relaying Stopped"_s);
    EXPECT_EQ(win.items[2].MState, MStateRelayed);
    EXPECT_EQ(win.items[1].MState, MStateRead);
    EXPECT_EQ(win.items[0].MState, MStateRead);

    run.StartSelected({3}, target());   // only entry 0 this time
    win.deliver(run);
    ASSERT_EQ(queue.queued.size(), 2);
    EXPECT_EQ(queue.queued[1].first.HdrSubject, u"Subject 3"_s);
    EXPECT_EQ(win.retrs, (QList<qint64>{1, 3}));
    EXPECT_EQ(win.items[1].MState, MStateRead) << "not relayed by the second run";
}

TEST(RelayRun, ShownMessageAndMismatchedBody)
{
    FakeRelayWindow win(2);
    RecordingQueue queue;
    RelayRun run(win, queue);
    run.StartShown(1, message("Shown"), target());
    ASSERT_EQ(queue.queued.size(), 1);
    EXPECT_TRUE(win.retrs.isEmpty());
    EXPECT_EQ(win.items[1].MState, MStateRelayed);
    EXPECT_TRUE(win.logged.contains(u"Body Already Downloaded"_s));

    run.StartSelected({1, 2}, target());
    run.BodyArrived(2, message("wrong one"));   // entry 0, while entry 1 was asked for
    EXPECT_TRUE(win.shown.contains(u"Mismatched Relay Body, Stopped"_s));
    EXPECT_FALSE(run.Running());
    EXPECT_EQ(queue.queued.size(), 1);

    run.StartSelected({5}, target());   // not an entry of this list
    EXPECT_FALSE(run.Running());
    EXPECT_EQ(win.items[0].MState, MStateRead);
}

// A body the mailbox session had to cut (it grew past what the session holds) is never queued:
// neither one fetched for the run nor the message shown. The row is left "Read", never
// "Relayed", the status says why, and the run goes on with the next message.
TEST(RelayRun, CutBodiesAreRefusedAndTheRunGoesOn)
{
    FakeRelayWindow win(3);
    RecordingQueue queue;
    RelayRun run(win, queue);
    run.StartSelected({1, 2}, target());
    ASSERT_EQ(win.retrs, QList<qint64>{1});
    run.BodyArrived(1, win.bodies[2], true);
    EXPECT_TRUE(queue.queued.isEmpty());
    EXPECT_EQ(win.items[2].MState, MStateRead);
    EXPECT_TRUE(win.items[2].RelayDate.isEmpty());
    EXPECT_TRUE(win.shown.contains(relaytext::kTooLarge.toString())) << win.shown.join(u" | "_s).toStdString();
    ASSERT_EQ(win.retrs, (QList<qint64>{1, 2})) << "the next message is still relayed";
    win.deliver(run);
    ASSERT_EQ(queue.queued.size(), 1);
    EXPECT_EQ(queue.queued[0].first.HdrSubject, u"Subject 2"_s);
    EXPECT_EQ(win.items[1].MState, MStateRelayed);
    EXPECT_EQ(win.outcome, u"Mail Relay Finished - "_s + relaytext::kTooLarge.toString());

    run.StartShown(0, message("Shown but cut"), target(), true);
    EXPECT_EQ(queue.queued.size(), 1);
    EXPECT_EQ(win.items[0].MState, MStateRead);
    EXPECT_FALSE(run.Running());
    EXPECT_EQ(win.outcome, u"Mail Relay Finished - "_s + relaytext::kTooLarge.toString());
}

// A message the server listed larger than a fetched body holds could only arrive cut: it is
// refused from its listed size, first or later in the run, without a RETR; the one between goes.
TEST(RelayRun, MessagesListedOverTheCapAreRefusedWithoutFetchingThem)
{
    FakeRelayWindow win(3);
    win.maxBodyBytes = 1000;
    win.items[0].HdrSize = 1001;   // message 3
    win.items[1].HdrSize = 1000;   // message 2: just fits
    win.items[2].HdrSize = 5000;   // message 1, the first relayed
    RecordingQueue queue;
    RelayRun run(win, queue);
    run.StartSelected({1, 2, 3}, target());
    ASSERT_EQ(win.retrs, QList<qint64>{2});
    win.deliver(run);
    EXPECT_EQ(win.retrs, QList<qint64>{2});
    EXPECT_FALSE(run.Running());
    ASSERT_EQ(queue.queued.size(), 1);
    EXPECT_EQ(queue.queued[0].first.HdrSubject, u"Subject 2"_s);
    EXPECT_EQ(win.items[0].MState, MStateRead);
    EXPECT_EQ(win.items[1].MState, MStateRelayed);
    EXPECT_EQ(win.items[2].MState, MStateRead);
    EXPECT_EQ(win.shown.count(relaytext::kTooLarge.toString()), 2) << win.shown.join(u" | "_s).toStdString();
    EXPECT_EQ(win.outcome, u"Mail Relay Finished - "_s + relaytext::kTooLarge.toString());
}

} // namespace

// The connection drops while a body is awaited. The window, hearing that the run ended, looks at
// its commands again and tells the run the connection is gone: the run ends once, not forever.
TEST(RelayRun, ConnectionLostWhileTheWindowReactsEndsTheRunOnce)
{
    FakeRelayWindow win(2);
    RecordingQueue queue;
    RelayRun run(win, queue);
    run.StartSelected({1, 2}, target());
    ASSERT_TRUE(run.Running());
    win.connected = false;
    int reentered = 0;
    win.onSetRelaying = [&] {
        if (reentered++ < 50)   // without the fix the run would recurse through here without end
            run.ConnectionLost();
    };
    run.ConnectionLost();
    EXPECT_FALSE(run.Running());
    EXPECT_EQ(win.finished, 1);
    EXPECT_EQ(win.shown.count(u"Mail Relay Finished"_s), 1);
    EXPECT_TRUE(queue.queued.isEmpty());
    EXPECT_EQ(win.items[1].MState, MStateRead);   // the mark of the run went back
}
