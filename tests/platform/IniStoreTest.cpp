/*
 * Checks the INI store and the file helpers behind it. The store writes raw values, matches
 * section and key names without regard to case, parses files written elsewhere, and keeps line
 * breaks from adding keys. The file helpers are expected to replace a file atomically and fail
 * cleanly when they cannot. The round-trip table parses, writes, serializes and reparses each
 * case, and compares a dump of the store at each stage.
 */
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
    // The "sub" folder does not exist yet, so saving must create it.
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
        // Nothing reaches the file until UpdateFile; writeError explains a failure.
        ASSERT_TRUE(ini.UpdateFile()) << ini.writeError().toStdString();
    }
    IniStore back(path);
    // Section and key are looked up in a different case. The "?" default would show up if a key
    // were missing.
    for (const auto &r : rows)
        EXPECT_EQ(back.ReadString(u"prefs", QStringView(r.key).toString().toUpper(), u"?"_s),
                  QString::fromUtf16(r.value)) << QString::fromUtf16(r.key).toStdString();
    EXPECT_EQ(back.ReadSection(u"PREFS").size(), qsizetype(std::size(rows)));
    // The saved file must be readable and writable by its owner only.
    const auto perms = QFile::permissions(path);
    EXPECT_TRUE(perms.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
                          | QFileDevice::WriteOther));
}

TEST(IniStore, NamesAreCaseInsensitiveAndKeepFirstSpelling)
{
    // An empty path keeps the store in memory; these tests never save it.
    IniStore ini(QString{});
    ini.WriteString(u"Server001", u"ServTitle", u"one"_s);
    ini.WriteString(u"SERVER001", u"servtitle", u"two"_s);
    // The second write reaches the same section and key, keeps the first spelling of each, and
    // replaces the value.
    EXPECT_EQ(ini.ReadSections(), QStringList{u"Server001"_s});
    EXPECT_EQ(ini.ReadSection(u"server001"), QStringList{u"ServTitle"_s});
    EXPECT_EQ(ini.ReadString(u"Server001", u"ServTitle", {}), u"two"_s);
    ini.EraseSection(u"server001");
    EXPECT_FALSE(ini.SectionExists(u"Server001"));
}

TEST(IniStore, ParsesForeignFiles)
{
    IniStore ini(QString{});
    // The input mixes a byte-order mark, a comment, CR LF and bare LF line ends, a stray line
    // without "=", and a key "B" with no value.
    ini.parse("\xEF\xBB\xBF; comment\r\n[Prefs]\r\nA = 1\r\nstray line\r\nB=x;y\n[Other]\nA=2\nB\n");
    EXPECT_EQ(ini.ReadInteger(u"Prefs", u"a", 0), 1);
    EXPECT_EQ(ini.ReadString(u"Prefs", u"B", {}), u"x;y"_s);
    EXPECT_EQ(ini.ReadInteger(u"Other", u"A", 0), 2);
    // A line without "=" creates no key.
    EXPECT_FALSE(ini.ValueExists(u"Other", u"B"));
    EXPECT_EQ(ini.ReadInteger(u"Prefs", u"B", 7), 7);     // not a number: the default
    EXPECT_TRUE(ini.ReadBool(u"Other", u"A", false));      // any non-zero number is true
}

TEST(IniStore, LineBreaksCannotInjectKeys)
{
    IniStore ini(QString{});
    // Each character of the value's CR LF is written as a space, so the value stays on one line.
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
    // The folder is made read-only so that the second save cannot create its file there.
    QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const SaveResult r = SaveFileAtomically(path, "new");
    // Write permission is restored before any check, so the temporary folder can still be removed.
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
    // The lowest free descriptor number is found by opening and closing one.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = rlim_t(lowest) + 1;              // room for the temporary file, not the folder
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const SaveResult r = SaveFileAtomically(path, "new");
    // The limit is restored straight after the save, before any check that could end the test.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old");
    // The failed save must leave no temporary file behind.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{u"a.ini"_s});
}

TEST(SecureFiles, TrailingSlashNamesTheFolder)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(u"a/b/"_s);
    // The trailing slash is part of the folder name, and both "a" and "b" are created.
    ASSERT_TRUE(EnsurePrivateDir(dir));
    EXPECT_TRUE(QFileInfo(tmp.filePath(u"a/b"_s)).isDir());
    // Calling again on an existing folder still succeeds.
    EXPECT_TRUE(EnsurePrivateDir(dir));
}

