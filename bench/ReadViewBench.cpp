// Reading a big message in the real main window, offscreen: a plain text message and an HTML
// message of 10, 30 and 64 MiB (the arguments set the sizes in MiB) are read from an archive (the
// window's own road, no server), shown in every format, and closed. For each it prints the
// longest time the window did not answer (one command, or one turn of the event loop while the
// view fills), the peak resident size, and the resident size left above the idle window once the
// message is closed, each the median of several runs in processes of their own (a process's peak
// only grows). The peer of the held memory is the body a message reading may keep (the message).
#include "IniStore.h"
#include "MessageBoxes.h"
#include "mainwindow/mailpop3.h"
#include "mailhdrlist.h"
#include "mailpref.h"
#include "mailserv.h"
#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"
#include "store/ArchiveFiles.h"
#include "store/SavedHeaders.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int Runs = 3;
constexpr double GoalBlockedMs = 500;

class SilentBoxes final : public IMessageBoxes {
public:
    MsgButton Ask(const QString &, const QString &, MsgIcon, const QList<MsgButton> &buttons) override
    {
        return buttons.isEmpty() ? MsgButton::None : buttons.first();
    }
    void Beep() override {}
};

double peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

double residentMb()
{
    QFile f(u"/proc/self/statm"_s);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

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
    QTemporaryDir tmp;
    const auto path = [&](const QString &name) { return QDir(tmp.path()).filePath(name); };
    for (const char16_t *dir : {u"bin", u"hdr", u"arch"})
        QDir().mkpath(path(QString::fromUtf16(dir)));
    PrefSettings p;
    p.PrefDirHdr = path(u"hdr"_s);
    ServSettings s;
    s.ServTitle = u"Bench"_s;
    s.ServAddr = u"127.0.0.1"_s;
    s.ServUser = u"ann"_s;
    s.ServMailDir = path(u"arch"_s);
    {
        IniStore reg(path(u"config/Tarvolin.ini"_s));
        if (!ProcIniPref(reg, true, p, path(u"data"_s)) || !ProcIniServ(reg, true, 1, s))
            return 1;
    }
    {
        const QByteArray msg = message(html, bytes);
        const QString file = ArchiveFileName(s.ServMailDir + u'/', s.ServUser, MailArchItem, 1, false, {});
        if (!AppendArchiveRecord(file, 1, msg).isEmpty())
            return 1;
        TMailItem m;
        m.Uidl = u"u1"_s;
        m.HdrDate = u"20261212-141000"_s;
        m.HdrSubject = u"the big one"_s;
        m.HdrSize = qint32(msg.size());
        m.BodyFName = file;
        m.Sequential = 1;
        if (!SaveSavedLines(MailboxFilesFor(s, p.PrefDirHdr, path(u"data"_s)).IFileName,
                            {SavedHeaderLine(m, false)}).ok)
            return 1;
    }
    SilentBoxes boxes;
    MainFormEnv env;
    env.executablePath = path(u"bin/tarvolin"_s);
    env.baseDir = path(u"bin"_s);
    env.appBaseDir = path(u"data"_s);
    env.registryFile = path(u"config/Tarvolin.ini"_s);
    env.queueViewerFile = path(u"config/Brovenal.ini"_s);
    env.messages = &boxes;
    env.terminate = [] {};
    env.openUrl = [](const QUrl &) { return true; };
    TMainForm form(env);
    TServForm serv(form, form.AppBaseDir(), nullptr, &form);
    TPrefForm pref(form.Stores()->Gen(), form.AppBaseDir(), boxes, &form);
    form.SetForms({&serv, &pref, nullptr, nullptr});
    form.resize(900, 700);
    form.show();
    QApplication::processEvents();
    const auto format = [&](const char16_t *name) { return form.findChild<QAction *>(QString::fromUtf16(name)); };
    QAction *first = format(html ? u"mShowHTML" : u"mShowRaw");
    if (!first || !form.mmOpenArchive->isVisible())
        return 1;
    if (!first->isChecked())
        first->trigger();
    form.mmOpenArchive->trigger();
    QApplication::processEvents();
    form.MBListv->selectRow(0);
    const double idle = residentMb();

    // The longest the window does not answer: the command itself, then each turn of the event
    // loop until the view is filled.
    double blocked = 0;
    const auto timed = [&](const auto &command) {
        QElapsedTimer t;
        t.start();
        command();
        blocked = std::max(blocked, double(t.nsecsElapsed()) / 1e6);
        while (form.PanelUpdating->isVisible()) {
            t.restart();
            QApplication::processEvents();
            blocked = std::max(blocked, double(t.nsecsElapsed()) / 1e6);
        }
    };
    timed([&] { form.mmHeaderBody->trigger(); });
    if (form.DispState != DStateShowArchBody)
        return 2;
    for (const char16_t *name : {u"mShowSimple", u"mShowDecoded", u"mShowRaw", u"mShowHTML"})
        timed([&] { format(name)->trigger(); });
    const double peak = peakRssMb();
    timed([&] { form.mmBodyClose->trigger(); });
    QApplication::processEvents();
    const double held = residentMb() - idle;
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
            worstRatio = std::max(worstRatio, median(held) / (double(bytes) / (1024.0 * 1024.0)));
        }
    }
    std::printf("longest blocked %.0f ms (goal <= %.0f ms: %s)\n", worstBlocked, GoalBlockedMs,
                worstBlocked <= GoalBlockedMs ? "met" : "NOT met");
    std::printf("ratio (ours / message size): %.2f (held after closing; goal <= 1)\n", worstRatio);
    return worstBlocked <= GoalBlockedMs && worstRatio <= 1.0 ? 0 : 2;
}
