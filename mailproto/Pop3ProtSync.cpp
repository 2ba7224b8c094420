// Blocking POP3 calls: run a request, then pump events until the client is ready again.
#include "Pop3Prot.h"

using namespace Qt::Literals::StringLiterals;

TSyncPop3Cli::TSyncPop3Cli(QObject *owner) : TPop3Cli(owner) {}

void TSyncPop3Cli::TriggerResponse()
{
    TPop3Cli::TriggerResponse();
    if (Timeout > 0)
        m_wait.rearm(Timeout);   // a long reply never times out while lines keep coming
}

bool TSyncPop3Cli::WaitUntilReady()
{
    if (m_wait.wait(*this, Timeout, [this] { return m_state == pop3Ready; }))
        return m_requestResult == 0;
    Abort();
    m_errorMessage = u"426 Timeout"_s;
    m_statusCode = 426;
    m_lastError = 426;
    return false;
}

bool TSyncPop3Cli::sync(const std::function<void()> &request)
{
    try {
        request();
    } catch (const std::exception &) {
        return false;   // the request's own exception: nothing was started
    }
    return WaitUntilReady();
}
