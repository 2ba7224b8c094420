// Relaying from the main window: two selected messages of a real Dovecot mailbox go to the queue
// as they stand, less their delivery headers; the rows show "Relayed" and keep it after a reopen.
#include "DovecotServer.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "HeaderListModel.h"
#include "RecordingQueue.h"
#include "WindowHarness.h"
#include "mailhdrlist.h"
#include "mailrely.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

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

// Opens the mailbox and waits for its headers.
void openMailbox(TMainForm &form)
{
    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }, 15000));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
}

void closeMailbox(TMainForm &form, FakeMessageBoxes &msgs)
{
    msgs.answers = {MsgButton::Yes};
    form.doClose->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }, 10000));
}

} // namespace

TEST(MainWindowRelay, TwoSelectedMessagesOfARealMailboxAreQueuedAsTheyStand)
{
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(server.addMessage(u"ann"_s, message(n)));
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    ServSettings s = WindowFolder::loopback(server.pop3Port());
    s.ServSmtpAddr = u"127.0.0.1"_s;
    s.ServMailFrom = u"ann@example.org"_s;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), s));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    auto owned = std::make_unique<RecordingQueue>();
    RecordingQueue &queue = *owned;
    form.SetMailQueuePort(std::move(owned));

    openMailbox(form);
    ASSERT_NE(form.mmRelayMessage, nullptr);
    EXPECT_TRUE(form.mmRelayMessage->isEnabled());
    form.mmRelayMessage->trigger();   // nothing selected
    EXPECT_EQ(form.PopStatus->text(), u"Must Select One or More Messages to Relay"_s);

    // Rows 0 and 2 show messages 3 and 1.
    form.MBListv->selectRow(0);
    form.MBListv->selectionModel()->select(form.MailListModel->index(2, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTimer::singleShot(0, &form, [&] {
        TRelayForm *relay = form.RelayForm();
        ASSERT_TRUE(pumpUntil([&] { return relay->isVisible(); }));
        relay->RelayTo->setText(u"\"Cy\" <cy@example.org>"_s);
        relay->doSend->click();
    });
    form.mmRelayMessage->trigger();
    ASSERT_TRUE(pumpUntil([&] { return !form.RelayRunning(); }, 15000));
    EXPECT_EQ(form.LabelProgress->text(), u"Mail Relay Finished"_s);
    EXPECT_EQ(form.doClose->text(), u"Close Mailbox"_s);

    ASSERT_EQ(queue.queued.size(), 2) << form.LabelProgress->text().toStdString();
    EXPECT_EQ(queue.queued[0].first.OwnText, withoutDeliveryHeaders(1)) << "message 1 first";
    EXPECT_EQ(queue.queued[1].first.OwnText, withoutDeliveryHeaders(3));
    EXPECT_EQ(queue.queued[0].first.RcptName, QStringList{u"cy@example.org"_s});
    EXPECT_EQ(queue.queued[0].second, u"127.0.0.1"_s);
    const std::vector<TMailItem> &items = form.MailListModel->MailItems();
    EXPECT_EQ(items[0].MState, MStateRelayed);
    EXPECT_EQ(items[1].MState, MStateNone);
    EXPECT_EQ(items[2].MState, MStateRelayed);
    EXPECT_FALSE(items[2].RelayDate.isEmpty());

    // The relay address is kept with the mailbox; the marks survive closing and reopening.
    closeMailbox(form, msgs);
    ASSERT_TRUE(server.messages(u"ann"_s).size() == 3);
    openMailbox(form);
    const std::vector<TMailItem> &again = form.MailListModel->MailItems();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].MState, MStateRelayed);
    EXPECT_EQ(again[2].MState, MStateRelayed);
    EXPECT_EQ(again[1].MState, MStateNone);
    EXPECT_EQ(form.RelayTo(), u"\"Cy\" <cy@example.org>"_s);
    closeMailbox(form, msgs);
}
