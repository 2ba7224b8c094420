// Composing messages with an attachment into spool files with THtmlSmtpCli::SendToFileSync, timed
// against Python's email package (EmailMessage + BytesGenerator) writing the same messages in the
// same run, the two taking turns. Also shows that memory does not grow with the attachment size.
#include "SmtpProt.h"

#include <QCoreApplication>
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

constexpr int Rounds = 3;

const char *kPython = R"(
import sys, time
from email.message import EmailMessage
from email.generator import BytesGenerator
count, attachment, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3]
t = time.perf_counter()
for i in range(count):
    with open(attachment, 'rb') as f:
        data = f.read()
    m = EmailMessage()
    m['From'] = 'Ann Sender <ann@example.org>'
    m['To'] = 'bob@example.org'
    m['Subject'] = 'Message %d' % i
    m.set_content('Hello Bob,\n\nthe report is attached.\n\nAnn\n')
    m.add_attachment(data, maintype='application', subtype='octet-stream', filename='report.bin')
    with open('%s/py%d.eml' % (folder, i % 10), 'wb') as f:
        BytesGenerator(f).flatten(m)
print(time.perf_counter() - t)
)";

long maxRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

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

double composeOurs(int count, const QString &attachment, const QTemporaryDir &dir)
{
    THtmlSmtpCli cli;
    cli.SetContentType(smtpPlainText);
    cli.XMailer.clear();
    cli.HdrFrom = u"Ann Sender <ann@example.org>"_s;
    cli.HdrTo = u"bob@example.org"_s;
    cli.PlainText = {u"Hello Bob,"_s, QString(), u"the report is attached."_s, QString(), u"Ann"_s};
    cli.SetEmailFiles({attachment});
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) {
        cli.HdrSubject = u"Message %1"_s.arg(i);
        cli.SendMode = smtpToStream;
        if (!cli.SendToFileSync(dir.filePath(u"ours%1.eml"_s.arg(i % 10)))) {
            std::fprintf(stderr, "SendToFileSync failed: %s\n", cli.LastResponse().constData());
            return -1;
        }
    }
    return double(t.nsecsElapsed()) / 1e9;
}

double composePython(int count, const QString &attachment, const QTemporaryDir &dir)
{
    QProcess py;
    py.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kPython), QString::number(count),
                                      attachment, dir.path()});
    py.waitForFinished(-1);
    return py.readAllStandardOutput().trimmed().toDouble();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    QTemporaryDir dir;
    const QString small = makeAttachment(dir, u"report.bin"_s, 200 * 1024);
    const QString big = makeAttachment(dir, u"big.bin"_s, 100 * 1024 * 1024);

    std::vector<double> ours, peer;
    for (int r = 0; r < Rounds; ++r) {
        ours.push_back(composeOurs(count, small, dir));
        peer.push_back(composePython(count, small, dir));
        std::printf("round %d: ours %.3f s, Python %.3f s\n", r + 1, ours.back(), peer.back());
    }
    const long rssSmall = maxRssKb();
    composeOurs(3, big, dir);
    const long rssBig = maxRssKb();
    std::printf("%d messages with a 200 KB attachment, median of %d: ours %.3f s (%.0f msg/s), "
                "Python %.3f s\n",
                count, Rounds, median(ours), count / median(ours), median(peer));
    std::printf("peak RSS after the 200 KB runs: %ld KB; after three messages with a 100 MB "
                "attachment: %ld KB (growth %ld KB)\n",
                rssSmall, rssBig, rssBig - rssSmall);
    std::printf("(shared, noisy machine: figures vary between runs)\n");
    std::printf("ratio (ours / PEER): %.2f\n", median(ours) / median(peer));
    return 0;
}
