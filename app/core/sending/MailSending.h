// MailSending: what the main window does to send through the mail queue: the queue's server
// entries for the default and the mailbox SMTP server, the OAuth2 preparation for them, and
// queueing a composed message, one item per To line. Free of widgets; the queue is reached
// through IMailQueuePort.
#pragma once

#include "settings/MailboxSettings.h"
#include "MailQuFiles.h"
#include "settings/Preferences.h"
#include "sending/SendMailCheck.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// One entry of the queue's server list (TMailServer) as the window makes it.
struct QueueServerEntry {
    QString Host;
    QString Port;
    int AuthType = 0;
    int SslType = 0;
    QString Username;
    QString Password;
    int SocketFamily = 0;
    int SslCliSecurity = 0;
    bool RetryWithoutSsl = false;
    bool operator==(const QueueServerEntry &) const = default;
};

// What fills the queue's message builder (QuHtmlSmtp) for one item.
struct OutgoingMessage {
    bool OwnHeaders = false;        // relaying: OwnText goes as it stands, with its own headers
    QByteArray OwnText;
    QString HdrFrom;
    QString HdrSender;
    QString HdrReplyTo;
    QString FromName;
    QString HdrTo;
    QString HdrSubject;
    QStringList RcptName;           // one bare address per entry
    QStringList PlainText;
};

// The mail queue as the sending logic sees it (TNetMailQueue in the program).
class IMailQueuePort {
public:
    virtual ~IMailQueuePort() = default;
    [[nodiscard]] virtual bool Active() const = 0;
    [[nodiscard]] virtual QList<QueueServerEntry> Servers() const = 0;
    virtual void AddServer(const QueueServerEntry &entry) = 0;
    virtual void ReplaceServer(int index, const QueueServerEntry &entry) = 0;
    // Starts the queue as MailQuStart set it up; Active() tells whether it runs.
    virtual void Start() = 0;
    // Fills the builder and queues one item for `server`: the new item number, or 0.
    [[nodiscard]] virtual int QueueMail(const OutgoingMessage &message, const QString &server) = 0;
    // A copy of the waiting items taken under the queue's lock, earliest next attempt first.
    [[nodiscard]] virtual std::vector<TMailQuItem> WaitingItems() const = 0;
    // Removes an item; false when there is none or the worker is sending it.
    [[nodiscard]] virtual bool UnQueueMail(int itemNr) = 0;
};

// The OAuth2 preparation of the token client for an SMTP login (host, user, password or refresh
// token, tenant word). False when the host belongs to no known provider.
using SmtpOAuthPrep = std::function<bool(const QString &host, const QString &user,
                                         const QString &password, const QString &tenant)>;

// The texts of sending and relaying.
namespace queuetext {
inline constexpr QStringView kRelayOAuthFail = u"Failed to Relay Mail, Can not use OAuth2 Authentication with this POP3 Server";
inline constexpr QStringView kSendOAuthFail = u"Failed to Send Mail, Can not use OAuth2 Authentication with this POP3 Server";
inline constexpr QStringView kStartOAuthFail = u"Failed to Start Mail Queue, Can not use OAuth2 Authentication with this POP3 Server";
inline constexpr QStringView kSendNoServer = u"Can Not Send Mail, No SMTP Server Specified";
inline constexpr QStringView kSendNotStarted = u"Mail Queue Failed to Start, Can Not Send Email";
inline constexpr QStringView kSendingTo = u"Sending Mail to: ";
inline constexpr QStringView kSendQueued = u"Queued Send Email OK";
inline constexpr QStringView kSendFailed = u"Failed to Queue Send Email";
inline constexpr QStringView kSendError = u"Error Sending Email - ";
// Why the queue refused an item of a mailbox without an SMTP server of its own.
inline constexpr QStringView kNoMailboxServer = u"No SMTP Server Specified for this Mailbox";
inline constexpr QStringView kOAuthPassword = u"xx";
} // namespace queuetext

// The queue entry of the preferences' default server (`PrefSslSecurity` already corrected).
[[nodiscard]] QueueServerEntry DefaultServerEntry(const PrefSettings &pref);
// The queue entry of a mailbox's SMTP server.
[[nodiscard]] QueueServerEntry MailboxServerEntry(const ServSettings &serv);

// CheckSmptServ: the index of the entry with exactly this host and user; -1 when none.
[[nodiscard]] int FindSmtpServer(const QList<QueueServerEntry> &servers, const QString &host,
                                 const QString &user);

// Adds the mailbox's SMTP server to the queue when it is not there, or takes up its changed
// settings when it is. False only when its OAuth2 login cannot be prepared (`status` gets
// `oauthFailText`). A mailbox without an SMTP server adds nothing.
[[nodiscard]] bool AddMailboxServer(IMailQueuePort &queue, const ServSettings &serv,
                                    const SmtpOAuthPrep &oauth, QStringView oauthFailText,
                                    const std::function<void(const QString &)> &status);

// Splits ExtractEmail's comma list into one recipient per address.
[[nodiscard]] QStringList RecipientList(const QString &addresses);

// StartSendMail: queues the composed message for the mailbox's SMTP server, one item per To
// line, the first also to the sender when `fields.CcSender`. `status` shows a line in the send
// dialog's status bar and logs it. True only when every line was queued: otherwise the dialog
// keeps its text as unsent.
[[nodiscard]] bool StartSendMail(IMailQueuePort &queue, const ServSettings &serv, const SendMailFields &fields,
                                 const SmtpOAuthPrep &oauth, const std::function<void(const QString &)> &status);
