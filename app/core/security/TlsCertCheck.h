// TlsCertCheck: the POP3 session's words for the one certificate verdict (CertVerdict) after the
// TLS handshake, by the preferences' check mode, free of widgets: the status and log lines, the
// chain report and what to remember.
#pragma once

#include "CertVerdict.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the connection knows once its handshake is over: the certificate's facts (SslServerName,
// SslCertChain, OcspStapleRaw, ...) and the handshake's outcome.
struct TlsHandshakeFacts : CertCheckFacts {
    quint16 ErrCode = 0;
    bool DisconnectSet = false;        // the disconnect flag as the handler received it
    QString RespMsg;                   // SslHandshakeRespMsg
};

struct TlsCheckOptions {
    int Mode = 0;                      // PrefVerifyCertMode: 0 none, 1 bundle, 2 system store
    bool RevokeCheck = false;          // PrefRevokeCheck
    bool ReportChain = false;          // PrefReportChain
};

struct TlsCheckResult {
    QStringList Lines;                 // shown in the status line and logged, in order
    QString ChainReport;               // logged only; empty when not asked for
    QString Accepted;                  // server name + fingerprint to add to SslAcceptableHosts
    bool Disconnect = false;
    QString Refusal;                   // why the certificate was refused (CertRefusalReason)
    int VerifiedMode = -1;             // the socket's SslVerifiedMode
};

// The verdict (JudgeServerCert) in the POP3 session's lines. A server that sends no certificate
// is reported and refused, as the mail queue refuses it; an accepted certificate whose revocation status could not be learnt says
// so in its last line.
[[nodiscard]] TlsCheckResult CheckServerCert(const TlsHandshakeFacts &facts, const TlsCheckOptions &opts,
                                             const QStringList &acceptableHosts,
                                             ICertChainChecker *chainChecker,
                                             ICertRevocationChecker *revocation);
