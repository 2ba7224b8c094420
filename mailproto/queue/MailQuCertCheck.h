// MailQuCertCheck: the mail queue worker's words for the one certificate verdict (CertVerdict)
// on an SMTP server's certificate after the TLS handshake: its log lines, what to remember, and
// the acceptable host names that pass whatever the verdict.
#pragma once

#include "CertVerdict.h"
#include "MailQuFiles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the connection knows once its handshake is over: the certificate's facts and the
// handshake's outcome.
struct MailCertFacts : CertCheckFacts {
    quint16 ErrCode = 0;
    bool Disconnect = false;               // as the handler received it
};

struct MailCertOptions {
    TMailVerifyMethod Method = MailSslVerNone;
    bool Revocation = false;
    bool ReportChain = false;
};

struct MailCertVerdict {
    QStringList Lines;                     // logged at the diagnostics level, in order
    QString Accepted;                      // server name + SHA-1 to remember as accepted
    bool Disconnect = false;
    QString Refusal;                       // why it was refused (CertRefusalReason)
    bool RevocationUnknown = false;        // accepted without knowing whether it was revoked
    int VerifiedMode = -1;                 // the socket's SslVerifiedMode
};

// The verdict (JudgeServerCert) in the queue's lines. A missing certificate, a self-signed one
// and one issued for another name all fail unless the server name itself is among the
// acceptable hosts.
[[nodiscard]] MailCertVerdict MailQuCertCheck(const MailCertFacts &facts, const MailCertOptions &opts,
                                              const QStringList &acceptableHosts, ICertChainChecker *chainChecker,
                                              ICertRevocationChecker *revocation);
