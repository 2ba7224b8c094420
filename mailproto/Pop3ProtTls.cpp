// POP3 over TLS: implicit TLS on connect, STLS (RFC 2595) as a chain step, the handshake verdict.
#include "Pop3Prot.h"

using namespace Qt::Literals::StringLiterals;

TSslPop3Cli::TSslPop3Cli(QObject *owner) : TSyncPop3Cli(owner) {}

std::unique_ptr<TWSocket> TSslPop3Cli::CreateCtrlSocket()
{
    auto s = std::make_unique<TSslWSocket>();
    // The socket is created for the client side of TLS; whether TLS runs at all is decided on each
    // connect.
    s->SslMode = sslModeClient;
    return s;
}

// The cast relies on CreateCtrlSocket having made a TSslWSocket.
TSslWSocket &TSslPop3Cli::SslSocket() { return static_cast<TSslWSocket &>(sock()); }

void TSslPop3Cli::Connect()
{
    // Every connection starts as plain TCP: implicit TLS begins in WSocketSessionConnected,
    // explicit TLS through STLS.
    SslSocket().SslEnable = false;
    TSyncPop3Cli::Connect();
}

void TSslPop3Cli::Open()
{
    // With explicit TLS the chain puts the STLS step between connecting and sending USER/PASS.
    if (SslType == pop3TlsExplicit)
        HighLevelAsync(pop3Open, {pop3FctConnect, pop3FctStartTls, pop3FctUser, pop3FctPass});
    else
        TSyncPop3Cli::Open();
}

void TSslPop3Cli::OpenEx()
{
    if (SslType == pop3TlsExplicit)
        HighLevelAsync(pop3OpenEx, {pop3FctConnect, pop3FctStartTls, pop3FctLogin});
    else
        TSyncPop3Cli::OpenEx();
}

void TSslPop3Cli::StartTlsStep() { Stls(); }

void TSslPop3Cli::WSocketSessionConnected(int error)
{
    // Plain and explicit connections go on as usual; only implicit TLS shakes hands before any
    // banner.
    if (error != 0 || SslType != pop3TlsImplicit) {
        TSyncPop3Cli::WSocketSessionConnected(error);
        return;
    }
    m_connected = true;
    Display(u"! Starting SSL handshake"_s);
    startHandshake();   // State stays pop3Connecting until the handshake is done
}

void TSslPop3Cli::Stls()
{
    // STLS is refused when TLS is already implicit or after login; raiseGuard throws before
    // anything is sent.
    if (SslType == pop3TlsImplicit || m_protocolState == pop3Transaction)
        raiseGuard(u"-ERR STLS command invalid now"_s);
    m_fctPrv = pop3FctStartTls;
    // The "+OK" reply does not complete STLS: this continuation starts the handshake, and
    // TransferSslHandshakeDone reports the result.
    ExecAsync(pop3StartTls, "STLS", [this] {
        Display(u"! Starting SSL handshake"_s);
        startHandshake();
    }, pop3WaitingUser);
}

void TSslPop3Cli::startHandshake()
{
    const QString failure = startTlsHandshake(Host, [this](QObject *sender, quint16 errCode, TX509Base *peerCert,
                                                           bool &disconnect) {
        TransferSslHandshakeDone(sender, errCode, peerCert, disconnect);
    }, m_requestDoneFlag);
    if (failure.isEmpty())
        return;
    m_errorMessage = u"-ERR SslHandshake "_s + failure;
    m_statusCode = 500;
    m_requestResult = 500;
    // Clearing the chain makes TriggerRequestDone report this failure instead of running the next
    // step.
    m_nextRequest = nullptr;
    TriggerRequestDone(500);
}

void TSslPop3Cli::TransferSslHandshakeDone(QObject *sender, quint16 errCode, TX509Base *peerCert, bool &disconnect)
{
    if (OnSslHandshakeDone) {
        const TSyncWait::Pause pause(syncWait());   // the owner's verdict is not the server's silence
        OnSslHandshakeDone(sender, errCode, peerCert, disconnect);
    }
    TSslWSocket &s = SslSocket();
    // Success needs no error, no disconnect requested by the handler and a socket that is still
    // connected; implicit TLS then waits for the banner, while STLS completes here.
    if (errCode == 0 && !disconnect && s.State() == wsConnected) {
        Display(s.SslHandshakeRespMsg());
        if (SslType == pop3TlsImplicit) {
            StateChange(pop3WaitingBanner);
        } else {
            m_protocolState = pop3WaitingUser;
            TriggerRequestDone(0);
        }
        return;
    }
    // Refused or failed: the socket aborts when this handler returns; that close completes
    // nothing, as the failure is reported here.
    disconnect = true;
    // A certificate refusal, when one is set, is shown in place of the handshake's own message.
    m_errorMessage = u"ERR SSL handshake failed - "_s
                     + (s.SslCertRefusal.isEmpty() ? s.SslHandshakeRespMsg() : s.SslCertRefusal);
    Display(m_errorMessage);
    m_statusCode = 500;
    m_requestResult = 500;
    m_nextRequest = nullptr;
    TriggerRequestDone(500);
}
