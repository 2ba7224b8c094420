// Relaying and sending from the main window through the real mail queue into aiosmtpd: two
// selected messages of a real Dovecot mailbox and of an archive arrive as they stand, less their
// delivery headers; the rows show "Relayed" and keep it after a reopen; the send dialog queues
// one message per To line; starting the queue reports a missing headers folder.
#include "store/ArchiveFiles.h"
#include "DemoMessages.h"
#include "DovecotServer.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "headerlist/HeaderListModel.h"
#include "MailQueue.h"
#include "store/SavedHeaders.h"
#include "SmtpServer.h"
#include "mainwindow/WindowHarness.h"
#include "mailhdrlist.h"
#include "mailrely.h"
#include "mailsend.h"
#include "SStatBrU.h"
#include "session/MailboxSession.h"
#include "session/SessionTexts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

QByteArray message(int n)
{
    const QByteArray num = QByteArray::number(n);
    return "X-UIDL: uidl-" + num + "\r\nFrom: bob@example.org\r\nX-Rcpt-To: <ann@example.org>\r\n"
           "To: ann@example.org\r\nSubject: Relay me " + num + "\r\nDate: Mon, 7 Dec 2026 10:00:0" + num
        + " +0000\r\nMessage-ID: <relay" + num + "@example.org>\r\n\r\nLine one of " + num
        + ".\r\nX-UIDL: a body line stays\r\n";
}

QByteArray withoutDeliveryHeaders(int n)
{
    QByteArray m = message(n);
    m.replace("X-UIDL: uidl-" + QByteArray::number(n) + "\r\n", "");
    m.replace("X-Rcpt-To: <ann@example.org>\r\n", "");
    return m;
}

// Preferences and a mailbox whose SMTP server is `smtp`.
struct SmtpSettings {
    PrefSettings pref;
    ServSettings serv;
};
SmtpSettings smtpSettings(const WindowFolder &folder, const SmtpServer &smtp, int pop3Port)
{
    SmtpSettings s{folder.prefs(), WindowFolder::loopback(pop3Port)};
    s.pref.PrefSmtpAddr = SmtpServer::host();
    s.pref.PrefSmtpPort = smtp.port();
    s.pref.PrefSmtpFamily = 1;
    s.pref.PrefDebugAll = true;
    s.serv.ServSmtpAddr = SmtpServer::host();
    s.serv.ServSmtpPort = smtp.port();
    s.serv.ServSmtpFamily = 1;
    s.serv.ServMailFrom = u"ann@example.org"_s;
    return s;
}

void openMailbox(TMainForm &form)
{
    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
}

void closeMailbox(TMainForm &form, FakeMessageBoxes &msgs)
{
    msgs.answers = {MsgButton::Yes};
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
}

// Selects `rows` and relays them to Cy through the relay dialog.
void relayRows(TMainForm &form, const QList<int> &rows)
{
    ASSERT_TRUE(RelayRows(form, rows, u"\"Cy\" <cy@example.org>"_s));
    EXPECT_EQ(form.LabelProgress->text(), u"Mail Relay Finished"_s);
    // The overlay is gone: the status line tells how the run ended (not "Stopped Reading Headers").
    EXPECT_EQ(form.PopStatus->text(), u"Mail Relay Finished"_s);
    EXPECT_FALSE(form.PanelUpdating->isVisible());
    EXPECT_EQ(form.doClose->text(), sessiontext::kCloseCaption.toString());
}

void relayRowsZeroAndTwo(TMainForm &form)
{
    relayRows(form, {0, 2});
}

// Message 2, grown past three times `cap`.
QByteArray overCap(qint64 cap)
{
    QByteArray big = message(2);
    for (int i = 0; big.size() <= 3 * cap; ++i)
        big += "Body line " + QByteArray::number(i) + " of a message too large to hold whole.\r\n";
    return big;
}

QSet<QByteArray> contents(const SmtpServer &smtp)
{
    QSet<QByteArray> out;
    for (const SmtpReceived &m : smtp.messages())
        out.insert(m.content);
    return out;
}

} // namespace

