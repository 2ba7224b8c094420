/*
 * Checks conversion between the packed "YYYYMMDD-HHMMSS" text and TDateTime, a day count with
 * fractions for the time of day, where 18991231 gives 1.0. It also checks date parsing in the
 * default locale, Windows FILETIME conversion, and file listing with attribute masks.
 * DefaultLocale sets the process-wide Qt locale and restores the old one when destroyed, so locale
 * tests do not leak into others. The file tests make real files in a QTemporaryDir, which is
 * removed when it goes out of scope.
 */
#include "zepsubs1.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// One millisecond as a fraction of a day (86,400,000 ms per day). Tolerances use half of it, so a
// result rounded to the millisecond still matches.
constexpr double kMs = 1.0 / 86'400'000.0;

// Sets the process-wide locale for one test, then puts the old one back.
class DefaultLocale {
public:
    // m_saved is default-built before the body runs, so it holds the default locale that was in
    // force before setDefault.
    explicit DefaultLocale(const QLocale &locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_saved); }
    DefaultLocale(const DefaultLocale &) = delete;
    DefaultLocale &operator=(const DefaultLocale &) = delete;

private:
    QLocale m_saved;
};

} // namespace

TEST(PackedDate, ReadsPackedTexts)
{
    const double leapEnd = EncodeDateTime(2024, 2, 29, 23, 59, 59);
    // -1 marks a date that does not exist (30 February, month 13, year 0). 0 marks text too short
    // to hold a date.
    const struct { QString in; double out; } rows[] = {
        {u"20240229-235959"_s, leapEnd},
        {u"  20240229-235959 "_s, leapEnd},
        {u"20240230"_s, -1},
        {u"20241301"_s, -1},
        {u"00000101"_s, -1},
        {u"2024022"_s, 0},
        {u""_s, 0},
        {u"20240229 235959"_s, EncodeDateTime(2024, 2, 29)},   // no "-": the date alone
        {u"20240229-256000"_s, EncodeDateTime(2024, 2, 29)},   // bad time: the date alone
        {u"20240229-1234"_s, EncodeDateTime(2024, 2, 29)},     // too short for a time
        {u"18991231-000000"_s, 1.0},
    };
    // The tolerance of half a millisecond means every row must land on the right millisecond.
    for (const auto &r : rows)
        EXPECT_NEAR(Packed2Date(r.in), r.out, kMs / 2) << r.in.toStdString();

    // The plain saved form has a short road: to the last bit what the general road (taken by
    // the same text with a blank before it) gives, and the general road's answer where it is not plain.
    for (const QString &plain : {u"20240229-235959"_s, u"18991230-000000"_s, u"00010101-000001"_s,
                                 u"99991231-235959"_s, u"20240230-120000"_s, u"20240229-240000"_s,
                                 u"20240229-1200x0"_s, u"00000101-000000"_s, u"20241231-123456"_s})
        EXPECT_EQ(Packed2Date(plain), Packed2Date(u' ' + plain)) << plain.toStdString();

    // Packed2Time reads HHMMSS with an optional three-digit millisecond part on the zero day,
    // 1899-12-30. A two-digit fraction is dropped, fewer than six digits gives -1, and minute 60
    // gives -1.
    EXPECT_NEAR(Packed2Time(u"123456.789"_s), EncodeDateTime(1899, 12, 30, 12, 34, 56, 789),
                kMs / 2);
    EXPECT_NEAR(Packed2Time(u"123456.78"_s), EncodeDateTime(1899, 12, 30, 12, 34, 56), kMs / 2);
    EXPECT_EQ(Packed2Time(u"12345"_s), -1);
    EXPECT_EQ(Packed2Time(u"126000"_s), -1);
}

TEST(PackedDate, WritesPackedTexts)
{
    EXPECT_EQ(Date2Packed(1.0), u"18991231-000000"_s);
    // A value of 0.5, NaN, and a value far past any four-digit year all give empty text.
    EXPECT_EQ(Date2Packed(0.5), u""_s);
    EXPECT_EQ(Date2Packed(std::numeric_limits<double>::quiet_NaN()), u""_s);
    EXPECT_EQ(Date2Packed(1e12), u""_s);
    EXPECT_EQ(Date2Packed(EncodeDateTime(2024, 2, 29, 23, 59, 59, 400)), u"20240229-235959"_s);
    // Within half a millisecond of midnight rounds up to the next day, never to hour 24.
    EXPECT_EQ(Date2Packed(EncodeDateTime(2024, 3, 1) - kMs / 4), u"20240301-000000"_s);
    // 45351.999988426 is one second before midnight (1/86400 ≈ 0.000011574 of a day), so the round
    // trip must not spill into the next day.
    for (const double dt : {2.25, 45351.5, 45351.999988426}) {
        const QString packed = Date2Packed(dt);
        EXPECT_NEAR(Packed2Date(packed), dt, 1.0 / 86400) << packed.toStdString();
    }
}

