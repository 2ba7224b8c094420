// The mail queue viewer offscreen over a recording queue: its rows, its state line, removing an
// item after the question, and its rows kept while the queue is stopped.
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "IniStore.h"
#include "sending/QueueViewRows.h"
#include "core/sending/RecordingQueue.h"
#include "settings/SettingsStores.h"
#include "QtMessageBoxes.h"
#include "mailqu.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

TMailQuItem item(int nr, const QString &subject)
{
    TMailQuItem i;
    i.ItemNr = nr;
    i.Subject = subject;
    i.XReceivers = u"bob@example.org,cy@example.org"_s;
    i.XSender = u"ann@example.org"_s;
    i.FName = u"/tmp/mailqu/item%1.eml"_s.arg(nr, 8, 10, QChar(u'0'));
    i.BodySize = 2048;
    i.QueuedDT = QDateTime(QDate(2026, 12, 12), QTime(18, 0));
    i.NextAttemptDT = i.QueuedDT.addSecs(120);
    i.SmtpMeth = MailSmtpSpecific;
    i.SmtpSrvs = {u"127.0.0.1"_s, QString(), QString()};
    i.SmtpSrvTot = 1;
    return i;
}

// The viewer stays in front of the window that owns it, and the question it asks belongs to it:
// once answered, the viewer has the keyboard again.
TEST(QueueViewer, TheQuestionGivesTheKeyboardBackToTheViewer)
{
    QTemporaryDir dir;
    IniStore placement(dir.filePath(u"Brovenal.ini"_s));
    RecordingQueue queue;
    queue.active = true;
    queue.waiting = {item(7, u"First"_s)};
    QWidget owner;   // the main window, whose boxes these are
    owner.setObjectName(u"Owner"_s);
    owner.show();
    QtMessageBoxes msgs(&owner);
    auto *viewer = new TViewQuForm(queue, msgs, placement, &owner);
    viewer->show();
    viewer->UpdateList();
    ASSERT_NE(viewer->windowHandle(), nullptr);
    EXPECT_EQ(viewer->windowHandle()->transientParent(), owner.windowHandle());
    viewer->activateWindow();
    ASSERT_TRUE(tvtest::pumpUntil([&] { return QApplication::activeWindow() == viewer; }));
    viewer->QuListView->selectRow(0);

    bool answered = false;
    QTimer::singleShot(0, viewer, [&] {
        QMessageBox *box = nullptr;
        ASSERT_TRUE(tvtest::pumpUntil([&] {
            box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            return box != nullptr;
        }));
        EXPECT_EQ(box->parentWidget(), viewer);
        box->button(QMessageBox::No)->click();
        answered = true;
    });
    viewer->PopupMenu->actions().first()->trigger();   // "Canel Queue Item"
    ASSERT_TRUE(answered);
    EXPECT_TRUE(tvtest::pumpUntil([&] { return QApplication::activeWindow() == viewer; }))
        << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
    EXPECT_EQ(queue.waiting.size(), 1u);
    viewer->close();
}

TEST(QueueViewer, RowsStateAndRemovingAnItem)
{
    QTemporaryDir dir;
    IniStore placement(dir.filePath(u"Brovenal.ini"_s));
    RecordingQueue queue;
    FakeMessageBoxes msgs;
    auto *viewer = new TViewQuForm(queue, msgs, placement, nullptr);
    viewer->show();

    viewer->UpdateList();
    EXPECT_EQ(viewer->LabelState->text(), u"Queue State: Not Running"_s);

    queue.active = true;
    viewer->doUpdate->click();
    EXPECT_EQ(viewer->LabelState->text(), u"Queue State: Empty"_s);

    queue.waiting = {item(7, u"First"_s), item(9, u"Second"_s)};
    viewer->doUpdate->click();
    EXPECT_EQ(viewer->LabelState->text(), u"Queue State: 2 Waiting Mail Items"_s);
    ASSERT_EQ(viewer->QuListView->rowCount(), 2);
    ASSERT_EQ(viewer->QuListView->columnCount(), 14);
    const QStringList row = QueueViewRow(queue.waiting[0]);
    EXPECT_EQ(row[0], u"7"_s);
    EXPECT_EQ(row[3], u"bob@example.org,cy@example.org"_s);
    EXPECT_EQ(row[7], u"item00000007.eml"_s);
    EXPECT_EQ(row[12], u"Specific Servers"_s);
    EXPECT_EQ(row[13], u"127.0.0.1, , "_s) << "always three servers";
    // An attempt that never happened shows the locale's text of the zero date-time.
    EXPECT_EQ(row[9], QLocale().toString(QDateTime(QDate(1899, 12, 30), QTime(0, 0)), QLocale::ShortFormat));
    for (int c = 0; c < 14; ++c) {
        const QueueViewColumn &col = QueueViewColumns()[c];
        EXPECT_GE(viewer->QuListView->columnWidth(c), col.MinWidth) << col.Title.toStdString();
        EXPECT_LE(viewer->QuListView->columnWidth(c), col.MaxWidth) << col.Title.toStdString();
    }

    viewer->QuListView->selectRow(1);
    msgs.answers = {MsgButton::No};
    viewer->QuListViewDblClick();
    EXPECT_EQ(msgs.texts.last(), u"Confirm Delete Item 9 From Mail Queue?"_s);
    EXPECT_EQ(queue.waiting.size(), 2u);
    msgs.answers = {MsgButton::Yes};
    viewer->QuListViewDblClick();
    EXPECT_EQ(viewer->LabelState->text(), u"Queue State: Removed Item OK"_s);
    ASSERT_EQ(queue.waiting.size(), 1u);
    EXPECT_EQ(queue.waiting[0].ItemNr, 7);
    msgs.answers = {MsgButton::Yes};
    viewer->QuListViewDblClick();   // the worker took it meanwhile
    EXPECT_EQ(viewer->LabelState->text(), u"Queue State: Failed to Remove Item"_s);

    // Stopped (the preferences are open): the last rows stay.
    queue.active = false;
    viewer->UpdateList();
    EXPECT_EQ(viewer->LabelState->text(), u"Queue State: Not Running"_s);
    EXPECT_EQ(viewer->QuListView->rowCount(), 2);

    viewer->doClose->click();   // freed on closing; the placement is kept
    EXPECT_TRUE(ReadWindowPlacement(IniStore(dir.filePath(u"Brovenal.ini"_s)), kQueueViewerSection));
}

} // namespace

