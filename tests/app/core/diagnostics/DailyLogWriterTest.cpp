/*
 * Tests DailyLogWriter with a fixture whose clock returns the adjustable `now`, so each test moves
 * time by hand to reach flush deadlines and day changes. Files go to a temporary directory. `read`
 * gives an empty array for a file that cannot be opened, and `fileOf` asks the writer's own
 * FileNameFor for a day's path in the fixture folder or another one. The tests cover the header,
 * timed and size-triggered writes, day rollover, folder switches, failure reporting and owner-only
 * permissions.
 */
#include "diagnostics/DailyLogWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// UTF-8 byte order mark; every new log file starts with it, followed by the version line.
const QByteArray kBom = "\xEF\xBB\xBF"_ba;

class LogWriterTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QDateTime now{QDate(2026, 3, 14), QTime(10, 0, 0)};
    // The lambda captures `this`, so moving `now` after a writer is built changes what that writer
    // sees on its next call.
    DailyLogWriter::Clock clock = [this] { return now; };

    [[nodiscard]] QString dir() const { return tmp.path(); }
    [[nodiscard]] static QByteArray read(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    [[nodiscard]] QString fileOf(QDate day, const QString &folder = {}) const
    {
        return DailyLogWriter::FileNameFor(folder.isEmpty() ? dir() : folder, day);
    }
};

TEST_F(LogWriterTest, NewFileHasBomVersionLineAndCrLfLinesAndIsPrivate)
{
    DailyLogWriter w(dir(), u"Release 9"_s, clock);
    EXPECT_EQ(w.CurrentFileName(), QDir(dir()).filePath(u"tarvolin-2026-03-14.log"_s));
    w.WriteLine(u"first ü"_s);
    w.WriteLine(u"second"_s);
    ASSERT_TRUE(w.Flush());
    w.WriteLine(u"third"_s);
    ASSERT_TRUE(w.Flush());   // appends: no second header

    EXPECT_EQ(read(w.CurrentFileName()),
              kBom + "Release 9\r\nfirst \xC3\xBC\r\nsecond\r\nthird\r\n"_ba);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(w.CurrentFileName()).constData(), &st), 0);
    // Only the permission bits are compared, so owner read/write alone must be set.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Trace: "a" at 0 s sets the deadline to 30 s; "b" at 20 s leaves it there. At 29 s nothing is
// written, and at 30 s both lines are.
TEST_F(LogWriterTest, BufferIsWrittenThirtySecondsAfterTheFirstUnwrittenLine)
{
    DailyLogWriter w(dir(), u"v"_s, clock);
    w.WriteLine(u"a"_s);
    now = now.addSecs(20);
    w.WriteLine(u"b"_s);   // a later line does not push the deadline back
    now = now.addSecs(9);
    w.FlushIfDue();
    EXPECT_FALSE(QFile::exists(w.CurrentFileName()));
    now = now.addSecs(1);
    w.FlushIfDue();
    EXPECT_EQ(read(w.CurrentFileName()), kBom + "v\r\na\r\nb\r\n"_ba);
    EXPECT_FALSE(w.HasUnwritten());
}

TEST_F(LogWriterTest, FullBufferIsWrittenAtOnce)
{
    DailyLogWriter w(dir(), u"v"_s, clock);
    // 31 lines hold 31,744 bytes, under the 32,768-byte limit, so no file exists yet.
    const QString line(1022, u'x');   // 1,024 bytes with CR LF
    for (int i = 0; i < 31; ++i)
        w.WriteLine(line);
    EXPECT_FALSE(QFile::exists(w.CurrentFileName()));
    w.WriteLine(line);   // the 32nd line reaches 32 KB
    EXPECT_FALSE(w.HasUnwritten());
    // The 3 bytes are the version line "v" plus CR LF.
    EXPECT_EQ(read(w.CurrentFileName()).size(), kBom.size() + 3 + 32 * 1024);
}

