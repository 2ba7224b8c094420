// TlsCertCheck: the verdict on a POP3 server's certificate after the TLS handshake, by the
// preferences' check mode, free of widgets. The chain engine and the OCSP checker plug in behind
// small interfaces so the decisions can be tested without a network.
#pragma once

#include "OcspHttp.h"
#include "SslX509.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the connection knows once its handshake is over.
struct TlsHandshakeFacts {
    QString ServerName;                // SslServerName
    quint16 ErrCode = 0;
    bool DisconnectSet = false;        // the disconnect flag as the handler received it
    QString RespMsg;                   // SslHandshakeRespMsg
    bool Reused = false;               // the session was resumed
    const TX509Base *PeerCert = nullptr;   // null: the server sent none
    TX509List Chain;                   // SslCertChain
    QByteArray StapleRaw;              // OcspStapleRaw
    int StapleStatus = -1;             // OcspStapleStatus
};

struct TlsCheckOptions {
    int Mode = 0;                      // PrefVerifyCertMode: 0 none, 1 bundle, 2 system store
    bool RevokeCheck = false;          // PrefRevokeCheck
    bool ReportChain = false;          // PrefReportChain
};

// The system-store chain check (TMsCertChainEngine); result: the chain trust-status bits.
class ITlsChainChecker {
public:
    virtual ~ITlsChainChecker() = default;
    virtual void VerifyCert(const TX509Base &cert, TX509List &chain, bool revokeCheck, quint32 &result) = 0;
    // Text of a result.
    [[nodiscard]] virtual QString ResultText(quint32 result) const = 0;
};

// The OCSP check of the bundle mode: what it found out; reason: the checker's last result text;
// chain: the chain as the checker holds it afterwards.
class ITlsRevocationChecker {
public:
    virtual ~ITlsRevocationChecker() = default;
    virtual TOcspCertStatus CheckRevoked(const TX509Base &cert, TX509List &chain, const QByteArray &staple,
                                         QString &reason) = 0;
};

struct TlsCheckResult {
    QStringList Lines;                 // shown in the status line and logged, in order
    QString ChainReport;               // logged only; empty when not asked for
    QString Accepted;                  // server name + fingerprint to add to SslAcceptableHosts
    bool Disconnect = false;
    QString Refusal;                   // why the certificate was refused (CertRefusalReason)
};

// The chain results the system-store check accepts: no error, revocation status unknown,
// revocation check offline, or both of the latter (no network to the revocation servers).
[[nodiscard]] bool TlsChainResultAccepted(quint32 result);

// The verdict. chainChecker is used in mode 2, revocation in mode 1 when revocation checks are
// on; either may be null when that mode cannot be met (mode 2 then fails the certificate). In
// modes 1 and 2 a certificate that does not name the server (SslCertHostMismatch) fails,
// whatever else its checks found. An accepted certificate whose revocation status could not be
// learnt says so in its last line.
[[nodiscard]] TlsCheckResult CheckServerCert(const TlsHandshakeFacts &facts, const TlsCheckOptions &opts,
                                             const QStringList &acceptableHosts,
                                             ITlsChainChecker *chainChecker,
                                             ITlsRevocationChecker *revocation);
