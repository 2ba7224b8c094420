/*
 * Drives the main window through start-up, layout, shut-down, logging, folder permission checks,
 * error handling and the debug window, using Qt Test inside GoogleTest. ScriptedMainForm overrides
 * the window's connection, close, download-slot, HTTP, queue and column hooks. Tests can then
 * force a failure or a mailbox that never closes, and read back the order of the hooks in calls.
 * MainWindowTest gives each form an environment inside a fresh temporary directory, with fake
 * message boxes, a counting terminate callback and a fixed clock, so no real dialog or process
 * exit happens. Tests that need stored preferences write them with storePrefs before building the
 * form, so they are in place when the form loads its settings.
 */
#include "AppVersion.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "IniStore.h"
#include "settings/Preferences.h"
#include "settings/SettingsStores.h"
#include "mailhdrlist.h"
#include "mainwindow/mailpop3.h"
#include "window/MainLayout.h"
#include "debugwin.h"
#include "FullTextTip.h"
#include "mailpref.h"
#include "mailserv.h"
#include "mainwindow/WindowHarness.h"
#include "session/SessionTexts.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// The main window with the session's and the queue's work scripted.
class ScriptedMainForm : public TMainForm {
public:
    using TMainForm::TMainForm;

    // What PopConnected reports; PopAbort clears it, so a test sets it to true to stand for an
    // open mailbox session.
    bool connected = false;
    // While true, doCloseClick leaves DispState unchanged, so the exit path never sees the close
    // take effect.
    bool stayOpen = true;            // the server never answers the close
    // Makes SaveColumnWidths throw, to check that Exit carries on past a failed step.
    bool failColumns = false;
    // Makes HttpSlot throw for any index, which is how the timer test makes the housekeeping timer
    // fail.
    bool failSlots = false;
    // When set, doCloseClick calls doExitClick again from inside the first Exit; the test expects
    // a single shut-down all the same.
    bool exitFromClose = false;      // a second Exit arrives while the first one waits
    // Set by MailQuStop: whether the net log stream was still open when the queue was stopped.
    bool logOpenAtQueueStop = false;
    // Hook names in the order they ran; tests compare whole sequences, so each recording hook
    // pushes exactly one entry per call.
    std::vector<std::string> calls;

protected:
    bool PopConnected() const override { return connected; }
    // Records the abort and drops the flag, so a later PopConnected call sees the session gone.
    void PopAbort() override
    {
        calls.push_back("abort");
        connected = false;
    }
    // Records the click, optionally re-enters Exit, and only clears DispState when stayOpen is
    // false.
    void doCloseClick() override
    {
        calls.push_back("close");
        // The nested Exit runs before the state can change, like the user pressing Exit again
        // while the first one waits.
        if (exitFromClose)
            doExitClick();
        if (!stayOpen)
            DispState = DStateNone;
    }
    // Returns an empty view for any index unless failSlots is set; the exception is left for the
    // timer handler to deal with.
    DownloadSlotView HttpSlot(int) const override
    {
        if (failSlots)
            throw std::runtime_error("slot table broken");
        return {};
    }
    // Only records that all downloads were told to stop.
    void HttpAbortAll() override { calls.push_back("http"); }
    void MailQuStop() override
    {
        calls.push_back("queue");
        logOpenAtQueueStop = NetBuffLogStream() != nullptr;   // its last lines reach the log file
    }
    // The exit test expects this message, with the step's name, in the log file and a shut-down
    // that still finishes.
    void SaveColumnWidths() override
    {
        if (failColumns)
            throw std::runtime_error("columns broken");
    }
};

