// Blocking SMTP calls: run a request, then pump events until the client is ready again.
#include "SmtpProt.h"

using namespace Qt::Literals::StringLiterals;

TSyncSmtpCli::TSyncSmtpCli(QObject *owner) : TSmtpCli(owner) {}

bool TSyncSmtpCli::WaitUntilReady()
{
    if (m_wait.wait(*this, Timeout, [this] { return m_state == smtpReady; }))
        return m_requestResult == 0;
    Abort();
    m_errorMessage = u"426 Timeout"_s;
    m_statusCode = 426;
    return false;
}

bool TSyncSmtpCli::sync(const std::function<void()> &request)
{
    try {
        request();
    } catch (const std::exception &) {
        return false;   // the request's own exception: nothing was started
    }
    return WaitUntilReady();
}

void TSyncSmtpCli::TriggerGetData(int lineNum, QByteArray &msgLine, int maxLen, bool &more)
{
    TSmtpCli::TriggerGetData(lineNum, msgLine, maxLen, more);
    m_wait.progress();   // a long message never times out while its lines keep flowing
}

void TSyncSmtpCli::SendCommand(const QByteArray &cmd, bool credential)
{
    // RFC 5321 4.5.3.2.6: a server may scan the message for minutes before it answers the
    // final "."; giving up earlier makes the sender deliver the message again.
    if (cmd == "." && Timeout > 0 && DataEndTimeout > Timeout)
        m_wait.rearm(DataEndTimeout);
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
