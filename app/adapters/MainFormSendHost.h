// MainFormSendHost: the send dialog's view of the main window (ISendFormHost).
#pragma once

#include "mailsend.h"
#include "sending/MailSending.h"

#include <functional>

class TSendForm;

// What the send dialog's host needs of the main window, and no more.
struct SendHostPort {
    std::function<bool()> AdmitWork;              // the window's gate lets a command run now
    std::function<bool()> DebugFromPrefs;         // diagnostics follow the preferences; true when on
    std::function<void()> PresentDebug;           // shows the debug window without raising it
    std::function<ServSettings()> Mailbox;        // the selected mailbox's settings
    std::function<IMailQueuePort &()> Queue;
    SmtpOAuthPrep PrepareOAuth;
    std::function<void(const QString &)> Log;     // a timed debug line
    std::function<void()> EnableSendCommand;
    std::function<void(int)> ShowHelp;
};

// The send dialog's view of the main window.
class TMainFormSendHost final : public ISendFormHost {
public:
    explicit TMainFormSendHost(SendHostPort port) : m_port(std::move(port)) {}
    [[nodiscard]] QString MailboxFrom() const override;
    bool StartSendMail(const SendMailFields &fields, TSendForm &dialog) override;
    void EnableSendMailCommand() override;
    void ShowHelp(int context) override;

private:
    SendHostPort m_port;
};
