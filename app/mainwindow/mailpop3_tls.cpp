/*
 * Wires the TLS POP client, its SSL context and the mailbox session to the main window.
 * TMainFormTlsEvents routes the components' log lines to the diagnostics, keeps a client TLS
 * session cache keyed by server name and port, and checks the server certificate when a handshake
 * ends. It also fills the OAuth REST client for a login, fetches a new access token when the POP
 * client asks, and saves a refreshed refresh token into the server or preference settings. Waits
 * for revocation look-ups and tokens run inside a CommandGate scope, so Close and Exit cancel
 * them; the destructor detaches the hooks set on the client and context.
 */
#include "mainwindow/mailpop3_tls.h"

#include "adapters/ChainEngineChecker.h"

#include "security/OAuthClients.h"
#include "security/OAuthTokenEvents.h"
#include "security/RestEmailSource.h"
#include "Pop3Prot.h"
#include "SslContext.h"
#include "SslWSocket.h"
#include "security/TlsCertCheck.h"
#include "mainwindow/mailpop3.h"
#include "mailpref.h"
#include "mailserv.h"

#include <QDesktopServices>
#include <QLabel>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

// The hooks are set on the POP client, its socket and the context, which this object does not own;
// the destructor clears them again.
TMainFormTlsEvents::TMainFormTlsEvents(TMainForm &form, TSslPop3Cli &pop, TSslContext &ctx,
                                       MailboxSession &session)
    : m_form(form), m_pop(pop), m_ctx(ctx)
{
    // The components' own lines: their TLS errors, handed to the diagnostics as events.
    m_netLogger.SetOption(loDestEvent, true);
    m_netLogger.SetOption(loSslErr, true);
    m_netLogger.OnLog = [this](QObject *sender, TLogOption option, const QString &msg) {
        m_form.NetLoggerLogEvent(sender, option, msg);
    };
    m_pop.SetNetLogger(&m_netLogger);
    m_ctx.SetNetLogger(&m_netLogger);
    m_sessions.SetNetLogger(&m_netLogger);
    m_rest.OpenUrlHook = [this](const QUrl &url) {
        // With no open-URL hook in the environment, the desktop's default handler opens the
        // sign-in page.
        return m_form.m_env.openUrl ? m_form.m_env.openUrl(url) : QDesktopServices::openUrl(url);
    };
    m_rest.OnEmailNewToken = [this](QObject *) { NetRestEmailEmailNewToken(); };
    m_rest.OnEmailProg = [this](QObject *, TNetRestEmail::TLogOption, const QString &text) {
        m_form.AddDebugTime(text);
    };
    m_ocsp.OnOcspProg = [this](TOcspHttp *, TOcspHttp::TLogOption, const QString &text) { m_form.AddDebugTime(text); };
    // Close and Exit end a revocation look-up at once (the gate also ends it through CancelWait).
    m_ocsp.Cancelled = [this] { return m_form.m_gate.Cancelled(); };
    m_pop.OnSslHandshakeDone = [this](QObject *, quint16 errCode, TX509Base *peerCert, bool &disconnect) {
        SslHandshakeDone(errCode, peerCert, disconnect);
    };
    m_pop.OnGetNewToken = [this](TCustomPop3Cli *) { PopGetNewToken(); };
    TSslWSocket &sock = m_pop.SslSocket();
    // The cache supplies a session for this server and port; the check below may withhold it.
    sock.OnSslCliGetSession = [this](QObject *, SSL_SESSION *&session, bool &freeSession) {
        m_sessions.GetCliSession(sessionKey(), session, freeSession);
        // A session verified under another check mode (or not at all) would be refused when
        // resumed: it is not offered, so the handshake is a full one.
        const int mode = m_form.m_prefForm ? m_form.m_prefForm->Values().PrefVerifyCertMode : kVerifyCertNone;
        // With check mode kVerifyCertNone any cached session is offered; otherwise only a session
        // verified under that same mode is.
        if (session && mode != kVerifyCertNone && SslSessionVerifiedMode(session) != mode) {
            // The session is freed here only when the cache passed ownership to the caller.
            if (freeSession)
                SSL_SESSION_free(session);
            session = nullptr;
        }
    };
    // A reused session is already cached; only a new one is stored, under the same key the lookup
    // uses.
    sock.OnSslCliNewSession = [this](QObject *, SSL_SESSION *session, bool wasReused, bool &incRefCount) {
        if (wasReused) {
            m_form.AddDebugTime(u"SSL Session reused"_s);
            return;
        }
        m_sessions.CacheCliSession(session, sessionKey(), incRefCount);
        m_form.AddDebugTime(u"New SSL Session"_s);
    };
    session.PrepareOAuth = [this](const OAuthLoginSetup &setup) { PrepareOAuth(setup); };
}

