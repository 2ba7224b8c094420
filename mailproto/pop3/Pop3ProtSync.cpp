// Blocking POP3 calls: run a request, then pump events until the client is ready again.
#include "Pop3Prot.h"

using namespace Qt::Literals::StringLiterals;

TSyncPop3Cli::TSyncPop3Cli(QObject *owner) : TPop3Cli(owner) {}

void TSyncPop3Cli::TriggerResponse()
{
    TPop3Cli::TriggerResponse();
    if (Timeout > 0)
        syncWait().rearm(Timeout);   // a long reply never times out while lines keep coming
}
