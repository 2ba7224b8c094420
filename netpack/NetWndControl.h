// NetWndControl: the hidden-window base of the network components on the Qt event loop.
#pragma once

#include <QEvent>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <stdexcept>

class TNetLogger;

// An exception that only unwinds a handler: never reported as a background error.
class EAbort : public std::runtime_error {
public:
    explicit EAbort(const std::string &msg = "Operation aborted") : std::runtime_error(msg) {}
};

// A posted window message: the message number is the event type.
class TNetWndMessage : public QEvent {
public:
    TNetWndMessage(int msg, qintptr wParam, qintptr lParam, bool completion = false)
        : QEvent(static_cast<QEvent::Type>(msg)), Msg(msg), WParam(wParam), LParam(lParam),
          Completion(completion)
    {
    }
    const int Msg;
    const qintptr WParam;
    const qintptr LParam;
    const bool Completion;
    qintptr Result = 0;
};

// Hands out message numbers. Qt event types cannot be given back, so numbers returned by
// UnregisterMessage are kept and reused; the pool is shared by all threads.
class TNetWndHandler {
public:
    [[nodiscard]] static int AllocateMsgHandler();
    static void ReleaseMsgHandler(int msg);
};

// Base of every component that needs posted messages: a QObject living in its owner's thread.
// A posted message is a TNetWndMessage; WndProc is called for it from event(). No exception
// leaves event(): it goes to HandleBackGroundException.
class TNetWndControl : public QObject {
    Q_OBJECT
public:
    using TBgExceptionEvent = std::function<void(QObject *sender, const std::exception &e, bool &canClose)>;
    using TAbortProc = std::function<void(const std::exception &e)>;
    using TMessagePumpEvent = std::function<void(QObject *sender)>;

    explicit TNetWndControl(QObject *owner = nullptr);
    ~TNetWndControl() override;
    TNetWndControl(const TNetWndControl &) = delete;
    TNetWndControl &operator=(const TNetWndControl &) = delete;

    // The hidden window: posted messages for this object go here.
    [[nodiscard]] QObject *Handle() { return this; }

    // Posts a message to this control's window; it is dispatched to WndProc by the owning thread.
    void PostMsg(int msg, qintptr wParam = 0, qintptr lParam = 0);
    // Posts the one completion message of a request. CompletionPending() stays true until it
    // has been dispatched, so timers and keep-alive work can wait for it. Posting again while
    // one is pending replaces nothing: both arrive, in order. Posted inside a TCompletionScope
    // it is dispatched when that scope ends, otherwise from the event loop; either way only
    // after the code that posted it has returned.
    void PostCompletion(int msg, qintptr wParam = 0, qintptr lParam = 0);
    [[nodiscard]] bool CompletionPending() const { return m_completionsPending > 0; }

    // A message number of this control back to the pool; its queued messages are dropped.
    void UnregisterMessage(int msg);

    // Background exceptions: an exception that escaped a handler (never EAbort).
    void HandleBackGroundException(const std::exception &e, const QString &source);
    TBgExceptionEvent OnBgException;
    // Set by an owner (a protocol client) to abort itself when its socket fails in the background.
    TAbortProc ComponentAbortProc;

    // Message pumping.
    [[nodiscard]] bool MultiThreaded() const { return m_multiThreaded; }
    virtual void SetMultiThreaded(bool value) { m_multiThreaded = value; }
    [[nodiscard]] bool Terminated() const { return m_terminated; }
    virtual void SetTerminated(bool value) { m_terminated = value; }
    [[nodiscard]] const TMessagePumpEvent &OnMessagePump() const { return m_onMessagePump; }
    virtual void SetOnMessagePump(TMessagePumpEvent ev) { m_onMessagePump = std::move(ev); }
    void MessagePump();
    // Handles the pending events of the calling thread (any thread).
    static void ProcessMessages();
    // Sleeps until an event arrives for the calling thread (and handles it) or maxMs pass;
    // for blocking calls that wait for their request to end.
    static void WaitForMessage(int maxMs);

    // Moving the component to another thread: detach in the old one, attach in the new one.
    virtual void ThreadDetach();
    virtual void ThreadAttach();

    [[nodiscard]] TNetLogger *NetLogger() const { return m_netLogger; }
    virtual void SetNetLogger(TNetLogger *logger) { m_netLogger = logger; }

protected:
    // A class adds its own count to the inherited one, takes its numbers from
    // TNetWndHandler::AllocateMsgHandler in AllocateMsgHandlers (called from its own
    // constructor) and gives them back with UnregisterMessage in FreeMsgHandlers (its destructor).
    virtual int MsgHandlersCount() { return 0; }
    virtual void AllocateMsgHandlers() {}
    virtual void FreeMsgHandlers() {}
    // Serves the message numbers of this class; passes the rest on. True when handled.
    virtual bool WndProc(TNetWndMessage &msg);
    // Called on a background exception when no handler kept the component open.
    virtual void AbortComponent(const std::exception &e) {}

    bool event(QEvent *e) override;

private:
    friend class TCompletionScope;
    void completionArrived(int msg, bool fromLoop);
    void completionToLoop(int msg, qintptr wParam, qintptr lParam);
    bool dispatch(TNetWndMessage &msg);

    TMessagePumpEvent m_onMessagePump;
    TNetLogger *m_netLogger = nullptr;
    QHash<int, int> m_pendingCompletions;   // message number -> posted, not yet dispatched
    int m_completionsPending = 0;
    int m_completionsInLoop = 0;   // of those, posted to the event loop
    bool m_multiThreaded = false;
    bool m_terminated = false;
};

// Spans the handling of one socket event. Completions posted meanwhile (by any control of this
// thread) are dispatched when the scope ends, once the handlers below it have returned, in the
// order they were posted: the request that follows a reply can go out without first waiting for
// a turn of the event loop. Scopes nest; each one's end dispatches what is waiting. A wait
// nested inside a handler (a blocking call pumping the loop) hands what is waiting to the loop,
// so it never waits for a completion held here.
class TCompletionScope {
public:
    TCompletionScope();
    ~TCompletionScope();
    TCompletionScope(const TCompletionScope &) = delete;
    TCompletionScope &operator=(const TCompletionScope &) = delete;

private:
    static void handWaitingToLoop();
};
