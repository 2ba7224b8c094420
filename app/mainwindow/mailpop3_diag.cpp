// TMainForm: the log file, the unhandled-error handlers, help, the about box and the debug window.
#include "mainwindow/mailpop3.h"

#include "AppVersion.h"
#include "diagnostics/HelpFile.h"
#include "MessageBoxes.h"
#include "about.h"
#include "debugwin.h"
#include "helpwin.h"
#include "mailpref.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>

using namespace Qt::Literals::StringLiterals;

void TMainForm::OpenLogFile()
{
    // Logging is optional: nothing opens unless the preferences window exists and its save-log box
    // is checked, and an empty folder field also leaves the log closed.
    if (!m_prefForm || !m_prefForm->PrefSaveLog->isChecked())
        return;
    const QString folder = m_prefForm->PrefDirHdr->text();
    if (folder.isEmpty())
        return;
    // The writer is created once and kept. Later calls only point it at the current folder, and it
    // is handed to m_diag so diagnostic output reaches the file.
    if (!m_logWriter) {
        m_logWriter = std::make_unique<DailyLogWriter>(folder, kReleaseText.toString(), m_env.clock);
        // A failed write is shown in the status bar and the debug output instead of being raised,
        // so trouble with the log does not interrupt the rest of the program.
        m_logWriter->OnWriteFailed = [this](const QString &error) {
            const QString text = u"Failed to Write Log File: "_s + error;
            PopStatus->setText(text);
            AddDebugTime(text);
        };
        m_diag.SetLogWriter(m_logWriter.get());
    } else if (!m_logWriter->SetFolder(folder)) {
        return;   // the same file as before
    }
    AddDebug(u"\r\nOpened log file: "_s + m_logWriter->CurrentFileName());
}

void TMainForm::ApplicationError(const QString &message)
{
    // The timer stays stopped while the modal question is open. Only Ignore restarts it; Cancel
    // and Abort both end the program.
    Timer->stop();
    m_env.messages->Beep();
    const QString text = kAppTitle.toString() + u" - Unhandled Application Error\r\n"_s + u"Fatal Error - "_s
        + message.trimmed() + u"\r\n\r\nIgnore Error and Continue or Abort Program?"_s;
    const MsgButton answer = m_env.messages->Ask(kAppTitle.toString(), text, MsgIcon::Error,
                                                 {MsgButton::Cancel, MsgButton::Abort, MsgButton::Ignore});
    if (answer == MsgButton::Ignore)
        Timer->start();
    else
        Terminate();
}

void TMainForm::CrashReport(const QString &report)
{
    // Stopping the timer first keeps new timed work from running while the report is recorded.
    Timer->stop();
    AddDebugTime(report);
    if (m_logWriter)
        (void)m_logWriter->Flush();   // the process ends next; keep what led here
}

void TMainForm::ShowHelp(int context)
{
    // A missing help file is only reported, and no help window is created for it.
    if (!QFileInfo::exists(m_helpFile)) {
        m_env.messages->Ask(kAppTitle.toString(), u"Help file not found: "_s + m_helpFile,
                            MsgIcon::Information, {MsgButton::Ok});
        return;
    }
    // The help window is made on first use and reused after that, with the main window as its
    // parent.
    if (!m_helpWindow)
        m_helpWindow = new THelpWindow(this);
    if (!m_helpWindow->ShowContext(m_helpFile, context))
        m_env.messages->Ask(kAppTitle.toString(), u"Can not open help file: "_s + m_helpFile,
                            MsgIcon::Warning, {MsgButton::Ok});
}

void TMainForm::doHelpClick()
{
    ShowHelp(0);
}

void TMainForm::mmHelpMailClick()
{
    ShowHelp(3);
}

void TMainForm::doAboutClick()
{
    if (!m_aboutBox)
        return;
    // This centres the box over the main window: for a window 800 wide at x=100 and a box 400
    // wide, x = 100 + (800-400)/2 = 300.
    m_aboutBox->move(x() + (width() - m_aboutBox->width()) / 2, y() + (height() - m_aboutBox->height()) / 2);
    m_aboutBox->exec();
}

PrefSettings TMainForm::Prefs() const
{
    // Without a preferences window, default settings are returned.
    return m_prefForm ? m_prefForm->Values() : PrefSettings{};
}

void TMainForm::PresentDebugWindow()
{
    if (m_debug)
        m_debug->Present(false);
}

bool TMainForm::DebugFromPrefs()
{
    const bool on = DiagnosticsOn(Prefs());
    m_diag.setDebugflag(on);
    return on;
}

void TMainForm::mmDebugWindowClick()
{
    // Opening the debug window turns debugging on whatever the preferences say, and the checkbox
    // is set to match.
    m_diag.setDebugflag(true);
    if (m_prefForm)
        m_prefForm->PrefDebugSome->setChecked(true);   // saved with the next preferences
    if (m_debug)
        m_debug->Present(true);   // also when it is open already, maybe beneath other windows
}

void TMainForm::mmPrefsClick()
{
    if (!m_prefForm)
        return;
    // The Scope below holds the gate until this method returns. On Exit it rejects the dialog
    // through a QPointer, so a deleted form is never touched.
    if (m_gate.Admit(TCmdKind::Work) != TGateVerdict::Run)
        return;   // something runs, or the program is ending
    // Exit arriving meanwhile (the queue's stop waits, the dialog) closes the dialog unsaved.
    const CommandGate::Scope busy(m_gate, [form = QPointer<TPrefForm>(m_prefForm)] {
        if (form && form->isVisible())
            form->reject();
    });
    m_prefForm->move(pos() + QPoint(20, 20));
    m_prefForm->PrepareShow();
    MailQuStop();   // restarts with the new settings when mail is next sent
    // Stopping the queue can run events, so Exit may already have arrived. The cancel is checked
    // before the dialog is shown and again after it closes.
    if (m_gate.Cancelled())
        return;
    if (m_prefForm->exec() == QDialog::Accepted && !m_gate.Cancelled()) {
        (void)DebugFromPrefs();
        OpenLogFile();
        ApplyPreferences();
    }
}
