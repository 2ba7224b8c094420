// Restoring saved headers (100,000 by default; the argument sets the count) and opening an
// archive index of as many entries, each against the plain read and line split of the same file
// measured in the same run (the plain read decodes every line into a string; a bare read of the
// bytes is printed beside it as the floor). Runs alternate (ours, then the reads) and the medians are
// compared; TV_BENCH_RUNS sets the count (5). The restore's peak memory per entry is the growth
// of the process's peak resident size during the first restore, the restored entries included.
#include "store/ArchiveBrowser.h"
#include "store/ArchiveFiles.h"
#include "store/SavedHeaders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double MaxRestoreRatio = 10.0;

TMailItem entry(int i, const QString &bodyFile)
{
    TMailItem m;
    m.Uidl = u"UID%1-AbCdEf0123456789"_s.arg(i);
    m.HdrFrom = u"\"Sender %1\" <sender%1@example.org>"_s.arg(i);
    m.HdrTo = u"joe@example.net"_s;
    m.HdrSubject = u"Subject number %1, with a comma [en]"_s.arg(i);
    m.HdrDate = u"20241231-235959"_s;
    m.MState = MStateRead;
    m.HdrSize = 2000 + i % 5000;
    m.HdrXTo = u"joe@example.net"_s;
    m.HdrXFrom = u"bounce%1@example.org"_s.arg(i);
    m.Sequential = i + 1;
    m.BodyFName = bodyFile;
    m.HdrCharSet = u"utf-8"_s;
    m.HdrCodePage = 65001;
    return m;
}

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The process's peak resident size so far, in bytes.
double peakRss()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) * 1024.0;
}

// The peer: the whole file read and split into lines, nothing else.
double plainRead(const QString &path, qsizetype *lineCount = nullptr)
{
    QElapsedTimer t;
    t.start();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QStringList lines = SplitSavedLines(f.readAll());
    const double took = ms(t);
    if (lineCount)
        *lineCount = lines.size();
    return took;
}

// The floor: the whole file read and its lines counted, no text decoded.
double bareRead(const QString &path)
{
    QElapsedTimer t;
    t.start();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = f.readAll();
    volatile qsizetype lines = bytes.count('\n');
    (void)lines;
    return ms(t);
}

// Loads the file and restores every entry, newest first as a mailbox lists them; the entries
// (identifiers from the server's list) exist before the clock starts, as in a session.
struct RestoreRun {
    double totalMs = -1, loadMs = -1;
    int restored = 0;
};

RestoreRun restoreAll(const QString &path, int entries)
{
    std::vector<TMailItem> items(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i)
        items[size_t(i)].Uidl = u"UID%1-AbCdEf0123456789"_s.arg(entries - 1 - i);
    RestoreRun r;
    QElapsedTimer t;
    t.start();
    SavedHeaders saved;
    if (!saved.Load(path))
        return r;
    r.loadMs = ms(t);
    qsizetype cursor = 0;
    for (TMailItem &m : items)
        r.restored += saved.Restore(m, &cursor) ? 1 : 0;
    r.totalMs = ms(t);
    return r;
}

// Writes the saved-headers file line by line (the items are never all held at once, so the
// peak resident size stays low until the restore is measured), newest entry first.
bool writeSavedFile(const QString &path, int entries, const QString &folder, const QString &dir)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk;
    for (int i = entries - 1; i >= 0; --i) {
        // One per-day file for every 300 entries; a few of them are missing.
        const QString day = folder + u"joe-%1.txt"_s.arg(20000000 + i / 300);
        if (i % 300 == 0 && i % 3000 != 0) {
            QFile body(QDir(dir).filePath(u"joe-%1.txt"_s.arg(20000000 + i / 300)));
            (void)body.open(QIODevice::WriteOnly);
        }
        chunk += SavedHeaderLine(entry(i, day), true).toUtf8();
        chunk += "\r\n";
        if (chunk.size() > (1 << 20) && f.write(std::exchange(chunk, {})) < 0)
            return false;
    }
    return f.write(chunk) == chunk.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int entries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const int runs = qMax(1, qEnvironmentVariableIntValue("TV_BENCH_RUNS") ?: 5);
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(u"arch"_s);
    QDir().mkpath(dir);
    const QString folder = ArchiveFolder(dir);
    const QString hdr = tmp.filePath(u"joe@pop.hdr"_s);
    const QString idx = tmp.filePath(u"joe@pop.idx"_s);
    if (!writeSavedFile(hdr, entries, folder, dir) || !QFile::copy(hdr, idx))
        return 1;
    const double fileBytes = double(QFileInfo(hdr).size());

    std::vector<double> ours, loads, peer, bare;
    int restored = 0;
    double peakPerEntry = 0;
    for (int r = 0; r < runs; ++r) {
        const double rssBefore = peakRss();
        const RestoreRun run = restoreAll(hdr, entries);
        if (r == 0)
            peakPerEntry = (peakRss() - rssBefore) / entries;
        if (run.totalMs < 0)
            return 1;
        restored = run.restored;
        ours.push_back(run.totalMs);
        loads.push_back(run.loadMs);
        peer.push_back(plainRead(hdr));
        bare.push_back(bareRead(hdr));
    }
    const double restoreMs = median(ours), peerMs = median(peer);
    std::printf("saved headers: %d entries, file %.1f MB (median of %d alternating runs; a shared machine is noisy)\n",
                entries, fileBytes / 1e6, runs);
    std::printf("restore %d of %d saved headers: %.1f ms, of which loading %.1f ms\n", restored, entries,
                restoreMs, median(loads));
    std::printf("plain read and split of the same file: %.1f ms (every line decoded into a string)\n", peerMs);
    std::printf("bare read of the same file: %.1f ms (its bytes read and lines counted, nothing decoded); "
                "ours / bare read: %.2f\n", median(bare), restoreMs / median(bare));
    std::printf("peak memory of the restore: %.0f bytes per entry (restored entries included; file %.0f bytes per entry)\n",
                peakPerEntry, fileBytes / entries);
    std::printf("ratio (ours / plain read): %.2f (goal <= %.0f)\n", restoreMs / peerMs, MaxRestoreRatio);

    const double peerIdx = plainRead(idx);
    QElapsedTimer t;
    t.start();
    ArchiveBrowser::Hooks hooks;
    hooks.sizeText = [](qint64 n) { return QString::number(n); };
    ArchiveBrowser browser({idx, dir, Qt::white, Qt::red, true}, hooks);
    if (!browser.Open())
        return 1;
    const double openMs = ms(t);
    qsizetype missing = 0;
    for (const TMailItem &m : browser.MailItems())
        missing += m.DeleteFlag ? 1 : 0;
    std::printf("open archive of %zu entries (%lld marked missing): %.1f ms (plain read and split: "
                "%.1f ms, ratio %.2f)\n",
                browser.MailItems().size(), static_cast<long long>(missing), openMs, peerIdx,
                openMs / peerIdx);
    return restored == entries ? 0 : 2;
}
