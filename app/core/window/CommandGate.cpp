// CommandGate: one command at a time; Stop, Close and Exit cancel the waits of the running one.
#include "window/CommandGate.h"

#include <algorithm>
#include <utility>

CommandGate::Scope::Scope(CommandGate &gate, std::function<void()> cancel)
    : m_gate(gate), m_id(gate.m_nextId++)
{
    m_gate.enter(m_id, std::move(cancel));
}

CommandGate::Scope::~Scope()
{
    m_gate.leave(m_id);
}

void CommandGate::enter(quint64 id, std::function<void()> cancel)
{
    const bool first = m_scopes.empty();
    m_scopes.push_back({id, std::move(cancel)});
    if (first && OnBusyChanged)
        OnBusyChanged(true);
}

void CommandGate::leave(quint64 id)
{
    const auto it = std::find_if(m_scopes.begin(), m_scopes.end(), [id](const Entry &e) { return e.id == id; });
    if (it != m_scopes.end())
        m_scopes.erase(it);
    if (!m_scopes.empty())
        return;
    m_cancel = false;   // every wait has returned
    if (OnBusyChanged)
        OnBusyChanged(false);
    if (m_deferred && !m_posted && Post) {
        m_posted = true;
        Post([this] { runDeferred(); });
    }
}

void CommandGate::runDeferred()
{
    m_posted = false;
    if (Busy())
        return;   // posted, then something began: it runs when that has returned
    std::function<void()> run = std::exchange(m_deferred, {});
    if (run)
        run();
}

void CommandGate::CancelWaits()
{
    m_cancel = true;
    // A hook may end its scope at once; work on a copy.
    std::vector<std::function<void()>> hooks;
    for (const Entry &e : m_scopes)
        if (e.cancel)
            hooks.push_back(e.cancel);
    for (const auto &hook : hooks)
        hook();
}

TGateVerdict CommandGate::Admit(TCmdKind kind, std::function<void()> run)
{
    if (m_exiting)
        return TGateVerdict::Refused;
    if (!Busy())
        return TGateVerdict::Run;
    switch (kind) {
    case TCmdKind::Work:
        return TGateVerdict::Refused;
    case TCmdKind::Stop:
        CancelWaits();
        return TGateVerdict::Run;
    case TCmdKind::Close:
    case TCmdKind::Exit:
        break;
    }
    // Exit outranks a Close waiting before it; a second Close is the same Close.
    if (!m_deferred || kind == TCmdKind::Exit) {
        m_deferred = std::move(run);
    }
    if (kind == TCmdKind::Exit)
        m_exiting = true;   // from here on nothing starts
    CancelWaits();
    return TGateVerdict::Deferred;
}

void CommandGate::BeginExit()
{
    m_exiting = true;
    CancelWaits();
}

void CommandGate::EndExit()
{
    m_exiting = false;
    m_cancel = false;
}
