// The header list with 100,000 headers: filling the model, sorting by every column kind (a click,
// then a second click on the same column, which reuses the column's kept keys), select-all with
// Set Delete Selected, and Set Delete All; the same data sorted in the same run through a
// QSortFilterProxyModel over a QStandardItemModel, the way a plain Qt program would show it.
// With a second count (1,000,000 in scripts/bench-headerlist), the sorts of both sizes are timed
// again in alternating runs and the growth from the first size to the second is printed and judged
// on the first click of each column (the click that builds the column's keys).
#include "headerlist/HeaderRows.h"
#include "mailhdrlist.h"
#include "zepsubs1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double MaxSortMs = 200.0;
constexpr double MaxRatio = 0.2;
constexpr double MaxBytesPerItem = 1536.0;

constexpr double MaxTextGrowth = 14.0;   // for 10 x the rows: n log n, as number columns grow
constexpr int ScaleRuns = 3;

double ms(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A mailbox as a server holds it: mixed senders and subjects, the user's own address shared.
std::vector<TMailItem> generate(int count)
{
    const QString to = u"joe@example.net"_s;
    const QString charsets[] = {u"utf-8"_s, u"iso-8859-1"_s, u"windows-1252"_s};
    const QString names[] = {u"Ann"_s, u"bob"_s, u"Éva"_s, u"zoë"_s, u"Carl"_s, u"dora"_s};
    std::vector<TMailItem> items(static_cast<size_t>(count));
    quint32 seed = 12345;
    auto next = [&seed] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
    for (int k = 0; k < count; ++k) {
        TMailItem &m = items[size_t(k)];
        const quint32 r = next();
        const QString &name = names[r % 6];
        m.HdMessNr = count - k;
        m.HdrFrom = u"\"%1 %2\" <%1%2@host%3.example>"_s.arg(name).arg(r % 997).arg(r % 53);
        m.HdrTo = to;
        m.HdrXTo = to;
        m.HdrXFrom = u"bounce-%1@mail%2.example"_s.arg(r % 5003).arg(r % 37);
        m.HdrSubject = u"Re: offer %1 for %2"_s.arg(next() % 100000).arg(name);
        m.HdrDT = 45000.0 + double(next() % 400000) / 1000.0;
        m.HdrDate = Date2Packed(m.HdrDT);
        m.HdrSize = int(next() % 5'000'000);
        m.Uidl = u"UID%1"_s.arg(next());
        m.MState = TMailState(next() % MStateCount);
        m.DeleteFlag = next() % 7 == 0;
        m.Sequential = k % 3 == 0 ? 0 : int(next() % 1'000'000);
        m.BodyFName = k % 5 == 0 ? u"SPAM"_s : QString();
        if (k % 11 == 0)
            m.RelayDate = Date2Packed(m.HdrDT + 1);
        if (k % 13 == 0)
            m.NotifyDate = u"18991231-000000"_s;
        m.HdrCharSet = charsets[r % 3];
        m.HdrCodePage = r % 3 == 0 ? 65001 : 1252;
        m.HdrExtra[0] = k % 4 == 0 ? u"list-%1"_s.arg(r % 17) : QString();
    }
    return items;
}

// What a plain program stores per cell: numbers for the numeric columns, else the shown text.
QVariant plainCell(const TMailItem &m, int kind)
{
    switch (kind) {
    case KindDel: return int(m.DeleteFlag);
    case KindItem: return m.HdMessNr;
    case KindDate: return m.HdrDT;
    case KindSize: return m.HdrSize;
    case KindSeqnr: return m.Sequential;
    case KindCodePage: return m.HdrCodePage;
    default: return HeaderCellText(m, kind);
    }
}

// The sorts of a list of `large` items against those of the list already shown, in alternating
// runs: each column clicked twice, the second click reusing the kept keys.
bool growth(HeaderListModel &small, THeaderListView &smallView, int large)
{
    HeaderListModel big;
    THeaderListView bigView(big);
    bigView.SaveColumns = smallView.SaveColumns;
    bigView.SetListViewCols();
    big.SetMailItems(generate(large));
    const int columns = small.columnCount();
    const auto times = [columns](THeaderListView &view, std::vector<std::vector<double>> &first,
                                 std::vector<std::vector<double>> &second) {
        QElapsedTimer t;
        for (int col = 0; col < columns; ++col) {
            t.restart();
            view.MBListvColumnClick(col);
            first[size_t(col)].push_back(ms(t));
            t.restart();
            view.MBListvColumnClick(col);
            second[size_t(col)].push_back(ms(t));
        }
    };
    const size_t n = size_t(columns);
    std::vector<std::vector<double>> smallFirst(n), smallAgain(n), bigFirst(n), bigAgain(n);
    for (int r = 0; r < ScaleRuns; ++r) {
        times(smallView, smallFirst, smallAgain);
        times(bigView, bigFirst, bigAgain);
    }
    std::printf("growth from %d to %d items (medians of %d alternating runs; a shared machine is noisy)\n",
                small.MailTot(), large, ScaleRuns);
    std::printf("  %-10s %-5s %10s %10s %7s %10s %10s %7s\n", "column", "kind", "small ms", "large ms", "x",
                "again", "again", "x");
    std::vector<double> textFirst, textAgain, number;
    for (int col = 2; col < columns; ++col) {
        const int kind = small.Columns().KindOfListColumn(col);
        const SortKeyClass keyClass = SortKeyClassOf(kind);
        if (keyClass == SortKeyClass::None)
            continue;
        const size_t c = size_t(col);
        const double first = median(bigFirst[c]) / median(smallFirst[c]);
        const double second = median(bigAgain[c]) / median(smallAgain[c]);
        std::printf("  %-10s %5d %10.1f %10.1f %7.1f %10.1f %10.1f %7.1f\n",
                    small.headerData(col, Qt::Horizontal, Qt::DisplayRole).toString().toUtf8().constData(), kind,
                    median(smallFirst[c]), median(bigFirst[c]), first, median(smallAgain[c]),
                    median(bigAgain[c]), second);
        if (keyClass == SortKeyClass::TextNumber || keyClass == SortKeyClass::Text) {
            textFirst.push_back(first);
            textAgain.push_back(second);
        } else if (keyClass == SortKeyClass::Number) {
            number.push_back(first);
        }
    }
    // A first click builds the column's keys and sorts them: that is what a person waits for. A second
    // click on the same column reuses the kept ranks (a counting pass) and is shown for comparison only.
    const double textGrowth = median(textFirst);
    std::printf("number columns grow %.1f x; text columns %.1f x on a first click (goal <= %.0f): %s; "
                "%.1f x on a second click with kept keys\n",
                median(number), textGrowth, MaxTextGrowth, textGrowth <= MaxTextGrowth ? "met" : "NOT met",
                median(textAgain));
    return textGrowth <= MaxTextGrowth;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const QString allKinds = u"ABCDEFGHIJKLMNOPQR"_s;

    // ---- ours ----
    const size_t heapBefore = heapInUse();
    std::vector<TMailItem> items = generate(count);
    HeaderListModel model;
    THeaderListView view(model);
    view.SaveColumns = allKinds;
    view.SetListViewCols();
    QElapsedTimer t;
    t.start();
    model.SetMailItems(std::move(items));
    const double fillMs = ms(t);
    const double perItem = double(heapInUse() - heapBefore) / count;

    const int columns = model.columnCount();
    std::vector<double> ours(static_cast<size_t>(columns)), again(static_cast<size_t>(columns));
    for (int col = 0; col < columns; ++col) {
        t.restart();
        view.MBListvColumnClick(col);
        ours[size_t(col)] = ms(t);
        t.restart();
        view.MBListvColumnClick(col);
        again[size_t(col)] = ms(t);
    }
    view.SetDispStateSource([] { return DStateShowHeaders; });
    t.restart();
    view.selectAll();
    view.mmHdrDelSelClick();
    const double selectMarkMs = ms(t);
    t.restart();
    view.mmHdrDelAllClick();
    const double markAllMs = ms(t);

    // ---- peer: QStandardItemModel + QSortFilterProxyModel ----
    QStandardItemModel plain(0, columns);
    t.restart();
    for (int row = 0; row < count; ++row) {
        const TMailItem &m = model.MailItems()[size_t(row)];
        QList<QStandardItem *> cells;
        cells.reserve(columns);
        for (int col = 0; col < columns; ++col) {
            auto *cell = new QStandardItem;
            cell->setData(plainCell(m, model.Columns().KindOfListColumn(col)), Qt::DisplayRole);
            cells.append(cell);
        }
        plain.appendRow(cells);
    }
    const double plainFillMs = ms(t);
    QSortFilterProxyModel proxy;
    proxy.setDynamicSortFilter(false);
    proxy.setSortCaseSensitivity(Qt::CaseInsensitive);
    proxy.setSourceModel(&plain);
    std::vector<double> peer(static_cast<size_t>(columns));
    for (int col = 0; col < columns; ++col) {
        t.restart();
        proxy.sort(col, Qt::AscendingOrder);
        peer[size_t(col)] = ms(t);
    }

    // ---- report ----
    std::printf("header list, %d items\n", count);
    std::printf("  fill model            %9.1f ms   (plain model fill %9.1f ms)\n", fillMs,
                plainFillMs);
    std::printf("  memory per item       %9.0f bytes (goal < %.0f)\n", perItem, MaxBytesPerItem);
    std::printf("  select all + mark sel %9.1f ms\n", selectMarkMs);
    std::printf("  mark all              %9.1f ms\n", markAllMs);
    std::printf("  %-10s %-5s %10s %10s %10s %7s\n", "column", "kind", "ours ms", "again ms", "proxy ms", "ratio");
    bool met = perItem < MaxBytesPerItem;
    for (int col = 0; col < columns; ++col) {
        const double ratio = peer[size_t(col)] > 0 ? ours[size_t(col)] / peer[size_t(col)] : 0;
        const bool ok = ours[size_t(col)] < MaxSortMs && ratio <= MaxRatio;
        met = met && ok;
        std::printf("  %-10s %5d %10.1f %10.1f %10.1f %7.3f%s\n",
                    model.headerData(col, Qt::Horizontal, Qt::DisplayRole).toString()
                        .toUtf8().constData(),
                    model.Columns().KindOfListColumn(col), ours[size_t(col)], again[size_t(col)],
                    peer[size_t(col)], ratio, ok ? "" : "  over goal");
    }
    std::printf("goals (each sort <= %.1f x proxy and < %.0f ms, < %.0f bytes per item): %s\n",
                MaxRatio, MaxSortMs, MaxBytesPerItem, met ? "met" : "NOT met");
    if (argc > 2)
        return growth(model, view, std::max(count + 1, std::atoi(argv[2]))) ? 0 : 2;
    return 0;
}