// Fixture giving every test its own temporary directory for program, data and configuration paths;
// QTemporaryDir removes it when the fixture is destroyed.
class MainWindowTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // Collects shown texts and beeps and hands out scripted answers, so no dialog blocks a test.
    FakeMessageBoxes msgs;
    // Counts calls of the terminate callback; tests expect exactly one per shut-down.
    int terminated = 0;
    // Returned by the environment's clock; the log tests look up a file whose name carries this
    // date.
    QDateTime now{QDate(2026, 5, 6), QTime(9, 30)};

    // Absolute path of name inside the temporary directory; name may hold subfolders.
    [[nodiscard]] QString path(const QString &name) const { return QDir(tmp.path()).filePath(name); }

    // Creates only the bin folder and leaves the data and other folders for the code under test to
    // make or not.
    MainFormEnv env(bool firstInstance = true)
    {
        QDir().mkpath(path(u"bin"_s));
        MainFormEnv e;
        // The help test expects the missing help file to be looked for under this path with an
        // html ending.
        e.executablePath = path(u"bin/tarvolin"_s);
        e.baseDir = path(u"bin"_s);
        e.appBaseDir = path(u"data"_s);
        e.registryFile = path(u"config/Tarvolin.ini"_s);
        e.queueViewerFile = path(u"config/Brovenal.ini"_s);
        // False makes the form refuse to start in its constructor.
        e.isFirstInstance = firstInstance;
        e.messages = &msgs;
        // Counts instead of ending the process, so a test can check that shut-down ran exactly
        // once.
        e.terminate = [this] { ++terminated; };
        // Every URL open reports success without launching anything.
        e.openUrl = [](const QUrl &) { return true; };
        e.clock = [this] { return now; };
        return e;
    }

    // Stores preferences as an earlier run would have.
    void storePrefs(bool debug, bool saveLog)
    {
        // Makes the header folder the preferences name; the log file and the mailqu queue folder
        // are looked for beneath it.
        QDir().mkpath(path(u"hdr"_s));
        IniStore reg(path(u"config/Tarvolin.ini"_s));
        PrefSettings p;
        p.PrefDebugAll = debug;
        p.PrefSaveLog = saveLog;
        p.PrefDirHdr = path(u"hdr"_s);
        // Writes into the same ini path env gives the form; the test stops here if ProcIniPref
        // reports failure.
        ASSERT_TRUE(ProcIniPref(reg, true, p, path(u"data"_s)));
    }
};

// A refused second instance shows one message, terminates once, builds no stores and creates no
// data folder.
TEST_F(MainWindowTest, SecondInstanceIsRefusedBeforeAnySettingIsTouched)
{
    ScriptedMainForm form(env(false));
    EXPECT_TRUE(form.Terminated());
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(msgs.texts, QStringList{u"Tarvolin is Already Running"_s});
    EXPECT_EQ(form.Stores(), nullptr);
    EXPECT_FALSE(QFile::exists(path(u"data"_s)));
}

TEST_F(MainWindowTest, StartUpShowsTheClosedStateAndSavesAScreenshot)
{
    // Seeds one mailbox title so start-up has a server list to sort and a mailbox to select.
    IniStore reg(path(u"config/Tarvolin.ini"_s));
    reg.WriteString(u"Server001", u"Title", u"Home mail"_s);
    ASSERT_TRUE(reg.UpdateFile());

    ScriptedMainForm form(env());
    ASSERT_FALSE(form.Terminated());
    // Both forms are built on the main form's stores and data folder; the null entries leave the
    // other two slots empty.
    TServForm serv(form, form.AppBaseDir(), nullptr, &form);
    TPrefForm pref(form.Stores()->Gen(), form.AppBaseDir(), msgs, &form);
    form.SetForms({&serv, &pref, nullptr, nullptr});
    form.resize(900, 560);
    form.show();
    // Geometry and the grabbed image only mean something once the window is exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    EXPECT_EQ(form.windowTitle(), kAppTitle.toString());
    EXPECT_EQ(form.PopState->text(), u"Closed"_s);
    EXPECT_TRUE(form.PopStatus->text().isEmpty());
    EXPECT_TRUE(form.Timer->isActive());
    EXPECT_TRUE(form.doOpen->isEnabled());
    EXPECT_FALSE(form.doClose->isEnabled());
    EXPECT_TRUE(QFileInfo(form.AppBaseDir()).isDir());
    EXPECT_EQ(form.Servers().SortedTitles, QStringList{u"Home mail"_s});
    EXPECT_EQ(serv.ServTitle->text(), u"Home mail"_s);   // the selected mailbox is read at show
    EXPECT_FALSE(form.Files().HFileName.isEmpty());
    // The layout keeps the button panel inside the window, below the header list.
    const QRect list = form.MBListv->geometry();
    const QRect panel = form.PanelButtons->geometry();
    // The list sits 2 pixels in from the top-left corner of its area.
    EXPECT_EQ(list.topLeft(), QPoint(2, 2));
    EXPECT_GT(panel.top(), list.bottom());
    EXPECT_GE(panel.left(), 0);

    const QImage shot = form.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // The screenshot goes to a folder beside the test program's folder.
    const QString dir = QCoreApplication::applicationDirPath() + u"/../screenshots"_s;
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + u"/mainwindow.png"_s));

    form.doHelpClick();   // no help file beside the program
    // Start-up showed no message, so the help error is the only one.
    ASSERT_EQ(msgs.texts.size(), 1);
    EXPECT_TRUE(msgs.texts[0].startsWith(u"Help file not found: "_s));
    EXPECT_TRUE(msgs.texts[0].endsWith(u"/bin/tarvolin.html"_s));

    form.doExitClick();
    EXPECT_EQ(terminated, 1);
}

