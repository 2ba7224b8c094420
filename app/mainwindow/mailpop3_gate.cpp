// TMainForm: the command gate. Every command of the window passes it: while a command or a
// nested wait runs, the other commands do not arrive; Stop, Close and Exit always do, and the
// gate turns them into a cancel of the running waits (Close and Exit then run once they returned).
#include "mainwindow/mailpop3.h"

#include "adapters/EnabledTwin.h"

#include "mailhdrlist.h"
#include "session/MailboxSession.h"
#include "MessageBoxes.h"
#include "zepsuba.h"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

void collectMenu(const QList<QAction *> &actions, QSet<QObject *> &out)
{
    for (QAction *a : actions) {
        out.insert(a);
        if (QMenu *sub = a->menu())
            collectMenu(sub->actions(), out);
    }
}

} // namespace

void TMainForm::BindCommandGate()
{
    m_gate.Post = [this](std::function<void()> fn) { QTimer::singleShot(0, this, std::move(fn)); };
    m_gate.OnBusyChanged = [this](bool busy) { BlockCommands(busy || m_gate.Exiting()); };
    if (QAction *closeMenu = findChild<QAction *>(u"mmMailboxClose"_s))
        new EnabledTwin(doClose, closeMenu);
}

void TMainForm::BlockCommands(bool block)
{
    if (!block) {
        for (const QPointer<QObject> &o : std::as_const(m_blockedCommands))
            if (o)
                o->blockSignals(false);
        m_blockedCommands.clear();
        return;
    }
    if (!m_blockedCommands.isEmpty())
        return;   // already held back
    // The commands: the menus, the message's popup, the shortcuts of the lists and views, and
    // the buttons under the list.
    QSet<QObject *> commands;
    collectMenu(menuBar()->actions(), commands);
    if (BodyPopup)
        collectMenu(BodyPopup->actions(), commands);
    collectMenu(actions(), commands);
    for (QWidget *w : {static_cast<QWidget *>(MBListv), static_cast<QWidget *>(MBRead),
                       static_cast<QWidget *>(HtmlViewer)})
        if (w)
            collectMenu(w->actions(), commands);
    for (QWidget *panel : {static_cast<QWidget *>(PanelButtons), static_cast<QWidget *>(MBTitle)})
        if (panel)
            for (QAbstractButton *b : panel->findChildren<QAbstractButton *>())
                commands.insert(b);
    // Stop, Close and Exit always arrive: the gate decides what they do.
    const QAction *closeMenu = findChild<QAction *>(u"mmMailboxClose"_s);
    for (const QObject *keep : {static_cast<const QObject *>(doClose), static_cast<const QObject *>(doExit),
                                static_cast<const QObject *>(mmExit), static_cast<const QObject *>(closeMenu)})
        commands.remove(const_cast<QObject *>(keep));
    for (QObject *o : std::as_const(commands)) {
        if (o->signalsBlocked())
            continue;
        o->blockSignals(true);
        m_blockedCommands.append(o);
    }
}

bool TMainForm::CloseForExit()
{
    // Exit takes the close button's road: a relay run is stopped first.
    if (RelayRunning())
        RelayStopCommand();
    MailboxSession *session = Mailbox();
    if (DispState == DStateNone || ArchiveFlag || !session)
        return true;
    m_env.messages->Beep();
    PopStatus->setText(u"Waiting for Mailbox to Close"_s);
    AddDebugTime(u"Waiting for Mailbox to Close"_s);
    bool stopAsked = false;
    bool closeAsked = false;
    for (int i = 0; i < CloseWaitRounds && DispState != DStateNone; ++i) {
        // Each settled state gets its step once: the header reading is stopped, and once the list
        // is shown its close asks the question and deletes; a closing session is waited for.
        if (!PopConnected() || (!session->StopFlag() && !stopAsked)) {
            stopAsked = true;
            doCloseClick();
        } else if (session->StopFlag() && !closeAsked
                   && (DispState == DStateShowHeaders || DispState == DStateGetBody || DispState == DStateShowBody)) {
            closeAsked = true;
            doCloseClick();
            if (session->CloseCancelled())
                return false;
        }
        if (DispState != DStateNone)
            sysDelay(100);
    }
    return true;
}
