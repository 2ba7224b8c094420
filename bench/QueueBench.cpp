// The mail queue: time per QueueMail while 0, 1,000 and 10,000 items wait (each call writes the
// spool file and adds its header index line before it returns), the start-up over the index of
// those items beside a Python reader of it (five alternating rounds), then delivery of 1,000 items
// to a private aiosmtpd, beside a Python smtplib loop sending the same spool files, in rounds that
// alternate which side goes first; last the peak memory of queueing and of delivering one message
// with a 1 GB sparse attachment, each in a child process of its own.
//
// What each side of the delivery does, per item, one item after the other:
// - ours, timed from the worker's first look at the due items to none left in the queue: reads
//   the spool file as it sends it, connects, HELO, MAIL, RCPT, DATA, the message, ".", QUIT and
//   its reply, then closes; records the item (spool file removed, header index updated);
// - smtplib, timed from its first spool file to the end of its loop: reads the spool file whole,
//   connects, EHLO, MAIL, RCPT, DATA, the message, ".", QUIT and its reply, then closes.
#include "MailQueue.h"
#include "SmtpProt.h"
#include "SmtpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

const char *kSmtplib = R"(
import os, smtplib, sys, time
folder, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = sorted(os.listdir(folder))
t = time.perf_counter()
for n in names:
    with open(os.path.join(folder, n), 'rb') as f:
        lines = f.read().split(b'\r\n')
    sender = lines[0][len(b'X-Sender: '):].decode()
    rcpts = []
    i = 1
    while lines[i].startswith(b'X-Receiver: '):
        rcpts.append(lines[i][len(b'X-Receiver: '):].decode())
        i += 1
    s = smtplib.SMTP(host, port)
    s.sendmail(sender, rcpts, b'\r\n'.join(lines[i:]))
    s.quit()
print(time.perf_counter() - t)
)";

// The same index read by Python: csv, strptime and the local-time conversion of each date.
const char *kIndexReader = R"(
import csv, datetime, sys, time
t = time.perf_counter()
items = []
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    for row in csv.reader(f):
        if len(row) < 15 or int(row[2]) >= 999:
            continue
        dates = [0 if row[i].startswith('1899') else
                 time.mktime(datetime.datetime.strptime(row[i], '%Y-%m-%dT%H:%M:%S').timetuple())
                 for i in (1, 8, 9)]
        items.append((dates[0], int(row[0]), dates, row))
items.sort(key=lambda x: x[0])
print(time.perf_counter() - t)
)";

// The queue's clock, moved by hand. Once watched, it notes when it is first read: the worker
// reads it when it looks for a due item, so that is when the worker starts on the delivery.
struct Clock {
    std::atomic<qint64> ms{QDateTime::currentMSecsSinceEpoch()};
    std::atomic<bool> watched{false};
    std::atomic<qint64> firstReadNs{0};   // steady clock, 0: not read since watched
    [[nodiscard]] QDateTime now()
    {
        if (watched.load() && firstReadNs.load() == 0) {
            qint64 none = 0;
            firstReadNs.compare_exchange_strong(none, steadyNs());
        }
        return QDateTime::fromMSecsSinceEpoch(ms.load());
    }
    static qint64 steadyNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

void fill(TNetMailQueue &q, int n)
{
    THtmlSmtpCli &b = q.QuHtmlSmtp();
    b.FromName = u"bench@example.test"_s;
    b.RcptName = QStringList{u"ann@example.test"_s};
    b.HdrSubject = u"Bench message "_s + QString::number(n);
    b.OwnHeaders = true;
    QStringList text{u"From: bench@example.test"_s, u"To: ann@example.test"_s, u"Subject: "_s + b.HdrSubject,
                     u"Message-ID: <bench."_s + QString::number(n) + u"@example.test>"_s, u""_s};
    for (int i = 0; i < 20; ++i)
        text << u"Line "_s + QString::number(i) + u" of a short message body, long enough to look like mail."_s;
    b.PlainText = text;
}

std::unique_ptr<TNetMailQueue> makeQueue(const QString &dir, Clock &clock, quint16 port)
{
    auto q = std::make_unique<TNetMailQueue>();
    q->MailQuDir = dir;
    q->Clock = [&clock] { return clock.now(); };
    q->QuStartDelay = 3600;                  // nothing falls due until the clock is moved
    q->WorkerPollMs = 20;                    // throughput, not the idle poll, is measured
    TMailServer s;
    s.Host = SmtpServer::host();
    s.Port = QString::number(port);
    q->MailServers().Add(s);
    return q;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Mean milliseconds per QueueMail over `count` calls.
double timeQueueing(TNetMailQueue &q, int &n, int count)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) {
        fill(q, ++n);
        if (q.QueueMail({}) == 0)
            return -1;
    }
    return double(t.nsecsElapsed()) / 1e6 / count;
}

