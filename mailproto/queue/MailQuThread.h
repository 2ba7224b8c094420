// MailQuThread: the mail queue's worker. It takes the item due first, delivers it with a new
// SMTP client per server tried, and writes the outcome back into the queue.
#pragma once

#include "MailQueue.h"
#include "MailQuSettings.h"
#include "MailQuSpool.h"
#include "MailQuWorkerSide.h"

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
    // `settings`: the queue's settings as they were at its start; `side`: what the worker may do
    // to the queue, its only way to reach it.
    TMailQuThread(TMailQuSettings settings, TMailQuWorkerSide &side);
    ~TMailQuThread() override;

    // From the owning thread: ends the loop and aborts the SMTP call or look-up under way.
    void requestStop();

protected:
    // The worker's life: sets up its helpers, runs the turns, then frees them.
    void run() override;

private:
    void execute();
    bool turn();                       // false: leave the loop
    bool deliver();
    void mxLookup();
    bool SendOneEmail(int Servnr);
    // The steps of one delivery attempt (SendOneEmail).
    bool openSpool();
    [[nodiscard]] std::unique_ptr<TSslSmtpCli> newClient();
    void setServer(TSslSmtpCli &cli, int Servnr);
    // The envelope lines into the client; the message's size after them, -1 without recipients.
    qint64 takeEnvelopeInto(TSslSmtpCli &cli);
    // Connects and sends; true when the server took the mail. QUIT is left to the caller.
    bool runCall(TSslSmtpCli &cli, qint64 messageSize);
    [[nodiscard]] QString callFailureText(TSslSmtpCli &cli) const;
    // Ends the call with QUIT: a delivered mail's client goes to FQuitting with QUIT sent, any
    // other waits for the end of its session.
    void endCall(std::unique_ptr<TSslSmtpCli> &cli, bool delivered);
    // Takes the reply to QUIT of a delivered mail, then closes and frees its client.
    void finishQuit();
    void settleSpool(bool ok);
    // Files an earlier run marked done and did not get to: archived (with ArchiveSent) or removed.
    void settleLeftOvers();
    void updateQueue(bool ok);
    void reschedule(TMailQuItem &entry, QStringList &log);
    void writeSentLog(const TMailQuItem &copy);
    void saveIndexLocked(const TMailQuTable::Held &held);
    void saveIndexIfDirty();
    void DnsQueryRequestDone(QObject *sender, int error);
    void SmtpSslHandshakeDone(QObject *sender, quint16 errCode, TX509Base *peerCert, bool &disconnect);
    void GetNewToken(TSslSmtpCli &cli);
    void ThreadLogEvent(TMailLogLevel level, const QString &info);
    [[nodiscard]] bool stopAsked() const;
    void sleepMs(int ms);

    const TMailQuSettings FSettings;
    TMailQuWorkerSide &FSide;
    const int FAttemptTot;
    TMailQuItem FMailQuItem;
    MailQuSpoolReader FBodyLines;      // the spool file of the current call, read as it is sent
    MailQuSpoolRemover FSpoolRemover;  // sent spool files
    QString FCurSmtpSrv;
    int FCurServerIndex = -1;          // MailServers entry of the current call, -1 none
    std::unique_ptr<TNetWndControl> FNetWndControl;
    std::unique_ptr<TDnsQuery> DnsQuery;
    std::unique_ptr<TOcspHttp> FOcspHttp;
    int FDNSReqId = 0;                 // 0: no answer is awaited
    int FMxItem = 0;                   // the item the look-up under way is for
    bool FHdrDone = false;
    bool FHandshakeDone = false;
    bool FCertRejected = false;        // the current call's certificate was refused
    bool FSkipSsl = false;
    int FErrors = 0;
    QStringList FAcceptable;           // server names + SHA-1 accepted in this run
    QString FLastCommand;              // verb of the last command of the current call
    QString FLastReply;                // the server's last line, and the command it answered
    QString FReplyTo;
    QString FCertVerdict;              // why the certificate was refused

    std::mutex FClientLock;            // guards FClient for requestStop
    TSslSmtpCli *FClient = nullptr;    // the SMTP client of the call under way
    // The client of the mail just delivered while its QUIT is answered: the delivery is recorded
    // meanwhile.
    std::unique_ptr<TSslSmtpCli> FQuitting;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FDataComplete{false};   // the current call handed out its last line
    bool FDelivered = false;           // the server took the current call's mail: its file is marked done
    bool FLeftOversDone = false;       // what an earlier run left in the spool folder is settled
    bool FIndexDirty = false;          // the index file lags behind the table
    QElapsedTimer FLastIndexSave;
};
