// A server that sends over-long identifiers and header fields: the mailbox session (no display)
// opens a mailbox whose every UIDL identifier is <uidl bytes> long and whose every header has
// From, To, Cc and Subject of <field bytes>, until the list is shown, and closes it (saving the
// headers file). Prints the time of both, the process's peak memory and the saved file's size.
//   bench_longfields <messages> <uidl bytes> <field bytes>
// The server is a small Python POP3 server in a process of its own, so the peak is the client's.
#include "EventPump.h"
#include "headers/FilteringHeaderExtractor.h"
#include "headers/HeaderFilters.h"
#include "session/MailboxSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

const char *kServer = R"(
import socket, sys
n, uidl_len, field_len = map(int, sys.argv[1:4])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
f = c.makefile('rb')
c.sendall(b'+OK ready\r\n')
w = b'w' * field_len
for line in f:
    cmd = line.split()
    if not cmd:
        continue
    v = cmd[0].upper()
    if v == b'CAPA':
        c.sendall(b'+OK\r\nUIDL\r\nTOP\r\n.\r\n')
    elif v in (b'USER', b'PASS', b'NOOP'):
        c.sendall(b'+OK\r\n')
    elif v == b'STAT':
        c.sendall(b'+OK %d %d\r\n' % (n, n * 100))
    elif v == b'LIST':
        c.sendall(b'+OK\r\n' + b''.join(b'%d 100\r\n' % i for i in range(1, n + 1)) + b'.\r\n')
    elif v == b'UIDL':
        c.sendall(b'+OK\r\n')
        pad = b'u' * max(0, uidl_len - 8)
        for i in range(1, n + 1):
            c.sendall(b'%d %s%08d\r\n' % (i, pad, i))
        c.sendall(b'.\r\n')
    elif v == b'TOP':
        i = int(cmd[1])
        c.sendall(b'+OK\r\nFrom: ' + w + b'%d@example.org\r\nTo: ' % i + w + b'@example.net\r\nCc: ' + w
                  + b'@example.com\r\nSubject: ' + w + b' %d\r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\n.\r\n' % i)
    elif v == b'QUIT':
        c.sendall(b'+OK bye\r\n')
        break
c.close()
)";

class NullView : public IMailboxView {
public:
    void SetStatus(const QString &, bool) override {}
    void SetItemsSize(const QString &, const QString &) override {}
    void SetDispState(TDispState) override {}
    void EnableOpen(bool) override {}
    void EnableClose(bool) override {}
    void SetCloseCaption(const QString &, const QString &) override {}
    void EnableMessage(bool) override {}
    void SetMessageHint(const QString &) override {}
    void EnableSendMail(bool) override {}
    void Beep() override {}
    void SetBusy(bool) override {}
    void ShowDebugWindow() override {}
    void AddDebug(const QString &line) override
    {
        // The notes of what was cut or shortened: the first of each kind, and how many.
        const bool uidl = line.contains(u"Identifiers Longer"_s);
        const bool cut = line.contains(u"Cut to"_s);
        if ((uidl && longUidlNotes++ == 0) || (cut && cutNotes++ == 0))
            std::printf("  debug log: %s\n", qPrintable(line));
    }
    int longUidlNotes = 0;
    int cutNotes = 0;
    void SetHeaderRows(int) override {}
    void RefreshHeaders() override {}
    void HeadersDone() override {}
    void ShowProgress(int, qint64) override {}
    TConfirmAnswer Confirm(const QString &) override { return TConfirmAnswer::No; }
    std::optional<QString> AskPassword() override { return std::nullopt; }
};

double peakMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int uidlBytes = argc > 2 ? std::max(8, std::atoi(argv[2])) : 1'000'000;
    const int fieldBytes = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;

    QProcess server;
    server.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kServer), QString::number(messages),
                                         QString::number(uidlBytes), QString::number(fieldBytes)});
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const int port = server.readLine().trimmed().toInt();

    QTemporaryDir dir;
    SessionSetup setup;
    setup.Serv.ServAddr = u"127.0.0.1"_s;
    setup.Serv.ServPort = port;
    setup.Serv.ServUser = u"bench"_s;
    setup.Serv.ServPass = u"bench"_s;
    setup.Serv.ServPop3Family = 1;
    setup.Files.HFileName = dir.filePath(u"bench.hdr"_s);
    setup.Pref.PrefDebugAll = true;   // the notes of what was cut are counted

    NullView view;
    SystemSessionClock clock;
    TPop3Cli pop;
    BlockedDomains blocked;
    HeaderFilters filters(blocked);
    FilteringHeaderExtractor extractor(filters);
    MailboxSession session(view, pop, clock, extractor);

    std::printf("%d messages, identifiers of %d bytes, From/To/Cc/Subject of %d bytes\n", messages, uidlBytes,
                fieldBytes);
    const double before = peakMb();
    QElapsedTimer t;
    t.start();
    session.doOpenClick(setup);
    if (!pumpUntil([&] { return session.DispState() == DStateShowHeaders || session.DispState() == DStateNone; },
                   3'600'000)
        || session.DispState() != DStateShowHeaders) {
        std::fprintf(stderr, "the mailbox did not open\n");
        return 1;
    }
    const double open = double(t.nsecsElapsed()) / 1e9;
    t.restart();
    session.doCloseClick();
    pumpUntil([&] { return session.DispState() == DStateNone; }, 600'000);
    const double close = double(t.nsecsElapsed()) / 1e9;
    server.waitForFinished(10000);
    std::printf("open until the list is shown: %.2f s\n", open);
    std::printf("close (saving the headers):   %.2f s\n", close);
    std::printf("peak memory:                  %.0f MB (%.0f MB before opening)\n", peakMb(), before);
    std::printf("saved headers file:           %.2f MB\n", double(QFileInfo(setup.Files.HFileName).size()) / 1e6);
    std::printf("debug notes: %d of shortened identifiers, %d of cut header fields\n", view.longUidlNotes,
                view.cutNotes);
    return 0;
}
