// The mailbox session (no display) against a private Dovecot: the first opening (every header
// new) and the second (every header known), each timed until the list is shown, and in the same
// run Python's poplib doing a bare login/STAT/UIDL/TOP-every-message loop. Runs alternate (ours,
// then poplib's) and the medians are compared; TV_BENCH_RUNS sets the count (3). The second
// opening's own part (loading the saved file, the restore, and the check that follows the list's
// showing) is printed piece by piece beside the server's share of an opening, measured on two
// servers: one whose maildir names carry no sizes (it reads every message to answer LIST) and one
// whose names carry them.
#include "BenchMailbox.h"
#include "EventPump.h"
#include "headers/FilteringHeaderExtractor.h"
#include "headers/HeaderFilters.h"
#include "session/MailboxSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>
#include <time.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

const char *kPoplib = R"(
import poplib, sys, time
t = time.perf_counter()
c = time.process_time()
p = poplib.POP3(sys.argv[1], int(sys.argv[2]))
p.user(sys.argv[3]); p.pass_(sys.argv[4])
count, size = p.stat()
if sys.argv[5] == "open":
    p.capa(); p.list()   # the requests our road sends before its restore
p.uidl()
if sys.argv[5] == "top":
    for n in range(count, 0, -1):
        p.top(n, 0)
print(time.perf_counter() - t, time.process_time() - c)
p.quit()
)";

// The client's own work of a second opening, in seconds: loading the saved file, matching the
// saved headers until the list is shown, and what still runs after that before control returns
// to the event loop (the check whether the file must be written again). The user waits for all
// three. Wall time, and the CPU time of this thread (less sensitive to a loaded machine).
struct OwnParts {
    double load = -1, restore = -1, check = -1;
    double loadCpu = -1, restoreCpu = -1, checkCpu = -1;
    [[nodiscard]] double sum() const { return load + restore + check; }
    [[nodiscard]] double sumCpu() const { return loadCpu + restoreCpu + checkCpu; }
    [[nodiscard]] bool ok() const { return load >= 0 && restore >= 0 && check >= 0; }
};

// A moment in wall and thread CPU time, in nanoseconds.
struct Stamp {
    qint64 wall = -1, cpu = -1;
    [[nodiscard]] bool seen() const { return wall >= 0; }
};

double secsBetween(qint64 from, qint64 to) { return double(to - from) / 1e9; }

