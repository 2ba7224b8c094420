// Blocking POP3 calls: run a request, then pump events until the client is ready again.
#include "Pop3Prot.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

TSyncPop3Cli::TSyncPop3Cli(QObject *owner) : TPop3Cli(owner) {}

void TSyncPop3Cli::rearm()
{
    m_timeStop = Timeout > 0 ? QDeadlineTimer(qint64(Timeout) * 1000) : QDeadlineTimer(QDeadlineTimer::Forever);
}

void TSyncPop3Cli::TriggerResponse()
{
    TPop3Cli::TriggerResponse();
    if (Timeout > 0)
        rearm();   // a long reply never times out while lines keep coming
}

bool TSyncPop3Cli::WaitUntilReady()
{
    rearm();
    for (;;) {
        if (m_state == pop3Ready)
            return m_requestResult == 0;
        if (Terminated() || (Timeout > 0 && m_timeStop.hasExpired()))
            break;
        // Sleep until an event arrives, waking at least once a second to look at the clock.
        QTimer wake;
        wake.setSingleShot(true);
        const qint64 left = m_timeStop.remainingTime();   // -1: no limit
        wake.start(int(left < 0 ? 1000 : std::clamp<qint64>(left, 1, 1000)));
        if (OnMessagePump())
            MessagePump();
        else
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    Abort();
    m_errorMessage = u"426 Timeout"_s;
    m_statusCode = 426;
    m_lastError = 426;
    return false;
}

bool TSyncPop3Cli::sync(const std::function<void()> &request)
{
    try {
        request();
    } catch (const std::exception &) {
        return false;   // the request's own exception: nothing was started
    }
    return WaitUntilReady();
}
