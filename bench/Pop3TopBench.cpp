// Header reading as a mailbox session does it (OpenEx, STAT, LIST, UIDL, then TOP n 0 for every
// message, newest first) against a private Dovecot, timed for our client and for Python's poplib
// on the same server in the same run.
#include "BenchMailbox.h"
#include "Pop3Prot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

const char *kPoplib = R"(
import poplib, sys, time
t = time.perf_counter()
p = poplib.POP3(sys.argv[1], int(sys.argv[2]))
p.user(sys.argv[3]); p.pass_(sys.argv[4])
count, size = p.stat()
p.list(); p.uidl()
for n in range(count, 0, -1):
    p.top(n, 0)
p.quit()
print(time.perf_counter() - t)
)";

double runOurs(const DovecotServer &server, int &count)
{
    TSyncPop3Cli cli;
    cli.Host = DovecotServer::host();
    cli.Port = QString::number(server.pop3Port());
    cli.UserName = u"bench"_s;
    cli.PassWord = u"bench"_s;
    QElapsedTimer t;
    t.start();
    if (!cli.OpenExSync() || !cli.StatSync())
        return -1;
    count = int(cli.MsgCount());
    cli.MsgNum = 0;
    if (!cli.ListSync() || !cli.UidlSync())
        return -1;
    for (int n = count; n >= 1; --n) {
        cli.MsgNum = n;
        cli.MsgLines = 0;
        if (!cli.TopSync())
            return -1;
    }
    cli.QuitSync();
    return double(t.nsecsElapsed()) / 1e9;
}

double runPoplib(const DovecotServer &server)
{
    QProcess py;
    py.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kPoplib), DovecotServer::host(),
                                     QString::number(server.pop3Port()), u"bench"_s, u"bench"_s});
    if (!py.waitForFinished(600000) || py.exitCode() != 0)
        return -1;
    return py.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 10000;
    DovecotServer server;
    if (!StartBenchMailbox(server, messages))
        return 1;
    // One warm-up road each, so both find Dovecot's index built; then the median of three.
    int count = 0;
    runOurs(server, count);
    runPoplib(server);
    QList<double> ours, theirs;
    for (int i = 0; i < 3; ++i) {
        ours << runOurs(server, count);
        theirs << runPoplib(server);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    if (ours[1] < 0 || theirs[1] < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("messages:        %d\n", count);
    std::printf("Tarvolin client: %.3f s\n", ours[1]);
    std::printf("Python poplib:   %.3f s\n", theirs[1]);
    std::printf("ratio (ours / poplib): %.2f\n", ours[1] / theirs[1]);
    return 0;
}