// One delivery round: `items` queued for our worker (not due yet) and a copy of the same spool
// files for the smtplib loop.
struct DeliveryRound {
    QTemporaryDir dir;
    QTemporaryDir peer;
    Clock clock;
    std::unique_ptr<TNetMailQueue> queue;
    [[nodiscard]] QString peerDir() const { return peer.filePath(u"spool"_s); }
};

bool prepareRound(DeliveryRound &r, const SmtpServer &server, int items)
{
    r.queue = makeQueue(r.dir.path(), r.clock, server.port());
    if (!r.queue->StartMailQu())
        return false;
    int n = 0;
    for (int i = 0; i < items; ++i) {
        fill(*r.queue, ++n);
        if (r.queue->QueueMail({}) == 0)
            return false;
    }
    QDir().mkpath(r.peerDir());
    const QDir spool(r.dir.filePath(u"spool"_s));
    for (const QString &f : spool.entryList(QDir::Files)) {
        if (!QFile::copy(spool.filePath(f), r.peerDir() + u'/' + f))
            return false;
    }
    // Whichever side goes first must not meet the write-back of these files.
    ::sync();
    return true;
}

// Seconds from the worker's first look at the due items to none left in the queue.
double runOurs(DeliveryRound &r)
{
    TNetMailQueue &q = *r.queue;
    QElapsedTimer t;
    t.start();
    r.clock.watched = true;
    r.clock.ms += 3600 * 1000;
    while (q.MailTotItems() > 0 && t.elapsed() < 600000)
        TNetWndControl::WaitForMessage(20);
    const qint64 end = Clock::steadyNs();
    q.StopMailQu();
    const qint64 start = r.clock.firstReadNs.load();
    return q.MailTotItems() == 0 && start > 0 ? double(end - start) / 1e9 : -1;
}

double runIndexReader(const QString &index)
{
    QProcess py;
    py.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kIndexReader), index});
    if (!py.waitForFinished(600000) || py.exitCode() != 0) {
        std::fprintf(stderr, "%s\n", py.readAllStandardError().constData());
        return -1;
    }
    return py.readAllStandardOutput().trimmed().toDouble();
}

double runSmtplib(const SmtpServer &server, const QString &peerDir)
{
    QProcess py;
    py.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kSmtplib), peerDir, SmtpServer::host(),
                                     QString::number(server.port())});
    if (!py.waitForFinished(600000) || py.exitCode() != 0) {
        std::fprintf(stderr, "%s\n", py.readAllStandardError().constData());
        return -1;
    }
    return py.readAllStandardOutput().trimmed().toDouble();
}


// A server that takes any message and keeps nothing of it, announcing no size limit.
const char *kDiscardServer = R"(
import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0))
s.listen(4)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    f = c.makefile('rb', buffering=1 << 20)
    c.sendall(b'220 discard\r\n')
    while True:
        line = f.readline()
        if not line:
            break
        verb = line[:4].upper()
        if verb == b'DATA':
            c.sendall(b'354 go on\r\n')
            n = 0
            for l in f:
                if l == b'.\r\n':
                    break
                n += len(l)
            c.sendall(b'250 discarded %d bytes\r\n' % n)
        elif verb == b'QUIT':
            c.sendall(b'221 bye\r\n')
            break
        else:
            c.sendall(b'250 ok\r\n')
    c.close()
)";

constexpr qint64 kLargeAttachment = qint64(1) << 30;

