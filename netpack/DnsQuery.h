// DnsQuery: the DNS client of the mail queue, asking one given server for MX records.
#pragma once

#include "NetWndControl.h"

#include <QList>
#include <QString>

class QDnsLookup;

// Asks the server in Addr (an address, port 53) and ends each request with one posted
// OnRequestDone (Sender, Error); Error 0 also for a name without MX records (no answers).
class TDnsQuery : public TNetWndControl {
    Q_OBJECT
public:
    using TRequestDone = std::function<void(QObject *sender, int error)>;

    explicit TDnsQuery(QObject *owner = nullptr);
    ~TDnsQuery() override;

    QString Addr;                          // the DNS server
    TRequestDone OnRequestDone;

    // Starts an MX question; the identifier names its answer (ResponseID). A question still
    // running is forgotten: its answer never arrives.
    int MXLookup(const QString &domain);

    // The answer of the last completed request.
    [[nodiscard]] int ResponseID() const { return m_responseId; }
    [[nodiscard]] int ResponseANCount() const { return int(m_answers.size()); }
    [[nodiscard]] int AnswerTag(int i) const { return i >= 0 && i < m_answers.size() ? i : -1; }
    [[nodiscard]] int AnswerType(int i) const { return i >= 0 && i < m_answers.size() ? kTypeMX : 0; }
    [[nodiscard]] int MXPreference(int tag) const;
    [[nodiscard]] QString MXExchange(int tag) const;

    static constexpr int kTypeMX = 15;

private:
    struct MxAnswer {
        int preference = 0;
        QString exchange;
    };
    void finished(QDnsLookup *lookup, int id);

    QDnsLookup *m_lookup = nullptr;        // the question running, child of this object
    int m_nextId = 0;
    int m_responseId = 0;
    QList<MxAnswer> m_answers;
};
