// Help: the help file the build ships opens in the help window at the section of each help
// context, from every Help command and button that has one.
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "mainwindow/WindowHarness.h"
#include "helpwin.h"
#include "mailaddr.h"
#include "mailcols.h"
#include "mailpart.h"
#include "mailqu.h"
#include "mailsend.h"
#include "mailspam.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

const QString kHelpSource = QStringLiteral(TV_SOURCE_DIR "/app/help/tarvolin.html");

// The text of the block that carries `anchor`, empty when no block does.
QString sectionTitle(const QTextDocument *doc, const QString &anchor)
{
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorNames().contains(anchor))
                return b.text();
    return {};
}

// The help window shows the section of `context`: its anchor's block is in view.
::testing::AssertionResult ShowsSection(TMainForm &form, int context)
{
    THelpWindow *help = form.HelpWindow();
    if (!help || !help->isVisible())
        return ::testing::AssertionFailure() << "no help window";
    const QString anchor = context ? u"context-"_s + QString::number(context) : QString();
    if (help->CurrentAnchor() != anchor)
        return ::testing::AssertionFailure() << "at \"" << help->CurrentAnchor().toStdString() << "\"";
    QTextBrowser *text = help->HelpText;
    if (context == 0)
        return text->verticalScrollBar()->value() == 0 ? ::testing::AssertionSuccess()
                                                      : ::testing::AssertionFailure() << "not at the top";
    const QString title = sectionTitle(text->document(), anchor);
    if (title.isEmpty())
        return ::testing::AssertionFailure() << "the help file has no section " << anchor.toStdString();
    for (QTextBlock b = text->document()->begin(); b.isValid(); b = b.next()) {
        if (b.text() != title)
            continue;
        const QRect where = text->cursorRect(QTextCursor(b));
        if (!text->viewport()->rect().contains(where.topLeft()))
            return ::testing::AssertionFailure() << "\"" << title.toStdString() << "\" is out of view";
        return ::testing::AssertionSuccess() << title.toStdString();
    }
    return ::testing::AssertionFailure() << "lost the section";
}

// The help window can be read in front of the dialog that asked for it: shown after it, modal over
// a modal dialog (which cannot then be raised over it), and kept on top when the dialog is.
::testing::AssertionResult InFrontOf(TMainForm &form, const QWidget *dialog)
{
    const THelpWindow *help = form.HelpWindow();
    if (!help || !help->isVisible())
        return ::testing::AssertionFailure() << "no help window";
    const bool onTop = help->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && !onTop)
        return ::testing::AssertionFailure() << "the dialog is kept on top of the help";
    if (onTop && !dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        return ::testing::AssertionFailure() << "the help stays on top of everything";
    if (dialog->isModal() && help->windowModality() != Qt::ApplicationModal)
        return ::testing::AssertionFailure() << "a modal dialog would take the focus from the help";
    if (help->windowHandle() && help->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint) != onTop)
        return ::testing::AssertionFailure() << "the shown window does not have the help's flags";
    return ::testing::AssertionSuccess();
}

// Clicks `button` of the modal dialog `open` shows, checks the help section, closes both.
void HelpFromModal(TMainForm &form, int context, const std::function<QWidget *()> &dialog,
                   const std::function<void(QWidget *)> &askHelp, const std::function<void()> &open)
{
    SCOPED_TRACE(context);
    bool asked = false;
    QTimer::singleShot(0, qApp, [&] {
        QWidget *d = dialog();
        ASSERT_TRUE(pumpUntil([&] { return d && d->isVisible(); }));
        askHelp(d);
        asked = true;
        EXPECT_TRUE(ShowsSection(form, context));
        EXPECT_TRUE(InFrontOf(form, d));
        if (form.HelpWindow())
            form.HelpWindow()->close();
        d->close();
    });
    open();
    EXPECT_TRUE(asked);
}

void click(QPushButton *b)
{
    b->click();
}

// F1 pressed where the keyboard of `window` is, once the window has it.
void pressF1(QWidget *window)
{
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == window; }));
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_F1);
}

// The main window with its dialogs, the help file beside the program.
class HelpFromWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(1)));
        ASSERT_TRUE(QFile::copy(kHelpSource, folder.path(u"bin/tarvolin.html"_s)));
        w = std::make_unique<WindowUnderTest>(folder.env(msgs), msgs);
    }

    WindowFolder folder;
    FakeMessageBoxes msgs;
    std::unique_ptr<WindowUnderTest> w;
};

} // namespace