// The peak resident memory of this process so far, in kB.
qint64 peakRssKb()
{
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Child: queues one message with a 1 GB sparse attachment into `dir`; prints its peak memory.
int childQueueLarge(const QString &dir)
{
    const QString attachment = dir + u"/attachment.bin"_s;
    QFile f(attachment);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(kLargeAttachment))
        return 2;
    f.close();
    Clock clock;
    auto q = makeQueue(dir, clock, 9);
    if (!q->StartMailQu())
        return 3;
    THtmlSmtpCli &b = q->QuHtmlSmtp();
    b.OwnHeaders = false;
    b.FromName = u"bench@example.test"_s;
    b.HdrFrom = b.FromName;
    b.RcptName = QStringList{u"ann@example.test"_s};
    b.HdrTo = u"ann@example.test"_s;
    b.HdrSubject = u"A large attachment"_s;
    b.PlainText = QStringList{u"A gigabyte of zeros."_s};
    b.SetEmailFiles({attachment});
    const int nr = q->QueueMail({});
    q->StopMailQu();
    QFile::remove(attachment);
    if (nr == 0)
        return 4;
    std::printf("spool-bytes %lld\npeak-rss-kb %lld\n",
                qint64(QFileInfo(dir + u"/spool/"_s + MailQuFiles::SpoolFileName(nr)).size()), peakRssKb());
    return 0;
}

// Child: delivers what waits in `dir` to the server at `port`; prints its peak memory.
int childDeliver(const QString &dir, quint16 port)
{
    Clock clock;
    clock.ms += 2 * 3600 * 1000;   // the item queued by the other child is due
    auto q = makeQueue(dir, clock, port);
    bool sent = false;
    q->LogEvent = [&sent](TMailLogLevel, const QString &text) { sent = sent || text.startsWith(u"Send Mail OK"_s); };
    if (!q->StartMailQu() || q->MailTotItems() != 1)
        return 3;
    QElapsedTimer t;
    t.start();
    while (q->MailTotItems() > 0 && t.elapsed() < 1800000)
        TNetWndControl::WaitForMessage(50);
    q->StopMailQu();
    if (!sent)
        return 4;
    std::printf("peak-rss-kb %lld\n", peakRssKb());
    return 0;
}

// Runs this program in one of its child modes; the peak memory it printed, in kB.
qint64 childPeakKb(const QStringList &args, QByteArray &out)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForFinished(3600000) || child.exitCode() != 0) {
        std::fprintf(stderr, "child %s failed with %d\n", qPrintable(args.first()), child.exitCode());
        return -1;
    }
    out = child.readAllStandardOutput();
    const qsizetype at = out.indexOf("peak-rss-kb ");
    return at < 0 ? -1 : out.mid(at + 12).trimmed().toLongLong();
}

