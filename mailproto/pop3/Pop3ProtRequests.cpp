// The POP3 requests that read and change a mailbox, and the request-chain engine.
#include "Pop3Prot.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Decimal text of a message number or line count, as the command arguments carry it.
QByteArray num(qint64 n) { return QByteArray::number(n); }

} // namespace

void TCustomPop3Cli::Stat()
{
    m_fctPrv = pop3FctStat;
    // A reply such as "+OK 2 320" gives a count of 2 and a size of 320; a reply with fewer than
    // two numbers gives 0 and 0.
    StartTransaction("STAT", {}, [this] {
        const Pop3Wire::Numbers n = Pop3Wire::ParseNumbers(m_lastResponse);
        m_msgCount = n.first;
        m_msgSize = n.second;
        TriggerRequestDone(0);
    }, m_protocolState, pop3Stat);
}

void TCustomPop3Cli::ProcessList()
{
    // Serves both the single LIST reply and each data line of the multi-line one, so after a full
    // listing MsgNum and m_msgSize hold the last line's values.
    const Pop3Wire::Numbers n = Pop3Wire::ParseNumbers(m_lastResponse);
    MsgNum = n.first;
    m_msgSize = n.second;
}

void TCustomPop3Cli::processUidl()
{
    const Pop3Wire::UidlLine u = Pop3Wire::ParseUidl(m_lastResponse);
    MsgNum = u.msgNum;
    m_msgUidl = u.uidl;
}

void TCustomPop3Cli::List()
{
    m_fctPrv = pop3FctList;
    // A positive MsgNum asks for one message on a single-line reply; zero or a negative MsgNum
    // lists the whole mailbox through the OnList events.
    if (MsgNum > 0) {
        StartTransaction("LIST", num(MsgNum), [this] {
            ProcessList();
            TriggerRequestDone(0);
        }, m_protocolState, pop3List);
        return;
    }
    StartTransaction("LIST", {}, [this] {
        StartMultiLine([this] { ProcessList(); }, &OnListEnd, &OnListLine, &OnListBegin);
    }, m_protocolState, pop3List);
}

void TCustomPop3Cli::Uidl()
{
    m_fctPrv = pop3FctUidl;
    // Same split as List: a positive MsgNum gets one "+OK n id" line, otherwise every data line is
    // parsed by processUidl.
    if (MsgNum > 0) {
        StartTransaction("UIDL", num(MsgNum), [this] {
            processUidl();
            TriggerRequestDone(0);
        }, m_protocolState, pop3Uidl);
        return;
    }
    StartTransaction("UIDL", {}, [this] {
        StartMultiLine([this] { processUidl(); }, &OnUidlEnd, &OnUidlLine, &OnUidlBegin);
    }, m_protocolState, pop3Uidl);
}

void TCustomPop3Cli::Retr()
{
    m_fctPrv = pop3FctRetr;
    StartTransaction("RETR", num(MsgNum), [this] {
        StartMultiLine({}, &OnMessageEnd, &OnMessageLine, &OnMessageBegin);
    }, m_protocolState, pop3Retr);
}

void TCustomPop3Cli::Top()
{
    // Checked before anything is sent; a value of 0 is accepted and asks for the header alone.
    if (MsgLines < 0)
        throw Pop3Exception(u"Invalid MsgLines for TOP command"_s);
    m_fctPrv = pop3FctTop;
    StartTransaction("TOP", num(MsgNum) + ' ' + num(MsgLines), [this] {
        StartMultiLine({}, &OnMessageEnd, &OnMessageLine, &OnMessageBegin);
    }, m_protocolState, pop3Top);
}

void TCustomPop3Cli::Dele()
{
    m_fctPrv = pop3FctDele;
    StartTransaction("DELE", num(MsgNum), {}, m_protocolState, pop3Dele);
}

void TCustomPop3Cli::Noop()
{
    m_fctPrv = pop3FctNoop;
    StartTransaction("NOOP", {}, {}, m_protocolState, pop3Noop);
}

void TCustomPop3Cli::RSet()
{
    m_fctPrv = pop3FctRSet;
    StartTransaction("RSET", {}, {}, m_protocolState, pop3RSet);
}

