#include "zepsuba.h"

#include "zepsubs1.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

thread_local int t_delayDepth = 0;

class DepthGuard {
public:
    DepthGuard() { ++t_delayDepth; }
    ~DepthGuard() { --t_delayDepth; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
};

// Milliseconds until the trigger, at least 1.
int msUntil(quint32 trigger)
{
    const qint32 left = qint32(trigger - GetTickCountX());
    return left < 1 ? 1 : left;
}

} // namespace

void sysDelay(quint32 aMs)
{
    sysDelay(aMs, {});
}

void sysDelay(quint32 aMs, const std::function<bool()> &stop)
{
    // An event handled during the wait may wait again; past a few levels the stack would only
    // grow with each timer tick, so such a wait ends at once.
    if (t_delayDepth >= sysDelayMaxDepth)
        return;
    const DepthGuard guard;
    const quint32 trigger = GetTrgMSecs(qint32(aMs));
    const auto stopped = [&stop] { return stop && stop(); };

    if (!QCoreApplication::instance()) {   // nothing to pump: just let the time pass
        while (!TestTrgTick(trigger) && !stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(msUntil(trigger), 100)));
        return;
    }

    QCoreApplication::processEvents(QEventLoop::AllEvents);
    while (!QCoreApplication::closingDown() && !TestTrgTick(trigger) && !stopped()) {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        bool woke = false;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            woke = true;
            loop.quit();
        });
        timer.start(stop ? std::min(msUntil(trigger), 100) : msUntil(trigger));
        loop.exec();
        // A loop ended by anything but our timer was told to quit with the whole thread or
        // application (QCoreApplication::exit, QThread::exit): stop waiting.
        if (!woke)
            return;
    }
}
