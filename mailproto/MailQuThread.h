// MailQuThread: the mail queue's worker. It takes the item due first, delivers it with a new
// SMTP client per server tried, and writes the outcome back into the queue.
#pragma once

#include "MailQueue.h"
#include "MailQuSpool.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class TDnsQuery;
class TOcspHttp;
class TSslSmtpCli;

class TMailQuThread : public QThread {
    Q_OBJECT
public:
    TMailQuThread(TNetMailQueue &queue, std::vector<int> attemptTimes);
    ~TMailQuThread() override;

    // From the owning thread: ends the loop and aborts the SMTP call or look-up under way.
    void requestStop();

protected:
    void run() override;   // Execute

private:
    void execute();
    bool turn();                       // false: leave the loop
    bool deliver();
    void mxLookup();
    bool SendOneEmail(int Servnr);
    void settleSpool(bool ok);
    void updateQueue(bool ok);
    void reschedule(TMailQuItem &entry, QStringList &log);
    void writeSentLog(const TMailQuItem &copy);
    void saveIndexLocked();            // the caller holds the queue's lock
    void saveIndexIfDirty();
    void DnsQueryRequestDone(QObject *sender, int error);
    void SmtpSslHandshakeDone(QObject *sender, quint16 errCode, TX509Base *peerCert, bool &disconnect);
    void GetNewToken(TSslSmtpCli &cli);
    void ThreadLogEvent(TMailLogLevel level, const QString &info);
    [[nodiscard]] bool stopAsked() const;
    void sleepMs(int ms);

    TNetMailQueue &FNetMailQueue;
    const std::vector<int> FAttemptTimes;
    const int FAttemptTot;
    TMailQuItem FMailQuItem;
    MailQuSpoolReader FBodyLines;      // the spool file of the current call, read as it is sent
    MailQuSpoolRemover m_spoolRemover; // sent spool files
    QString FCurSmtpSrv;
    int FCurServerIndex = -1;          // MailServers entry of the current call, -1 none
    std::unique_ptr<TNetWndControl> FNetWndControl;
    std::unique_ptr<TDnsQuery> DnsQuery;
    std::unique_ptr<TOcspHttp> FOcspHttp;
    int FDNSReqId = 0;                 // 0: no answer is awaited
    int m_mxItem = 0;                  // the item the look-up under way is for
    bool FHdrDone = false;
    bool FHandshakeDone = false;
    bool FCertRejected = false;        // the current call's certificate was refused
    bool FSkipSsl = false;
    int m_errors = 0;
    QStringList m_acceptable;          // server names + SHA-1 accepted in this run
    QString m_lastCommand;             // verb of the last command of the current call
    QString m_lastReply;               // the server's last line, and the command it answered
    QString m_replyTo;
    QString m_certVerdict;             // why the certificate was refused

    std::mutex m_clientLock;           // guards m_client for requestStop
    TSslSmtpCli *m_client = nullptr;   // the SMTP client of the call under way
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_dataComplete{false};
    bool m_indexDirty = false;         // the index file lags behind the table
    QElapsedTimer m_lastIndexSave;   // the current call handed out its last line
};
