/*
 * Tests ArchiveBrowser, which loads an archive's header index into mail items and checks each
 * listed body file. On closing, it deletes the bodies of marked messages and rewrites the index.
 * ArchiveFixture builds a temporary archive folder and index, and wires every browser hook to its
 * own lists and counters, so that logs, status lines, questions and the stop button can be both
 * scripted and checked. The tests cover Open's order, marking and totals, the effect of Close's
 * answers on files and index, and a stop part-way through deleting.
 */
#include "store/ArchiveBrowser.h"
#include "store/ArchiveFiles.h"
#include "CommaText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // "<missing>" makes a comparison against a file that does not exist fail, instead of matching
    // an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Each touched body holds one byte, which is why Open logs two files as "Total Size 2B".
    f.write("x");
}

// An archive folder with an index whose lines name the files given, oldest line first.
struct ArchiveFixture {
    // tmp must stay the first member, because dir and idx are built from it in declaration order.
    QTemporaryDir tmp;
    QString dir = tmp.filePath(u"Arch"_s);
    QString idx = tmp.filePath(u"joe@pop.idx"_s);
    QStringList log, status, asked;
    ArchiveBrowser::Answer answer = ArchiveBrowser::Answer::Yes;
    int stopAfter = -1;   // entries handled before stop is clicked
    int handled = 0;

    ArchiveFixture() { QDir().mkpath(dir); }

    static QString line(const QString &uidl, const QString &file, int size = 100)
    {
        TMailItem m;
        m.Uidl = uidl;
        m.HdrDate = u"20241231-120000"_s;
        m.HdrSubject = u"s "_s + uidl;
        m.HdrSize = size;
        m.BodyFName = file;
        m.Sequential = 1;
        // Every line gets the same date and a subject made from the uidl. The size defaults to
        // 100, which the total in the first test relies on.
        return SavedHeaderLine(m, false);
    }
    void writeIndex(const QStringList &lines) { ASSERT_TRUE(SaveSavedLines(idx, lines).ok); }
    QString body(const QString &name) const { return dir + u'/' + name; }

    ArchiveBrowser browser(bool skipConfirm = false)
    {
        ArchiveBrowser::Hooks h;
        h.log = [this](const QString &t) { log.append(t); };
        h.status = [this](const QString &t) { status.append(t); };
        h.processMessages = [this] { ++handled; };
        // handled counts processMessages calls. Stop reads as clicked once handled passes
        // stopAfter, and the default of -1 never stops.
        h.stopRequested = [this] { return stopAfter >= 0 && handled > stopAfter; };
        h.ask = [this](const QString &q) { asked.append(q); return answer; };
        h.sizeText = [](qint64 n) { return QString::number(n) + u"B"_s; };
        // Found entries are painted white and missing ones red. sizeText appends "B" so the logs
        // show raw byte counts.
        return ArchiveBrowser({idx, dir, Qt::white, Qt::red, skipConfirm}, std::move(h));
    }
};

} // namespace

