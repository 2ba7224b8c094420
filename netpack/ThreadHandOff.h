// ThreadHandOff: where work passes between threads through Qt (a queued or blocking queued call,
// the end of a thread), marked for ThreadSanitizer. Qt is not built with the sanitizer, so its
// own semaphores and wait conditions are invisible to it and such a hand-off reads as a race on
// the call's own data. In every other build the marks are empty.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace handoff {

// What the releasing thread wrote before Release(p) is seen by the thread after its Acquire(p).
inline void Release(const void *p)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void *>(p));
#else
    (void)p;
#endif
}

inline void Acquire(const void *p)
{
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void *>(p));
#else
    (void)p;
#endif
}

// Runs f in the thread of `context` later (Qt::QueuedConnection).
template <class F>
void Post(QObject *context, F f)
{
    const void *const mark = context;
    Release(mark);
    QMetaObject::invokeMethod(context, [mark, f = std::move(f)]() mutable {
            Acquire(mark);
            f();
        }, Qt::QueuedConnection);
}

// Runs f in the thread of `context` and waits for it (Qt::BlockingQueuedConnection).
template <class F>
void Call(QObject *context, F &&f)
{
    int mark = 0;
    Release(&mark);
    QMetaObject::invokeMethod(context, [&] {
            Acquire(&mark);
            f();
            Release(&mark);
        }, Qt::BlockingQueuedConnection);
    Acquire(&mark);
}

} // namespace handoff
