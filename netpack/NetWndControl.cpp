#include "NetWndControl.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

QMutex g_poolLock;
std::vector<int> g_freeNumbers;   // registered with Qt once, given back, ready for reuse

struct ScopedCompletion {
    QPointer<TNetWndControl> target;
    int msg;
    qintptr wParam;
    qintptr lParam;
};

// The completion scopes of this thread: how deep they are and what waits for their end.
struct CompletionScopes {
    int depth = 0;
    std::deque<ScopedCompletion> waiting;
};
thread_local CompletionScopes t_scopes;
thread_local QPointer<QAbstractEventDispatcher> t_watchedDispatcher;

} // namespace

int TNetWndHandler::AllocateMsgHandler()
{
    {
        const QMutexLocker lock(&g_poolLock);
        if (!g_freeNumbers.empty()) {
            const int msg = g_freeNumbers.back();
            g_freeNumbers.pop_back();
            return msg;
        }
    }
    const int msg = QEvent::registerEventType();
    if (msg < 0)
        throw std::runtime_error("No more window message numbers");
    return msg;
}

void TNetWndHandler::ReleaseMsgHandler(int msg)
{
    if (msg < QEvent::User)
        return;
    const QMutexLocker lock(&g_poolLock);
    g_freeNumbers.push_back(msg);
}

TNetWndControl::TNetWndControl(QObject *owner) : QObject(owner) {}

TNetWndControl::~TNetWndControl() = default;

void TNetWndControl::PostMsg(int msg, qintptr wParam, qintptr lParam)
{
    QCoreApplication::postEvent(this, new TNetWndMessage(msg, wParam, lParam));
}

void TNetWndControl::PostCompletion(int msg, qintptr wParam, qintptr lParam)
{
    ++m_pendingCompletions[msg];
    ++m_completionsPending;
    // One already in the loop goes first: the later one follows it there.
    if (t_scopes.depth > 0 && m_completionsInLoop == 0 && thread() == QThread::currentThread()) {
        t_scopes.waiting.push_back({this, msg, wParam, lParam});
        return;
    }
    completionToLoop(msg, wParam, lParam);
}

void TNetWndControl::UnregisterMessage(int msg)
{
    if (msg < QEvent::User)
        return;
    QCoreApplication::removePostedEvents(this, msg);
    std::erase_if(t_scopes.waiting, [&](const ScopedCompletion &c) { return c.target == this && c.msg == msg; });
    m_completionsPending -= m_pendingCompletions.take(msg);
    m_completionsInLoop = std::min(m_completionsInLoop, m_completionsPending);
    TNetWndHandler::ReleaseMsgHandler(msg);
}

void TNetWndControl::completionArrived(int msg, bool fromLoop)
{
    const auto it = m_pendingCompletions.find(msg);
    if (it == m_pendingCompletions.end() || it.value() <= 0)
        return;
    if (--it.value() == 0)
        m_pendingCompletions.erase(it);
    --m_completionsPending;
    if (fromLoop && m_completionsInLoop > 0)
        --m_completionsInLoop;
}

void TNetWndControl::completionToLoop(int msg, qintptr wParam, qintptr lParam)
{
    ++m_completionsInLoop;
    QCoreApplication::postEvent(this, new TNetWndMessage(msg, wParam, lParam, true));
}

TCompletionScope::TCompletionScope()
{
    ++t_scopes.depth;
    // Any turn of this thread's loop taken while a scope is open is a wait nested inside a
    // handler (a blocking call): it must see what the scope holds, so it goes to the loop.
    QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance();
    if (d != nullptr && d != t_watchedDispatcher) {
        QObject::connect(d, &QAbstractEventDispatcher::awake, d, &TCompletionScope::handWaitingToLoop,
                         Qt::DirectConnection);
        QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, d, &TCompletionScope::handWaitingToLoop,
                         Qt::DirectConnection);
        t_watchedDispatcher = d;
    }
}

void TCompletionScope::handWaitingToLoop()
{
    if (t_scopes.depth == 0 || t_scopes.waiting.empty())
        return;
    std::deque<ScopedCompletion> waiting;
    waiting.swap(t_scopes.waiting);
    for (const ScopedCompletion &c : waiting)
        if (c.target)
            c.target->completionToLoop(c.msg, c.wParam, c.lParam);
}

TCompletionScope::~TCompletionScope()
{
    // Completions posted by the handlers dispatched from here go back to the loop when no
    // scope is left around them, as they would have without this one.
    --t_scopes.depth;
    while (!t_scopes.waiting.empty()) {
        const ScopedCompletion c = t_scopes.waiting.front();
        t_scopes.waiting.pop_front();
        if (!c.target)
            continue;   // its control is gone
        c.target->completionArrived(c.msg, false);
        TNetWndMessage m(c.msg, c.wParam, c.lParam, true);
        c.target->dispatch(m);
    }
}

bool TNetWndControl::event(QEvent *e)
{
    auto *msg = dynamic_cast<TNetWndMessage *>(e);
    if (!msg)
        return QObject::event(e);
    if (msg->Completion)
        completionArrived(msg->Msg, true);
    return dispatch(*msg);
}

bool TNetWndControl::dispatch(TNetWndMessage &msg)
{
    try {
        return WndProc(msg);
    } catch (const EAbort &) {
        return true;
    } catch (const std::exception &ex) {
        HandleBackGroundException(ex, u"WndProc"_s);
    } catch (...) {
        HandleBackGroundException(std::runtime_error("Unknown exception"), u"WndProc"_s);
    }
    return true;
}

bool TNetWndControl::WndProc(TNetWndMessage &)
{
    return false;
}

void TNetWndControl::HandleBackGroundException(const std::exception &e, const QString &source)
{
    if (dynamic_cast<const EAbort *>(&e))
        return;
    bool canClose = true;
    try {
        if (OnBgException)
            OnBgException(this, e, canClose);
    } catch (...) {
        // the handler of background errors has no one left to report to
    }
    if (!canClose)
        return;
    try {
        if (ComponentAbortProc)
            ComponentAbortProc(e);
    } catch (...) {
    }
    try {
        AbortComponent(e);
    } catch (...) {
    }
}

void TNetWndControl::MessagePump()
{
    if (m_onMessagePump)
        m_onMessagePump(this);
    else
        ProcessMessages();   // the thread's own loop and the application's are the same call here
}

void TNetWndControl::ProcessMessages()
{
    QCoreApplication::processEvents();
}

void TNetWndControl::WaitForMessage(int maxMs)
{
    QTimer wake;   // its expiry is an event too, so the wait ends at the latest then
    wake.setSingleShot(true);
    wake.start(std::max(maxMs, 0));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TNetWndControl::ThreadDetach()
{
    if (thread() == QThread::currentThread())
        moveToThread(nullptr);
}

void TNetWndControl::ThreadAttach()
{
    if (!thread())
        moveToThread(QThread::currentThread());
}
