// Every window and dialog opens whole on a 1366 x 768 screen, title bar and frame included (run by
// the "app_screen_1366x768" test entry on such a screen), and the windows' texts are whole and
// spelled right.
#include "sending/AddressBook.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "headerlist/HeaderListModel.h"
#include "IniStore.h"
#include "QtMessageBoxes.h"
#include "ScreenFit.h"
#include "settings/SettingsStores.h"
#include "mainwindow/WindowHarness.h"
#include "about.h"
#include "debugwin.h"
#include "helpwin.h"
#include "mailaddr.h"
#include "mailhdrlist.h"
#include "mailpart.h"
#include "mailqu.h"
#include "mailrely.h"
#include "mailsend.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// The window, frame and title bar included, lies whole in its screen's available area, and is
// no smaller than its layout needs (nothing cut).
::testing::AssertionResult OpensWhole(const QWidget *w)
{
    if (!w)
        return ::testing::AssertionFailure() << "no window";
    const QRect avail = w->screen()->availableGeometry();
    const QRect outer = w->geometry().marginsAdded(WindowFrame(*w));
    const QSize need = w->minimumSizeHint();
    const std::string name = w->objectName().toStdString();
    if (!avail.contains(outer))
        return ::testing::AssertionFailure() << name << " at " << outer.x() << "," << outer.y() << " "
                                             << outer.width() << "x" << outer.height() << " is not whole on "
                                             << avail.width() << "x" << avail.height();
    if (need.isValid() && (w->width() < need.width() || w->height() < need.height()))
        return ::testing::AssertionFailure() << name << " " << w->width() << "x" << w->height()
                                             << " is smaller than its content " << need.width() << "x"
                                             << need.height();
    return ::testing::AssertionSuccess() << name;
}

// A dialog whose fields scroll when the screen is short shows them all on this screen.
::testing::AssertionResult NothingScrolled(const QWidget *w)
{
    for (const QScrollArea *area : w->findChildren<QScrollArea *>(u"FieldsScroll"_s))
        if (area->verticalScrollBar()->maximum() > 0 || area->horizontalScrollBar()->maximum() > 0)
            return ::testing::AssertionFailure() << w->objectName().toStdString() << " needs scrolling";
    return ::testing::AssertionSuccess();
}

// Runs `open`, which shows a modal dialog, checks that dialog and closes it.
void CheckModal(const char *what, const std::function<void()> &open)
{
    SCOPED_TRACE(what);
    bool seen = false;
    QTimer::singleShot(0, qApp, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        seen = true;
        EXPECT_TRUE(OpensWhole(dialog));
        EXPECT_TRUE(NothingScrolled(dialog));
        dialog->close();
    });
    open();
    EXPECT_TRUE(seen) << "no dialog opened";
}

bool screenIs1366x768()
{
    const QScreen *s = QGuiApplication::primaryScreen();
    return s && s->geometry().size() == QSize(1366, 768);
}

} // namespace

TEST(ScreenFit, ARectIsShrunkAndMovedInsideTheRoomLeftByTheFrame)
{
    const QRect avail(0, 0, 1366, 768);
    const QMargins frame(8, 32, 8, 8);
    struct Case {
        const char *name;
        QRect wanted;
        QRect fitted;
    };
    const Case cases[] = {
        {"fits as it is", {100, 100, 600, 400}, {100, 100, 600, 400}},
        {"title bar above the screen", {50, -20, 640, 400}, {50, 32, 640, 400}},
        {"too tall, placed low", {20, 60, 700, 792}, {20, 32, 700, 728}},
        {"off the right edge", {1000, 100, 600, 400}, {758, 100, 600, 400}},
        {"wider than the screen", {-50, 100, 1600, 400}, {8, 100, 1350, 400}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FitRectOnScreen(c.wanted, avail, frame), c.fitted);
    }
}