TEST(MainWindowRelay, TwoSelectedMessagesOfARealMailboxArriveAsTheyStand)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(server.addMessage(u"ann"_s, message(n)));
    TV_REQUIRE_DOVECOT(server);
    SmtpServer smtp;
    TV_REQUIRE_SMTP_SERVER(smtp);

    WindowFolder folder;
    const SmtpSettings s = smtpSettings(folder, smtp, server.pop3Port());
    ASSERT_TRUE(folder.writeSettings(s.pref, s.serv));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    ASSERT_NE(form.ZepMailQueue(), nullptr);
    EXPECT_TRUE(form.ZepMailQueue()->Active()) << "started at first show";
    EXPECT_EQ(form.ZepMailQueue()->MailQuDir, folder.path(u"hdr/mailqu/"_s));
    // The window's start delay, not the queue's own default.
    EXPECT_EQ(form.ZepMailQueue()->QuStartDelay, WindowQuStartDelaySecs);
    // The POP3 certificate check keeps its OCSP answers beside the queue's files.
    EXPECT_EQ(form.PopOcspCacheFile(), folder.path(u"hdr/mailqu/ocspop3cache.recs"_s));

    openMailbox(form);
    ASSERT_TRUE(form.mmRelayMessage->isEnabled());
    const int beeps = msgs.beeps;
    form.mmRelayMessage->trigger();   // nothing selected
    EXPECT_EQ(form.PopStatus->text(), u"Must Select One or More Messages to Relay"_s);
    EXPECT_EQ(msgs.beeps, beeps + 1);

    // The bodies fetched for relaying move the progress bar as a read does.
    QList<int> progress;
    QObject::connect(form.ProgressRead, &QProgressBar::valueChanged, &form, [&](int v) { progress.append(v); });
    relayRowsZeroAndTwo(form);   // messages 3 and 1
    EXPECT_EQ(progress.count(100), 2) << "each body fetched to its end";
    const std::vector<TMailItem> &items = form.MailListModel->MailItems();
    EXPECT_EQ(items[0].MState, MStateRelayed);
    EXPECT_EQ(items[1].MState, MStateNone);
    EXPECT_EQ(items[2].MState, MStateRelayed);
    EXPECT_FALSE(items[2].RelayDate.isEmpty());

    ASSERT_TRUE(pumpUntil([&] { return smtp.messages().size() >= 2; }, 20000)) << smtp.output().toStdString();
    EXPECT_EQ(contents(smtp), (QSet<QByteArray>{withoutDeliveryHeaders(1), withoutDeliveryHeaders(3)}));
    for (const SmtpReceived &m : smtp.messages()) {
        EXPECT_EQ(m.rcptTos, QList<QByteArray>{"cy@example.org"});
        EXPECT_EQ(m.mailFrom, "ann@example.org");
    }

    // The message shown is relayed as it was read, whatever rows are selected.
    form.MBListv->selectRow(1);
    form.mmHeaderBody->trigger();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowBody; }));
    ASSERT_TRUE(form.mmRelayMessage->isEnabled());
    form.MBListv->selectRow(0);
    QTimer::singleShot(0, &form, [&] { form.RelayForm()->doSend->click(); });
    form.mmRelayMessage->trigger();
    ASSERT_TRUE(pumpUntil([&] { return !form.RelayRunning(); }));
    EXPECT_EQ(form.DispState, DStateShowHeaders) << "the message view is closed";
    EXPECT_EQ(items[1].MState, MStateRelayed);
    ASSERT_TRUE(pumpUntil([&] { return smtp.messages().size() >= 3; }, 20000));
    EXPECT_TRUE(contents(smtp).contains(withoutDeliveryHeaders(2)));

    // The relay address is kept with the mailbox; the marks survive closing and reopening.
    closeMailbox(form, msgs);
    openMailbox(form);
    const std::vector<TMailItem> &again = form.MailListModel->MailItems();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].MState, MStateRelayed);
    EXPECT_EQ(again[1].MState, MStateRelayed);
    EXPECT_EQ(again[2].MState, MStateRelayed);
    EXPECT_EQ(form.RelayTo(), u"\"Cy\" <cy@example.org>"_s);
    closeMailbox(form, msgs);
    EXPECT_EQ(smtp.messages().size(), 3);
}