// A window that shows nothing (with TV_BENCH_TRACE set it prints the diagnostics, timed); it
// times the opening's own pieces by the statuses and the display state.
class NullView : public IMailboxView {
public:
    NullView() { m_t.start(); }
    void SetStatus(const QString &text, bool) override
    {
        if (!m_loadStart.seen() && text == u"Getting Saved Headers"_s)
            m_loadStart = now();
        else if (m_loadStart.seen() && !m_loadEnd.seen() && text == u"Opening Mailbox"_s)
            m_loadEnd = now();
        else if (!m_restoreStart.seen() && text.startsWith(u"Checking Old Header"_s))
            m_restoreStart = now();
    }
    void SetItemsSize(const QString &, const QString &) override {}
    void SetDispState(TDispState state) override
    {
        if (state != DStateShowHeaders || !m_restoreStart.seen() || m_restoreEnd.seen())
            return;
        m_restoreEnd = now();
        // A zero-time timer fires once the code that showed the list has returned to the loop.
        QTimer::singleShot(0, [this] { m_returned = now(); });
    }
    // True once control went back to the event loop after the list was shown.
    [[nodiscard]] bool Returned() const { return m_returned.seen(); }
    // The pieces of the last opening, then ready for the next one.
    OwnParts TakeOwnParts()
    {
        OwnParts p;
        if (m_loadEnd.seen() && m_returned.seen()) {
            p.load = secsBetween(m_loadStart.wall, m_loadEnd.wall);
            p.restore = secsBetween(m_restoreStart.wall, m_restoreEnd.wall);
            p.check = secsBetween(m_restoreEnd.wall, m_returned.wall);
            p.loadCpu = secsBetween(m_loadStart.cpu, m_loadEnd.cpu);
            p.restoreCpu = secsBetween(m_restoreStart.cpu, m_restoreEnd.cpu);
            p.checkCpu = secsBetween(m_restoreEnd.cpu, m_returned.cpu);
        }
        m_loadStart = m_loadEnd = m_restoreStart = m_restoreEnd = m_returned = Stamp{};
        return p;
    }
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
    Stamp now() const
    {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        return {m_t.nsecsElapsed(), qint64(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec};
    }

    QElapsedTimer m_t;
    Stamp m_loadStart, m_loadEnd, m_restoreStart, m_restoreEnd, m_returned;
};

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// This process's CPU seconds so far (the client alone: Dovecot runs in processes of its own).
double cpuSecs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Seconds from the open command to the list being shown (-1 when the session failed), and the
// CPU seconds the client spent meanwhile in *cpu. The session closes only once the work that
// followed the list's showing has returned to the event loop.
double openOnce(MailboxSession &session, NullView &view, const SessionSetup &setup, double *cpu = nullptr)
{
    QElapsedTimer t;
    t.start();
    const double cpu0 = cpuSecs();
    session.doOpenClick(setup);
    if (!pumpUntil([&] { return session.DispState() == DStateShowHeaders || session.DispState() == DStateNone; },
                   600000)
        || session.DispState() != DStateShowHeaders)
        return -1;
    const double secs = double(t.nsecsElapsed()) / 1e9;
    if (cpu)
        *cpu = cpuSecs() - cpu0;
    pumpUntil([&] { return view.Returned(); }, 30000);
    session.doCloseClick();
    pumpUntil([&] { return session.DispState() == DStateNone; }, 30000);
    return secs;
}

// "top": the loop over every message; "open": login, STAT, CAPA, LIST and UIDL, the requests of
// our road before its restore: the server's share of any opening (Dovecot reads the whole
// mailbox before its first answer).
double runPoplib(const DovecotServer &server, const QString &mode, double *cpu = nullptr)
{
    QProcess py;
    py.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kPoplib), DovecotServer::host(),
                                     QString::number(server.pop3Port()), u"bench"_s, u"bench"_s, mode});
    if (!py.waitForFinished(600000) || py.exitCode() != 0)
        return -1;
    const QList<QByteArray> out = py.readAllStandardOutput().trimmed().split(' ');
    if (cpu)
        *cpu = out.value(1).toDouble();
    return out.value(0).toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    DovecotOptions options;
    options.extraConfig = qEnvironmentVariable("TV_BENCH_DOVECOT_CONF").replace(u';', u'\n') + u'\n';
    DovecotServer server(options);
    if (!StartBenchMailbox(server, messages))
        return 1;
    // The same mailbox on a second server whose maildir names carry the sizes, as a delivery agent
    // writes them: there the server answers LIST without reading every message, and the share of an
    // opening that is the server's own is far smaller.
    options.sizesInNames = true;
    DovecotServer sized(options);
    if (!StartBenchMailbox(sized, messages))
        return 1;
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
    // Every header is decoded; with TV_BENCH_FILTERS set it also runs the spam filters, as a
    // mailbox that deletes spam (with the non-Latin test on, so TOP asks for 100 body lines) does.
    BlockedDomains blocked;
    HeaderFilters filters(blocked);
    FilteringHeaderExtractor extractor(filters);
    MailboxSession session(view, pop, clock, extractor);
    if (qEnvironmentVariableIsSet("TV_BENCH_FILTERS")) {
        setup.Serv.ServDelSpam = true;
        setup.NonLatinTest = true;
        setup.SpamListLines = 2;
        filters.SetCommonRules({u"Subject: claim now"_s, u"From: cheap-deals.example"_s}, {}, true);
        extractor.Configure(setup.Pref, setup.Serv);
        std::printf("headers decoded and filtered (TOP n 100)\n");
    }

    runPoplib(server, u"top"_s);   // warm-up: Dovecot builds its index once
    runPoplib(sized, u"top"_s);
    const int runs = qMax(1, qEnvironmentVariableIntValue("TV_BENCH_RUNS") ?: 3);
    QList<double> first, second, theirs, floor, sizedFloor, ourCpu, theirCpu;
    QList<double> load, restore, check, own, loadCpu, restoreCpu, checkCpu, ownCpu;
    for (int i = 0; i < runs; ++i) {
        QFile::remove(setup.Files.HFileName);
        double cpu = 0;
        first << openOnce(session, view, setup, &cpu);
        ourCpu << cpu;
        view.TakeOwnParts();
        theirs << runPoplib(server, u"top"_s, &cpu);
        theirCpu << cpu;
        second << openOnce(session, view, setup);
        const OwnParts p = view.TakeOwnParts();
        if (!p.ok()) {
            std::fprintf(stderr, "the second opening's pieces were not all seen\n");
            return 1;
        }
        load << p.load;
        restore << p.restore;
        check << p.check;
        own << p.sum();
        loadCpu << p.loadCpu;
        restoreCpu << p.restoreCpu;
        checkCpu << p.checkCpu;
        ownCpu << p.sumCpu();
        floor << runPoplib(server, u"open"_s);
        sizedFloor << runPoplib(sized, u"open"_s);
    }
    for (const QList<double> *v : {&first, &second, &theirs, &floor, &sizedFloor})
        if (*std::min_element(v->begin(), v->end()) < 0) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
    const double f = median(first), s2 = median(second), o = median(own), t = median(theirs),
                 fl = median(floor), sfl = median(sizedFloor);
    std::printf("messages:                 %d (median of %d alternating runs; a shared machine is noisy)\n",
                messages, runs);
    std::printf("first open (all new):     %.3f s\n", f);
    std::printf("Python poplib TOP loop:   %.3f s\n", t);
    std::printf("CPU of the client alone:  ours %.3f s, poplib %.3f s (less sensitive to a loaded machine)\n",
                median(ourCpu), median(theirCpu));
    std::printf("second open (all known):  %.3f s\n", s2);
    std::printf("poplib login+STAT+CAPA+LIST+UIDL: %.3f s (the server's share of any opening; maildir names "
                "without sizes, so the server reads every message)\n", fl);
    std::printf("  the same, names with sizes: %.3f s (the server's share where a delivery agent named the files)\n",
                sfl);
    std::printf("second open, own part:    %.4f s, %.1f %% of the server's share (goal < 5 %%); CPU %.4f s, %.1f %%\n",
                o, 100.0 * o / fl, median(ownCpu), 100.0 * median(ownCpu) / fl);
    std::printf("  of the share with sizes:  %.1f %%; CPU %.1f %%\n", 100.0 * o / sfl, 100.0 * median(ownCpu) / sfl);
    const auto piece = [fl](const char *what, const QList<double> &v, const QList<double> &cpu) {
        std::printf("  %-40s %.4f s, %.1f %%; CPU %.4f s, %.1f %%\n", what, median(v), 100.0 * median(v) / fl,
                    median(cpu), 100.0 * median(cpu) / fl);
    };
    piece("loading the saved file:", load, loadCpu);
    piece("restore until the list is shown:", restore, restoreCpu);
    piece("after it, until back in the event loop:", check, checkCpu);
    std::printf("second - server's share:  %.3f s, %.1f %% of it (wire and event loop included)\n", s2 - fl,
                100.0 * (s2 - fl) / fl);
    std::printf("ratio (ours / poplib): %.2f\n", f / t);
    return 0;
}