void TCustomPop3Cli::Last()
{
    m_fctPrv = pop3FctLast;
    StartTransaction("LAST", {}, [this] {
        // A LAST reply carries one number, such as "+OK 5"; keepSingle keeps it, so MsgNum becomes
        // 5 and the size 0.
        const Pop3Wire::Numbers n = Pop3Wire::ParseNumbers(m_lastResponse, true);
        MsgNum = n.first;
        m_msgSize = n.second;
        TriggerRequestDone(0);
    }, m_protocolState, pop3Last);
}

void TCustomPop3Cli::Capa()
{
    m_fctPrv = pop3FctCapa;
    // Goes through ExecAsync rather than StartTransaction, and the state that follows is
    // m_nextProtocolState.
    ExecAsync(pop3Capa, "CAPA", [this] {
        StartMultiLine({}, &OnCapaEnd, &OnCapaLine, &OnCapaBegin);
    }, m_nextProtocolState);
}

void TCustomPop3Cli::Quit()
{
    CheckReady();
    m_fctPrv = pop3FctQuit;
    if (m_connected) {
        ExecAsync(pop3Quit, "QUIT", {}, pop3Disconnected);
        return;
    }
    // When not connected there is nothing to send, and the request is still reported as complete.
    completeAtOnce(pop3Quit);   // nothing to end: still through the posted report
}

// Chains --------------------------------------------------------------------------------------

void TCustomPop3Cli::Open() { HighLevelAsync(pop3Open, {pop3FctConnect, pop3FctUser, pop3FctPass}); }

void TCustomPop3Cli::OpenEx() { HighLevelAsync(pop3OpenEx, {pop3FctConnect, pop3FctLogin}); }

void TCustomPop3Cli::UserPass() { HighLevelAsync(pop3UserPass, {pop3FctUser, pop3FctPass}); }

void TCustomPop3Cli::HighLevelAsync(TPop3Request rqType, TPop3FctSet fcts)
{
    // A chain that would connect is refused while a connection is up; the chain runs the steps
    // whose bits are set in fcts.
    if (m_connected && fcts.contains(pop3FctConnect))
        throw Pop3Exception(u"pop3 component already connected"_s);
    startChain(rqType, fcts.bits());
}

void TCustomPop3Cli::stepRaised(const std::exception &e)
{
    // A step that raised can never complete: disarm the chain so nothing fires later. The first
    // step's exception reaches the caller; a later one ends the chain once, then goes on to the
    // socket's background handling.
    if (m_chainStarting) {
        // Failing while the chain is still starting: the pending step, the step set and the
        // high-level flag are cleared before the exception goes to the caller.
        m_nextRequest = nullptr;
        m_fctSet = 0;
        m_highLevelFlag = false;
        throw;
    }
    // An error text set by the step itself is kept; only without one is the exception's text used.
    if (m_errorMessage.isEmpty())
        m_errorMessage = LineCliExceptionMessage(e);
    endChain(m_highLevelResult != 0 ? m_highLevelResult : 500);
    throw;
}

void TCustomPop3Cli::callStep(int f)
{
    // Maps one step bit to its request; pop3FctNone and pop3FctCapa run nothing.
    switch (TPop3Fct(f)) {
    case pop3FctConnect: Connect(); break;
    case pop3FctStartTls: StartTlsStep(); break;
    case pop3FctUser: User(); break;
    case pop3FctPass: Pass(); break;
    case pop3FctRPop: RPop(); break;
    case pop3FctDele: Dele(); break;
    case pop3FctNoop: Noop(); break;
    case pop3FctList: List(); break;
    case pop3FctRSet: RSet(); break;
    case pop3FctAPop: APop(); break;
    case pop3FctRetr: Retr(); break;
    case pop3FctTop: Top(); break;
    case pop3FctStat: Stat(); break;
    case pop3FctUidl: Uidl(); break;
    case pop3FctLast: Last(); break;
    case pop3FctQuit: Quit(); break;
    case pop3FctLogin: Login(); break;
    case pop3FctUserPass: UserPass(); break;
    case pop3FctNone:
    case pop3FctCapa:
        break;
    }
}

void TCustomPop3Cli::StartTlsStep()
{
    // Plain client: there is no TLS to start; the TLS client replaces this.
    m_requestDoneFlag = false;
    // The done flag is cleared before the report, as loginStep does, so this step completes at
    // once with 0 and the chain moves on.
    TriggerRequestDone(0);
}
