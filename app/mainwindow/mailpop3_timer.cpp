// TMainForm: the one-second housekeeping timer.
#include "mainwindow/mailpop3.h"

#include "TarvolinApp.h"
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

        HousekeepingInput in;
        in.dispState = DispState;
        in.keepAliveTrg = KeepAliveTrg;
        in.closingMBTrg = ClosingMBTrg;
        in.connected = PopConnected();
        in.readyForRequest = PopReadyForRequest();
        for (int i = 0; i < kHttpSlots; ++i)
            in.slots[std::size_t(i)] = HttpSlot(i);
        const HousekeepingActions act = DecideHousekeeping(in);

        for (const QString &line : act.logLines)
            AddDebugTime(line);
        if (act.disarmKeepAlive)
            KeepAliveTrg = TriggerDisabled;
        if (act.sendNoop)
            PopNoop();
        if (act.disarmClosing)
            ClosingMBTrg = TriggerDisabled;
        if (act.abortAfterQuit)
            PopAbort();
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