namespace {

// An archive of `messages` (sequence numbers from 1) for the mailbox of `s`, and its saved headers.
void writeArchive(const WindowFolder &folder, SmtpSettings &s, const QList<QByteArray> &messages)
{
    const QString dir = folder.path(u"arch"_s);
    ASSERT_TRUE(QDir().mkpath(dir));
    s.serv.ServMailDir = dir;
    QStringList lines;
    for (int seq = 1; seq <= messages.size(); ++seq) {
        const QByteArray &msg = messages[seq - 1];
        const QString path = ArchiveFileName(dir + u'/', u"ann"_s, MailArchItem, seq, false, {});
        ASSERT_TRUE(AppendArchiveRecord(path, seq, msg).isEmpty());
        TMailItem m;
        m.Uidl = u"u"_s + QString::number(seq);
        m.HdrDate = u"20261207-100000"_s;
        m.HdrSubject = u"Relay me "_s + QString::number(seq);
        m.HdrSize = qint32(msg.size());
        m.BodyFName = path;
        m.Sequential = seq;
        lines.append(SavedHeaderLine(m, false));
    }
    ASSERT_TRUE(folder.writeSettings(s.pref, s.serv));
    ASSERT_TRUE(SaveSavedLines(MailboxFilesFor(s.serv, s.pref.PrefDirHdr, folder.path(u"data"_s)).IFileName, lines).ok);
}

void openArchive(TMainForm &form)
{
    ASSERT_TRUE(form.mmOpenArchive->isVisible());
    form.mmOpenArchive->trigger();
    ASSERT_EQ(form.DispState, DStateShowArchHdrs);
    ASSERT_TRUE(form.mmRelayMessage->isEnabled());
}

// A message of 8-bit text in `charset`, in its body and its subject, with a delivery header.
QByteArray eightBitMessage(int n, const QByteArray &charset, const QByteArray &text)
{
    return "X-UIDL: eight-" + QByteArray::number(n) + "\r\nFrom: bob@example.org\r\nTo: ann@example.org\r\n"
           "Subject: " + text + "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + charset
        + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text + "\r\n\r\n  " + text + " \r\n";
}

} // namespace

TEST(MainWindowRelay, TwoArchivedMessagesArriveAsTheyStand)
{
    SmtpServer smtp;
    TV_REQUIRE_SMTP_SERVER(smtp);
    WindowFolder folder;
    SmtpSettings s = smtpSettings(folder, smtp, 1);
    writeArchive(folder, s, {message(1), message(2), message(3)});

    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    openArchive(form);

    relayRowsZeroAndTwo(form);
    ASSERT_TRUE(pumpUntil([&] { return smtp.messages().size() >= 2; }, 20000)) << smtp.output().toStdString();
    // The archive's record tail is not part of the message.
    EXPECT_EQ(contents(smtp), (QSet<QByteArray>{withoutDeliveryHeaders(1), withoutDeliveryHeaders(3)}));
    EXPECT_EQ(form.MailListModel->MailItems()[0].MState, MStateRelayed);
    EXPECT_EQ(form.MailListModel->MailItems()[2].MState, MStateRelayed);
}

// A mailbox without an SMTP server of its own relays and sends nothing, though the preferences
// name a default server: the queue refuses each item, every relayed row turns "Read" and the
// status says why; the send dialog says so for each To line.
TEST(MainWindowRelay, AMailboxWithoutItsOwnSmtpServerFailsEachMessageAndTurnsItRead)
{
    SmtpServer smtp;
    TV_REQUIRE_SMTP_SERVER(smtp);
    WindowFolder folder;
    SmtpSettings s = smtpSettings(folder, smtp, 1);
    s.serv.ServSmtpAddr.clear();
    writeArchive(folder, s, {message(1), message(2), message(3)});

    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    ASSERT_TRUE(form.ZepMailQueue()->Active()) << "the default server starts the queue";
    openArchive(form);
    ASSERT_TRUE(RelayRows(form, {0, 2}, u"cy@example.org"_s));
    EXPECT_EQ(form.PopStatus->text(),
              u"Mail Relay Finished - Failed to Queue Relay Email - No SMTP Server Specified for this Mailbox"_s);
    const std::vector<TMailItem> &items = form.MailListModel->MailItems();
    EXPECT_EQ(items[0].MState, MStateRead);
    EXPECT_EQ(items[1].MState, MStateArchive) << "not selected";
    EXPECT_EQ(items[2].MState, MStateRead);
    EXPECT_EQ(form.ZepMailQueue()->MailTotItems(), 0);

    form.ComposeMail({u"bob@example.org"_s}, u"Plans"_s, u"Hello."_s);
    TSendForm *send = form.SendForm();
    ASSERT_TRUE(send->isVisible());
    send->doSend->click();
    EXPECT_EQ(send->StatusText(), u"Failed to Queue Send Email - No SMTP Server Specified for this Mailbox"_s);
    EXPECT_EQ(form.ZepMailQueue()->MailTotItems(), 0);
    send->doCancel->click();
    pumpFor(500);
    EXPECT_TRUE(smtp.messages().isEmpty());
}