namespace {

// Every section, key and value as one list: "[name]" then "key=value" lines.
QStringList dump(const IniStore &ini)
{
    // Missing keys show "<missing>", so a key that is listed but unreadable stands out in the
    // comparison.
    QStringList out;
    for (const QString &s : ini.ReadSections()) {
        out.append(u'[' + s + u']');
        for (const QString &k : ini.ReadSection(s))
            out.append(k + u'=' + ini.ReadString(s, k, u"<missing>"_s));
    }
    return out;
}

struct IniWrite { QString section, key, value; };
struct RoundTripCase {
    const char *name;
    QByteArray file;              // parsed first, when not empty
    QList<IniWrite> writes;       // then written
    QStringList held;             // what the store must hold, before and after a save and reload
};

// Each case names an input that could break the serialized form. The held lines show how the store
// normalizes the name or value so that saving and reloading gives back the same content.
const RoundTripCase kRoundTrips[] = {
    {"key like a section opening", {}, {{u"S"_s, u"[x"_s, u"]"_s}, {u"S"_s, u"k"_s, u"]"_s}},
     {u"[S]"_s, u"k=]"_s}},
    {"line breaks in a section name", {}, {{u"a\r\nb"_s, u"k"_s, u"v"_s}, {u"a  b"_s, u"j"_s, u"w"_s}},
     {u"[a  b]"_s, u"k=v"_s, u"j=w"_s}},
    {"CR inside a section line", "[a\rb]\r\nk=v\r\n", {{u"a\rb"_s, u"j"_s, u"w"_s}},
     {u"[a b]"_s, u"k=v"_s, u"j=w"_s}},
    {"CR inside a key", "[S]\r\nk\rx=v\r\n", {{u"S"_s, u"k\nx"_s, u"w"_s}}, {u"[S]"_s, u"k x=w"_s}},
    {"byte-order marks inside the file", "[S]\r\nk=1\r\n\xEF\xBB\xBF[T]\r\n\xEF\xBB\xBFm=2\r\n \xEF\xBB\xBFn=3\r\n", {},
     {u"[S]"_s, u"k=1"_s, u"[T]"_s, u"m=2"_s, u"n=3"_s}},
    {"byte-order mark in a name passed in", {}, {{u"S\uFEFF"_s, u"a\uFEFFb"_s, u"\uFEFFv"_s}},
     {u"[S]"_s, u"ab=\uFEFFv"_s}},
    {"stray line opening with [", "[S]\r\n[x=y\r\nk=v\r\n", {}, {u"[S]"_s, u"k=v"_s}},
    {"odd section names", {}, {{u"]"_s, u"k"_s, u"1"_s}, {u"[x"_s, u"k"_s, u"2"_s}, {u""_s, u"k"_s, u"3"_s},
                               {u"a=b"_s, u"k"_s, u"4"_s}},
     {u"[]]"_s, u"k=1"_s, u"[[x]"_s, u"k=2"_s, u"[]"_s, u"k=3"_s, u"[a=b]"_s, u"k=4"_s}},
    {"value with CR before the line end", "[S]\r\nk=v\r\r\n", {}, {u"[S]"_s, u"k=v\r"_s}},
};

} // namespace

TEST(IniStore, WrittenFileReadsBackWhatTheStoreHeld)
{
    for (const RoundTripCase &c : kRoundTrips) {
        SCOPED_TRACE(c.name);
        IniStore ini(QString{});
        // An empty file field means the case starts from an empty store.
        if (!c.file.isEmpty())
            ini.parse(c.file);
        for (const IniWrite &w : c.writes)
            ini.WriteString(w.section, w.key, w.value);
        // Checked before serializing, so a difference shows whether the store or the file format
        // changed the content.
        EXPECT_EQ(dump(ini), c.held);
        IniStore back(QString{});
        back.parse(ini.serialize());
        EXPECT_EQ(dump(back), c.held);
        for (const IniWrite &w : c.writes) {   // callers find their names under the same rule
            // Writes whose names normalize onto another entry may leave no value under the names
            // given, so only the writes still found are compared.
            if (ini.ValueExists(w.section, w.key)) {
                EXPECT_EQ(back.ReadString(w.section, w.key, {}), w.value);
            }
        }
    }
}
