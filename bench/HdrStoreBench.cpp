// Restoring 100,000 saved headers and opening an archive of 100,000 entries, each against the
// plain read and line split of the same file measured in the same run.
#include "ArchiveBrowser.h"
#include "ArchiveFiles.h"
#include "SavedHeaders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int Entries = 100000;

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

double plainRead(const QString &path)
{
    QElapsedTimer t;
    t.start();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QStringList lines = SplitSavedLines(f.readAll());
    std::printf("  (peer read %lld lines)\n", static_cast<long long>(lines.size()));
    return ms(t);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(u"arch"_s);
    QDir().mkpath(dir);
    const QString folder = ArchiveFolder(dir);

    // One per-day file for every 300 entries; a few of them are missing.
    std::vector<TMailItem> items;
    items.reserve(Entries);
    for (int i = 0; i < Entries; ++i) {
        const QString day = folder + u"joe-%1.txt"_s.arg(20000000 + i / 300);
        if (i % 300 == 0 && i % 3000 != 0) {
            QFile f(day);
            (void)f.open(QIODevice::WriteOnly);
        }
        items.push_back(entry(i, day));
    }
    const QString hdr = tmp.filePath(u"joe@pop.hdr"_s);
    const QString idx = tmp.filePath(u"joe@pop.idx"_s);
    if (!SavedHeaders::Save(hdr, items).ok || !QFile::copy(hdr, idx))
        return 1;

    // Restore in the order a mailbox lists the messages: newest first, found by identifier.
    const double peerHdr = plainRead(hdr);
    QElapsedTimer t;
    t.start();
    SavedHeaders saved;
    if (!saved.Load(hdr))
        return 1;
    const double loadMs = ms(t);
    int restored = 0;
    for (int i = Entries - 1; i >= 0; --i) {
        TMailItem m;
        m.Uidl = u"uid%1-abcdef0123456789"_s.arg(i);   // other letter case
        restored += saved.Restore(m) ? 1 : 0;
    }
    const double restoreMs = ms(t);
    std::printf("restore %d saved headers: %.1f ms, of which loading %.1f ms (plain read and "
                "split: %.1f ms, ratio %.2f)\n",
                restored, restoreMs, loadMs, peerHdr, restoreMs / peerHdr);

    const double peerIdx = plainRead(idx);
    t.restart();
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
    return 0;
}