namespace {

// A real mailbox holding message 1 and message 2 grown past three times the session's cap (made
// small here), an SMTP server, and the window over them with that cap.
class MainWindowRelayOverCap : public ::testing::Test {
protected:
    static constexpr qint64 Cap = 8 * 1024;

    // Starts the servers and the window; the mailbox archives one file per day into `arch` when
    // `archive` is set.
    void start(bool archive)
    {
        server.addUser(u"ann"_s, u"s3cret"_s);
        ASSERT_TRUE(server.addMessage(u"ann"_s, message(1)));
        ASSERT_TRUE(server.addMessage(u"ann"_s, overCap(Cap)));
        TV_REQUIRE_DOVECOT(server);
        TV_REQUIRE_SMTP_SERVER(smtp);
        SmtpSettings s = smtpSettings(folder, smtp, server.pop3Port());
        if (archive) {
            ASSERT_TRUE(QDir().mkpath(arch));
            s.serv.ServMailDir = arch;
            s.serv.ServPop3Archive = MailArchDay;
        }
        ASSERT_TRUE(folder.writeSettings(s.pref, s.serv));
        w = std::make_unique<WindowUnderTest>(folder.env(msgs), msgs);
        ASSERT_NE(w->form.Mailbox(), nullptr);
        w->form.Mailbox()->SetMaxBodyBytes(Cap);
        openMailbox(w->form);
    }

    DovecotServer server;
    SmtpServer smtp;
    WindowFolder folder;
    const QString arch = folder.path(u"arch"_s);
    FakeMessageBoxes msgs;
    std::unique_ptr<WindowUnderTest> w;
};

} // namespace

// A message larger than the session holds is cut as it arrives: the cut copy is never relayed
// (selected or shown), never archived and never shown as whole. The message beside it is
// archived and relayed as usual.
TEST_F(MainWindowRelayOverCap, AMessageOverTheSessionCapIsNeitherRelayedNorArchivedNorShownWhole)
{
    ASSERT_NO_FATAL_FAILURE(start(true));
    if (IsSkipped())
        return;
    TMainForm &form = w->form;
    const std::vector<TMailItem> &items = form.MailListModel->MailItems();
    ASSERT_EQ(items.size(), 2u);   // entry 0: the big message 2
    EXPECT_TRUE(items[0].BodyFName.isEmpty()) << "no archive file holds a cut copy";
    EXPECT_FALSE(items[1].BodyFName.isEmpty());
    QByteArray archived;
    for (const QFileInfo &f : QDir(arch).entryInfoList(QDir::Files)) {
        QFile file(f.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        archived += file.readAll();
    }
    EXPECT_TRUE(archived.contains("Subject: Relay me 1"));
    EXPECT_FALSE(archived.contains("Subject: Relay me 2"));

    // Both selected: the small one goes, the cut one is refused and stays unrelayed.
    ASSERT_TRUE(RelayRows(form, {0, 1}, u"cy@example.org"_s));
    EXPECT_NE(items[0].MState, MStateRelayed);
    EXPECT_TRUE(items[0].RelayDate.isEmpty());
    EXPECT_EQ(items[1].MState, MStateRelayed);
    EXPECT_TRUE(form.PopStatus->text().contains(u"Too Large"_s)) << form.PopStatus->text().toStdString();

    // Read, the cut message says so; relaying the message shown is refused as well.
    form.MBListv->selectRow(0);
    form.mmHeaderBody->trigger();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowBody; }));
    EXPECT_TRUE(form.PopStatus->text().contains(u"Too Large"_s)) << form.PopStatus->text().toStdString();
    EXPECT_FALSE(form.PopStatus->text().startsWith(u"Mail Item Read OK"_s));
    QTimer::singleShot(0, &form, [&] { form.RelayForm()->doSend->click(); });
    form.mmRelayMessage->trigger();
    ASSERT_TRUE(pumpUntil([&] { return !form.RelayRunning(); }));
    EXPECT_NE(items[0].MState, MStateRelayed);
    EXPECT_TRUE(form.PopStatus->text().contains(u"Too Large"_s)) << form.PopStatus->text().toStdString();

    // Once the queue is empty, whatever was queued has arrived.
    ASSERT_TRUE(pumpUntil([&] { return smtp.messages().size() >= 1 && form.ZepMailQueue()->MailTotItems() == 0; },
                          20000)) << smtp.output().toStdString();
    closeMailbox(form, msgs);
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(smtp.messages()[0].content, withoutDeliveryHeaders(1));
}

