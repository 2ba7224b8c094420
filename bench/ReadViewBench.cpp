// Reading a big message in the real main window, offscreen: a plain text message and an HTML
// message of 10, 30 and 64 MiB (the arguments set the sizes in MiB) are read from an archive (the
// window's own road, no server), shown in every format, and closed. For each it prints the
// longest time the window did not answer (one command, or one turn of the event loop while the
// view fills), the peak resident size, and the resident size left above the idle window once the
// message is closed, each the median of several runs in processes of their own (a process's peak
// only grows). The peer of the held memory is the most body a message reading keeps for a second
// read, 64 MiB (the session reads no more of a message).
#include "BenchWindow.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int Runs = 3;
constexpr double GoalBlockedMs = 500;
constexpr double KeptBodyMb = 64.0;   // in the units BenchResidentMb() gives (MiB)

// A text or HTML message of lines of prose, `bytes` long in all.
QByteArray message(bool html, qint64 bytes)
{
    QByteArray m;
    m.reserve(bytes);
    m += "From: News <news@example.org>\r\nTo: ann@example.net\r\nSubject: the big one\r\n"
         "Date: Sat, 12 Dec 2026 14:10:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: ";
    m += html ? "text/html" : "text/plain";
    m += "; charset=utf-8\r\n\r\n";
    if (html)
        m += "<html><body>\r\n";
    const QByteArray closing = html ? "</body></html>\r\n" : "-- \r\nthe end\r\n";
    for (qint64 n = 0;; ++n) {
        const QByteArray line = html
            ? "<p>Paragraph " + QByteArray::number(n) + " of the newsletter, with <b>bold</b> words.</p>\r\n"
            : "Line " + QByteArray::number(n) + " of the report, with some words to make it a line.\r\n";
        if (m.size() + line.size() + closing.size() > bytes)
            break;
        m += line;
    }
    m += closing;
    return m;
}

// The child: one message read, shown in every format and closed; prints
// "blocked-ms peak-mb idle-mb held-mb".
int measure(bool html, qint64 bytes, int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchArchiveWindow window;
    if (!window.Open(message(html, bytes)))
        return 1;
    TMainForm &form = window.Form();
    const auto format = [&](const char16_t *name) { return form.findChild<QAction *>(QString::fromUtf16(name)); };
    QAction *first = format(html ? u"mShowHTML" : u"mShowRaw");
    if (!first)
        return 1;
    if (!first->isChecked())
        first->trigger();
    window.OpenArchive();
    const double idle = BenchResidentMb();

    // The longest the window does not answer: the command itself, then each turn of the event
    // loop until the view is filled.
    double blocked = 0;
    const auto timed = [&](const auto &command) {
        QElapsedTimer t;
        t.start();
        command();
        blocked = std::max(blocked, double(t.nsecsElapsed()) / 1e6);
        do {
            t.restart();
            QApplication::processEvents();
            blocked = std::max(blocked, double(t.nsecsElapsed()) / 1e6);
        } while (form.PanelUpdating->isVisible());
    };
    timed([&] { form.mmHeaderBody->trigger(); });
    if (form.DispState != DStateShowArchBody)
        return 2;
    for (const char16_t *name : {u"mShowSimple", u"mShowDecoded", u"mShowRaw", u"mShowHTML"})
        timed([&] { format(name)->trigger(); });
    const double peak = BenchPeakRssMb();
    timed([&] { form.mmBodyClose->trigger(); });
    QApplication::processEvents();
    const double held = BenchResidentMb() - idle;
    std::printf("%.1f %.0f %.0f %.0f\n", blocked, peak, idle, held);
    form.mmCloseArchive->trigger();
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 3 && std::strcmp(argv[1], "--one") == 0)
        return measure(std::strcmp(argv[2], "html") == 0, std::atoll(argv[3]), argc, argv);
    QCoreApplication app(argc, argv);
    std::vector<qint64> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::max(1LL, std::atoll(argv[i])));
    if (sizes.empty())
        sizes = {10, 30, 64};
    std::printf("a message read from the archive, shown in all four formats and closed; median of %d runs\n", Runs);
    std::printf("  %-6s %6s  %12s  %10s  %12s\n", "kind", "MiB", "blocked ms", "peak MB", "held MB");
    double worstBlocked = 0, worstRatio = 0;
    for (const char *kind : {"text", "html"}) {
        for (const qint64 mib : sizes) {
            const qint64 bytes = mib * 1024 * 1024;
            std::vector<double> blocked, peak, held;
            for (int r = 0; r < Runs; ++r) {
                QProcess child;
                child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                child.start(QCoreApplication::applicationFilePath(),
                            {u"--one"_s, QString::fromLatin1(kind), QString::number(bytes)});
                if (!child.waitForFinished(900000) || child.exitCode() != 0) {
                    std::fprintf(stderr, "the %s run of %lld MiB failed\n", kind, static_cast<long long>(mib));
                    return 1;
                }
                const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
                blocked.push_back(out.value(0).toDouble());
                peak.push_back(out.value(1).toDouble());
                held.push_back(out.value(3).toDouble());
            }
            std::printf("  %-6s %6lld  %12.0f  %10.0f  %12.0f\n", kind, static_cast<long long>(mib), median(blocked),
                        median(peak), median(held));
            worstBlocked = std::max(worstBlocked, median(blocked));
            worstRatio = std::max(worstRatio, median(held) / KeptBodyMb);
        }
    }
    std::printf("longest blocked %.0f ms (goal <= %.0f ms: %s)\n", worstBlocked, GoalBlockedMs,
                worstBlocked <= GoalBlockedMs ? "met" : "NOT met");
    std::printf("ratio (ours / kept body): %.2f (the most held above the idle window after closing, against "
                "64 MiB; goal <= 1)\n",
                worstRatio);
    return worstBlocked <= GoalBlockedMs && worstRatio <= 1.0 ? 0 : 2;
}