TEST(ScreenFit, EveryWindowAndDialogOpensWholeOn1366x768)
{
    if (!screenIs1366x768())
        GTEST_SKIP() << "runs in the 1366 x 768 screen entry (app_screen_1366x768)";
    // A desktop's usual font, larger than the offscreen default.
    const QFont offscreenFont = QApplication::font();
    QApplication::setFont(QFont(u"DejaVu Sans"_s, 10));
    const auto restoreFont = qScopeGuard([&] { QApplication::setFont(offscreenFont); });
    WindowFolder folder;
    PrefSettings p = folder.prefs();
    ASSERT_TRUE(folder.writeSettings(p, WindowFolder::loopback(1)));
    // Placements kept from a larger screen: a main window of 1600 x 1000 and a debug window whose
    // title bar was above the screen.
    {
        IniStore reg(folder.registry());
        ASSERT_TRUE(WriteWindowPlacement(reg, kMainWindowSection, {40, 30, 1600, 1000, false}));
        ASSERT_TRUE(WriteWindowPlacement(reg, kDebugWindowSection, {300, -20, 640, 400, false}));
    }
    ASSERT_TRUE(QFile::copy(QStringLiteral(TV_SOURCE_DIR "/app/help/tarvolin.html"), folder.path(u"bin/tarvolin.html"_s)));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    TDebug debug(form.Stores()->WindowStore(kDebugWindowSection), &form);
    TAboutBox about(&form);
    form.SetForms({&w.serv, &w.pref, &debug, &about});
    ASSERT_TRUE(pumpUntil([&] { return form.isVisible(); }));
    EXPECT_TRUE(OpensWhole(&form));

    CheckModal("new mailbox", [&] { form.findChild<QAction *>(u"mmServersNew"_s)->trigger(); });
    CheckModal("edit mailbox", [&] { form.findChild<QAction *>(u"mmServersEdit"_s)->trigger(); });
    CheckModal("preferences", [&] { form.mmPrefs->trigger(); });
    CheckModal("about", [&] { form.doAboutClick(); });
    CheckModal("address book", [&] { form.mmAddrBook->trigger(); });
    CheckModal("relay", [&] {
        form.RelayForm()->PlaceBeside();
        form.RelayForm()->exec();
    });
    CheckModal("attachments", [&] {
        form.PartForm()->PlaceBeside(form);
        form.PartForm()->exec();
    });
    CheckModal("columns", [&] { form.findChild<QAction *>(u"mmSelectHeaders"_s)->trigger(); });
    CheckModal("spam filters", [&] { form.findChild<QAction *>(u"mmSpam"_s)->trigger(); });

    form.mmDebugWindow->trigger();
    EXPECT_TRUE(OpensWhole(&debug));
    form.doSendMail->trigger();
    EXPECT_TRUE(OpensWhole(form.SendForm()));
    form.ViewMailQueue->trigger();
    EXPECT_TRUE(OpensWhole(form.ViewQuForm()));
    form.ShowHelp(0);
    EXPECT_TRUE(OpensWhole(form.HelpWindow()));

    form.SendForm()->hide();
    form.doExitClick();
}

// A first start with diagnostics on shows the debug window beside the main window, whole, and
// onto the screen after it, so that it is never hidden beneath it.
TEST(ScreenFit, TheDebugWindowFirstOpensBesideTheMainWindowAndAfterIt)
{
    if (!screenIs1366x768())
        GTEST_SKIP() << "runs in the 1366 x 768 screen entry (app_screen_1366x768)";
    WindowFolder folder;
    PrefSettings p = folder.prefs();
    p.PrefDebugAll = true;
    ASSERT_TRUE(folder.writeSettings(p, WindowFolder::loopback(1)));
    FakeMessageBoxes msgs;
    TMainForm form(folder.env(msgs));
    TServForm serv(form, form.AppBaseDir(), nullptr, &form);
    TPrefForm pref(form.Stores()->Gen(), form.AppBaseDir(), msgs, &form);
    TDebug debug(form.Stores()->WindowStore(kDebugWindowSection), &form);
    form.SetForms({&serv, &pref, &debug, nullptr});

    struct ExposeOrder : QObject {
        std::vector<const QWindow *> order;   // the windows as they first reached the screen
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::Expose)
                if (const auto *w = qobject_cast<const QWindow *>(o); w && std::find(order.begin(), order.end(), w) == order.end())
                    order.push_back(w);
            return false;
        }
    } exposed;
    qApp->installEventFilter(&exposed);
    const auto removeFilter = qScopeGuard([&] { qApp->removeEventFilter(&exposed); });
    form.show();
    ASSERT_TRUE(pumpUntil([&] { return debug.isVisible() && exposed.order.size() >= 2; }));
    const auto at = [&](const QWidget &w) {
        return std::find(exposed.order.begin(), exposed.order.end(), w.windowHandle()) - exposed.order.begin();
    };
    EXPECT_LT(at(form), at(debug));
    EXPECT_LT(at(debug), qsizetype(exposed.order.size()));
    EXPECT_TRUE(OpensWhole(&debug));
    const QRect main = form.frameGeometry();
    const QRect beside = debug.frameGeometry();
    EXPECT_FALSE(main.intersects(beside)) << "main " << main.x() << "," << main.y() << " " << main.width() << "x"
                                          << main.height() << ", debug " << beside.x() << "," << beside.y() << " "
                                          << beside.width() << "x" << beside.height();
    EXPECT_GE(debug.width(), 320);   // room for the lines of the log
    form.doExitClick();
}