// A message the server lists larger than the session holds is refused from its listed size: no
// RETR fetches it only to refuse it, and the message beside it goes.
TEST_F(MainWindowRelayOverCap, AMessageListedOverTheSessionCapIsRefusedWithoutFetchingIt)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    if (IsSkipped())
        return;
    TMainForm &form = w->form;
    const std::vector<TMailItem> &items = form.MailListModel->MailItems();
    ASSERT_EQ(items.size(), 2u);   // entry 0: the big message 2
    ASSERT_GT(items[0].HdrSize, Cap);

    ASSERT_TRUE(RelayRows(form, {0, 1}, u"cy@example.org"_s));
    EXPECT_EQ(form.PopStatus->text(), u"Mail Relay Finished - Message Too Large to Relay, Not Sent"_s);
    EXPECT_EQ(items[0].MState, MStateRead);
    EXPECT_TRUE(items[0].RelayDate.isEmpty());
    EXPECT_EQ(items[1].MState, MStateRelayed);

    ASSERT_TRUE(pumpUntil([&] { return smtp.messages().size() >= 1 && form.ZepMailQueue()->MailTotItems() == 0; },
                          20000)) << smtp.output().toStdString();
    closeMailbox(form, msgs);
    ASSERT_TRUE(server.waitForLog("retr=1/")) << server.log().toStdString();   // message 1 only
    ASSERT_EQ(smtp.messages().size(), 1);
    EXPECT_EQ(smtp.messages()[0].content, withoutDeliveryHeaders(1));
}

