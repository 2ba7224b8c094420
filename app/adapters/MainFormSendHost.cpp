#include "adapters/MainFormSendHost.h"

#include "mainwindow/mailpop3.h"
#include "mainwindow/SendBinding.h"

#include "debugwin.h"
#include "mailpref.h"
#include "mailserv.h"
#include "sending/MailSending.h"

#include <QCheckBox>
#include <QPushButton>

using namespace Qt::Literals::StringLiterals;

QString TMainFormSendHost::MailboxFrom() const
{
    return m_form.m_servForm ? m_form.m_servForm->Settings().ServMailFrom : QString();
}

void TMainFormSendHost::StartSendMail(const SendMailFields &fields, TSendForm &dialog)
{
    // The send window is a window of its own: its Send passes the main window's gate too.
    if (m_form.m_gate.Admit(TCmdKind::Work) != TGateVerdict::Run) {
        dialog.SetStatusText(u"Can Not Send Mail Now, the Program is Busy or Ending"_s);
        return;
    }
    Diagnostics &diag = m_form.m_diag;
    if (m_form.m_prefForm)
        diag.setDebugflag(m_form.m_prefForm->PrefDebugAll->isChecked()
                          || m_form.m_prefForm->PrefDebugSome->isChecked());
    if (diag.debugflag() && m_form.m_debug)
        m_form.m_debug->Present(false);
    const ServSettings serv = m_form.m_servForm ? m_form.m_servForm->Settings() : ServSettings{};
    const SmtpOAuthPrep oauth = [this](const QString &h, const QString &u, const QString &p, const QString &t) {
        return m_form.PrepareSmtpOAuth(h, u, p, t);
    };
    ::StartSendMail(*m_form.m_send->Queue, serv, fields, oauth, [&](const QString &text) {
        dialog.SetStatusText(text);
        m_form.AddDebugTime(text);
    });
}

void TMainFormSendHost::EnableSendMailCommand()
{
    m_form.doSendMail->setEnabled(true);
}

void TMainFormSendHost::ShowHelp(int context)
{
    m_form.ShowHelp(context);
}
