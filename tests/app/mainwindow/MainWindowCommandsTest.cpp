// The main window's commands: which are enabled in each display state, checked on the real window
// (menu items, buttons and the mailbox list found by their names), and Exit in every state.
#include "FakeMessageBoxes.h"
#include "mainwindow/WindowHarness.h"
#include "debugwin.h"
#include "mainwindow/mailpop3.h"
#include "mailspam.h"
#include "headerlist/HeaderListModel.h"
#include "IniStore.h"
#include "EventPump.h"
#include "settings/SettingsStores.h"
#include "session/SessionTexts.h"

#include <QPlainTextEdit>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTextBrowser>
#include <QTextEdit>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <utility>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

// The window with its state set from outside.
class StateForm : public TMainForm {
public:
    using TMainForm::TMainForm;
    using TMainForm::SetReadBodyOpts;
};

constexpr std::array<TDispState, 11> kStates = {
    DStateNone,    DStateDial,     DStateOpening, DStateOpen,         DStateGetHeaders,   DStateShowHeaders,
    DStateGetBody, DStateShowBody, DStateClosing, DStateShowArchHdrs, DStateShowArchBody,
};

struct CommandRow {
    const char *name;
    // One mark per state in the order of kStates: 'x' enabled, '.' disabled.
    const char *enabled;
};

// The commands of the main window and the states that enable them. The mailbox's spam options
// are off, so the recheck is never enabled.
//                    states: None Dial Opening Open GetHdrs ShowHdrs GetBody ShowBody Closing ArchHdrs ArchBody
const CommandRow kCommandTable[] = {
    {"mmMailboxOpen",          "x.........."},
    {"mmOpenArchive",          "x.........."},
    {"doOpen",                 "x.........."},
    {"mmPrefs",                "x.........."},
    {"mmServersEdit",          "x.........."},
    {"mmServersNew",           "x.........."},
    {"ServList",               "x.........."},
    {"mmSelectHeaders",        "x.........."},
    {"mmMailboxClose",         ".xxxxxxx.xx"},   // follows the close button: off while closing
    {"doExit",                 "x....x.x.xx"},
    {"mmExit",                 "x....x.x.xx"},
    {"mmHeaderBody",           ".....x...x."},
    {"mmHdrDelSel",            ".....x...x."},
    {"mmHdrDelClr",            ".....x...x."},
    {"mmHdrDelAll",            ".....x...x."},
    {"mmHdrClrAll",            ".....x...x."},
    {"mmRecheckforSpam",       "..........."},
    {"mmDownloadHeadersAgain", ".....x....."},
    {"mmBodyClose",            ".......x..x"},
    {"mBodyClose",             ".......x..x"},
    {"mmAttachments",          ".......x..x"},
    // The sending commands join the window with the mail queue; they are checked once there.
    {"mmRelayMessage",         ".....x.x.xx"},
    {"mmMailReply",            ".......x..x"},
    {"mmPrint",                ".......x..x"},
    {"mmSaveAs",               ".......x..x"},
};

bool enabledByName(const TMainForm &form, const QString &name, bool *found)
{
    *found = true;
    if (const QAction *a = form.findChild<QAction *>(name))
        return a->isEnabled();
    if (const QWidget *w = form.findChild<QWidget *>(name))
        return w->isEnabled();
    *found = false;
    return false;
}

} // namespace

TEST(MainWindowCommands, EnabledTableInEveryDisplayState)
{
    WindowFolder folder;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(110)));
    // The mailbox has an archive, so the archive commands are shown.
    const QString index = MailboxFilesFor(WindowFolder::loopback(110), folder.prefs().PrefDirHdr, {}).IFileName;
    QFile idx(index);
    ASSERT_TRUE(idx.open(QIODevice::WriteOnly)) << index.toStdString();
    idx.close();
    FakeMessageBoxes msgs;
    StateForm form(folder.env(msgs));
    TServForm serv(form, form.AppBaseDir(), nullptr, &form);
    TPrefForm pref(form.Stores()->Gen(), form.AppBaseDir(), msgs, &form);
    form.SetForms({&serv, &pref, nullptr, nullptr});
    form.show();
    ASSERT_TRUE(form.mmOpenArchive->isVisible());

    QStringList absent;
    for (std::size_t s = 0; s < kStates.size(); ++s) {
        form.DispState = kStates[s];
        form.SetReadBodyOpts();
        EXPECT_EQ(form.PopState->text(), LitDState(kStates[s]));   // the label follows at once
        for (const CommandRow &row : kCommandTable) {
            SCOPED_TRACE(std::string(row.name) + " in " + LitDState(kStates[s]).toStdString());
            bool found = false;
            const bool on = enabledByName(form, QString::fromLatin1(row.name), &found);
            if (!found) {
                if (s == 0)
                    absent.append(QString::fromLatin1(row.name));
                continue;
            }
            EXPECT_EQ(on, row.enabled[s] == 'x');
        }
    }
    // Everything this window builds is there; only the HTML view's commands may still be missing.
    for (const QString &name : absent)
        EXPECT_TRUE(name == u"mmMailReply"_s || name == u"mmPrint"_s
                    || name == u"mmSaveAs"_s)
            << name.toStdString();
}

namespace {

// Runs `look` from the event loop as soon as any menu is shown, once.
class MenuWatch : public QObject {
public:
    explicit MenuWatch(std::function<void()> look) : m_look(std::move(look)) { qApp->installEventFilter(this); }
    ~MenuWatch() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QMenu *>(watched) && m_look) {
            QTimer::singleShot(0, this, [look = std::exchange(m_look, nullptr)] { look(); });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_look;
};

} // namespace

