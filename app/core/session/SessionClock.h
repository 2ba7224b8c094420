// SessionClock: the time of day and the millisecond ticks the mailbox session reads, replaceable
// in tests.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>

class ISessionClock {
public:
    virtual ~ISessionClock() = default;
    [[nodiscard]] virtual QDateTime Now() const = 0;
    // A 32-bit millisecond counter that may wrap.
    [[nodiscard]] virtual quint32 Ticks() const = 0;
};

// The system clock and a monotonic tick counter.
class SystemSessionClock : public ISessionClock {
public:
    SystemSessionClock() { m_timer.start(); }
    [[nodiscard]] QDateTime Now() const override { return QDateTime::currentDateTime(); }
    [[nodiscard]] quint32 Ticks() const override { return quint32(m_timer.elapsed()) + 1; }

private:
    QElapsedTimer m_timer;
};
