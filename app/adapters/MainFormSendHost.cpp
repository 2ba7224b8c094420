#include "adapters/MainFormSendHost.h"

using namespace Qt::Literals::StringLiterals;

QString TMainFormSendHost::MailboxFrom() const
{
    return m_port.Mailbox().ServMailFrom;
}

bool TMainFormSendHost::StartSendMail(const SendMailFields &fields, TSendForm &dialog)
{
    // The send window is a window of its own: its Send passes the main window's gate too.
    if (!m_port.AdmitWork()) {
        dialog.SetStatusText(u"Can Not Send Mail Now, the Program is Busy or Ending"_s);
        return false;
    }
    if (m_port.DebugFromPrefs())
        m_port.PresentDebug();
    return ::StartSendMail(m_port.Queue(), m_port.Mailbox(), fields, m_port.PrepareOAuth, [&](const QString &text) {
        dialog.SetStatusText(text);
        m_port.Log(text);
    });
}

void TMainFormSendHost::EnableSendMailCommand()
{
    m_port.EnableSendCommand();
}

void TMainFormSendHost::ShowHelp(int context)
{
    m_port.ShowHelp(context);
}