// One body popup on both message views: the format twins, Close Message, the clipboard commands,
// Remote Image and Print; a right click opens that popup and no other menu.
TEST(MainWindowCommands, OneBodyPopupOnBothViews)
{
    WindowFolder folder;
    FakeMessageBoxes msgs;
    StateForm form(folder.env(msgs));
    form.show();
    ASSERT_NE(form.BodyPopup, nullptr);
    QStringList items;
    for (const QAction *a : form.BodyPopup->actions())
        if (!a->isSeparator())
            items.append(a->objectName() + u'=' + a->text());
    EXPECT_EQ(items, (QStringList{u"mpShowRaw=Show &Raw"_s, u"mpShowSimple=Show &Simple"_s,
                                  u"mpShowDecoded=Show Decoded"_s, u"mpShowHTML=Show HTML"_s,
                                  u"mBodyClose=Close &Message"_s, u"mBodySelectAll=Select &All"_s,
                                  u"mBodyCopy=&Copy"_s, u"mBodyCallAll=C&opy All"_s,
                                  u"mpRemoteImage=Remote Image"_s, u"mpPrint=Print"_s}));

    for (QAbstractScrollArea *view : {static_cast<QAbstractScrollArea *>(form.MBRead), static_cast<QAbstractScrollArea *>(form.HtmlViewer)}) {
        SCOPED_TRACE(view->objectName().toStdString());
        QList<QMenu *> shown;
        bool remoteImageOn = true;
        bool looked = false;
        // Looked at once a menu is up (a menu may run its own event loop): what is shown, then
        // every menu closed again.
        MenuWatch watch([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible())
                    shown.append(menu);
            remoteImageOn = form.findChild<QAction *>(u"mpRemoteImage"_s)->isEnabled();
            for (QMenu *menu : shown)
                menu->close();
            looked = true;
        });
        Q_EMIT view->customContextMenuRequested(QPoint(5, 5));
        ASSERT_TRUE(tvtest::pumpUntil([&] { return looked; })) << "no menu came up";
        EXPECT_EQ(shown, QList<QMenu *>{form.BodyPopup});
        EXPECT_FALSE(remoteImageOn) << "no remote image under the pointer";
    }
}

TEST(MainWindowCommands, OpenAndCloseMenusDoNothingOutsideTheirStates)
{
    WindowFolder folder;
    FakeMessageBoxes msgs;
    StateForm form(folder.env(msgs));
    form.show();
    auto *open = form.findChild<QAction *>(u"mmMailboxOpen"_s);
    auto *close = form.findChild<QAction *>(u"mmMailboxClose"_s);
    ASSERT_TRUE(open && close);
    EXPECT_TRUE(open->isEnabled());
    EXPECT_FALSE(close->isEnabled());
    const QString before = form.PopStatus->text();   // the queue's start may have reported
    close->trigger();   // no mailbox: nothing to close, nothing said
    EXPECT_EQ(form.DispState, DStateNone);
    EXPECT_EQ(form.PopStatus->text(), before);
    open->trigger();    // no mailbox defined yet
    EXPECT_EQ(form.PopStatus->text(), sessiontext::kNoServer.toString());
}

// Exit ends the program while the debug window is shown: the debug window only hides itself when
// asked to close, which must not hold the program up; a later Exit ends it again.
TEST(MainWindowCommands, ExitEndsTheProgramWithTheDebugWindowShown)
{
    WindowFolder folder;
    FakeMessageBoxes msgs;
    MainFormEnv env = folder.env(msgs);
    env.terminate = nullptr;   // the program's own: leave the event loop
    TMainForm form(env);
    TDebug debug(form.Stores()->WindowStore(kDebugWindowSection), &form);
    form.SetForms({nullptr, nullptr, &debug, nullptr});
    form.show();
    form.mmDebugWindow->trigger();
    ASSERT_TRUE(debug.isVisible());

    // The application's own loop, as in the program (it also starts and ends clean for the
    // tests after this one).
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QTimer::singleShot(0, &form, [&form] { form.doExitClick(); });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(5000);
        EXPECT_EQ(QCoreApplication::exec(), 0);   // 7: the program did not end
        EXPECT_TRUE(form.Terminated());
    }
}

// The preferences reach the header list and the spam filter dialog from the start, before any
// mailbox has been opened: custom header titles and rules on custom header keys.
TEST(MainWindowCommands, PreferencesReachTheListAndTheSpamDialogAtStart)
{
    WindowFolder folder;
    PrefSettings p = folder.prefs();
    p.PrefExtraHdr = {u"X-Spam-Level:=Spam Level"_s, u"X-Mailer:=Mailer"_s, u"List-Id:=List"_s};
    ASSERT_TRUE(folder.writeSettings(p, WindowFolder::loopback(110)));
    {
        IniStore reg(folder.registry());   // a layout with the three custom columns
        reg.WriteString(kMainWindowSection, u"SaveColumns_Caption", u"FEDACBNOP"_s);
        ASSERT_TRUE(reg.UpdateFile());
    }
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    const HeaderListModel &model = *w.form.MailListModel;
    ASSERT_EQ(model.columnCount(), 11);
    EXPECT_EQ(model.headerData(8, Qt::Horizontal, Qt::DisplayRole).toString(), u"Spam Level"_s);
    EXPECT_EQ(model.headerData(9, Qt::Horizontal, Qt::DisplayRole).toString(), u"Mailer"_s);
    EXPECT_EQ(model.headerData(10, Qt::Horizontal, Qt::DisplayRole).toString(), u"List"_s);

    auto *spam = w.form.findChild<TSpamForm *>();
    ASSERT_NE(spam, nullptr);
    spam->PrefSpamList->setPlainText(u"x-spam-level:***"_s);
    EXPECT_TRUE(spam->TestFilters().isEmpty()) << spam->TestFilters().toStdString();
}