TEST_F(HelpFromWindows, EveryContextOpensItsSectionFromItsCommand)
{
    TMainForm &form = w->form;

    // Every context the windows use has its section.
    for (const int context : {0, 2, 3, 4, 5, 6, 7, 8, 9, 61}) {
        form.ShowHelp(context);
        EXPECT_TRUE(ShowsSection(form, context)) << context;
    }
    form.HelpWindow()->close();

    // The Help menu.
    QMenu *helpMenu = nullptr;
    for (QAction *a : form.menuBar()->actions())
        if (a->text() == u"&Help"_s)
            helpMenu = a->menu();
    ASSERT_NE(helpMenu, nullptr);
    for (QAction *a : helpMenu->actions()) {
        if (a->text() == u"Reading Mail"_s) {
            a->trigger();
            EXPECT_TRUE(ShowsSection(form, 3));
        } else if (a->text() == u"&Contents"_s) {
            a->trigger();
            EXPECT_TRUE(ShowsSection(form, 0));
        }
    }
    form.HelpWindow()->close();

    // The dialogs' Help buttons (and F1 in the column dialog), while the dialog is open.
    HelpFromModal(form, 2, [&] { return &w->serv; }, [&](QWidget *) { click(w->serv.doHelp); },
                  [&] { form.findChild<QAction *>(u"mmServersEdit"_s)->trigger(); });
    HelpFromModal(form, 5, [&] { return &w->pref; }, [&](QWidget *) { click(w->pref.doHelp); },
                  [&] { form.mmPrefs->trigger(); });
    HelpFromModal(form, 8, [&] { return form.findChild<TSpamForm *>(); },
                  [&](QWidget *d) { click(static_cast<TSpamForm *>(d)->doHelp); },
                  [&] { form.findChild<QAction *>(u"mmSpam"_s)->trigger(); });
    HelpFromModal(form, 6, [&] { return form.AddrForm(); }, [&](QWidget *) { click(form.AddrForm()->doHelp); },
                  [&] { form.mmAddrBook->trigger(); });
    HelpFromModal(form, 7, [&] { return form.PartForm(); }, [&](QWidget *) { click(form.PartForm()->doHelp); },
                  [&] { form.PartForm()->exec(); });
    HelpFromModal(form, 61, [&] { return form.ColsForm; },
                  pressF1,
                  [&] { form.findChild<QAction *>(u"mmSelectHeaders"_s)->trigger(); });

    form.doSendMail->trigger();
    ASSERT_TRUE(form.SendForm()->isVisible());
    form.SendForm()->activateWindow();
    form.SendForm()->doHelp->click();
    EXPECT_TRUE(ShowsSection(form, 4));
    EXPECT_TRUE(InFrontOf(form, form.SendForm()));
    form.SendForm()->hide();
    EXPECT_TRUE(msgs.texts.isEmpty()) << msgs.texts.join(u" | "_s).toStdString();
    form.doExitClick();
}

// F1 in each window opens the help at the section of that window, as its Help button does: the
// key pressed where the window's keyboard is.
TEST_F(HelpFromWindows, F1OpensTheSectionOfTheWindowInFront)
{
    TMainForm &form = w->form;
    // A window that is not modal: brought to the keyboard, then F1.
    const auto inFront = [&](QWidget *window, int context) {
        SCOPED_TRACE(context);
        window->activateWindow();
        pressF1(window);
        EXPECT_TRUE(ShowsSection(form, context));
        EXPECT_TRUE(InFrontOf(form, window));
        if (form.HelpWindow())
            form.HelpWindow()->close();
    };

    inFront(&form, 3);
    HelpFromModal(form, 2, [&] { return &w->serv; }, pressF1,
                  [&] { form.findChild<QAction *>(u"mmServersEdit"_s)->trigger(); });
    HelpFromModal(form, 5, [&] { return &w->pref; }, pressF1, [&] { form.mmPrefs->trigger(); });
    HelpFromModal(form, 8, [&] { return form.findChild<TSpamForm *>(); }, pressF1,
                  [&] { form.findChild<QAction *>(u"mmSpam"_s)->trigger(); });
    HelpFromModal(form, 6, [&] { return form.AddrForm(); }, pressF1, [&] { form.mmAddrBook->trigger(); });
    HelpFromModal(form, 7, [&] { return form.PartForm(); }, pressF1, [&] { form.PartForm()->exec(); });
    HelpFromModal(form, 61, [&] { return form.ColsForm; }, pressF1,
                  [&] { form.findChild<QAction *>(u"mmSelectHeaders"_s)->trigger(); });

    form.doSendMail->trigger();
    ASSERT_TRUE(form.SendForm()->isVisible());
    inFront(form.SendForm(), 4);
    form.SendForm()->hide();
    form.findChild<QAction *>(u"ViewMailQueue"_s)->trigger();
    ASSERT_NE(form.ViewQuForm(), nullptr);
    inFront(form.ViewQuForm(), TViewQuForm::HelpContext);
    form.ViewQuForm()->close();
    EXPECT_TRUE(msgs.texts.isEmpty()) << msgs.texts.join(u" | "_s).toStdString();
    form.doExitClick();
}

TEST(Help, TheBuildPlacesTheHelpFileBesideTheProgram)
{
    QFile built(QCoreApplication::applicationDirPath() + u"/../app/tarvolin.html"_s);
    QFile source(kHelpSource);
    ASSERT_TRUE(built.open(QIODevice::ReadOnly)) << built.fileName().toStdString();
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(built.readAll(), source.readAll());
}

TEST(Help, AMissingHelpFileIsReported)
{
    WindowFolder folder;
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    w.form.ShowHelp(2);
    EXPECT_EQ(msgs.texts.value(0), u"Help file not found: "_s + folder.path(u"bin/tarvolin.html"_s));
    EXPECT_EQ(w.form.HelpWindow(), nullptr);
}
