// CommandGate: the one road of the main window's commands. It knows whether a command or a
// nested event loop (a wait that keeps the window's events flowing) is running. A command that
// arrives meanwhile is refused, except Stop, Close and Exit: they cancel every running wait, and
// Close and Exit run once the work under way has returned. From Exit's first step nothing else
// starts.
#pragma once

#include <QtGlobal>

#include <functional>
#include <vector>

enum class TCmdKind {
    Work,    // any command that starts something
    Stop,    // stop headers, relaying or an archive deletion: only sets flags, runs at once
    Close,   // close the mailbox or the archive
    Exit,
};

enum class TGateVerdict {
    Run,        // run the command now (inside a CommandGate::Scope when it may wait)
    Refused,    // something runs, or the program is ending
    Deferred,   // the running waits were cancelled; the command runs when they have returned
};

class CommandGate {
public:
    // How a deferred command reaches the event loop (posted, never run in place).
    std::function<void(std::function<void()>)> Post;
    // The gate turned busy or idle: the window keeps its other commands from arriving meanwhile.
    std::function<void(bool busy)> OnBusyChanged;

    // Marks a running command or nested wait. `cancel` ends that wait at once when Stop, Close or
    // Exit arrives; every wait also checks Cancelled() itself.
    class Scope {
    public:
        explicit Scope(CommandGate &gate, std::function<void()> cancel = {});
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        CommandGate &m_gate;
        quint64 m_id;
    };

    // Admits a command of `kind`. `run` is what a deferred Close or Exit runs later.
    [[nodiscard]] TGateVerdict Admit(TCmdKind kind, std::function<void()> run = {});

    [[nodiscard]] bool Busy() const { return !m_scopes.empty(); }
    // A wait must end now: Stop, Close or Exit arrived, or the program is ending.
    [[nodiscard]] bool Cancelled() const { return m_cancel || m_exiting; }
    [[nodiscard]] bool Exiting() const { return m_exiting; }
    // Exit has begun: every later command is refused and every wait cancelled.
    void BeginExit();
    // The user cancelled the Exit (at the deletion question): commands work again.
    void EndExit();

private:
    struct Entry {
        quint64 id;
        std::function<void()> cancel;
    };
    void enter(quint64 id, std::function<void()> cancel);
    void leave(quint64 id);
    void runDeferred();
    void CancelWaits();   // every running wait ends (its hook, then its own check of Cancelled)

    std::vector<Entry> m_scopes;
    quint64 m_nextId = 1;
    bool m_cancel = false;
    bool m_exiting = false;
    std::function<void()> m_deferred;
    bool m_posted = false;
};
