// TMainForm: the one-second housekeeping timer: the mailbox session's tick, stuck image
// downloads and the debug window's text.
#include "mainwindow/mailpop3.h"

#include "TarvolinApp.h"
#include "session/MailboxSession.h"
#include "debugwin.h"
#include "zepsubs1.h"

#include <QLabel>

using namespace Qt::Literals::StringLiterals;

void TMainForm::TimerTimer()
{
    try {
        const QString state = LitDState(DispState);
        if (PopState->text() != state)
            PopState->setText(state);

        // The mailbox's keep-alive, its guard after QUIT and its request watchdog.
        if (MailboxSession *session = Mailbox()) {
            try {
                session->TimerTick();
            } catch (...) {
                // the keep-alive is retried by the next completed request
            }
        }

        HousekeepingInput in;
        for (int i = 0; i < kHttpSlots; ++i)
            in.slots[std::size_t(i)] = HttpSlot(i);
        const HousekeepingActions act = DecideHousekeeping(in);
        for (const QString &line : act.logLines)
            AddDebugTime(line);
        for (const int slot : act.stopDownloads)
            HttpStopSlot(slot);

        const QString pending = m_diag.TakePending();
        if (!pending.isEmpty() && m_debug) {
            try {
                m_debug->MoveText(pending);
            } catch (...) {
                // the debug window is only a view; its text is also in the log file
            }
        }
    } catch (...) {
        Timer->stop();
        // A stopped timer means no keep-alive and no debug text: leave a trace of why.
        AddDebugTime(u"Housekeeping Timer Stopped After Error: "_s
                     + DescribeException(std::current_exception()).message);
    }
}
