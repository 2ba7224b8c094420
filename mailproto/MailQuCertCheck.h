// MailQuCertCheck: the mail queue worker's verdict on an SMTP server's certificate after the
// TLS handshake. The chain engine and the OCSP checker plug in as functions, so the decisions
// are tested without a network.
#pragma once

#include "MailQuFiles.h"
#include "OcspHttp.h"
#include "SslX509.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// What the connection knows once its handshake is over.
struct MailCertFacts {
    QString ServerName;                    // the name the certificate must match
    quint16 ErrCode = 0;
    bool Disconnect = false;               // as the handler received it
    bool Reused = false;                   // the session was resumed
    bool VerifyPeer = true;                // the context verifies peers
    const TX509Base *PeerCert = nullptr;   // null: the server sent none
    TX509List Chain;                       // the chain the server sent
    QByteArray StapleRaw;
    int StapleStatus = -1;
};

struct MailCertOptions {
    TMailVerifyMethod Method = MailSslVerNone;
    bool Revocation = false;
    bool ReportChain = false;
};

// System-store chain check: the chain trust-status bits; text: their description.
using MailChainVerifyFn = std::function<quint32(const TX509Base &cert, TX509List &chain, bool revocation,
                                                const QString &host, QString &text)>;
// OCSP: what the checker found out; reason: its last answer text.
using MailRevokedFn = std::function<TOcspCertStatus(const TX509Base &cert, const TX509List &chain,
                                                    const QByteArray &staple, QString &reason)>;

struct MailCertVerdict {
    QStringList Lines;                     // logged at the diagnostics level, in order
    QString Accepted;                      // server name + SHA-1 to remember as accepted
    bool Disconnect = false;
    QString Refusal;                       // why it was refused (CertRefusalReason)
    bool RevocationUnknown = false;        // accepted without knowing whether it was revoked
};

// The verdict. A missing certificate, a self-signed one and one issued for another name all
// fail unless the server name itself is among the acceptable hosts; the name is judged by
// SslCertHostMismatch, the check every client shares.
[[nodiscard]] MailCertVerdict MailQuCertCheck(const MailCertFacts &facts, const MailCertOptions &opts,
                                              const QStringList &acceptableHosts,
                                              const MailChainVerifyFn &chainVerify, const MailRevokedFn &revoked);
