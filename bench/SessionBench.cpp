// The mailbox session (no display) against a private Dovecot: the first opening (every header
// new) and the second (every header known), each timed until the list is shown, and in the same
// run Python's poplib doing a bare OpenEx/UIDL/TOP-every-message loop.
#include "DovecotServer.h"
#include "EventPump.h"
#include "FilteringHeaderExtractor.h"
#include "HeaderFilters.h"
#include "MailboxSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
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
p.uidl()
if sys.argv[5] == "top":
    for n in range(count, 0, -1):
        p.top(n, 0)
print(time.perf_counter() - t)
p.quit()
)";

// A window that shows nothing (with TV_BENCH_TRACE set it prints the diagnostics, timed).
class NullView : public IMailboxView {
public:
    NullView() { m_t.start(); }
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
        if (!line.contains(u"> TOP"_s) && !line.contains(u"Read Header for"_s) && !line.contains(u"Body for"_s)
            && !line.startsWith(u"< "_s))
            std::printf("%8.3f %s\n", double(m_t.nsecsElapsed()) / 1e9, qPrintable(line.right(80)));
    }
    void SetHeaderRows(int) override {}
    void RefreshHeaders() override {}
    void HeadersDone() override {}
    void ShowProgress(int, qint64) override {}
    TConfirmAnswer Confirm(const QString &) override { return TConfirmAnswer::No; }
    std::optional<QString> AskPassword() override { return std::nullopt; }

private:
    QElapsedTimer m_t;
};

// Seconds from the open command to the list being shown; -1 when the session failed.
double openOnce(MailboxSession &session, const SessionSetup &setup)
{
    QElapsedTimer t;
    t.start();
    session.doOpenClick(setup);
    if (!pumpUntil([&] { return session.DispState() == DStateShowHeaders || session.DispState() == DStateNone; },
                   600000)
        || session.DispState() != DStateShowHeaders)
        return -1;
    const double secs = double(t.nsecsElapsed()) / 1e9;
    session.doCloseClick();
    pumpUntil([&] { return session.DispState() == DStateNone; }, 30000);
    return secs;
}

// "top": the loop over every message; "open": only login, STAT and UIDL, the server's share of
// any opening (Dovecot reads the whole mailbox before its first answer).
double runPoplib(const DovecotServer &server, const QString &mode)
{
    QProcess py;
    py.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kPoplib), DovecotServer::host(),
                                     QString::number(server.pop3Port()), u"bench"_s, u"bench"_s, mode});
    if (!py.waitForFinished(600000) || py.exitCode() != 0)
        return -1;
    return py.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    DovecotOptions options;
    options.extraConfig = qEnvironmentVariable("TV_BENCH_DOVECOT_CONF").replace(u';', u'\n') + u'\n';
    DovecotServer server(options);
    server.addUser(u"bench"_s, u"bench"_s);
    server.seedMessages(u"bench"_s, messages);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "Dovecot did not start: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir dir;
    SessionSetup setup;
    setup.Serv.ServAddr = DovecotServer::host();
    setup.Serv.ServPort = server.pop3Port();
    setup.Serv.ServUser = u"bench"_s;
    setup.Serv.ServPass = u"bench"_s;
    setup.Serv.ServPop3Family = 1;
    setup.Files.HFileName = dir.filePath(u"bench.hdr"_s);
    setup.Pref.PrefDebugAll = qEnvironmentVariableIsSet("TV_BENCH_TRACE");

    NullView view;
    SystemSessionClock clock;
    TPop3Cli pop;
    MailboxSession session(view, pop, clock);

    // With TV_BENCH_FILTERS set, every header is decoded and runs the spam filters, as a mailbox
    // that deletes spam (with the non-Latin test on, so TOP asks for 100 body lines) does.
    BlockedDomains blocked;
    HeaderFilters filters(blocked);
    FilteringHeaderExtractor extractor(filters);
    if (qEnvironmentVariableIsSet("TV_BENCH_FILTERS")) {
        setup.Serv.ServDelSpam = true;
        setup.NonLatinTest = true;
        setup.SpamListLines = 2;
        filters.SetCommonRules({u"Subject: claim now"_s, u"From: cheap-deals.example"_s}, {}, true);
        extractor.Configure(setup.Pref, setup.Serv);
        session.SetHeaderExtractor(&extractor);
        std::printf("headers decoded and filtered (TOP n 100)\n");
    }

    runPoplib(server, u"top"_s);   // warm-up: Dovecot builds its index once
    QList<double> first, second, theirs, floor;
    for (int i = 0; i < 3; ++i) {
        QFile::remove(setup.Files.HFileName);
        first << openOnce(session, setup);
        second << openOnce(session, setup);
        theirs << runPoplib(server, u"top"_s);
        floor << runPoplib(server, u"open"_s);
    }
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    std::sort(theirs.begin(), theirs.end());
    std::sort(floor.begin(), floor.end());
    if (first[0] < 0 || second[0] < 0 || theirs[0] < 0 || floor[0] < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("messages:                 %d\n", messages);
    std::printf("first open (all new):     %.3f s\n", first[1]);
    std::printf("second open (all known):  %.3f s\n", second[1]);
    std::printf("Python poplib TOP loop:   %.3f s\n", theirs[1]);
    std::printf("first / poplib:           %.2f (goal <= 1.0)\n", first[1] / theirs[1]);
    std::printf("second / first:           %.3f (goal <= 0.1)\n", second[1] / first[1]);
    std::printf("poplib login+STAT+UIDL:   %.3f s (the server's share of any opening)\n", floor[1]);
    std::printf("(second - that) / first:  %.3f\n", (second[1] - floor[1]) / first[1]);
    return 0;
}
