// TMainForm: Exit and shut-down.
#include "mainwindow/mailpop3.h"

#include "MessageBoxes.h"
#include "settings/SettingsStores.h"
#include "TarvolinApp.h"
#include "zepsuba.h"
#include "zepsubs1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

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

void TMainForm::ShutdownStep(const char *name, const std::function<void()> &step)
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
    if (m_exiting) {
        // The waits below run events; a second Exit must not free things twice. Once the
        // shut-down is through, Exit only asks again for the end of the program.
        if (m_shutdownDone)
            Terminate();
        return;
    }
    if (m_gate.Busy()) {
        // Inside a nested wait: the wait ends now, and Exit runs once it has returned. Nothing
        // else starts meanwhile.
        (void)m_gate.Admit(TCmdKind::Exit, [this] { doExitClick(); });
        BlockCommands(true);
        return;
    }
    m_exiting = true;
    m_gate.BeginExit();
    BlockCommands(true);

    ShutdownStep("saving the columns", [this] { SaveColumnWidths(); });

    bool goOn = true;
    ShutdownStep("closing the mailbox", [this, &goOn] { goOn = CloseForExit(); });
    if (!goOn) {
        // Cancel at the deletion question: the mailbox stays open and the program runs on.
        m_exiting = false;
        m_gate.EndExit();
        BlockCommands(m_gate.Busy());
        AddDebugTime(u"Exit Cancelled"_s);
        if (DispState != DStateNone)   // no longer "Waiting for Mailbox to Close"
            PopStatus->setText(u"Exit Cancelled, Mailbox Still Open"_s);
        return;
    }

    // Whatever still runs could still report, into the log file closed below: stop it first.
    ShutdownStep("stopping the connection", [this] {
        if (PopConnected())
            PopAbort();
        HttpAbortAll();
    });

    ShutdownStep("stopping the mail queue", [this] { MailQuStop(); });
    ShutdownStep("stopping the timer", [this] { Timer->stop(); });

    ShutdownStep("saving the window", [this] { SaveWindowStorage(); });

    ShutdownStep("closing the log file", [this] {
        m_diag.SetLogWriter(nullptr);
        FreeAndNilEx(m_logWriter);   // writes the buffered lines
    });

    m_shutdownDone = true;
    Terminate();
}

void TMainForm::closeEvent(QCloseEvent *e)
{
    if (!m_shutdownDone)
        doExitClick();   // closing the window is an Exit: it may ask, and may be cancelled
    if (!m_shutdownDone) {
        e->ignore();   // Exit waits for a nested wait to return, or the user kept the mailbox open
        return;
    }
    try {
        SaveColumnWidths();   // the columns as they are when the window goes
    } catch (...) {
        // the window closes all the same
    }
    e->accept();
}