// Peak memory of queueing and of delivering one message with a 1 GB sparse attachment.
bool largeMessageMemory()
{
    QTemporaryDir dir;
    QProcess server;
    server.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kDiscardServer)});
    if (!server.waitForReadyRead(10000))
        return false;
    const quint16 port = quint16(server.readLine().trimmed().toUInt());
    QByteArray out;
    QElapsedTimer t;
    t.start();
    const qint64 queued = childPeakKb({u"--queue-large"_s, dir.path()}, out);
    const double queueSecs = double(t.elapsed()) / 1000;
    const qsizetype at = out.indexOf("spool-bytes ");
    const qint64 spoolBytes = at < 0 ? 0 : out.mid(at + 12, out.indexOf('\n', at) - at - 12).toLongLong();
    t.restart();
    const qint64 delivered = queued < 0 ? -1 : childPeakKb({u"--deliver"_s, dir.path(), QString::number(port)}, out);
    const double deliverSecs = double(t.elapsed()) / 1000;
    server.kill();
    server.waitForFinished();
    if (queued < 0 || delivered < 0)
        return false;
    std::printf("1 GB sparse attachment, spool file: %.1f MB\n", double(spoolBytes) / 1048576);
    std::printf("peak RSS queueing it:   %.1f MB (%.1f s; limit 64 MB)\n", double(queued) / 1024, queueSecs);
    std::printf("peak RSS delivering it: %.1f MB (%.1f s; limit 64 MB)\n", double(delivered) / 1024, deliverSecs);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--queue-large") == 0)
        return childQueueLarge(QString::fromLocal8Bit(argv[2]));
    if (argc > 3 && std::strcmp(argv[1], "--deliver") == 0)
        return childDeliver(QString::fromLocal8Bit(argv[2]), quint16(std::atoi(argv[3])));
    if (argc > 1 && std::strcmp(argv[1], "--memory") == 0)
        return largeMessageMemory() ? 0 : 1;
    const int total = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int deliver = argc > 2 ? std::atoi(argv[2]) : 1000;
    SmtpServer server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "aiosmtpd did not start: %s\n", qPrintable(error));
        return 1;
    }

    // Queueing: 50 calls at each level, the levels reached by queueing in between.
    {
        QTemporaryDir dir;
        Clock clock;
        auto q = makeQueue(dir.path(), clock, server.port());
        if (!q->StartMailQu())
            return 1;
        int n = 0;
        const double at0 = timeQueueing(*q, n, 50);
        timeQueueing(*q, n, 1000 - n);
        const double at1k = timeQueueing(*q, n, 50);
        timeQueueing(*q, n, total - n);
        const double at10k = timeQueueing(*q, n, 50);
        std::printf("QueueMail, ms per item at    0 waiting: %.3f\n", at0);
        std::printf("QueueMail, ms per item at 1000 waiting: %.3f\n", at1k);
        std::printf("QueueMail, ms per item at %4d waiting: %.3f\n", total, at10k);
        q->StopMailQu();

        // Start-up over the index of these items, alternately with the Python reader.
        QList<double> start, reader;
        for (int round = 0; round < 5; ++round) {
            QElapsedTimer t;
            t.start();
            if (!q->StartMailQu() || q->MailTotItems() != n)
                return 1;
            start << double(t.nsecsElapsed()) / 1e6;
            q->StopMailQu();
            reader << runIndexReader(q->FileQuItemsHdr()) * 1000;
            if (reader.last() < 0)
                return 1;
        }
        std::printf("queue start-up at %d items: %.1f ms (median of 5)\n", n, median(start));
        std::printf("Python index reader:        %.1f ms (median of 5)\n", median(reader));
        std::printf("ratio (ours / python index reader): %.2f\n", median(start) / median(reader));
    }

    // Delivery: rounds alternate which side goes first; each round's ratio is of two runs made
    // one after the other, and the ratio printed is the median of the rounds' ratios.
    const int rounds = std::max(argc > 4 ? std::atoi(argv[4]) : 5, 1);
    QList<double> ours, theirs, ratios;
    for (int round = 0; round < rounds; ++round) {
        DeliveryRound r;
        if (!prepareRound(r, server, deliver)) {
            std::fprintf(stderr, "queueing for delivery failed\n");
            return 1;
        }
        if (round % 2 == 0) {
            ours << runOurs(r);
            theirs << runSmtplib(server, r.peerDir());
        } else {
            theirs << runSmtplib(server, r.peerDir());
            ours << runOurs(r);
        }
        if (ours.last() < 0 || theirs.last() < 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        ratios << ours.last() / theirs.last();
        std::printf("round %d (%s first): ours %.3f s, smtplib %.3f s, ratio %.2f\n", round + 1,
                    round % 2 == 0 ? "ours" : "smtplib", ours.last(), theirs.last(), ratios.last());
        std::fflush(stdout);
    }
    std::printf("delivered items:       %d, one connection per item on both sides\n", deliver);
    std::printf("Tarvolin queue worker: %.3f s (median of %d)\n", median(ours), rounds);
    std::printf("Python smtplib loop:   %.3f s (median of %d)\n", median(theirs), rounds);
    std::printf("ratio (ours / smtplib): %.2f (median of %d rounds)\n", median(ratios), rounds);
    const bool memory = argc > 3 ? std::atoi(argv[3]) != 0 : true;
    return !memory || largeMessageMemory() ? 0 : 1;
}