TEST(MainWindowRelay, EightBitMessagesArriveByteForByte)
{
    struct Case {
        QByteArray charset, text;
    };
    const Case cases[] = {
        {"iso-8859-1", "Caf\xe9 cr\xe8me br\xfbl\xe9" "e"},
        {"windows-1251", "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0"},
        {"shift_jis", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd \x93\xfa\x96\x7b"},
        {"utf-8", "broken \xc3\x28 and \xff\xfe and a cut \xe2\x82"},   // not valid UTF-8
    };
    QList<QByteArray> sources;
    QSet<QByteArray> expected;
    for (const Case &c : cases) {
        const int n = int(sources.size()) + 1;
        sources.append(eightBitMessage(n, c.charset, c.text));
        expected.insert(QByteArray(sources.last()).replace("X-UIDL: eight-" + QByteArray::number(n) + "\r\n", ""));
    }
    SmtpServer smtp;
    TV_REQUIRE_SMTP_SERVER(smtp);
    WindowFolder folder;
    SmtpSettings s = smtpSettings(folder, smtp, 1);
    writeArchive(folder, s, sources);

    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    openArchive(form);
    relayRows(form, {0, 1, 2, 3});
    ASSERT_TRUE(pumpUntil([&] { return smtp.messages().size() >= 4; }, 20000)) << smtp.output().toStdString();
    EXPECT_EQ(contents(smtp), expected);
}

// The demo mailbox's mail of every kind (its attachments and inline images in base64) keeps the
// line limit of RFC 5322 §2.1.1, so relaying it from the window reaches the SMTP server whole.
TEST(MainWindowRelay, DemoMessagesOfEveryKindArriveWhole)
{
    constexpr int Kinds = 7, Variants = 4;   // the kind cycles with n, its variant with n / 7
    QRandomGenerator rnd(7);
    QList<QByteArray> sources;
    for (int n = 1; n <= Kinds * Variants; ++n) {
        const QByteArray m = DemoMessage(n, rnd);
        for (const QByteArray &line : m.split('\n'))
            EXPECT_LE(line.size(), 78) << "message " << n << ": " << line.left(60).toStdString();
        if (n <= Kinds)
            sources.append(m);
    }
    SmtpServer smtp;
    TV_REQUIRE_SMTP_SERVER(smtp);
    WindowFolder folder;
    SmtpSettings s = smtpSettings(folder, smtp, 1);
    writeArchive(folder, s, sources);

    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    openArchive(form);
    QList<int> rows;
    for (int row = 0; row < Kinds; ++row)
        rows.append(row);
    relayRows(form, rows);
    ASSERT_TRUE(pumpUntil([&] { return smtp.messages().size() >= Kinds; }, 30000)) << smtp.output().toStdString();
    QSet<QByteArray> expected;
    for (const QByteArray &m : sources)
        expected.insert(QByteArray(m).replace("\n", "\r\n"));
    EXPECT_EQ(contents(smtp), expected);
}

TEST(MainWindowSend, ThreeToLinesWithCcSenderBecomeThreeMessages)
{
    SmtpServer smtp;
    TV_REQUIRE_SMTP_SERVER(smtp);
    WindowFolder folder;
    SmtpSettings s = smtpSettings(folder, smtp, 1);
    s.pref.PrefSmtpAddr.clear();   // only the mailbox names a server: sending starts the queue
    ASSERT_TRUE(folder.writeSettings(s.pref, s.serv));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    EXPECT_FALSE(form.ZepMailQueue()->Active());

    // A pasted line break in the subject must not add a header.
    form.ComposeMail({u"bob@example.org"_s, u"\"Cy\" <cy@example.org>, dee@example.org"_s, u"ed@example.org"_s},
                     u"Plans\r\nBcc: eve@example.org"_s, u"Hello all,\nsee you."_s);
    TSendForm *send = form.SendForm();
    ASSERT_TRUE(send->isVisible());
    send->SendCopy->setChecked(true);
    send->doSend->click();
    EXPECT_EQ(send->StatusText(), u"Queued Send Email OK"_s);
    EXPECT_TRUE(form.doSendMail->isEnabled());
    EXPECT_TRUE(send->isVisible()) << "the dialog stays open";

    ASSERT_TRUE(pumpUntil([&] { return smtp.messages().size() >= 3; }, 20000)) << smtp.output().toStdString();
    QList<QList<QByteArray>> rcpts;
    for (const SmtpReceived &m : smtp.messages()) {
        rcpts.append(m.rcptTos);
        EXPECT_EQ(m.mailFrom, "ann@example.org");
        EXPECT_TRUE(m.content.contains("Subject: Plans  Bcc: eve@example.org\r\n")) << m.content.toStdString();
        EXPECT_FALSE(m.content.contains("\r\nBcc:"));
        EXPECT_TRUE(m.content.contains("Hello all,\r\nsee you."));
    }
    std::sort(rcpts.begin(), rcpts.end());
    EXPECT_EQ(rcpts, (QList<QList<QByteArray>>{{"bob@example.org", "ann@example.org"},
                                               {"cy@example.org", "dee@example.org"},
                                               {"ed@example.org"}}));
}

TEST(MainWindowQueue, StartReportsAMissingHeadersFolder)
{
    struct Case {
        const char *name;
        QString dir;
        QString status;
    };
    WindowFolder folder;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(1)));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    EXPECT_FALSE(form.ZepMailQueue()->Active()) << "no default server: not started at first show";
    EXPECT_EQ(form.PopOcspCacheFile(), folder.path(u"hdr/mailqu/ocspop3cache.recs"_s));
    const Case cases[] = {
        {"missing folder", folder.path(u"nowhere"_s),
         u"Failed to Start Mail Queue, Can Not Find Directory: "_s + folder.path(u"nowhere"_s)},
        {"no folder set", QString(), u"Failed to Start Mail Queue, Need to Specify Headers Directory in Preferences"_s},
        {"folder there", folder.path(u"hdr"_s), u"Mail Queue Started OK"_s},
    };
    w.pref.PrefSmtpAddr->setText(u"127.0.0.1"_s);
    w.pref.PrefSslSecurity->setCurrentIndex(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w.pref.PrefDirHdr->setText(c.dir);
        form.doSendMail->trigger();   // starts the queue with the preferences in force
        EXPECT_EQ(form.PopStatus->text(), c.status);
        form.SendForm()->doCancel->click();
    }
    EXPECT_TRUE(form.ZepMailQueue()->Active());
    EXPECT_EQ(w.pref.PrefSslSecurity->currentIndex(), 9) << "a level of 0 becomes 9";
    form.doExitClick();
    EXPECT_FALSE(form.ZepMailQueue()->Active());
}

// The queue's report of a sent item ends with a line break; the one-line status shows it without.
TEST(MainWindowQueue, StatusShowsAQueueLineWithoutItsLineBreak)
{
    WindowFolder folder;
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    w.form.ZepMailQueueLogEvent(MLogLevelInfo, u"Send Mail OK Item 2 - 250 Message accepted for delivery\r\n"_s);
    EXPECT_EQ(w.form.PopStatus->text(), u"Send Mail OK Item 2 - 250 Message accepted for delivery"_s);
}