TEST(ArchiveBrowser, OpensNewestFirstAndMarksMissingBodies)
{
    ArchiveFixture f;
    touch(f.body(u"joe-000000001.txt"_s));
    touch(f.body(u"joe-000000002.txt"_s));
    // A body that is read-only must still count as found.
    QFile::setPermissions(f.body(u"joe-000000002.txt"_s), QFileDevice::ReadOwner);   // still listed
    f.writeIndex({
        ArchiveFixture::line(u"a"_s, f.body(u"joe-000000001.txt"_s), 1000),
        ArchiveFixture::line(u"b"_s, f.body(u"joe-000000002.txt"_s), 2000),
        ArchiveFixture::line(u"c"_s, f.body(u"joe-000000003.txt"_s), 30),
        ArchiveFixture::line(u"d"_s, u"/elsewhere/joe-000000004.txt"_s),
        u"e,short,line,,20241231-120000,7,1,,,,1,x,"_s,   // 13 fields: an empty row
    });
    ArchiveBrowser b = f.browser();
    ASSERT_TRUE(b.Open());
    EXPECT_TRUE(b.ArchiveFlag());
    const auto &items = b.MailItems();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_TRUE(items[0].HdrDate.isEmpty());   // the 13-field line
    // Entries are reversed, with entry 0 being the last line. HdMessNr keeps the 1-based line
    // number, so line "a" is message 1 at ItemNr 4.
    EXPECT_EQ(items[0].HdMessNr, 5);
    EXPECT_EQ(items[4].Uidl, u"a"_s);          // entry 0 is the last line
    EXPECT_EQ(items[4].HdMessNr, 1);
    EXPECT_EQ(items[4].ItemNr, 4);
    EXPECT_EQ(items[4].MState, MStateArchive);
    EXPECT_FALSE(items[4].DeleteFlag);
    EXPECT_FALSE(items[3].DeleteFlag);          // read-only file found
    // A missing body inside the archive folder is marked for deletion, its name gets the "File Not
    // Found - " prefix, and it is painted red.
    EXPECT_TRUE(items[2].DeleteFlag);           // missing
    EXPECT_EQ(items[2].BodyFName, u"File Not Found - "_s + f.body(u"joe-000000003.txt"_s));
    EXPECT_EQ(items[2].BackColour, QColor(Qt::red));
    // A body outside the archive folder is not checked, so it stays unmarked and white.
    EXPECT_FALSE(items[1].DeleteFlag);          // lies elsewhere: not checked
    EXPECT_EQ(items[1].BackColour, QColor(Qt::white));
    // 1000 + 2000 + 30 + 100 = 3130; the 13-field line adds nothing.
    EXPECT_EQ(b.TotalSize(), 3130);
    EXPECT_EQ(b.ItemsText(), u"Items: 5"_s);
    EXPECT_EQ(b.SizeText(), u"Size: 3130B"_s);
    EXPECT_EQ(f.log, (QStringList{u"Opened Archive Headers: "_s + f.idx,
                                  u"Total Archived Email in: "_s + f.dir + u", 2 Files, Total Size 2B"_s,
                                  u"Mail Archive Opened"_s, u"Items: 5, Size: 3130B"_s}));

    // A folder that cannot be listed marks nothing missing; a missing index opens nothing.
    ArchiveFixture g;
    g.writeIndex({ArchiveFixture::line(u"a"_s, g.body(u"joe-000000001.txt"_s))});
    // Once the folder is gone, Open still succeeds but marks nothing as missing.
    QDir(g.dir).removeRecursively();
    ArchiveBrowser gb = g.browser();
    ASSERT_TRUE(gb.Open());
    EXPECT_FALSE(gb.MailItems()[0].DeleteFlag);
    QFile::remove(g.idx);
    EXPECT_FALSE(g.browser().Open());
}

