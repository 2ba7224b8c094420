// MailQuSettings: the queue's settings its worker reads, copied when the queue starts. The worker
// keeps its own copy for its whole run and never reads the queue object's fields: a setting
// changed while the queue runs counts from the next start.
#pragma once

#include "MailChoices.h"
#include "SslContext.h"
#include "WSocket.h"

#include <QString>
#include <QStringList>

#include <vector>

// The bundle a check mode reads now: rootFile (in the program's folder when relative) in
// "PEM Bundle File" mode while the file is there; empty otherwise (no other mode reads it).
// `missing` gets a name looked for in vain.
[[nodiscard]] QString MailQuBundleInUse(TMailVerifyMethod method, const QString &rootFile, QString *missing = nullptr);

struct TMailQuSettings {
    QString MailQuDir;
    bool ArchiveSent = false;
    bool DeleteFailed = true;
    bool Debug = false;
    bool BodyDebug = false;
    bool LogQuSent = false;
    QString FileQuSent;                    // the sent log's date mask
    // The retry minutes as listed (RetryWaitMins caps one wait); one attempt per entry.
    std::vector<int> AttemptTimes;
    int WorkerPollMs = 0;
    // The certificate check and the TLS of servers found by MX look-up.
    TMailVerifyMethod SslVerMethod = MailSslVerNone;
    bool SslRevocation = false;
    bool SslReportChain = false;
    QString SslRootFile;
    QString OcspCacheFile;
    QStringList SslAcceptableHosts;
    TSslCliSecurity MailCliSecurity = sslCliSecTls12;
    bool MxSrvUseSsl = false;
    QStringList DnsServers;
    QString LocalAddr;
    QString LocalAddr6;
    TSocketFamily MxSocketFamily = sfIPv4;
    QString MxSignOn;                      // the builder's sign-on, for servers found by MX look-up

    [[nodiscard]] QString BundleInUse() const { return MailQuBundleInUse(SslVerMethod, SslRootFile); }
};
