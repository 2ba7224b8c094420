// MainFormSendHost: the send dialog's view of the main window (ISendFormHost).
#pragma once

#include "mailsend.h"

class TMainForm;
class TSendForm;

// The send dialog's view of the main window.
class TMainFormSendHost final : public ISendFormHost {
public:
    explicit TMainFormSendHost(TMainForm &form) : m_form(form) {}
    [[nodiscard]] QString MailboxFrom() const override;
    void StartSendMail(const SendMailFields &fields, TSendForm &dialog) override;
    void EnableSendMailCommand() override;
    void ShowHelp(int context) override;

private:
    TMainForm &m_form;
};