TEST(ArchiveBrowser, CloseAsksAndKeepsSharedFilesAndFileOrder)
{
    ArchiveFixture f;
    const QString day1 = f.body(u"joe-20241230.txt"_s), day2 = f.body(u"joe-20241231.txt"_s);
    const QString item = f.body(u"joe-000000009.txt"_s), notes = f.body(u"notes.txt"_s);
    // notes.txt does not follow the joe-number naming and "SPAM" is not a path; the test expects
    // both to survive.
    for (const QString &p : {day1, day2, item, notes})
        touch(p);
    const QStringList lines{
        ArchiveFixture::line(u"a"_s, day1), ArchiveFixture::line(u"b"_s, day1),
        ArchiveFixture::line(u"c"_s, day2), ArchiveFixture::line(u"d"_s, item),
        ArchiveFixture::line(u"e"_s, notes), ArchiveFixture::line(u"f"_s, u"SPAM"_s),
        ArchiveFixture::line(u"g"_s, f.body(u"joe-000000010.txt"_s)),
    };
    f.writeIndex(lines);
    // The snapshot lets the test check that the index is unchanged byte for byte.
    const QByteArray before = readAll(f.idx);

    // Each call opens a fresh browser over the current index and sets every DeleteFlag. This also
    // clears the flag Open puts on the missing body of "g".
    auto openAndMark = [&](const QStringList &uidls) {
        auto b = std::make_unique<ArchiveBrowser>(f.browser());
        EXPECT_TRUE(b->Open());
        for (TMailItem &m : b->MailItems())
            m.DeleteFlag = uidls.contains(m.Uidl);
        return b;
    };

    // Cancel keeps the archive open; No closes without deleting anything.
    auto b = openAndMark({u"a"_s, u"c"_s, u"d"_s});
    f.answer = ArchiveBrowser::Answer::Cancel;
    EXPECT_EQ(b->Close(), ArchiveBrowser::CloseResult::Cancelled);
    EXPECT_TRUE(b->ArchiveFlag());
    // The question counts the three marked messages. After Cancel the archive stays open, so Close
    // can be called again.
    EXPECT_EQ(f.asked, QStringList{u"Confirm Delete 3 Archived Messages?"_s});
    f.answer = ArchiveBrowser::Answer::No;
    EXPECT_EQ(b->Close(), ArchiveBrowser::CloseResult::Closed);
    EXPECT_FALSE(b->ArchiveFlag());
    // Answering No closes the archive but leaves the index and every body file alone.
    EXPECT_EQ(readAll(f.idx), before);
    EXPECT_TRUE(QFile::exists(day2));

    // Yes: a day file goes only when all its messages are marked; files that are not
    // archive bodies stay; the kept lines keep the file's order.
    f.answer = ArchiveBrowser::Answer::Yes;
    f.status.clear();
    f.log.clear();
    // With five marked, day1 is kept because "b" still uses it, while day2 and the numbered body
    // are deleted.
    b = openAndMark({u"a"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s});
    EXPECT_EQ(b->Close(), ArchiveBrowser::CloseResult::Closed);
    EXPECT_TRUE(QFile::exists(day1));    // "b" still lives in it
    EXPECT_FALSE(QFile::exists(day2));
    EXPECT_FALSE(QFile::exists(item));
    EXPECT_TRUE(QFile::exists(notes));
    QStringList keptUidls;
    for (const QString &l : SplitSavedLines(readAll(f.idx)))
        keptUidls.append(CommaTextSplit(l).value(huidl));
    // Only "b" and "g" stay, and they keep the order they had in the file.
    EXPECT_EQ(keptUidls, (QStringList{u"b"_s, u"g"_s}));
    // The first status line is skipped. The next five count the marked entries, each padded with
    // blanks.
    EXPECT_EQ(f.status.mid(1, 5), (QStringList{
        u"Deleting Archive Body 1 of 5                "_s, u"Deleting Archive Body 2 of 5                "_s,
        u"Deleting Archive Body 3 of 5                "_s, u"Deleting Archive Body 4 of 5                "_s,
        u"Deleting Archive Body 5 of 5                "_s}));
    EXPECT_TRUE(f.log.contains(u"Archive Deleted OK - "_s + day2));
    EXPECT_TRUE(f.log.contains(u"Saved Mailbox Archive Headers"_s));
    EXPECT_EQ(f.log.last(), u"Mail Archive Closed"_s);
    // After closing, marked items are in the deleted state and the rest stay archived.
    for (const TMailItem &m : b->MailItems())
        EXPECT_EQ(m.MState, m.DeleteFlag ? MStateDeleted : MStateArchive);
}

TEST(ArchiveBrowser, StopLeavesTheIndexAndNoMarksAskNothing)
{
    ArchiveFixture f;
    QStringList lines;
    for (int i = 1; i <= 4; ++i) {
        const QString p = f.body(u"joe-00000000"_s + QString::number(i) + u".txt"_s);
        touch(p);
        lines.append(ArchiveFixture::line(QString::number(i), p));
    }
    f.writeIndex(lines);
    const QByteArray before = readAll(f.idx);

    ArchiveBrowser quiet = f.browser();
    ASSERT_TRUE(quiet.Open());
    // With nothing marked, Close asks nothing and leaves the index as it was.
    EXPECT_EQ(quiet.Close(), ArchiveBrowser::CloseResult::Closed);
    EXPECT_TRUE(f.asked.isEmpty());
    EXPECT_EQ(readAll(f.idx), before);

    ArchiveBrowser b = f.browser(true);   // skip the question
    ASSERT_TRUE(b.Open());
    for (TMailItem &m : b.MailItems())
        m.DeleteFlag = true;
    f.handled = 0;
    f.stopAfter = 1;   // stop clicked while the second entry is handled
    EXPECT_EQ(b.Close(), ArchiveBrowser::CloseResult::Stopped);
    EXPECT_TRUE(f.asked.isEmpty());
    EXPECT_TRUE(f.log.contains(u"Stop Clicked"_s));
    // Entry 0 is the last line, so file 4 is deleted before the stop, and file 3 is not reached.
    EXPECT_FALSE(QFile::exists(f.body(u"joe-000000004.txt"_s)));   // entry 0 went first
    EXPECT_TRUE(QFile::exists(f.body(u"joe-000000003.txt"_s)));
    // Even though one body is already gone, a stop leaves the index unrewritten, and the archive
    // still ends up closed.
    EXPECT_EQ(readAll(f.idx), before);
    EXPECT_FALSE(b.ArchiveFlag());
}
