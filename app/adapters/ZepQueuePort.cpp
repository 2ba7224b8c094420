#include "adapters/ZepQueuePort.h"

#include "security/CliSecurity.h"
#include "settings/AddressFamily.h"

namespace {

TMailServer serverFor(const QueueServerEntry &e)
{
    TMailServer s;
    s.Host = e.Host;
    s.Port = e.Port;
    s.AuthType = SmtpAuthFor(e.AuthType);
    s.SslType = TlsKindFor(e.SslType).smtp;
    s.Username = e.Username;
    s.Password = e.Password;
    s.SocketFamily = SocketFamilyFor(e.SocketFamily);
    s.SslCliSecurity = CliSecurityFor(e.SslCliSecurity);
    s.RetryWithoutSsl = e.RetryWithoutSsl;
    return s;
}

// The queue's lines as the relay and send logic reads them back: the fields it set.
QueueServerEntry entryFor(const TMailServer &s, const QueueServerEntry &made)
{
    QueueServerEntry e = made;
    e.Host = s.Host;
    e.Username = s.Username;
    return e;
}

} // namespace

ZepQueuePort::~ZepQueuePort()
{
    // The worker is stopped and joined first: it hands its events to the owning thread until it
    // ends, and no event may reach the window being taken down.
    m_queue.StopMailQu();
    m_queue.LogEvent = nullptr;
    m_queue.QuChangedEvent = nullptr;
    m_queue.OATokenEvent = nullptr;
}

bool ZepQueuePort::Active() const
{
    return m_queue.Active();
}

QList<QueueServerEntry> ZepQueuePort::Servers() const
{
    QList<QueueServerEntry> out;
    const int count = m_queue.MailServers().Count();
    for (int i = 0; i < count; ++i) {
        TMailServer s;
        if (m_queue.MailServers().Copy(i, s))
            out.append(entryFor(s, m_made.value(i)));
    }
    return out;
}

void ZepQueuePort::AddServer(const QueueServerEntry &entry)
{
    m_queue.MailServers().Add(serverFor(entry));
    m_made.resize(m_queue.MailServers().Count() - 1);
    m_made.append(entry);
}

void ZepQueuePort::ReplaceServer(int index, const QueueServerEntry &entry)
{
    m_queue.MailServers().Replace(index, serverFor(entry));
    if (index >= 0 && index < m_made.size())
        m_made[index] = entry;
}

void ZepQueuePort::ClearServers()
{
    m_queue.MailServers().Clear();
    m_made.clear();
}

void ZepQueuePort::Start()
{
    m_queue.SetActive(true);
}

int ZepQueuePort::QueueMail(const OutgoingMessage &m, const QString &server)
{
    THtmlSmtpCli &b = m_queue.QuHtmlSmtp();
    b.XMailer.clear();
    b.OwnHeaders = m.OwnHeaders;
    b.RcptName = m.RcptName;
    b.HdrTo = m.HdrTo;
    b.FromName = m.FromName;
    b.HdrSubject = m.HdrSubject;
    b.PlainText.clear();
    b.OwnHeadersText.clear();
    if (m.OwnHeaders) {
        // The message's own bytes, whatever their charset, go to the spool file as they are.
        b.OwnHeadersText = m.OwnText;
    } else {
        b.HdrSender = m.HdrSender;
        b.HdrFrom = m.HdrFrom;
        b.HdrReplyTo = m.HdrReplyTo;
        b.PlainText = m.PlainText;
    }
    const int itemNr = m_queue.QueueMail(server);
    b.OwnHeadersText.clear();   // the spool file has it; the builder need not hold it
    return itemNr;
}

std::vector<TMailQuItem> ZepQueuePort::WaitingItems() const
{
    const QList<TMailQuItem> items = m_queue.CopyQuItems();
    return {items.begin(), items.end()};
}

bool ZepQueuePort::UnQueueMail(int itemNr)
{
    return m_queue.UnQueueMail(itemNr);
}
