// SendBinding: the main window's sending parts: the send and relay views of the window, the relay
// run, the send, relay and address book dialogs, the mail queue and its viewer.
#pragma once

#include "MainFormRelayWindow.h"
#include "adapters/MainFormSendHost.h"
#include "sending/MailSending.h"
#include "sending/RelayRun.h"

#include <QPointer>

#include <memory>

class TAddrForm;
class TRelayForm;
class TSendForm;
class TViewQuForm;

struct SendBinding {
    SendBinding(TMainForm &form, SendHostPort hostPort, RelayWindowPort relayPort)
        : Host(std::move(hostPort)), RelayWin(form, std::move(relayPort))
    {
    }
    TMainFormSendHost Host;
    TMainFormRelayWindow RelayWin;
    std::unique_ptr<RelayRun> Relay;
    TAddrForm *AddrForm = nullptr;     // owned by the window
    TRelayForm *RelayForm = nullptr;
    TSendForm *SendForm = nullptr;
    std::unique_ptr<IMailQueuePort> Queue;
    QPointer<TViewQuForm> ViewQuForm;   // exists while the viewer is open (ViewQuWinFlag)
};