// The button panel keeps its own width, centred below the list, in a wide or maximized window
// too; the status panel is 7 narrower than it and the status text ends 2 before the panel's
// right edge. A text cut there shows whole when the pointer rests on it.
TEST_F(MainWindowTest, TheButtonPanelKeepsItsWidthAndTheStatusPanelIsSevenNarrower)
{
    ScriptedMainForm form(env());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QWidget *area = form.centralWidget();
    // Width the panel took when shown; every later state must keep it.
    const int ownWidth = form.PanelButtons->width();
    const auto checkPanel = [&](const char *when) {
        SCOPED_TRACE(when);
        const QRect panel = form.PanelButtons->geometry();
        EXPECT_EQ(panel.width(), ownWidth);
        // For an area 1400 wide with a 600-wide panel this gives (1400 - 600 - 4) / 2 = 398.
        EXPECT_EQ(panel.left(), (area->width() - ownWidth - 4) / 2);
        // The panel starts 10 pixels below the list's height.
        EXPECT_EQ(panel.top(), form.MBListv->height() + 10);
        EXPECT_EQ(form.PopPanel->width(), ownWidth - 7);
        // right() + 1 is the first pixel after the label, which must fall 2 short of the panel's
        // width.
        EXPECT_EQ(form.PopStatus->geometry().right() + 1, form.PopPanel->width() - 2);
    };
    QString text = u"Failed to Start Mail Queue, Can Not Find Directory: /home/ann/"_s;
    // Grows the text past 1500 pixels; since the panel keeps its own width, the label cuts it in
    // both checked sizes.
    while (form.PopStatus->fontMetrics().horizontalAdvance(text) < 1500)
        text += u"mail-folders/"_s;
    form.PopStatus->setText(text);

    form.resize(1400, 560);
    // Resizing takes effect through events; wait until the central area has taken the new width.
    ASSERT_TRUE(pumpUntil([&] { return area->width() > 1300; }));
    checkPanel("wide");
    EXPECT_TRUE(TextCutShort(*form.PopStatus));
    const QPoint at = form.PopStatus->rect().center();
    // A tooltip event at the label's centre, as a resting pointer would send.
    QHelpEvent tip(QEvent::ToolTip, at, form.PopStatus->mapToGlobal(at));
    QApplication::sendEvent(form.PopStatus, &tip);
    EXPECT_EQ(QToolTip::text(), text) << "the hover shows the cut text whole";
    // Hidden so the maximized check starts with no tooltip showing.
    QToolTip::hideText();

    form.showMaximized();
    // Maximizing also happens through events; wait for the state and a wider area.
    ASSERT_TRUE(pumpUntil([&] { return form.isMaximized() && area->width() > ownWidth; }));
    pumpFor(100);   // the layout posted after the change of state has run
    checkPanel("maximized");
    form.doExitClick();
}

TEST_F(MainWindowTest, ExitAbortsAMailboxThatDoesNotCloseAndEndsOnce)
{
    ScriptedMainForm form(env());
    form.show();
    // Pretends a mailbox is showing headers, so Exit first asks it to close.
    form.DispState = DStateShowHeaders;
    form.connected = true;
    form.exitFromClose = true;
    form.doClose->setEnabled(true);
    // The wait for the close is bounded at 3 rounds here; with stayOpen still true the close never
    // takes.
    form.CloseWaitRounds = 3;

    form.doExitClick();
    // One close (the nested Exit adds none), then abort because the mailbox stayed connected, then
    // downloads and queue.
    EXPECT_EQ(form.calls, (std::vector<std::string>{"close", "abort", "http", "queue"}));
    EXPECT_EQ(form.PopStatus->text(), u"Waiting for Mailbox to Close"_s);
    // One beep in all, despite the nested Exit.
    EXPECT_EQ(msgs.beeps, 1);
    EXPECT_FALSE(form.Timer->isActive());
    EXPECT_TRUE(form.Terminated());
    EXPECT_EQ(terminated, 1);

    form.close();   // closing the frame afterwards runs no second shut-down
    EXPECT_EQ(terminated, 1);
    EXPECT_EQ(form.calls.size(), 4u);
}

