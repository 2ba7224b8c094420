/*
 * Runs one MX query at a time through QDnsLookup, optionally against the server address in Addr,
 * and turns its outcome into a kept answer list plus a Winsock-style error code passed to
 * OnRequestDone. MXLookup drops any query still running, starts a new one and returns its id.
 * finished, reached through the lookup's finished signal, stores that id as the response id,
 * refills m_answers and calls the handler. The answer accessors read m_answers, which each
 * completion replaces.
 */
#include "DnsQuery.h"

#include <QDnsLookup>
#include <QHostAddress>

using namespace Qt::Literals::StringLiterals;

namespace {

// Winsock numbers the callers know: host not found, a server failure, interrupted.
constexpr int kErrHostNotFound = 11001;
constexpr int kErrTryAgain = 11002;
constexpr int kErrNoRecovery = 11003;
constexpr int kErrInterrupted = 10004;
// Names in an answer are capped: a hostile server cannot grow what we keep.
constexpr int kMaxAnswers = 64;
constexpr qsizetype kMaxName = 255;

// NotFoundError counts as success, so a name without MX records ends with error 0 and no answers;
// any error not listed falls to the try-again number.
int lookupError(QDnsLookup::Error e)
{
    switch (e) {
    case QDnsLookup::NoError:
    case QDnsLookup::NotFoundError:       // no such name, or no records of the type
        return 0;
    case QDnsLookup::InvalidRequestError:
    case QDnsLookup::InvalidReplyError:
        return kErrNoRecovery;
    case QDnsLookup::OperationCancelledError:
        return kErrInterrupted;
    case QDnsLookup::ServerRefusedError:
    case QDnsLookup::ServerFailureError:
    case QDnsLookup::ResolverError:
    default:
        return kErrTryAgain;
    }
}

} // namespace

TDnsQuery::TDnsQuery(QObject *owner) : TNetWndControl(owner) {}

TDnsQuery::~TDnsQuery() = default;

int TDnsQuery::MXLookup(const QString &domain)
{
    // Disconnecting first means nothing the abandoned lookup emits afterwards reaches finished, so
    // its id never becomes the response id.
    if (m_lookup) {
        m_lookup->disconnect(this);
        m_lookup->abort();
        m_lookup->deleteLater();
        m_lookup = nullptr;
    }
    // Ids are raised before use: the first call returns 1.
    const int id = ++m_nextId;
    auto *lookup = new QDnsLookup(QDnsLookup::MX, domain, this);
    // An empty or unparsable Addr gives a null address; when Addr is empty the lookup uses the
    // system's resolver.
    const QHostAddress server(Addr);
    if (!server.isNull())
        lookup->setNameserver(server);
    m_lookup = lookup;
    connect(lookup, &QDnsLookup::finished, this, [this, lookup, id] { finished(lookup, id); });
    // The report is queued, so OnRequestDone runs only after MXLookup has returned the id, as it
    // would for a real answer.
    if (server.isNull() && !Addr.isEmpty()) {
        // Not an address: nothing to ask; report it as the socket layer would.
        QMetaObject::invokeMethod(this, [this, lookup, id] {
            // A later MXLookup has replaced this query in the meantime, so this stale report is
            // dropped.
            if (m_lookup != lookup)
                return;
            m_lookup = nullptr;
            lookup->deleteLater();
            m_responseId = id;
            m_answers.clear();
            if (OnRequestDone)
                OnRequestDone(this, kErrHostNotFound);
        }, Qt::QueuedConnection);
        return id;
    }
    lookup->lookup();
    return id;
}

void TDnsQuery::finished(QDnsLookup *lookup, int id)
{
    // Only the current query is forgotten; a newer one started since keeps its pointer.
    if (m_lookup == lookup)
        m_lookup = nullptr;
    // Deferred deletion, because this runs inside the lookup's own signal.
    lookup->deleteLater();
    m_responseId = id;
    m_answers.clear();
    const int error = lookupError(lookup->error());
    if (error == 0) {
        // Records keep QDnsLookup's order, unsorted; at most 64 are kept, each name losing one
        // trailing dot and cut to 255 characters, e.g. "mx1.example.com." is kept as
        // "mx1.example.com".
        for (const QDnsMailExchangeRecord &r : lookup->mailExchangeRecords()) {
            if (m_answers.size() >= kMaxAnswers)
                break;
            QString name = r.exchange();
            if (name.endsWith(u'.'))
                name.chop(1);
            m_answers.append({int(r.preference()), name.left(kMaxName)});
        }
    }
    // An exception from the handler is caught here so it does not leave through the Qt event loop.
    try {
        if (OnRequestDone)
            OnRequestDone(this, error);
    } catch (const std::exception &e) {
        HandleBackGroundException(e, u"TDnsQuery"_s);
    }
}

int TDnsQuery::MXPreference(int tag) const
{
    // A tag is an answer index as AnswerTag gives it; an out-of-range tag yields 0 here and an
    // empty name in MXExchange.
    return tag >= 0 && tag < m_answers.size() ? m_answers[tag].preference : 0;
}

QString TDnsQuery::MXExchange(int tag) const
{
    return tag >= 0 && tag < m_answers.size() ? m_answers[tag].exchange : QString();
}
