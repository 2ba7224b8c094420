// Sending 1,000 messages of 20 KB over one connection (MAIL, RCPT, DATA per message, RSET between)
// to a private aiosmtpd, timed for our client and for Python's smtplib on the same server in the
// same run: wall time and the client process's own CPU time (getrusage), runs alternated.
#include "SmtpProt.h"
#include "SmtpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// Run with python3 -c, so sys.argv[0] is "-c" and argv 1 to 4 are host, port, message file and
// count. The script prints wall seconds, then user and system CPU seconds, separated by spaces,
// for runSmtplib to split. The start mark is taken after the imports, so interpreter start-up is
// left out of both figures.
const char *kSmtplib = R"(
import resource, smtplib, sys, time
data = open(sys.argv[3], 'rb').read()
count = int(sys.argv[4])
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime, r.ru_stime
c0, t0 = cpu(), time.perf_counter()
s = smtplib.SMTP(sys.argv[1], int(sys.argv[2]))
s.ehlo('bench.test')
for i in range(count):
    s.sendmail('ann@example.org', ['bob@example.org'], data)
    s.rset()
s.quit()
c1 = cpu()
print(time.perf_counter() - t0, c1[0] - c0[0], c1[1] - c0[1])
)";

// -1 marks a run that failed: a failing run returns {}, and main stops when wall is below zero.
struct Figures {
    double wall = -1;
    double user = -1;
    double sys = -1;
    [[nodiscard]] double cpu() const { return user + sys; }
};

// User and system CPU seconds of this process so far.
std::pair<double, double> cpuNow()
{
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    // Each timeval becomes seconds, e.g. 2 s and 500000 µs give 2.5.
    return {double(r.ru_utime.tv_sec) + double(r.ru_utime.tv_usec) / 1e6,
            double(r.ru_stime.tv_sec) + double(r.ru_stime.tv_usec) / 1e6};
}

// A 20 KB message: headers, then body lines of 72 characters, every tenth starting with a dot.
QList<QByteArray> makeMessage()
{
    // The empty entry is the blank line that ends the header block.
    QList<QByteArray> lines = {"From: Ann <ann@example.org>", "To: bob@example.org", "Subject: bench",
                               "Message-ID: <bench@example.org>", "MIME-Version: 1.0",
                               "Content-Type: text/plain; charset=utf-8", ""};
    qsizetype size = 0;
    for (int i = 0; size < 20 * 1024; ++i) {
        QByteArray l = (i % 10 == 0 ? ". line " : "line ") + QByteArray::number(i) + ' ';
        while (l.size() < 72)
            l += "abcdefghij";
        l.truncate(72);
        size += l.size() + 2;
        lines << l;
    }
    return lines;
}

// The timing covers everything from building the client to QUIT. The CPU figures are those of this
// whole process.
Figures runOurs(const SmtpServer &server, const QList<QByteArray> &message, int count)
{
    const auto c0 = cpuNow();
    QElapsedTimer t;
    t.start();
    TSyncSmtpCli cli;
    cli.Host = SmtpServer::host();
    cli.Port = QString::number(server.port());
    cli.SignOn = u"bench.test"_s;
    cli.FromName = u"ann@example.org"_s;
    cli.RcptName = QStringList{u"bob@example.org"_s};
    cli.OwnHeaders = true;
    // lineNum counts from 1. With 7 header lines and 277 body lines, call 285 sets more to false
    // and ends the message.
    cli.OnGetData = [&message](TCustomSmtpClient *, int lineNum, QByteArray &line, int, bool &more) {
        more = lineNum <= message.size();
        if (more)
            line = message.at(lineNum - 1);
    };
    if (!cli.ConnectSync() || !cli.EhloSync())
        return {};
    for (int i = 0; i < count; ++i) {
        // Each round sends one message and then resets, as the smtplib script does with sendmail
        // and rset.
        if (!cli.MailSync() || !cli.RsetSync()) {
            std::fprintf(stderr, "ours failed: %s\n", qPrintable(cli.ErrorMessage()));
            return {};
        }
    }
    cli.QuitSync();
    const auto c1 = cpuNow();
    return {double(t.nsecsElapsed()) / 1e9, c1.first - c0.first, c1.second - c0.second};
}

// A run that times out after 600000 ms (ten minutes) or exits with a non-zero code counts as
// failed.
Figures runSmtplib(const SmtpServer &server, const QString &file, int count)
{
    QProcess py;
    py.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kSmtplib), SmtpServer::host(),
                                     QString::number(server.port()), file, QString::number(count)});
    if (!py.waitForFinished(600000) || py.exitCode() != 0) {
        std::fprintf(stderr, "smtplib failed: %s\n", py.readAllStandardError().constData());
        return {};
    }
    const QList<QByteArray> f = py.readAllStandardOutput().trimmed().split(' ');
    return {f.value(0).toDouble(), f.value(1).toDouble(), f.value(2).toDouble()};
}

// v is taken by value so the sort leaves the caller's list alone. With an even count it takes the
// upper middle, e.g. index 2 of 4.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A count or round argument that is not a number reads as 0.
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    SmtpServer server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "aiosmtpd did not start: %s\n", qPrintable(error));
        return 1;
    }
    const QList<QByteArray> message = makeMessage();
    QTemporaryDir tmp;
    // smtplib gets the message from this file with CRLF line ends. Our client is handed the same
    // lines without them.
    const QString file = tmp.filePath(u"message.eml"_s);
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        for (const QByteArray &l : message)
            f.write(l + "\r\n");
    }
    QList<double> oursWall, oursCpu, oursUser, pyWall, pyCpu, pyUser;
    // Each round runs our client and then smtplib, so drift on the machine reaches both. Any
    // failed run ends the program with 1.
    for (int i = 0; i < rounds; ++i) {
        const Figures o = runOurs(server, message, count);
        const Figures p = runSmtplib(server, file, count);
        if (o.wall < 0 || p.wall < 0)
            return 1;
        oursWall << o.wall;
        oursCpu << o.cpu();
        oursUser << o.user;
        pyWall << p.wall;
        pyCpu << p.cpu();
        pyUser << p.user;
    }
    std::printf("messages per run:   %d of %lld bytes, %d runs each, alternated (shared machine: noisy)\n",
                count, qlonglong(QFile(file).size()), rounds);
    std::printf("Tarvolin client:    wall %.3f s, CPU %.3f s (user %.3f s) (medians)\n", median(oursWall),
                median(oursCpu), median(oursUser));
    std::printf("Python smtplib:     wall %.3f s, CPU %.3f s (user %.3f s) (medians)\n", median(pyWall),
                median(pyCpu), median(pyUser));
    std::printf("wall ratio (ours / smtplib): %.2f\n", median(oursWall) / median(pyWall));
    // This ratio compares CPU time, user plus system.
    std::printf("ratio (ours / smtplib): %.2f\n", median(oursCpu) / median(pyCpu));
    return 0;
}
