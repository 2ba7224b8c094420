#include "sending/MailQueueSetup.h"

#include "MailQueue.h"
#include "SecureFiles.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

MailQueueSetup SetUpMailQueue(TNetMailQueue &q, const PrefSettings &pref, const QString &sslRootFile)
{
    MailQueueSetup out;
    const QString dir = pref.PrefDirHdr;
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        out.Failure = dir.isEmpty() ? u"Failed to Start Mail Queue, Need to Specify Headers Directory in Preferences"_s
                                    : u"Failed to Start Mail Queue, Can Not Find Directory: "_s + dir;
        return out;
    }
    // A folder another user owns or may write in is refused, and never becomes the queue's (nor,
    // through it, the home of the POP3 check's cache): it could hold planted mail or links.
    const QString quDir = SlashSep(dir, u"mailqu"_s) + u'/';
    QString why;
    if (!EnsurePrivateDir(quDir, &why)) {
        out.Failure = u"Failed to Start Mail Queue, "_s
            + (QFileInfo(quDir).isDir() ? why : u"Can Not Create Directory: "_s + quDir);
        return out;
    }
    q.RetryList = pref.PrefSmtpQuAttempts;
    q.ArchiveSent = false;
    q.DeleteFailed = true;
    q.Debug = DiagnosticsOn(pref);
    q.BodyDebug = false;
    q.QuStartDelay = WindowQuStartDelaySecs;
    q.MailQuDir = quDir;
    q.SslVerMethod = CertCheckFor(pref.PrefVerifyCertMode);
    q.SslRevocation = pref.PrefRevokeCheck;
    q.SslReportChain = pref.PrefReportChain;
    q.SslRootFile = sslRootFile;
    q.SmtpMethod = MailSmtpSpecific;
    if (pref.PrefSmtpAddr.isEmpty())
        return out;   // relaying or sending adds the mailbox's server and starts it then
    PrefSettings used = pref;
    if (used.PrefSslSecurity <= 0) {
        used.PrefSslSecurity = kDefaultSslSecurity;
        out.SslSecurityDefaulted = true;
    }
    out.DefaultServer = DefaultServerEntry(used);
    return out;
}