TEST_F(LogWriterTest, LinesGoToTheFileOfTheirDay)
{
    now = QDateTime(QDate(2026, 3, 14), QTime(23, 59, 50));
    DailyLogWriter w(dir(), u"v"_s, clock);
    w.WriteLine(u"late"_s);
    // 23:59:50 plus 15 s is 00:00:05 on 15 March, so the buffer holds lines for two days.
    now = now.addSecs(15);   // past midnight, before the 30 seconds
    w.WriteLine(u"early"_s);
    w.Flush();
    EXPECT_EQ(read(fileOf(QDate(2026, 3, 14))), kBom + "v\r\nlate\r\n"_ba);
    EXPECT_EQ(read(fileOf(QDate(2026, 3, 15))), kBom + "v\r\nearly\r\n"_ba);
}

TEST_F(LogWriterTest, NewFolderTakesLaterLinesAndTheOldGetsTheBuffer)
{
    const QString other = QDir(dir()).filePath(u"other"_s);
    ASSERT_TRUE(QDir().mkpath(other));
    {
        DailyLogWriter w(dir(), u"v"_s, clock);
        w.WriteLine(u"old"_s);
        EXPECT_FALSE(w.SetFolder(dir()));
        EXPECT_TRUE(w.HasUnwritten());   // the same folder changes nothing
        // Switching to a different folder returns true and first writes the buffer to the file in
        // the old folder.
        EXPECT_TRUE(w.SetFolder(other));
        EXPECT_EQ(read(fileOf(now.date())), kBom + "v\r\nold\r\n"_ba);
        w.WriteLine(u"new"_s);
    }   // destroying the writer writes what it holds
    EXPECT_EQ(read(fileOf(now.date(), other)), kBom + "v\r\nnew\r\n"_ba);
}

TEST_F(LogWriterTest, UnwritableFolderReportsAndDropsTheBuffer)
{
    QFile blocker(QDir(dir()).filePath(u"file"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The folder cannot be created because "file" is a regular file, not a directory.
    DailyLogWriter w(QDir(dir()).filePath(u"file/sub"_s), u"v"_s, clock);
    w.WriteLine(u"x"_s);
    EXPECT_FALSE(w.Flush());
    EXPECT_FALSE(w.LastError().isEmpty());
    EXPECT_FALSE(w.HasUnwritten());
}


TEST_F(LogWriterTest, FailureIsToldOnceUntilAWriteSucceedsAgain)
{
    DailyLogWriter w(dir(), u"v"_s, clock);
    QStringList told;
    w.OnWriteFailed = [&](const QString &error) { told << error; };
    // A directory with the log's name makes opening the log fail on each flush.
    ASSERT_TRUE(QDir(dir()).mkdir(QFileInfo(w.CurrentFileName()).fileName()));   // the log's name is taken
    for (int i = 0; i < 3; ++i) {
        w.WriteLine(u"lost"_s);
        EXPECT_FALSE(w.Flush());
    }
    ASSERT_EQ(told.size(), 1);
    // The reported message starts with the log's full path and ": ".
    EXPECT_TRUE(told[0].startsWith(w.CurrentFileName() + u": "_s)) << told[0].toStdString();

    ASSERT_TRUE(QDir(dir()).rmdir(QFileInfo(w.CurrentFileName()).fileName()));
    w.WriteLine(u"kept"_s);
    EXPECT_TRUE(w.Flush());
    EXPECT_TRUE(w.LastError().isEmpty());
    ASSERT_TRUE(QDir(dir()).exists());
    ASSERT_TRUE(QFile::remove(w.CurrentFileName()));
    // The written log is removed and its name blocked again, so the next flush fails after a
    // success.
    ASSERT_TRUE(QDir(dir()).mkdir(QFileInfo(w.CurrentFileName()).fileName()));
    w.WriteLine(u"lost again"_s);
    EXPECT_FALSE(w.Flush());
    EXPECT_EQ(told.size(), 2);   // broken again after a recovery: told again
    ASSERT_TRUE(QDir(dir()).rmdir(QFileInfo(w.CurrentFileName()).fileName()));
}

TEST_F(LogWriterTest, ExistingFileIsMadePrivate)
{
    const QString file = fileOf(now.date());
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kBom + "v\r\nearlier\r\n"_ba);
    }
    // The file is made readable by others, so the writer must narrow the mode when it appends to
    // an existing file.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    DailyLogWriter w(dir(), u"v"_s, clock);
    w.WriteLine(u"later"_s);
    ASSERT_TRUE(w.Flush());
    // An existing file gets no second BOM or version line.
    EXPECT_EQ(read(file), kBom + "v\r\nearlier\r\nlater\r\n"_ba);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
