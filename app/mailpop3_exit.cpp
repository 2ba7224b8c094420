// TMainForm: Exit and shut-down.
#include "mailpop3.h"

#include "MessageBoxes.h"
#include "SettingsStores.h"
#include "TarvolinApp.h"
#include "zepsuba.h"
#include "zepsubs1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

// Unhooks the crash reporter, the error handler and the log writer, so nothing calls back into a
// window that is being destroyed.
TMainForm::~TMainForm()
{
    SetCrashReporter({});
    if (auto *app = qobject_cast<TarvolinApplication *>(QCoreApplication::instance()))
        app->SetErrorHandler({});
    m_diag.SetLogWriter(nullptr);
}

void TMainForm::Terminate()
{
    m_terminated = true;
    m_env.terminate();
}

// Each step runs under a catch-all, so a failing step is logged with its name and the later steps
// still run.
void TMainForm::shutdownStep(const char *name, const std::function<void()> &step)
{
    try {
        step();
    } catch (...) {
        AddDebugTime(u"Exit: "_s + QString::fromLatin1(name) + u" failed: "_s
                     + DescribeException(std::current_exception()).message);
    }
}

void TMainForm::doExitClick()
{
    if (m_exiting)
        return;   // the waits below run events; a second Exit must not free things twice
    m_exiting = true;

    shutdownStep("saving the columns", [this] { SaveColumnWidths(); });

    shutdownStep("closing the mailbox", [this] {
        // There is nothing to close when no session is shown or there is no connection.
        if (DispState == DStateNone || !PopConnected())
            return;
        if (doClose->isEnabled())
            doCloseClick();
        m_env.messages->Beep();
        PopStatus->setText(u"Waiting for Mailbox to Close"_s);
        AddDebugTime(u"Waiting for Mailbox to Close"_s);
        // Each round waits 100 ms, and the loop ends early once the session reaches DStateNone, so
        // a server that never answers cannot hold the exit forever.
        for (int i = 0; i < CloseWaitRounds && DispState != DStateNone; ++i)
            sysDelay(100);
    });

    // Whatever still runs could fire events into the lists freed below: stop it first.
    shutdownStep("stopping the connection", [this] {
        if (PopConnected())
            PopAbort();
        HttpAbortAll();
    });

    shutdownStep("stopping the mail queue", [this] { MailQuStop(); });
    shutdownStep("stopping the timer", [this] { Timer->stop(); });

    shutdownStep("saving the window", [this] {
        if (!m_stores)
            return;
        // normalGeometry stores the restored size of a maximized window, and the maximized flag is
        // stored beside it.
        const QRect g = normalGeometry();
        (void)WriteWindowPlacement(m_stores->WindowStore(kMainWindowSection), kMainWindowSection,
                                   {g.left(), g.top(), g.width(), g.height(), isMaximized()});
    });

    shutdownStep("freeing the lists", [this] {
        FreeAndNilEx(m_lists);
        // The log writer is unhooked before it is freed, so no line is written into freed memory.
        m_diag.SetLogWriter(nullptr);
        FreeAndNilEx(m_logWriter);   // writes the buffered lines
    });

    Terminate();
}

void TMainForm::closeEvent(QCloseEvent *e)
{
    // A second call returns at once because m_exiting is already set, so closing after Exit frees
    // nothing twice. A failure while saving the widths is ignored.
    doExitClick();   // FormCloseQuery
    try {
        SaveColumnWidths();   // FormClose
    } catch (...) {
        // the window closes all the same
    }
    e->accept();
}
