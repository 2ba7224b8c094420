// A second program on a mail queue folder, for the tests of two programs sharing one spool:
//   queue_peer <folder> <smtp port> <tag> <count> <stop file>
// queues <count> mails (subjects "<tag>-<n>") for 127.0.0.1:<smtp port>, prints "Q <subject> <item>"
// for each one queued and "F <subject>" for each refused, then keeps its queue running until the
// stop file exists, stops it and prints "END". Its queue's log goes to standard error.
#include "MailQueue.h"
#include "SmtpProt.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: queue_peer <folder> <smtp port> <tag> <count> <stop file>\n");
        return 2;
    }
    const QString tag = args[3];
    const int count = args[4].toInt();
    const QString stopFile = args[5];

    TNetMailQueue q;
    q.MailQuDir = args[1];
    q.QuStartDelay = 0;
    q.WorkerPollMs = 20;
    q.LogEvent = [&tag](TMailLogLevel, const QString &text) {
        std::fprintf(stderr, "[%s] %s\n", qPrintable(tag), qPrintable(text));
    };
    TMailServer s;
    s.Host = u"127.0.0.1"_s;
    s.Port = args[2];
    q.MailServers().Add(s);
    if (!q.StartMailQu())
        return 1;
    std::printf("OWNER %d\n", q.DeliversFolder() ? 1 : 0);
    std::fflush(stdout);

    THtmlSmtpCli &b = q.QuHtmlSmtp();
    b.FromName = u"peer@example.test"_s;
    b.RcptName = QStringList{u"ann@example.test"_s};
    b.OwnHeaders = true;
    for (int n = 1; n <= count; ++n) {
        const QString subject = tag + u'-' + QString::number(n);
        b.HdrSubject = subject;
        b.PlainText = QStringList{u"From: peer@example.test"_s, u"To: ann@example.test"_s, u"Subject: "_s + subject,
                                  u""_s, u"Sent by "_s + tag};
        const int nr = q.QueueMail({});
        if (nr > 0)
            std::printf("Q %s %d\n", qPrintable(subject), nr);
        else
            std::printf("F %s\n", qPrintable(subject));
        std::fflush(stdout);
        TNetWndControl::ProcessMessages();
    }

    QElapsedTimer t;
    t.start();
    while (!QFileInfo::exists(stopFile) && t.elapsed() < 300000)
        TNetWndControl::WaitForMessage(50);
    q.StopMailQu();
    std::printf("END\n");
    return 0;
}
