// MainFormRelayWindow: the relay run's view of the main window (IRelayWindow).
#pragma once

#include "sending/RelayRun.h"

#include <functional>

class TCustomPop3Cli;
class TMainForm;

// What the relay view needs of the main window beyond its public face.
struct RelayWindowPort {
    std::function<bool()> Connected;              // the mailbox session's client is connected
    std::function<TCustomPop3Cli &()> Client;     // the mailbox session's client
    std::function<void()> SendCommandsChanged;    // the sending commands follow the run
};

// The relay run's view of the main window: the header list, the archive, the POP3 client.
class TMainFormRelayWindow final : public IRelayWindow {
public:
    TMainFormRelayWindow(TMainForm &form, RelayWindowPort port) : m_form(form), m_port(std::move(port)) {}
    [[nodiscard]] int MailTot() const override;
    [[nodiscard]] TMailItem *Item(int index) override;
    [[nodiscard]] bool Connected() const override;
    [[nodiscard]] bool ArchiveOpen() const override;
    [[nodiscard]] QString ReadArchiveBody(int index, const ServSettings &mailbox, QByteArray &body) override;
    [[nodiscard]] bool StartRetr(qint64 messNr) override;
    [[nodiscard]] qint64 MaxBodyBytes() const override;
    void Progress(const QString &text) override;
    void Log(const QString &text) override;
    void SetRelaying(bool running) override;
    void ItemChanged(int index) override;
    void RelayFinished(const QString &outcome) override;
    [[nodiscard]] QString NowPacked() const override;

private:
    TMainForm &m_form;
    RelayWindowPort m_port;
};