// The spelling of what the windows show, and texts that were cut or hidden.
TEST(WindowTexts, SpelledRightAndShownWhole)
{
    WindowFolder folder;
    PrefSettings p = folder.prefs();
    ASSERT_TRUE(folder.writeSettings(p, WindowFolder::loopback(1)));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;

    // Every caption of the main window, its menus and the mailbox dialog.
    QStringList shown;
    for (const QAction *a : form.findChildren<QAction *>())
        shown << a->text();
    for (const QWidget *top : {static_cast<QWidget *>(&form), static_cast<QWidget *>(&w.serv)}) {
        for (const QLabel *l : top->findChildren<QLabel *>())
            shown << l->text();
        for (const QAbstractButton *b : top->findChildren<QAbstractButton *>())
            shown << b->text();
    }
    form.ViewMailQueue->trigger();
    ASSERT_NE(form.ViewQuForm(), nullptr);
    for (const QAction *a : form.ViewQuForm()->findChildren<QAction *>())
        shown << a->text();
    const QString all = shown.join(u'\n');
    for (const QString &wrong : {u"Maibox"_s, u"Accouts"_s, u"Canel "_s})
        EXPECT_FALSE(all.contains(wrong)) << wrong.toStdString();
    for (const QString &right : {u"&New POP3 Mailbox"_s, u"Valid Mail Accounts (all if blank):"_s, u"Cancel Queue Item"_s})
        EXPECT_TRUE(shown.contains(right)) << right.toStdString();
    form.ViewQuForm()->close();

    // The status labels: each holds its longest text with a gap before the next one.
    const QList<std::pair<QLabel *, QString>> status = {
        {form.PopState, u"Archive Headers"_s}, {form.PopItems, u"Items: 214"_s}, {form.PopSize, u"Size: 12.3M"_s}};
    for (qsizetype i = 0; i < status.size(); ++i) {
        QLabel *label = status[i].first;
        label->setText(status[i].second);
        const int right = label->x() + label->fontMetrics().horizontalAdvance(status[i].second);
        const QLabel *next = i + 1 < status.size() ? status[i + 1].first : form.PopStatus;
        EXPECT_GE(next->x() - right, 8) << label->objectName().toStdString() << " touches the next label";
    }

    // The preferences: the retry list shows its beginning, a custom header name is not wrapped.
    QTimer::singleShot(0, qApp, [&] {
        EXPECT_EQ(w.pref.PrefSmtpQuAttempts->cursorPosition(), 0);
        EXPECT_FALSE(w.pref.PrefExtraHdr->wordWrap());
        const QString header = u"X-DNSBL-Warning:"_s;
        const QList<QTableWidgetItem *> found = w.pref.PrefExtraHdr->findItems(header, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0]->column(), 0);
        EXPECT_GE(w.pref.PrefExtraHdr->columnWidth(0), w.pref.PrefExtraHdr->fontMetrics().horizontalAdvance(header));
        w.pref.reject();
    });
    form.mmPrefs->trigger();

    // The address book opens at its first entry, not at the blank rows below the entries.
    {
        QStringList book;
        for (int i = 0; i < 40; ++i)
            book << u"\"Person %1\" <p%1@example.org>"_s.arg(i, 2, 10, QChar(u'0'));
        ASSERT_TRUE(WriteAddrBook(form.Stores()->Gen(), book));
    }
    QTimer::singleShot(0, qApp, [&] {
        TAddrForm *bookForm = form.AddrForm();
        ASSERT_TRUE(pumpUntil([&] { return bookForm->isVisible(); }));
        pumpFor(20);
        EXPECT_EQ(bookForm->AddrList->verticalScrollBar()->value(), 0);
        EXPECT_EQ(bookForm->AddrList->rowAt(0), 0);
        EXPECT_EQ(bookForm->AddrList->item(0, 1)->text(), u"p00@example.org"_s);
        bookForm->reject();
    });
    form.mmAddrBook->trigger();

    // A message box is wide enough for its whole title.
    QtMessageBoxes boxes(&form);
    QTimer::singleShot(0, qApp, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->windowTitle())
                                    + QtMessageBoxes::kTitleBarButtons);
        box->close();
    });
    boxes.Ask(u"Tarvolin - POP3 Mailbox Maintenance"_s, u"Short"_s, MsgIcon::Information, {MsgButton::Ok});
    form.doExitClick();
}