TEST_F(MainWindowTest, ExitEndsEvenWhenAStepFailsAndWritesTheLog)
{
    // Diagnostics and log saving both on, so a log file is written under hdr.
    storePrefs(true, true);
    {
        // The form is destroyed at the end of this block, before the log file is read.
        ScriptedMainForm form(env());
        TPrefForm pref(form.Stores()->Gen(), form.AppBaseDir(), msgs, &form);
        form.SetForms({nullptr, &pref, nullptr, nullptr});
        form.show();
        form.failColumns = true;
        form.doExitClick();
        EXPECT_EQ(terminated, 1);
        // No close or abort because no mailbox was connected; downloads and queue still stop
        // despite the failing column save.
        EXPECT_EQ(form.calls, (std::vector<std::string>{"http", "queue"}));
        EXPECT_TRUE(form.logOpenAtQueueStop);
        // The log stream is released by the time Exit returns.
        EXPECT_EQ(form.NetBuffLogStream(), nullptr);
    }
    // The name follows the date of the fixed clock.
    QFile log(path(u"hdr/tarvolin-2026-05-06.log"_s));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    // The file begins with three marker bytes, then the release text and a CRLF line end.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"_ba + kReleaseText.toUtf8() + "\r\n"_ba));
    const QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.contains(kAppTitle.toString() + u" - "_s + kReleaseText.toString() + u"\r\n"_s));
    // The failed step is logged with the exception's own text.
    EXPECT_TRUE(text.contains(u"Exit: saving the columns failed: columns broken\r\n"_s));
}

TEST_F(MainWindowTest, NoLogFileWhileDiagnosticsAreOff)
{
    // Log saving on, but diagnostics off.
    storePrefs(false, true);
    {
        ScriptedMainForm form(env());
        TPrefForm pref(form.Stores()->Gen(), form.AppBaseDir(), msgs, &form);
        form.SetForms({nullptr, &pref, nullptr, nullptr});
        form.show();
        // Would be written to the log if diagnostics were on.
        form.AddDebugTime(u"not recorded"_s);
        form.doExitClick();
    }
    // No file of any kind appears in hdr, not even an empty one.
    EXPECT_TRUE(QDir(path(u"hdr"_s)).entryList(QDir::Files).isEmpty());
}

TEST_F(MainWindowTest, LogWriteFailureIsShownOnceAndNulBytesAreBlanks)
{
    storePrefs(true, true);
    // A directory under the log file's name makes opening that file for writing fail.
    ASSERT_TRUE(QDir().mkpath(path(u"hdr/tarvolin-2026-05-06.log"_s)));   // the log cannot be written
    ScriptedMainForm form(env());
    TPrefForm pref(form.Stores()->Gen(), form.AppBaseDir(), msgs, &form);
    form.SetForms({nullptr, &pref, nullptr, nullptr});
    form.show();
    ASSERT_NE(form.NetBuffLogStream(), nullptr);
    // The length of 15 keeps the NUL inside the literal as part of the string.
    form.AddDebug(QString::fromUtf8("< -ERR bad\0name", 15));
    EXPECT_FALSE(form.NetBuffLogStream()->Flush());
    form.AddDebug(u"more"_s);
    // A second failed flush must not report the failure again.
    EXPECT_FALSE(form.NetBuffLogStream()->Flush());
    const QString text = u"Failed to Write Log File: "_s + path(u"hdr/tarvolin-2026-05-06.log"_s) + u": "_s;
    // The status shows the path followed by the reason for the failure.
    EXPECT_TRUE(form.PopStatus->text().startsWith(text)) << form.PopStatus->text().toStdString();
    const QString diags = form.Diags().BuffDiags();
    // Reported exactly once in the diagnostics buffer after two failed flushes.
    EXPECT_EQ(diags.count(text), 1) << diags.toStdString();
    // The NUL reaches the buffer as a space.
    EXPECT_TRUE(diags.contains(u"< -ERR bad name\r\n"_s));
    EXPECT_FALSE(diags.contains(QChar(u'\0')));
    form.doExitClick();
}

