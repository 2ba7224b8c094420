// Blocking SMTP calls: run a request, then pump events until the client is ready again.
#include "SmtpProt.h"

using namespace Qt::Literals::StringLiterals;

TSyncSmtpCli::TSyncSmtpCli(QObject *owner) : TSmtpCli(owner) {}

void TSyncSmtpCli::TriggerGetData(int lineNum, QByteArray &msgLine, int maxLen, bool &more)
{
    TSmtpCli::TriggerGetData(lineNum, msgLine, maxLen, more);
    syncWait().progress();   // a long message never times out while its lines keep flowing
}

void TSyncSmtpCli::SendCommand(const QByteArray &cmd, bool credential)
{
    // RFC 5321 4.5.3.2.6: a server may scan the message for minutes before it answers the
    // final "."; giving up earlier makes the sender deliver the message again.
    if (cmd == "." && Timeout > 0 && DataEndTimeout > Timeout)
        syncWait().rearm(DataEndTimeout);
    TSmtpCli::SendCommand(cmd, credential);
}

bool TSyncSmtpCli::SendToFileSync(const QString &FileName)
{
    if (m_state != smtpReady)
        throw SmtpException(u"SMTP component not ready"_s);
    if (FileName.isEmpty())
        throw SmtpException(u"File name not specified"_s);
    const TSmtpSendMode saved = SendMode;
    SendMode = smtpToStream;
    bool ok = false;
    try {
        SendToFile(FileName);
        ok = WaitUntilReady() && m_lastResponse == "200 Message sent to file";
    } catch (...) {
        SendMode = saved;
        m_outStream.reset();
        if (m_state == smtpInternalBusy) {   // the request never got going: ready for the next one
            m_requestDoneFlag = true;
            StateChange(smtpReady);
        }
        throw;
    }
    SendMode = saved;
    m_outStream.reset();
    return ok;
}
