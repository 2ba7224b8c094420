/*
 * Builds the mail queue's SMTP server entries from the preferences or a mailbox's settings, keeps
 * the queue's server list in step with a mailbox's current SMTP settings, and queues a composed
 * message. StartSendMail first calls AddMailboxServer, which for a token login needs the OAuth2
 * preparation to succeed. It then checks that the queue has a server and is running, and queues
 * one item per To line through IMailQueuePort. Each step reports to the caller through the status
 * callback.
 */
#include "sending/MailSending.h"

#include "ExceptionText.h"
#include "headers/ExtractEmail.h"

#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace {

// The queue's entry for an SMTP server as the preferences or a mailbox's settings name it; an
// OAuth2 login sends the token in place of the password.
QueueServerEntry serverEntry(const QString &host, int port, int auth, int ssl, const QString &user,
                             const QString &password, int family, int security)
{
    QueueServerEntry e;
    e.Host = host;
    // The entry holds the port as text, so 587 becomes "587".
    e.Port = QString::number(port);
    e.AuthType = auth;
    e.SslType = ssl;
    e.Username = user;
    // When SmtpAuthNeedsToken says the login uses a token, the stored password never enters the
    // entry, and the fixed queuetext::kOAuthPassword fills the field instead.
    e.Password = SmtpAuthNeedsToken(auth) ? queuetext::kOAuthPassword.toString() : password;
    e.SocketFamily = family;
    e.SslCliSecurity = security;
    return e;
}

} // namespace

QueueServerEntry DefaultServerEntry(const PrefSettings &pref)
{
    // PrefSslSecurity is taken as given; SetUpMailQueue replaces a value of 0 or less before it
    // calls this.
    return serverEntry(pref.PrefSmtpAddr, pref.PrefSmtpPort, pref.PrefSmtpAuth, pref.PrefSmtpSecure,
                       pref.PrefSmtpUser, pref.PrefSmtpPass, pref.PrefSmtpFamily, pref.PrefSslSecurity);
}

QueueServerEntry MailboxServerEntry(const ServSettings &serv)
{
    return serverEntry(serv.ServSmtpAddr, serv.ServSmtpPort, serv.ServSmtpAuth, serv.ServSmtpSecure,
                       serv.ServSmtpUser, serv.ServSmtpPass, serv.ServSmtpFamily, serv.ServSmtpSslSecurity);
}

int FindSmtpServer(const QList<QueueServerEntry> &servers, const QString &host, const QString &user)
{
    // Linear scan where the first match wins. Host and user must be exactly equal, case included.
    // The port is not compared, so the same host and user on another port finds this entry, which
    // is then replaced.
    for (int i = 0; i < servers.size(); ++i)
        if (servers[i].Host == host && servers[i].Username == user)
            return i;
    return -1;
}

bool AddMailboxServer(IMailQueuePort &queue, const ServSettings &serv, const SmtpOAuthPrep &oauth,
                      QStringView oauthFailText, const std::function<void(const QString &)> &status)
{
    // A mailbox without its own SMTP server counts as success; callers then go on with the queue's
    // list as it stands.
    if (serv.ServSmtpAddr.isEmpty())
        return true;
    // An empty `oauth` function is checked before it is called and counts as a failed preparation.
    if (SmtpAuthNeedsToken(serv.ServSmtpAuth)
        && !(oauth && oauth(serv.ServSmtpAddr, serv.ServSmtpUser, serv.ServSmtpPass, serv.ServSmtpUserAuth))) {
        status(oauthFailText.toString());
        return false;
    }
    const QueueServerEntry entry = MailboxServerEntry(serv);
    const int index = FindSmtpServer(queue.Servers(), serv.ServSmtpAddr, serv.ServSmtpUser);
    if (index < 0)
        queue.AddServer(entry);
    else if (queue.Servers().at(index) != entry)
        queue.ReplaceServer(index, entry);   // changed port, security or password count at once
    return true;
}

QStringList RecipientList(const QString &addresses)
{
    QStringList result;
    // Parts are split at commas and trimmed, so " a@x , ,b@y" gives ["a@x", "b@y"]; parts holding
    // only blanks are dropped by the isEmpty check.
    for (const QString &a : addresses.split(u',', Qt::SkipEmptyParts)) {
        const QString t = a.trimmed();
        if (!t.isEmpty())
            result.append(t);
    }
    return result;
}

bool StartSendMail(IMailQueuePort &queue, const ServSettings &serv, const SendMailFields &fields,
                   const SmtpOAuthPrep &oauth, const std::function<void(const QString &)> &status)
{
    // The mailbox's server is added before the empty-list check, so it counts even when the queue
    // had no server before.
    if (!AddMailboxServer(queue, serv, oauth, queuetext::kSendOAuthFail, status))
        return false;
    if (queue.Servers().isEmpty()) {
        status(queuetext::kSendNoServer.toString());
        return false;
    }
    // Start is tried once, and Active is asked again because Start may leave the queue stopped.
    if (!queue.Active())
        queue.Start();
    if (!queue.Active()) {
        status(queuetext::kSendNotStarted.toString());
        return false;
    }
    // One message object serves every To line; only HdrTo and RcptName change from item to item.
    OutgoingMessage msg;
    msg.HdrSender = fields.From;
    msg.HdrFrom = fields.From;
    msg.HdrReplyTo = fields.From;
    msg.FromName = fields.From;
    msg.HdrSubject = fields.Subject;
    msg.PlainText = fields.Body;
    msg.OwnHeaders = false;
    bool first = true, all = true;
    for (const QString &line : fields.ToLines) {
        try {
            msg.HdrTo = line;
            msg.RcptName = RecipientList(ExtractEmail(line));
            // Only the first item also goes to the sender, so the sender gets one copy however
            // many To lines there are.
            if (first && fields.CcSender)
                msg.RcptName += RecipientList(ExtractEmail(fields.From));
            status(queuetext::kSendingTo.toString() + line);
            const int item = queue.QueueMail(msg, serv.ServSmtpAddr);
            // A failed line clears `all` but does not stop the lines after it from being queued.
            all = all && item > 0;
            if (item > 0)
                status(queuetext::kSendQueued.toString());
            else if (serv.ServSmtpAddr.isEmpty())   // the queue takes no item without a server
                status(queuetext::kSendFailed.toString() + u" - "_s + queuetext::kNoMailboxServer.toString());
            else
                status(queuetext::kSendFailed.toString());
        } catch (...) {
            // An exception on one line is reported, and the loop goes on with the next line.
            all = false;
            status(queuetext::kSendError.toString() + CurrentExceptionText());
        }
        first = false;
    }
    // With no To lines the loop never runs, and the result is true with nothing queued.
    return all;
}
