/*
 * Tests that SequenceFile hands out the number stored in a control file and rewrites the file with
 * the next number followed by CR LF. The fixture injects a logger, a wait callback that counts
 * retries, a random source and a provider of the highest number already used, so every outcome is
 * fixed. The cases cover odd file contents, repair after unreadable contents, refusal at the
 * 32-bit top, and fallback when the file is locked or cannot be created.
 */
#include "store/SequenceFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A file that cannot be opened reads as "<missing>", so it never compares equal to an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

struct Fixture {
    QTemporaryDir tmp;
    // Members are built in declaration order, so tmp must come before path, and path before seq.
    QString path = tmp.filePath(u"joe@pop.example.ctl"_s);
    QStringList log;
    int waits = 0;
    qint32 highest = 0;
    // The random source returns bound - 1, the top of its range, which makes the fallback number
    // predictable. The wait callback also checks that every wait lasts RetryWaitMs.
    SequenceFile seq{path, [this](const QString &t) { log.append(t); },
                     [this](int ms) { EXPECT_EQ(ms, SequenceFile::RetryWaitMs); ++waits; },
                     [](quint32 bound) { return bound - 1; }};

    // The lambda reads highest each time it is called, so a test may set f.highest after the
    // fixture is built.
    Fixture() { seq.SetHighestUsed([this] { return highest; }); }
    void write(const QByteArray &data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    }
};

} // namespace

TEST(SequenceFile, ReadsAdvancesAndRewrites)
{
    const struct {
        const char *name;
        QByteArray content;   // "<none>": no file
        qint32 number;
        QByteArray after;
    } rows[] = {
        {"absent", "<none>", 1, "2\r\n"},
        {"plain", "41\r\n", 41, "42\r\n"},
        {"leading zeros are cut", "000041\r\n", 41, "42\r\n"},
        {"leading blanks", "  9", 9, "10\r\n"},
        {"UTF-8 mark dropped", "\xEF\xBB\xBF" "41\r\n", 41, "42\r\n"},
        {"UTF-16 text", QByteArray("\xFF\xFE" "4\0" "1\0", 6), 41, "42\r\n"},
        {"digits past 32 bytes unseen", QByteArray(32, ' ') + "12", 1, "2\r\n"},
        {"largest that can advance", "2147483646", 2147483646, "2147483647\r\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f;
        if (r.content != "<none>")
            f.write(r.content);
        // With 32 blanks the digits fall past the 32 bytes that are read, so the file counts as
        // garbage. It is repaired from a highest used number of 0, giving 1 and storing 2.
        EXPECT_EQ(f.seq.NewMailSeq(), r.number);
        EXPECT_EQ(readAll(f.path), r.after);
        EXPECT_EQ(f.waits, 0);
    }
}

TEST(SequenceFile, GarbageIsRepairedFromTheHighestNumberUsed)
{
    for (const QByteArray &bad : {"0\r\n"_ba, "garbage"_ba, ""_ba}) {
        SCOPED_TRACE(bad.constData());
        Fixture f;
        f.write(bad);
        // With 306 as the highest number used, the repair hands out 307 and stores 308, and the
        // log gets one line.
        f.highest = 306;
        EXPECT_EQ(f.seq.NewMailSeq(), 307);
        EXPECT_EQ(readAll(f.path), "308\r\n");
        EXPECT_EQ(f.seq.NewMailSeq(), 308);   // and it stays repaired
        ASSERT_EQ(f.log.size(), 1);
        EXPECT_TRUE(f.log[0].startsWith(u"Repaired Sequence Number File: "_s + f.path));
    }
    // highest stays at 0 here, so the repair starts at 1.
    Fixture f;   // nothing archived yet: start at 1
    f.write("x");
    EXPECT_EQ(f.seq.NewMailSeq(), 1);
}

// At the 32-bit top the numbers are used up: no wrap to a repaired lower number, which would
// hand out numbers (and archive file names) already used.
TEST(SequenceFile, NumbersAtTheTopAreRefusedNotWrapped)
{
    const struct {
        const char *name;
        QByteArray content;
        qint32 highest;
    } rows[] = {
        {"file at the top", "2147483647\r\n", 306},
        {"file past the top", "99999999999\r\n", 306},
        {"repair from a highest number at the top", "garbage", 2147483646},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        Fixture f;
        f.write(r.content);
        f.highest = r.highest;
        // 0 means refused, and the file is left byte for byte as written.
        EXPECT_EQ(f.seq.NewMailSeq(), 0);
        EXPECT_EQ(f.seq.NewMailSeq(), 0);   // and stays refused
        EXPECT_EQ(readAll(f.path), r.content);
        ASSERT_FALSE(f.log.isEmpty());
        EXPECT_EQ(f.log.last(), u"Sequence Numbers Used Up, Not Archiving: "_s + f.path);
    }
    EXPECT_EQ(SequenceFile::ParseSequence("2147483647"), SequenceFile::Exhausted);
}

TEST(SequenceFile, HeldLockRetriesThenFallsBackWithoutStoring)
{
    Fixture f;
    f.write("41\r\n");
    const int holder = ::open(QFile::encodeName(f.path).constData(), O_RDWR);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    const qint32 n = f.seq.NewMailSeq();
    // This is FallbackBase + FallbackRange - 1, because the fixture's random source returns bound
    // - 1.
    EXPECT_EQ(n, SequenceFile::FallbackBase + qint32(SequenceFile::FallbackRange) - 1);
    EXPECT_EQ(n, 105906175);
    // There is one wait between each pair of attempts and none after the last, so OpenAttempts - 1
    // waits in all.
    EXPECT_EQ(f.waits, SequenceFile::OpenAttempts - 1);
    // Short waits, and no fewer seconds in all than a program advancing the file busily needs.
    EXPECT_LE(SequenceFile::RetryWaitMs, 10);
    EXPECT_GE(f.waits * SequenceFile::RetryWaitMs, 5000);
    EXPECT_EQ(f.log, QStringList{u"Failed to Open Sequence Number File: "_s + f.path});
    EXPECT_EQ(readAll(f.path), "41\r\n");

    // Released during the waits: the next attempt takes the file.
    Fixture g;
    g.write("41\r\n");
    const int h2 = ::open(QFile::encodeName(g.path).constData(), O_RDWR);
    ASSERT_EQ(::flock(h2, LOCK_EX | LOCK_NB), 0);
    int held = h2;
    // The first wait releases the lock, so the second attempt opens the file and advances it
    // normally.
    SequenceFile late(g.path, [](const QString &) {}, [&](int) {
        if (held >= 0)
            ::close(std::exchange(held, -1));
    });
    EXPECT_EQ(late.NewMailSeq(), 41);
    EXPECT_EQ(readAll(g.path), "42\r\n");
    ::close(holder);

    // A folder that cannot hold the file: fall back at once, no waits.
    Fixture h;
    // A path whose folder does not exist falls back at once, with no waits and one log line.
    SequenceFile nowhere(h.tmp.filePath(u"no/such/dir/x.ctl"_s), [&](const QString &t) { h.log.append(t); },
                         [&](int) { ++h.waits; });
    const qint32 r = nowhere.NewMailSeq();
    EXPECT_GE(r, SequenceFile::FallbackBase);
    EXPECT_LE(r, 105906175);
    EXPECT_EQ(h.waits, 0);
    EXPECT_EQ(h.log.size(), 1);
}
