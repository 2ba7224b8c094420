// TMainForm: the POP3 connection's TLS events (session resumption, certificate check after the
// handshake), the logger of the POP3 client, its TLS context and the session cache, and the
// OAuth2 token client's events. The decisions are TlsCertCheck's and OAuthTokenEvents'; this
// only joins them to the client, the dialogs and the status line.
#pragma once

#include "session/MailboxSession.h"
#include "MsCertChainEngine.h"
#include "NetLogger.h"
#include "NetRestEmail.h"
#include "OcspCacheFile.h"
#include "OcspHttp.h"
#include "SslSessionCache.h"

#include <memory>

class TMainForm;
class TSslContext;
class TSslPop3Cli;
class TX509Base;

class TMainFormTlsEvents {
public:
    TMainFormTlsEvents(TMainForm &form, TSslPop3Cli &pop, TSslContext &ctx, MailboxSession &session);
    ~TMainFormTlsEvents();
    TMainFormTlsEvents(const TMainFormTlsEvents &) = delete;
    TMainFormTlsEvents &operator=(const TMainFormTlsEvents &) = delete;

    // Sets the token client up for a POP3 OAuth2 login (MailboxSession::PrepareOAuth).
    void PrepareOAuth(const OAuthLoginSetup &setup);
    [[nodiscard]] TNetRestEmail &RestEmail() { return m_rest; }
    // Where the OCSP checker keeps the answers it got, across runs (a private file; empty: memory).
    void SetOcspCacheFile(const QString &fileName) { KeepOcspCacheInPrivateFile(m_ocsp, fileName); }
    [[nodiscard]] const QString &OcspCacheFile() const { return m_ocsp.CacheFName; }

private:
    [[nodiscard]] QString sessionKey() const;
    void SslHandshakeDone(quint16 errCode, TX509Base *peerCert, bool &disconnect);
    void PopGetNewToken();
    void NetRestEmailEmailNewToken();
    void status(const QString &text);

    TMainForm &m_form;
    TSslPop3Cli &m_pop;
    TSslContext &m_ctx;
    TNetLogger m_netLogger;          // before what it is attached to
    TSslAvlSessionCache m_sessions;
    TNetRestEmail m_rest;
    TOcspHttp m_ocsp;
    std::unique_ptr<TMsCertChainEngine> m_chainEngine;   // made at the first system-store check
};
