// The buffered save file: the data reaches the disk in 64 KB pieces, the file takes its name
// only when committed, and a name already taken is kept when it must not be replaced.
#include "BufferedSaveFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Reads the whole file for comparison; a path that cannot be opened gives an empty array, so a
// missing file compares equal to an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The size of the one temporary file beside the target; -1 when there is none.
qint64 tempSize(const QDir &dir)
{
    // The pattern matches any name containing ".tmp"; both no match and several matches give -1,
    // so the tests also use -1 to show that the temporary file is gone.
    const QStringList temps = dir.entryList({u"*.tmp*"_s}, QDir::Files);
    return temps.size() == 1 ? QFileInfo(dir.filePath(temps.first())).size() : -1;
}

} // namespace

TEST(BufferedSaveFile, WritesWholePiecesAndTakesItsNameAtCommit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.eml"_s);
    BufferedSaveFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray line(100, 'x');
    QByteArray all;
    // Fills the buffer to just under one piece: the loop stops as soon as one more 100-byte line
    // would reach PieceSize, so no piece is full yet.
    while (all.size() + line.size() < BufferedSaveFile::PieceSize) {
        ASSERT_EQ(f.write(line), line.size());
        all += line;
    }
    EXPECT_EQ(tempSize(QDir(dir.path())), 0) << "nothing written before a piece is full";
    // Sized so that the total is exactly two pieces plus 10 bytes: the two whole pieces must be in
    // the temporary file, and the last 10 bytes stay in memory until commit writes them.
    const QByteArray rest(BufferedSaveFile::PieceSize * 2 + 10 - all.size(), 'y');
    ASSERT_EQ(f.write(rest), rest.size());
    all += rest;
    EXPECT_EQ(tempSize(QDir(dir.path())), 2 * BufferedSaveFile::PieceSize);
    EXPECT_FALSE(QFileInfo::exists(path));
    ASSERT_TRUE(f.commit()) << f.errorString().toStdString();
    EXPECT_EQ(readAll(path), all);
    EXPECT_EQ(tempSize(QDir(dir.path())), -1);
}

TEST(BufferedSaveFile, AnExistingFileIsReplacedOnlyWhenAsked)
{
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replace" : "new");
        QTemporaryDir dir;
        const QString path = dir.filePath(u"item00000001.eml"_s);
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly) && old.write("old mail") == 8);
        old.close();
        // With Place::New an existing target must not be replaced, so open itself fails and sets
        // an error string; with Replace it opens, and commit overwrites the old content.
        BufferedSaveFile f(path, replace ? BufferedSaveFile::Place::Replace : BufferedSaveFile::Place::New, true);
        EXPECT_EQ(f.open(QIODevice::WriteOnly), replace);
        if (replace) {
            ASSERT_EQ(f.write("new mail"), 8);
            EXPECT_TRUE(f.commit());
        } else {
            EXPECT_FALSE(f.errorString().isEmpty());
        }
        EXPECT_EQ(readAll(path), replace ? "new mail" : "old mail");
        EXPECT_EQ(tempSize(QDir(dir.path())), -1) << "no temporary file is left";
    }
}

TEST(BufferedSaveFile, NotCommittedLeavesNothing)
{
    for (const auto place : {BufferedSaveFile::Place::Replace, BufferedSaveFile::Place::New}) {
        QTemporaryDir dir;
        {
            // The inner scope destroys the file without a commit; with either placement, and even
            // after three whole pieces have reached the disk, the directory must end up empty.
            BufferedSaveFile f(dir.filePath(u"cut.eml"_s), place);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(QByteArray(3 * BufferedSaveFile::PieceSize, 'z')), 3 * BufferedSaveFile::PieceSize);
        }
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }
}