// A reply, an address list or a subject wider than its column can be read whole: hovering its
// cell shows the whole text; a cell that fits shows the viewer's hint.
TEST(QueueViewer, CutCellsShowTheirWholeTextWhenHovered)
{
    QTemporaryDir dir;
    IniStore placement(dir.filePath(u"Brovenal.ini"_s));
    RecordingQueue queue;
    FakeMessageBoxes msgs;
    auto *viewer = new TViewQuForm(queue, msgs, placement, nullptr);
    viewer->setAttribute(Qt::WA_DeleteOnClose, false);
    viewer->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer));
    queue.active = true;
    TMailQuItem it = item(7, u"Short"_s);
    it.LastResp = u"451 4.7.1 Greylisted, please try again later: the sender address "_s
                  + u"<ann@example.org> and the client 127.0.0.1 are new here (see the policy page)"_s;
    queue.waiting = {it};
    viewer->doUpdate->click();

    QTableWidget *table = viewer->QuListView;
    int respCol = -1, subjCol = -1;
    for (int c = 0; c < table->columnCount(); ++c) {
        const QString title = table->horizontalHeaderItem(c)->text();
        respCol = title == u"Last Response"_s ? c : respCol;
        subjCol = title == u"Subject"_s ? c : subjCol;
    }
    ASSERT_GE(respCol, 0);
    ASSERT_GE(subjCol, 0);
    ASSERT_LT(table->columnWidth(respCol), table->fontMetrics().horizontalAdvance(it.LastResp));   // cut

    const auto hover = [&](int col) {
        QToolTip::hideText();
        const QPoint at = table->visualRect(table->model()->index(0, col)).center();
        QHelpEvent tip(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
        QApplication::sendEvent(table->viewport(), &tip);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(hover(respCol), it.LastResp);
    EXPECT_EQ(hover(subjCol), qutext::kHint.toString());

    // A subject that fits its column but is cut by the window's right edge: its text, wherever
    // its visible part is hovered; the item number beside it, shown whole, keeps the hint.
    it.Subject = u"Minutes of the spring meeting"_s;
    queue.waiting = {it};
    viewer->doUpdate->click();
    const int subjLeft = table->columnViewportPosition(subjCol);
    ASSERT_GE(table->columnWidth(subjCol), table->fontMetrics().horizontalAdvance(it.Subject)) << "fits its column";
    viewer->resize(viewer->width() - table->viewport()->width() + subjLeft + 40, viewer->height());
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->viewport()->width() == subjLeft + 40; }));
    ASSERT_EQ(table->horizontalScrollBar()->value(), 0);
    const auto hoverAt = [&](QPoint at) {
        QToolTip::hideText();
        QHelpEvent tip(QEvent::ToolTip, at, table->viewport()->mapToGlobal(at));
        QApplication::sendEvent(table->viewport(), &tip);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const int rowMiddle = table->visualRect(table->model()->index(0, subjCol)).center().y();
    EXPECT_EQ(hoverAt({subjLeft + 20, rowMiddle}), it.Subject);
    EXPECT_EQ(hover(0), qutext::kHint.toString());
    // Scrolled to the end, the same subject is in view whole again.
    table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
    table->scrollTo(table->model()->index(0, subjCol), QAbstractItemView::PositionAtCenter);
    ASSERT_TRUE(table->viewport()->rect().contains(table->visualRect(table->model()->index(0, subjCol))));
    EXPECT_EQ(hover(subjCol), qutext::kHint.toString());
    QToolTip::hideText();
    delete viewer;
}