TMainFormTlsEvents::~TMainFormTlsEvents()
{
    m_pop.SetNetLogger(nullptr);
    m_ctx.SetNetLogger(nullptr);
    m_pop.OnSslHandshakeDone = nullptr;
    m_pop.OnGetNewToken = nullptr;
    m_pop.SslSocket().OnSslCliGetSession = nullptr;
    m_pop.SslSocket().OnSslCliNewSession = nullptr;
}

QString TMainFormTlsEvents::sessionKey() const
{
    TSslWSocket &sock = m_pop.SslSocket();
    // The key is the server name and port joined with no separator, such as "host" and "995"
    // giving "host995".
    return sock.SslServerName + sock.PeerPort();
}

// Each status text goes to both the status label and the debug log.
void TMainFormTlsEvents::status(const QString &text)
{
    m_form.PopStatus->setText(text);
    m_form.AddDebugTime(text);
}

void TMainFormTlsEvents::PrepareOAuth(const OAuthLoginSetup &setup)
{
    // A token of the account opened before must not log this one in.
    m_form.ClearTokenClient();
    // Every field is overwritten, so nothing from the previous account's setup carries over.
    m_rest.RestEmailType = setup.Microsoft ? TNetRestEmail::RestEmailMSSmtp : TNetRestEmail::RestEmailGoogle;
    const OAuthClientPair client =
        OAuthClientFor(ReadDeploymentOAuthClients(m_form.BaseDir(), m_form.AppBaseDir()), setup.Microsoft);
    m_rest.ClientId = client.ClientId;
    m_rest.ClientSecret = client.ClientSecret;
    m_rest.MsUserAuth = setup.UserAuth;
    m_rest.AccountHint = setup.AccountHint;
    m_rest.RefrToken = setup.RefreshToken;
    m_rest.OAAuthType = setup.ExternalBrowser ? TNetRestEmail::OAuthTypeWeb : TNetRestEmail::OAuthTypeEmbed;
    // The REST client's debug level follows the diagnostics flag at the time of login.
    m_rest.DebugLevel = m_form.m_diag.debugflag() ? TNetRestEmail::DebugConn : TNetRestEmail::DebugNone;
}

