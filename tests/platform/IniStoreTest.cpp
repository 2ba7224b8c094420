#include "IniStore.h"
#include "SecureFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

TEST(IniStore, RawValuesSurviveARoundTrip)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"sub/tvgen.ini"_s);
    const struct { const char16_t *key, *value; } rows[] = {
        {u"Comma", u"a,b,\"c d\",,e"},
        {u"Semicolon", u"; not a comment"},
        {u"Quotes", u"\"quoted\" and 'single'"},
        {u"Blank", u"  leading and trailing  "},
        {u"Empty", u""},
        {u"NonAscii", u"Grüße, Привет, 日本"},
        {u"Equals", u"a=b=c"},
    };
    {
        IniStore ini(path);
        for (const auto &r : rows)
            ini.WriteString(u"Prefs", QStringView(r.key), QString::fromUtf16(r.value));
        ASSERT_TRUE(ini.UpdateFile()) << ini.writeError().toStdString();
    }
    IniStore back(path);
    for (const auto &r : rows)
        EXPECT_EQ(back.ReadString(u"prefs", QStringView(r.key).toString().toUpper(), u"?"_s),
                  QString::fromUtf16(r.value)) << QString::fromUtf16(r.key).toStdString();
    EXPECT_EQ(back.ReadSection(u"PREFS").size(), qsizetype(std::size(rows)));
    const auto perms = QFile::permissions(path);
    EXPECT_TRUE(perms.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                          | QFileDevice::WriteOther));
}

TEST(IniStore, NamesAreCaseInsensitiveAndKeepFirstSpelling)
{
    IniStore ini(QString{});
    ini.WriteString(u"Server001", u"ServTitle", u"one"_s);
    ini.WriteString(u"SERVER001", u"servtitle", u"two"_s);
    EXPECT_EQ(ini.ReadSections(), QStringList{u"Server001"_s});
    EXPECT_EQ(ini.ReadSection(u"server001"), QStringList{u"ServTitle"_s});
    EXPECT_EQ(ini.ReadString(u"Server001", u"ServTitle", {}), u"two"_s);
    ini.EraseSection(u"server001");
    EXPECT_FALSE(ini.SectionExists(u"Server001"));
}

TEST(IniStore, ParsesForeignFiles)
{
    IniStore ini(QString{});
    ini.parse("\xEF\xBB\xBF; comment\r\n[Prefs]\r\nA = 1\r\nstray line\r\nB=x;y\n[Other]\nA=2\nB\n");
    EXPECT_EQ(ini.ReadInteger(u"Prefs", u"a", 0), 1);
    EXPECT_EQ(ini.ReadString(u"Prefs", u"B", {}), u"x;y"_s);
    EXPECT_EQ(ini.ReadInteger(u"Other", u"A", 0), 2);
    EXPECT_FALSE(ini.ValueExists(u"Other", u"B"));
    EXPECT_EQ(ini.ReadInteger(u"Prefs", u"B", 7), 7);     // not a number: the default
    EXPECT_TRUE(ini.ReadBool(u"Other", u"A", false));      // any non-zero number is true
}

TEST(IniStore, LineBreaksCannotInjectKeys)
{
    IniStore ini(QString{});
    ini.WriteString(u"S", u"K", u"v\r\nInjected=1"_s);
    IniStore back(QString{});
    back.parse(ini.serialize());
    EXPECT_FALSE(back.ValueExists(u"S", u"Injected"));
    EXPECT_EQ(back.ReadString(u"S", u"K", {}), u"v  Injected=1"_s);
}

TEST(SecureFiles, FailedSaveKeepsTheOldFile)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"a.hdr"_s);
    ASSERT_TRUE(SaveFileAtomically(path, "old").ok);
    QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const SaveResult r = SaveFileAtomically(path, "new");
    QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!r.ok) {   // root may still write into a read-only folder
        EXPECT_FALSE(r.error.isEmpty());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "old");
    }
}

TEST(SecureFiles, FolderThatCannotBeOpenedFailsTheSave)
{
    // Without a folder descriptor the rename could never be made durable: the save must fail
    // (and keep the old file), not report success.
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"a.ini"_s);
    ASSERT_TRUE(SaveFileAtomically(path, "old").ok);
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = rlim_t(lowest) + 1;              // room for the temporary file, not the folder
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const SaveResult r = SaveFileAtomically(path, "new");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old");
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{u"a.ini"_s});
}

TEST(SecureFiles, TrailingSlashNamesTheFolder)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(u"a/b/"_s);
    ASSERT_TRUE(EnsurePrivateDir(dir));
    EXPECT_TRUE(QFileInfo(tmp.filePath(u"a/b"_s)).isDir());
    EXPECT_TRUE(EnsurePrivateDir(dir));
}
