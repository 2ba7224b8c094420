// Whole-file saves on a full disk: a small save fails, says why and keeps the old file (the
// write fails only when buffered data is flushed, after which a rename would have replaced the
// old file with an empty one).
#include "FullDisk.h"
#include "IniStore.h"
#include "SecureFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList entries(const FullDisk &disk)
{
    QStringList names = QDir(disk.path({})).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    names.removeAll(u"filler"_s);
    return names;
}

} // namespace

TEST(FullDiskSave, SmallSavesFailAndKeepTheOldFile)
{
    FullDisk disk;
    TV_REQUIRE_FULL_DISK(disk);
    const QString iniFile = disk.path(u"Tarvolin.ini"_s);
    const QString plain = disk.path(u"joe.hdr"_s);
    IniStore ini(iniFile);
    ini.WriteString(u"Prefs", u"PrefDirHdr", u"/home/joe/hdr"_s);
    ASSERT_TRUE(ini.UpdateFile());
    ASSERT_TRUE(SaveFileAtomically(plain, "old line\r\n").ok);
    const QByteArray iniBefore = readAll(iniFile);
    ASSERT_TRUE(disk.fill());

    ini.WriteString(u"Prefs", u"PrefDirHdr", u"/home/joe/other"_s);
    EXPECT_FALSE(ini.UpdateFile());
    EXPECT_TRUE(ini.writeError().contains(disk.errorText())) << ini.writeError().toStdString();
    EXPECT_TRUE(ini.Modified());   // still to be saved
    EXPECT_EQ(readAll(iniFile), iniBefore);

    for (const QByteArray &data : {"new line\r\n"_ba, QByteArray(100'000, 'x')}) {
        SCOPED_TRACE(data.size());
        const SaveResult r = SaveFileAtomically(plain, data);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(disk.errorText())) << r.error.toStdString();
        EXPECT_EQ(readAll(plain), "old line\r\n");
    }
    const SaveResult shared = SaveFileAtomically(disk.path(u"part.txt"_s), "x", FileAccess::Shared);
    EXPECT_FALSE(shared.ok);
    // No temporary file is left behind, and no new file appears.
    EXPECT_EQ(entries(disk), (QStringList{u"Tarvolin.ini"_s, u"joe.hdr"_s}));

    disk.drain();
    EXPECT_TRUE(ini.UpdateFile());
    EXPECT_TRUE(readAll(iniFile).contains("/home/joe/other"));
    EXPECT_TRUE(SaveFileAtomically(plain, "new line\r\n").ok);
    EXPECT_EQ(readAll(plain), "new line\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(plain).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(FullDiskSave, SharedFileKeepsTheModeOfTheOldOne)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"report.pdf"_s);
    ASSERT_TRUE(SaveFileAtomically(path, "one", FileAccess::Shared).ok);
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                | QFileDevice::ReadOther));
    ASSERT_TRUE(SaveFileAtomically(path, "two", FileAccess::Shared).ok);
    EXPECT_EQ(readAll(path), "two");
    EXPECT_TRUE(QFileInfo(path).permissions().testFlag(QFileDevice::ReadOther));
    ASSERT_TRUE(SaveFileAtomically(path, "three").ok);   // private saves are 0600 whatever was there
    EXPECT_FALSE(QFileInfo(path).permissions().testFlag(QFileDevice::ReadOther));
}