// Gathers what the socket knows about the finished handshake, takes the check options from the
// preferences (defaults without a preference form) and runs the certificate check with chain and
// OCSP revocation checkers.
void TMainFormTlsEvents::SslHandshakeDone(quint16 errCode, TX509Base *peerCert, bool &disconnect)
{
    TSslWSocket &sock = m_pop.SslSocket();
    TlsHandshakeFacts facts;
    facts.ServerName = sock.SslServerName;
    facts.ErrCode = errCode;
    facts.DisconnectSet = disconnect;
    facts.RespMsg = sock.SslHandshakeRespMsg();
    facts.Reused = sock.SslSessionReused();
    facts.ResumedVerifiedMode = sock.SslResumedVerifiedMode();
    facts.SecurityLevel = sock.SslSecurityLevel();
    facts.PeerCert = peerCert;
    facts.Chain = sock.SslCertChain();
    facts.StapleRaw = sock.OcspStapleRaw();
    facts.StapleStatus = sock.OcspStapleStatus();
    TlsCheckOptions opts;
    if (m_form.m_prefForm) {
        const PrefSettings pref = m_form.m_prefForm->Values();
        opts.Mode = pref.PrefVerifyCertMode;
        opts.RevokeCheck = pref.PrefRevokeCheck;
        opts.ReportChain = pref.PrefReportChain;
    }
    // Shown by either checker when it starts waiting on a revocation look-up.
    const WaitNotice checking = [this, &facts] { status(facts.ServerName + u" Checking SSL Certificate Revocation"_s); };
    // The revocation look-ups wait with the window's events flowing: a nested wait of the gate.
    CommandGate &gate = m_form.m_gate;
    const CommandGate::Scope waiting(gate, [this] {
        m_ocsp.CancelWait();
        if (m_chainEngine)
            m_chainEngine->CancelWait();
    });
    ChainEngineChecker chain(m_chainEngine, checking, [&gate] { return gate.Cancelled(); });
    OcspRevocationChecker ocsp(m_ocsp, m_ctx.IsCtxInitialized() ? m_ctx.X509Store() : nullptr,
                               m_form.m_diag.debugflag(), checking);
    const TlsCheckResult res = CheckServerCert(facts, opts, sock.SslAcceptableHosts, &chain, &ocsp);
    // A cancellation wins over any result: the connection is dropped and nothing of the result is
    // used.
    if (gate.Cancelled()) {
        // Close or Exit came during the check: no login follows on this connection.
        status(u"Certificate Check Cancelled"_s);
        disconnect = true;
        return;
    }
    for (const QString &line : res.Lines)
        status(line);
    if (!res.ChainReport.isEmpty())
        m_form.AddDebugTime(res.ChainReport);
    // Hosts the check accepted are added to the socket's list, which is handed to the next check.
    if (!res.Accepted.isEmpty())
        sock.SslAcceptableHosts.append(res.Accepted);
    sock.SslVerifiedMode = res.VerifiedMode;
    if (res.Disconnect) {
        disconnect = true;
        // The refusal is kept on the socket alongside the disconnect request.
        sock.SslCertRefusal = res.Refusal;
    }
}

void TMainFormTlsEvents::PopGetNewToken()
{
    // The token wait keeps the window's events flowing: Close and Exit end it and its request.
    const CommandGate::Scope waiting(m_form.m_gate, [this] { m_rest.CancelWait(); });
    RestEmailSource source(m_rest, &m_form);
    // The token fields are copied in, updated by the shared routine, then written back to the POP
    // client.
    PopTokenFields fields{m_pop.OAuthToken, m_pop.TokenExpireDT, m_pop.OALastErrCode, m_pop.OALastError};
    ::PopGetNewToken(source, m_pop.Host, m_pop.UserName, QDateTime::currentDateTimeUtc(), fields,
                     [this](const QString &text) { status(text); });
    m_pop.OAuthToken = fields.OAuthToken;
    m_pop.TokenExpireDT = fields.TokenExpireDT;
    m_pop.OALastErrCode = fields.OALastErrCode;
    m_pop.OALastError = fields.OALastError;
}

// Called when the REST client obtains a new token; it stores the refresh token into the mailbox
// settings and/or the preferences, then shows and saves whichever changed.
void TMainFormTlsEvents::NetRestEmailEmailNewToken()
{
    const RestEmailSource source(m_rest, &m_form);
    std::optional<ServSettings> serv;
    // Server settings take part only when at least one server is defined.
    if (m_form.m_servForm && m_form.m_servers.TotServers > 0)
        serv = m_form.m_servForm->Settings();
    std::optional<PrefSettings> pref;
    if (m_form.m_prefForm)
        pref = m_form.m_prefForm->Values();
    const RefreshTokenSaves saves = StoreNewRefreshToken(
        source, {serv ? &*serv : nullptr, pref ? &*pref : nullptr, m_form.m_diag.ShowPasswords()},
        [this](const QString &text) { status(text); });
    if (saves.Serv) {
        m_form.m_servForm->ShowSettings(*serv);
        const int key = m_form.m_servers.GetServerKey(serv->ServTitle);
        // A key below 1 means the server title was not found; it is reported like a failed save.
        if (key < 1 || !m_form.m_servForm->ProcIniServ(true, key))
            status(u"Failed to Save Refresh Token for Server: "_s + serv->ServTitle);
    }
    if (saves.Pref) {
        m_form.m_prefForm->SetValues(*pref);
        // The preferences are shown first, then written; a failed write is reported on the status
        // line.
        if (!m_form.m_prefForm->ProcIniPref(true))
            status(u"Failed to Save Refresh Token for Default Server"_s);
    }
}
