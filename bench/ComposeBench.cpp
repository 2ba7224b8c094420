// Composing messages with an attachment into spool files with THtmlSmtpCli::SendToFileSync, timed
// against Python's email package (EmailMessage + BytesGenerator) writing the same messages in the
// same run, the two taking turns. Every message goes into a new file, and both sides do the same
// file work: the message is written to a temporary file that is then renamed into place, with no
// flush to disk (SendToFileSync does not sync; the mail queue's spool adds its own syncs around
// the same builder). Wall and CPU times are shown. Also shows that memory does not grow with the
// attachment size.
#include "SmtpProt.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Each side is timed this many times and the median is reported; with 3 runs, median() picks index
// 1.
constexpr int Rounds = 3;

// Takes the count, the attachment path and the output folder as arguments, and prints wall and CPU
// seconds on one line for composePython to split. Its clocks start after the imports, so Python's
// start-up is in neither figure.
const char *kPython = R"(
import os, sys, time
from email.message import EmailMessage
from email.generator import BytesGenerator
count, attachment, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3]
t = time.perf_counter()
c = time.process_time()
for i in range(count):
    with open(attachment, 'rb') as f:
        data = f.read()
    m = EmailMessage()
    m['From'] = 'Ann Sender <ann@example.org>'
    m['To'] = 'bob@example.org'
    m['Subject'] = 'Message %d' % i
    m.set_content('Hello Bob,\n\nthe report is attached.\n\nAnn\n')
    m.add_attachment(data, maintype='application', subtype='octet-stream', filename='report.bin')
    # written as SendToFileSync writes: a temporary file, then renamed into place (no flush to disk)
    final = '%s/py%08d.eml' % (folder, i)
    with open(final + '.tmp', 'wb') as f:
        BytesGenerator(f).flatten(m)
    os.replace(final + '.tmp', final)
print(time.perf_counter() - t, time.process_time() - c)
)";

// The user and system time of this process only; the Python child reports its own CPU time.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Times {
    double wall = 0, cpu = 0;
};

// Linux gives ru_maxrss in kilobytes, and it is a peak, so it never falls between two readings.
long maxRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Writes `size` bytes of pseudo-random data a 64 KiB block at a time, the last block cut to what
// is left. For 200 KiB, that is three full blocks and then 8192 bytes.
QString makeAttachment(const QTemporaryDir &dir, const QString &name, qint64 size)
{
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    QByteArray block(64 * 1024, Qt::Uninitialized);
    quint32 x = 12345;
    for (qint64 done = 0; done < size; done += block.size()) {
        for (char &c : block)
            c = char((x = x * 1103515245u + 12345u) >> 24);
        f.write(block.constData(), std::min<qint64>(block.size(), size - done));
    }
    return f.fileName();
}

Times composeOurs(int count, const QString &attachment, const QTemporaryDir &dir)
{
    // One client is built once and reused; only the subject changes per message.
    THtmlSmtpCli cli;
    cli.SetContentType(smtpPlainText);
    cli.XMailer.clear();
    cli.HdrFrom = u"Ann Sender <ann@example.org>"_s;
    cli.HdrTo = u"bob@example.org"_s;
    cli.PlainText = {u"Hello Bob,"_s, QString(), u"the report is attached."_s, QString(), u"Ann"_s};
    cli.SetEmailFiles({attachment});
    QElapsedTimer t;
    t.start();
    const double cpu0 = cpuSeconds();
    for (int i = 0; i < count; ++i) {
        cli.HdrSubject = u"Message %1"_s.arg(i);
        cli.SendMode = smtpToStream;
        // The names are zero-padded to 8 digits like the Python side's (i = 7 gives
        // ours00000007.eml). A failure returns {-1, -1}, which prints as negative times.
        if (!cli.SendToFileSync(dir.filePath(u"ours%1.eml"_s.arg(i, 8, 10, QChar(u'0'))))) {
            std::fprintf(stderr, "SendToFileSync failed: %s\n", cli.LastResponse().constData());
            return {-1, -1};
        }
    }
    return {double(t.nsecsElapsed()) / 1e9, cpuSeconds() - cpu0};
}

Times composePython(int count, const QString &attachment, const QTemporaryDir &dir)
{
    QProcess py;
    py.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kPython), QString::number(count),
                                      attachment, dir.path()});
    // Waits with no timeout. If python3 does not run or prints anything other than two numbers,
    // the result is {-1, -1}.
    py.waitForFinished(-1);
    const QList<QByteArray> f = py.readAllStandardOutput().trimmed().split(' ');
    return f.size() == 2 ? Times{f[0].toDouble(), f[1].toDouble()} : Times{-1, -1};
}

// Each side starts with no messages in the folder; the .bin attachments stay for the next round.
void removeMessages(const QTemporaryDir &dir)
{
    for (const QString &name : QDir(dir.path()).entryList({u"*.eml"_s}, QDir::Files))
        QFile::remove(dir.filePath(name));
}

// Takes a copy so the caller's order is kept.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The first argument sets the messages per run; a non-numeric argument reads as 0.
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    QTemporaryDir dir;
    const QString small = makeAttachment(dir, u"report.bin"_s, 200 * 1024);
    const QString big = makeAttachment(dir, u"big.bin"_s, 100 * 1024 * 1024);

    std::vector<double> ours, peer, oursCpu, peerCpu;
    // The two sides take turns each round, so a change in machine load over time falls on both.
    for (int r = 0; r < Rounds; ++r) {
        const Times o = composeOurs(count, small, dir);
        removeMessages(dir);
        const Times p = composePython(count, small, dir);
        removeMessages(dir);
        ours.push_back(o.wall);
        oursCpu.push_back(o.cpu);
        peer.push_back(p.wall);
        peerCpu.push_back(p.cpu);
        std::printf("round %d: ours %.3f s (CPU %.3f s), Python %.3f s (CPU %.3f s)\n", r + 1, o.wall,
                    o.cpu, p.wall, p.cpu);
    }
    // Read before the big run, so the difference below is what three messages with a 100 MiB
    // attachment add to the peak.
    const long rssSmall = maxRssKb();
    composeOurs(3, big, dir);
    const long rssBig = maxRssKb();
    // The rate is count over the median wall time; for example, 2000 messages in 1.6 s give 1250
    // msg/s.
    std::printf("%d messages with a 200 KB attachment, median of %d: ours %.3f s (%.0f msg/s, CPU "
                "%.3f s), Python %.3f s (CPU %.3f s)\n",
                count, Rounds, median(ours), count / median(ours), median(oursCpu), median(peer),
                median(peerCpu));
    std::printf("CPU ratio (ours / Python): %.2f\n", median(oursCpu) / median(peerCpu));
    std::printf("peak RSS after the 200 KB runs: %ld KB; after three messages with a 100 MB "
                "attachment: %ld KB (growth %ld KB)\n",
                rssSmall, rssBig, rssBig - rssSmall);
    std::printf("(shared, noisy machine: figures vary between runs)\n");
    // Above 1 means the SendToFileSync side took longer than Python.
    std::printf("ratio (ours / python): %.2f\n", median(ours) / median(peer));
    return 0;
}
