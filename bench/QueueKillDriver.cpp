// One program's life on a mail queue folder, for scripts/bench-queue-kill, which kills it at a
// random moment and starts it again:
//   bench_queue_kill <folder> <smtp port> <tag> <count>
// queues <count> mails (subjects "<tag>-<n>", own headers) for 127.0.0.1:<smtp port> while its
// worker already delivers them, prints "Q <subject>" for each one queued, then waits until no item
// is left (60 seconds at most), stops the queue and prints "END". With <count> 0 it only delivers
// what the folder holds.
#include "MailQueue.h"
#include "SmtpProt.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: bench_queue_kill <folder> <smtp port> <tag> <count>\n");
        return 2;
    }
    const QString tag = args[3];
    const int count = args[4].toInt();

    TNetMailQueue q;
    q.MailQuDir = args[1];
    q.QuStartDelay = 0;
    q.WorkerPollMs = 5;
    // The window writes every line to its log: a line costs the main thread a little time.
    q.LogEvent = [](TMailLogLevel, const QString &text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    TMailServer s;
    s.Host = u"127.0.0.1"_s;
    s.Port = args[2];
    q.MailServers().Add(s);
    if (!q.StartMailQu())
        return 1;

    THtmlSmtpCli &b = q.QuHtmlSmtp();
    b.FromName = u"bench@example.test"_s;
    b.RcptName = QStringList{u"ann@example.test"_s};
    b.OwnHeaders = true;
    for (int n = 1; n <= count; ++n) {
        const QString subject = tag + u'-' + QString::number(n);
        b.HdrSubject = subject;
        b.PlainText = QStringList{u"From: bench@example.test"_s, u"To: ann@example.test"_s,
                                  u"Subject: "_s + subject, u""_s, u"Queued by "_s + tag};
        if (q.QueueMail({}) > 0) {
            std::printf("Q %s\n", qPrintable(subject));
            std::fflush(stdout);
        }
        TNetWndControl::ProcessMessages();
    }
    QElapsedTimer t;
    t.start();
    while ((q.MailTotItems() > 0 || q.SendInProgress() != 0) && t.elapsed() < 60000)
        TNetWndControl::WaitForMessage(5);
    const int left = q.MailTotItems();
    q.StopMailQu();
    std::printf("END %d\n", left);
    return 0;
}