TEST_F(MainWindowTest, DataFolderOthersMayWriteInIsNamedWhenTheWindowShows)
{
    storePrefs(false, false);
    ASSERT_TRUE(QDir().mkpath(path(u"data"_s)));
    // Mode 0770 lets the group write, which is enough to refuse the data folder.
    ASSERT_TRUE(QFile::setPermissions(path(u"data"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                           | QFileDevice::ExeOwner | QFileDevice::WriteGroup
                                                           | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    ScriptedMainForm form(env());
    TPrefForm pref(form.Stores()->Gen(), form.AppBaseDir(), msgs, &form);
    form.SetForms({nullptr, &pref, nullptr, nullptr});
    // The check runs when the window shows, and the message gives the mode in octal.
    form.show();
    EXPECT_EQ(form.PopStatus->text(),
              u"Data Directory Refused, Directory Writable by Group or Others (mode 0770): "_s + path(u"data"_s));
    form.doExitClick();
}

TEST_F(MainWindowTest, QueueFolderOthersMayWriteInStopsTheQueueWithTheReason)
{
    storePrefs(false, false);
    const QString mailqu = path(u"hdr/mailqu"_s);
    ASSERT_TRUE(QDir().mkpath(mailqu));
    // Mode 0707 lets others write in the queue folder.
    ASSERT_TRUE(QFile::setPermissions(mailqu, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::WriteOther | QFileDevice::ReadOther
                                                  | QFileDevice::ExeOther));
    ScriptedMainForm form(env());
    TPrefForm pref(form.Stores()->Gen(), form.AppBaseDir(), msgs, &form);
    form.SetForms({nullptr, &pref, nullptr, nullptr});
    form.show();
    EXPECT_EQ(form.PopStatus->text(),
              u"Failed to Start Mail Queue, Directory Writable by Group or Others (mode 0707): "_s + mailqu);
    EXPECT_FALSE(QFile::exists(mailqu + u"/control"_s)) << "nothing is made or read there";
    form.doExitClick();
}

TEST_F(MainWindowTest, TimerErrorStopsTheTimerAndIsLogged)
{
    ScriptedMainForm form(env());
    form.show();
    // Turns diagnostics on so the timer's error line can be found in BuffDiags.
    form.mmDebugWindowClick();
    form.failSlots = true;
    // HttpSlot throws inside the timer handler, which records the error and stops the timer.
    form.TimerTimer();
    EXPECT_FALSE(form.Timer->isActive());
    EXPECT_TRUE(form.Diags().BuffDiags().contains(
        u" - Housekeeping Timer Stopped After Error: slot table broken\r\n"_s));
    form.doExitClick();
}

TEST_F(MainWindowTest, UnhandledErrorIgnoredKeepsRunningOtherwiseEnds)
{
    ScriptedMainForm form(env());
    form.show();
    // The two dialogs below are answered in turn: Ignore first, then Abort.
    msgs.answers = {MsgButton::Ignore, MsgButton::Abort};
    // The message shows the text with its surrounding spaces and newline trimmed.
    form.ApplicationError(u" disk on fire \n"_s);
    EXPECT_TRUE(form.Timer->isActive());
    EXPECT_EQ(terminated, 0);
    ASSERT_EQ(msgs.texts.size(), 1);
    EXPECT_EQ(msgs.texts[0], kAppTitle.toString() + u" - Unhandled Application Error\r\nFatal Error - disk on fire"_s
                                 + u"\r\n\r\nIgnore Error and Continue or Abort Program?"_s);
    form.ApplicationError(u"again"_s);
    // Abort stops the timer and terminates once.
    EXPECT_FALSE(form.Timer->isActive());
    EXPECT_EQ(terminated, 1);
    // One beep for each error dialog.
    EXPECT_EQ(msgs.beeps, 2);
}

TEST_F(MainWindowTest, DebugWindowReceivesTheTimersTextAndKeepsItsPlacement)
{
    ScriptedMainForm form(env());
    // The debug window keeps its placement in its own section of the window store.
    TDebug debug(form.Stores()->WindowStore(kDebugWindowSection));
    form.SetForms({nullptr, nullptr, &debug, nullptr});
    form.show();
    form.mmDebugWindowClick();
    EXPECT_TRUE(debug.isVisible());
    form.AddDebug(u"first line"_s);
    form.AddDebug(u"second line"_s);
    // Queued lines reach the window only when the timer runs.
    form.TimerTimer();
    EXPECT_EQ(debug.dwindow->toPlainText(), u"first line\nsecond line"_s);
    // Each line counts with a two-character end: 10 + 2 + 11 + 2 = 25.
    EXPECT_EQ(debug.WinDiagLen(), 25);
    // The buffer has been emptied into the window.
    EXPECT_TRUE(form.Diags().BuffDiags().isEmpty());

    // Ctrl+X in the text clears the window and resets its count to zero.
    QTest::keyClick(debug.dwindow, Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(debug.dwindow->toPlainText().isEmpty());
    EXPECT_EQ(debug.WinDiagLen(), 0);

    debug.setGeometry(40, 50, 300, 200);
    debug.close();   // only hidden; diagnostics stay on
    EXPECT_FALSE(debug.isVisible());
    EXPECT_TRUE(form.Diags().debugflag());
    // Closing stored the placement; the width set just before is read back.
    const auto stored = ReadWindowPlacement(form.Stores()->WindowStore(kDebugWindowSection), kDebugWindowSection);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->Width, 300);
    form.doExitClick();
}

// Text that makes the window trim its oldest lines: the line shown last before it and the lines
// after it each stay on a line of their own.
TEST_F(MainWindowTest, DebugWindowTrimKeepsEveryLineOnItsOwn)
{
    ScriptedMainForm form(env());
    TDebug debug(form.Stores()->WindowStore(kDebugWindowSection));
    form.SetForms({nullptr, nullptr, &debug, nullptr});
    form.show();
    form.mmDebugWindowClick();
    // A filler line plus its two-character end is a thousandth of the maximum, so 1000 such lines
    // fill the window exactly.
    const QString filler(kDebugWindowMax / 1000 - 2, u'x');
    for (int i = 0; i < 999; ++i)
        form.AddDebug(filler);
    // Padded to the filler's length, so this 1000th line brings the window to its maximum.
    form.AddDebug(u"< 221 Bye"_s + QString(filler.size() - 9, u' '));
    form.TimerTimer();
    ASSERT_EQ(debug.WinDiagLen(), kDebugWindowMax);   // full to the last character, not trimmed yet
    // Any further text overflows, so the next timer run trims old lines.
    form.AddDebug(u"> NOOP"_s);
    form.TimerTimer();                                // trims
    ASSERT_LT(debug.WinDiagLen(), kDebugWindowMax);
    form.AddDebug(u"< +OK"_s);
    form.TimerTimer();                                // appends
    QStringList lines = debug.dwindow->toPlainText().split(u'\n');
    ASSERT_GE(lines.size(), 4);
    if (lines.first().isEmpty())
        lines.removeFirst();   // the kept text starts at a line end
    // The three last lines each stand alone, none joined to a neighbour.
    EXPECT_EQ(lines.mid(lines.size() - 3), (QStringList{u"< 221 Bye"_s + QString(filler.size() - 9, u' '),
                                                        u"> NOOP"_s, u"< +OK"_s}));
    // Everything kept before them is whole filler lines.
    for (const QString &line : lines.first(lines.size() - 3))
        EXPECT_EQ(line, filler);
    form.doExitClick();
}

// Options > Debug Window while the debug window is open behind the main window brings it to the
// front with the focus: the command never seems to do nothing.
TEST_F(MainWindowTest, DebugWindowCommandBringsAnOpenWindowForward)
{
    ScriptedMainForm form(env());
    TDebug debug(form.Stores()->WindowStore(kDebugWindowSection), &form);
    form.SetForms({nullptr, nullptr, &debug, nullptr});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // (A transient window counts as active while its main window is: ask who has the focus.)
    const auto focused = [](const QWidget &w) {
        // Waits until the given window is the active one.
        return pumpUntil([&] { return QApplication::activeWindow() == &w; });
    };
    form.mmDebugWindow->trigger();
    ASSERT_TRUE(focused(debug));
    form.activateWindow();   // the user goes back to the main window; the debug window is behind it
    ASSERT_TRUE(focused(form));
    // A second trigger while the window is already open must raise and focus it, and leave it
    // visible.
    form.mmDebugWindow->trigger();
    EXPECT_TRUE(focused(debug));
    EXPECT_TRUE(debug.isVisible());
    form.doExitClick();
}

// With diagnostics on the debug window opens at start beside the main window, but the main window
// keeps the keyboard: its shortcuts work at once. The command still brings the debug window forward.
TEST(MainWindowStart, DebugWindowAtStartLeavesTheKeyboardToTheMainWindow)
{
    // Supplies the registry path, data path, preferences and environment used below.
    WindowFolder folder;
    PrefSettings p = folder.prefs();
    p.PrefDebugAll = true;
    {
        IniStore reg(folder.registry());
        ASSERT_TRUE(ProcIniPref(reg, true, p, folder.path(u"data"_s)));   // no mailbox yet
    }
    FakeMessageBoxes msgs;
    // The plain TMainForm, with no scripted hooks, so the window's own code answers Open.
    TMainForm form(folder.env(msgs));
    TServForm serv(form, form.AppBaseDir(), nullptr, &form);
    TPrefForm pref(form.Stores()->Gen(), form.AppBaseDir(), msgs, &form);
    TDebug debug(form.Stores()->WindowStore(kDebugWindowSection), &form);
    form.SetForms({&serv, &pref, &debug, nullptr});
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The debug window opens by itself at start; allow up to 2000 ms.
    ASSERT_TRUE(pumpUntil([&] { return debug.isVisible(); }, 2000));
    pumpFor(200);   // whatever the showing of both windows posted has run
    EXPECT_EQ(QApplication::activeWindow(), &form);
    // The user's keys go to the window that has the keyboard; the main window's Open is heard.
    const auto *open = form.findChild<QAction *>(u"mmMailboxOpen"_s);
    ASSERT_NE(open, nullptr);
    QWidget *keyboard = QApplication::activeWindow();
    ASSERT_NE(keyboard, nullptr);
    // Types Open's shortcut into the active window; with no mailbox stored, Open reports kNoServer
    // in the status.
    QTest::keySequence(keyboard, open->shortcut());
    EXPECT_TRUE(pumpUntil([&] { return form.PopStatus->text() == sessiontext::kNoServer.toString(); }, 2000))
        << form.PopStatus->text().toStdString();
    form.mmDebugWindow->trigger();
    EXPECT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &debug; }, 2000));
    form.doExitClick();
}