TEST(PackedDate, ReadsLocaleDateTexts)
{
    {
        // US order is month/day/year with a 12-hour clock, and "23" is read as 2023. An impossible
        // date gives 0 here, not the -1 that Packed2Date gives.
        const DefaultLocale us(QLocale(QLocale::English, QLocale::UnitedStates));
        EXPECT_NEAR(Str2DateTime(u"2/29/2024 11:59:59 PM"_s),
                    EncodeDateTime(2024, 2, 29, 23, 59, 59), kMs);
        EXPECT_NEAR(Str2DateTime(u"12/31/2023"_s), EncodeDateTime(2023, 12, 31), kMs);
        EXPECT_NEAR(Str2DateTime(u"12/31/23 12:05 AM"_s), EncodeDateTime(2023, 12, 31, 0, 5), kMs);
        EXPECT_EQ(Str2DateTime(u"2/30/2024 10:00"_s), 0);
    }
    const DefaultLocale de(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_NEAR(Str2DateTime(u"29.02.2024 23:59:59"_s), EncodeDateTime(2024, 2, 29, 23, 59, 59),
                kMs);
    // In the German locale, text shorter than eight characters, a leading blank, or hour 25 all
    // give 0.
    EXPECT_EQ(Str2DateTime(u"1.2.24"_s), 0);            // shorter than 8 characters
    EXPECT_EQ(Str2DateTime(u" 29.02.2024"_s), 0);       // begins with a blank
    EXPECT_EQ(Str2DateTime(u"not a date"_s), 0);
    EXPECT_EQ(Str2DateTime(u"29.02.2024 25:00"_s), 0);
}

TEST(FileTimes, ConvertAndReadFiles)
{
    // 2024-02-29 12:00:00 UTC in 100 ns units since 1601.
    const qint64 count = (QDateTime(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC).toSecsSinceEpoch()
                          + 11'644'473'600LL) * 10'000'000LL;
    // TFileTime is built from the low 32 bits first, then the high 32 bits.
    const TFileTime ft{quint32(count & 0xFFFFFFFF), quint32(count >> 32)};
    EXPECT_EQ(FileTimeToInt64(ft), count);
    EXPECT_NEAR(FileTimeToDateTime(ft), EncodeDateTime(2024, 2, 29, 12), kMs);

    QTemporaryDir tmp;
    const QString name = tmp.filePath(u"corblane.txt"_s);
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // "example.com\n" is 12 bytes, which is the size checked below.
    f.write("example.com\n");
    f.close();
    const QDateTime stamp(QDate(2023, 6, 1), QTime(8, 30), Qt::UTC);
    // The file is opened again because setFileTime works only on an open file.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    f.close();

    TDateTime dt = 0;
    qint64 size = 0;
    ASSERT_TRUE(GetUAgeSizeFile(name, dt, size));
    EXPECT_EQ(size, 12);
    EXPECT_NEAR(dt, EncodeDateTime(2023, 6, 1, 8, 30), kMs);
    // A missing file and an empty name both return false.
    EXPECT_FALSE(GetUAgeSizeFile(tmp.filePath(u"missing"_s), dt, size));
    EXPECT_FALSE(GetUAgeSizeFile(QString(), dt, size));
}

TEST(FileTimes, IndexFilesListsFilesWithinTheMaskAndSumsIn64Bits)
{
    QTemporaryDir tmp;
    // An ASSERT inside the lambda returns from the lambda only, so a failed make records a failure
    // but the test goes on.
    const auto make = [&](const QString &n, qint64 size) {
        QFile f(tmp.filePath(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));   // sparse: no disk space used
    };
    make(u"b.txt"_s, 3'000'000'000LL);   // past 32 bits when summed
    make(u"A.txt"_s, 2'000'000'000LL);
    make(u"noext"_s, 5);
    make(u".hidden"_s, 7);
    make(u"ro.txt"_s, 11);
    QFile::setPermissions(tmp.filePath(u"ro.txt"_s), QFileDevice::ReadOwner);
    ASSERT_TRUE(QDir(tmp.path()).mkdir(u"sub"_s));

    // With this mask the expected list leaves out the hidden file, the read-only file and the
    // subfolder; the three sizes sum past 32 bits to 5,000,000,005.
    const quint32 archiveOnly =
        faArchive | faNormal | faCompressed | faNotContentIndexed | faEncrypted;
    QStringList names;
    qint64 total = 0;
    EXPECT_EQ(IndexFiles(tmp.filePath(u"*.*"_s), archiveOnly, &names, total), 3);
    EXPECT_EQ(names, (QStringList{u"A.txt"_s, u"b.txt"_s, u"noext"_s}));
    EXPECT_EQ(total, 5'000'000'005LL);

    total = 0;
    // faAnyFile with "*.txt" keeps the read-only file, and the pattern itself leaves out "noext"
    // and ".hidden".
    EXPECT_EQ(IndexFiles(tmp.filePath(u"*.txt"_s), faAnyFile, &names, total), 3);
    EXPECT_EQ(names, (QStringList{u"A.txt"_s, u"b.txt"_s, u"ro.txt"_s}));
    EXPECT_EQ(IndexFiles(tmp.filePath(u"nothing/*.*"_s), faAnyFile, &names, total), 0);
    // The list, which held three names, is emptied when nothing matches.
    EXPECT_TRUE(names.isEmpty());
    // Without a list to fill, the expected count is 0.
    EXPECT_EQ(IndexFiles(tmp.filePath(u"*.*"_s), faAnyFile, nullptr, total), 0);

    EXPECT_TRUE(IsDir(tmp.path()));
    EXPECT_FALSE(IsDir(tmp.filePath(u"noext"_s)));
    EXPECT_FALSE(IsDir(QString()));
    EXPECT_TRUE(DirectoryExists(tmp.filePath(u"sub"_s)));
    EXPECT_FALSE(DirectoryExists(tmp.filePath(u"noext"_s)));
    // sysTempPath is expected to end in a slash, so callers can append a file name straight away.
    EXPECT_TRUE(sysTempPath().endsWith(u'/'));
}