TEST(MainLayoutRules, ListTitleTextAndButtonPanel)
{
    // Pure layout computation, with no window involved.
    MainLayoutInput in;
    in.clientWidth = 800;
    in.clientHeight = 500;
    in.panelButtons = QSize(600, 70);
    in.titleHeight = 60;
    in.panelProgress = QSize(300, 60);
    in.popStatusLeft = 296;
    MainLayoutRects r = ComputeMainLayout(in);
    // The list keeps a 2-pixel margin on each side: 800 - 4 = 796 wide.
    EXPECT_EQ(r.listv, QRect(2, 2, 796, 426));
    EXPECT_EQ(r.title, QRect(2, 2, 796, 60));
    // The reading pane starts below the title, 2 + 60 = 62, and is 426 - 60 = 366 high.
    EXPECT_EQ(r.read, QRect(2, 62, 796, 366));
    EXPECT_EQ(r.html, r.read);
    // (800 - 600 - 4) / 2 = 98, the same centring the window test checks.
    EXPECT_EQ(r.panelButtons.topLeft(), QPoint(98, 436));
    // 600 - 7 = 593.
    EXPECT_EQ(r.popPanelWidth, 593);
    // 593 - 296 - 2 = 295, so the status text ends 2 before the panel's right edge.
    EXPECT_EQ(r.popStatusWidth, 295);
    // The x value (800 - 300 - 4) / 2 = 248 centres the progress panel like the button panel.
    EXPECT_EQ(r.progressPos, QPoint(248, 183));

    in.showRaw = true;   // the raw text covers the whole list area
    r = ComputeMainLayout(in);
    // The read pane takes the list's rectangle, while the html pane keeps its place below the
    // title.
    EXPECT_EQ(r.read, r.listv);
    EXPECT_EQ(r.html, QRect(2, 62, 796, 366));
}

} // namespace
