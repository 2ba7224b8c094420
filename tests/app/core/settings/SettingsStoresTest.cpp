/*
 * Tests three settings pieces: the comma-text codec, the command-line choice between one shared
 * store and INI files, and which store each window section is sent to. Splitting is checked
 * against a table of edge cases, and joining is checked both by its exact text and by splitting it
 * back. The store tests compare store addresses, so they check which object each section goes to,
 * not what it holds. A placement written through one store is then read back through a fresh
 * IniStore on the same path, which also lets the test check folder and file permissions.
 */
#include "CommaText.h"
#include "settings/SettingsStores.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(CommaText, SplitsLikeTheStringList)
{
    // Each row pairs an input with the exact list CommaTextSplit must return. A quote opens a
    // quoted item only at the start of an item, and text after a closing quote starts a new item.
    // Blanks and control characters split bare items as well as commas do. A bare trailing comma
    // adds an empty item, but a blank after the last comma adds none.
    const struct {
        const char *name;
        QString text;
        QStringList items;
    } rows[] = {
        {"empty text", u""_s, {}},
        {"plain", u"a,b,c"_s, {u"a"_s, u"b"_s, u"c"_s}},
        {"blank splits a bare item", u"To: bob"_s, {u"To:"_s, u"bob"_s}},
        {"quoted keeps blanks and commas", u"\"To: a, b\",c"_s, {u"To: a, b"_s, u"c"_s}},
        {"doubled quotes", u"\"say \"\"hi\"\"\""_s, {u"say \"hi\""_s}},
        {"empty fields and trailing comma", u"a,,b,"_s, {u"a"_s, u""_s, u"b"_s, u""_s}},
        {"leading blanks skipped", u"  a , b"_s, {u"a"_s, u"b"_s}},
        {"unclosed quote takes the rest", u"\"a,b"_s, {u"a,b"_s}},
        {"text after a closing quote", u"\"ab\"cd,e"_s, {u"ab"_s, u"cd"_s, u"e"_s}},
        {"blanks only", u" \t "_s, {}},
        {"lone quote", u"\""_s, {u""_s}},
        {"empty quoted item", u"\"\",a"_s, {u""_s, u"a"_s}},
        {"doubled quote then no closing one", u"\"a\"\"b,c"_s, {u"a\"b,c"_s}},
        {"only doubled quotes", u"\"\"\"\"\"\",x"_s, {u"\"\""_s, u"x"_s}},
        {"quote inside a bare item", u"a\"b,c"_s, {u"a\"b"_s, u"c"_s}},
        {"control characters are blanks", u"\ta\r,\x01" u"b"_s, {u"a"_s, u"b"_s}},
        {"blank before a trailing comma", u"a ,"_s, {u"a"_s, u""_s}},
        {"blank after a trailing comma ends the text", u"a, "_s, {u"a"_s}},
        {"bare items split by blanks beyond the commas", u"a b c,d"_s, {u"a"_s, u"b"_s, u"c"_s, u"d"_s}},
    };
    for (const auto &r : rows) {
        // All rows share one EXPECT_EQ, so the trace is what names the failing row.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(CommaTextSplit(r.text), r.items);
    }
}

TEST(CommaText, RoundTripsAnyItems)
{
    // The items cover empty strings, a comma, quotes, a semicolon, non-Latin script and a tab,
    // with an empty item both in the middle and at the end.
    const QStringList items{u"X-Spam-Level:=Spam Level"_s, u""_s, u"a,b"_s, u"\"q\""_s,
                            u"; semi"_s, u"Grüße 日本"_s, u"tab\there"_s, u""_s};
    const QString text = CommaTextJoin(items);
    // Every non-empty item comes out quoted and its quotes are doubled. Empty items stay bare, so
    // the final empty item shows only as the trailing comma.
    EXPECT_EQ(text, u"\"X-Spam-Level:=Spam Level\",,\"a,b\",\"\"\"q\"\"\",\"; semi\",\"Grüße 日本\","
                    "\"tab\there\","_s);
    // Splitting must give back all eight items, including the last empty one.
    EXPECT_EQ(CommaTextSplit(text), items);
}

TEST(SettingsChoice, CommandLine)
{
    QTemporaryDir tmp;
    // base and data are only path strings and are never created; the rows compare against them by
    // value.
    const QString base = tmp.filePath(u"prog"_s), data = tmp.filePath(u"data"_s);
    const QString existing = tmp.filePath(u"Settings Dir"_s);
    ASSERT_TRUE(QDir().mkpath(existing));
    const struct {
        const char *name;
        QStringList args;
        bool use;
        QString folder;
    } rows[] = {
        {"no arguments", {}, false, {}},
        {"no switch character", {u"inifiles"_s}, false, {}},
        {"two switch characters", {u"--inifiles"_s}, false, {}},
        {"switch without a folder", {u"-inifiles"_s}, true, base},
        {"slash and capitals", {u"/IniFiles"_s, existing}, true, existing},
        {"further characters still count", {u"-inifilesX"_s, existing}, true, existing},
        {"quoted folder, case kept", {u"-inifiles"_s, u'"' + existing + u'"'}, true, existing},
        {"one character", {u"-inifiles"_s, u"/"_s}, true, base},
        {"relative path", {u"-inifiles"_s, u"Settings Dir"_s}, true, base},
        {"missing absolute folder", {u"-inifiles"_s, existing + u"/none"_s}, true, data},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const SettingsChoice c = ChooseSettingsStore(r.args, base, data);
        EXPECT_EQ(c.UseIniFiles, r.use);
        // When INI files are off, both file paths must be empty rather than just unused.
        EXPECT_EQ(c.GenIniFile, r.use ? r.folder + u"/tvgen.ini"_s : QString());
        EXPECT_EQ(c.ServIniFile, r.use ? r.folder + u"/tvserv.ini"_s : QString());
    }
}

TEST(SettingsStores, WindowSectionsGoWhereTheSwitchSays)
{
    QTemporaryDir tmp;
    const QString reg = tmp.filePath(u"cfg/Zephane-Systems/Tarvolin.ini"_s);
    const QString brov = tmp.filePath(u"cfg/Zephane-Systems/Brovenal.ini"_s);
    {
        // A default SettingsChoice sends Gen, Serv and every window section to the single Registry
        // object.
        SettingsStores plain(SettingsChoice{}, reg, brov);
        EXPECT_EQ(&plain.Gen(), &plain.Registry());
        EXPECT_EQ(&plain.Serv(), &plain.Registry());
        EXPECT_EQ(&plain.WindowStore(kMainWindowSection), &plain.Registry());
    }
    // Empty base and data are enough here because the folder argument is the temporary path, which
    // is absolute and exists.
    const SettingsChoice choice = ChooseSettingsStore({u"-inifiles"_s, tmp.path()}, {}, {});
    SettingsStores files(choice, reg, brov);
    EXPECT_NE(&files.Gen(), &files.Serv());
    // With INI files on, window sections split three ways: the "main" name and the send form go to
    // Gen, the debug and part forms stay in Registry, and the queue viewer has a store of its own.
    EXPECT_EQ(&files.WindowStore(u"main"), &files.Gen());
    EXPECT_EQ(&files.WindowStore(kSendFormSection), &files.Gen());
    EXPECT_EQ(&files.WindowStore(kDebugWindowSection), &files.Registry());
    EXPECT_EQ(&files.WindowStore(kPartFormSection), &files.Registry());
    EXPECT_EQ(&files.WindowStore(kQueueViewerSection), &files.QueueViewer());

    // The debug section goes to Registry, which is backed by reg. Reading it back through a
    // separate IniStore on reg shows the value reached the file, and that the negative Top
    // survives the trip.
    ASSERT_TRUE(WriteWindowPlacement(files.WindowStore(kDebugWindowSection), kDebugWindowSection,
                                     {10, -20, 640, 480, true}));
    IniStore back(reg);
    const auto p = ReadWindowPlacement(back, kDebugWindowSection);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->Top, -20);
    EXPECT_EQ(p->Height, 480);
    EXPECT_TRUE(p->Maximized);
    // Qt's user/group/other bits read like octal modes: 0x0700 is rwx for the owner alone.
    EXPECT_EQ(QFile::permissions(tmp.filePath(u"cfg/Zephane-Systems"_s)) & 0x0777, 0x0700);
    // The settings file itself must be readable and writable by its owner only.
    EXPECT_EQ(QFile::permissions(reg) & 0x0777, 0x0600);

    // A non-numeric Width makes the whole main-window placement unreadable, so the read gives no
    // value rather than a partial one. The part-form section was never written and also gives no
    // value.
    back.WriteString(kMainWindowSection, u"Width", u"wide"_s);
    EXPECT_FALSE(ReadWindowPlacement(back, kMainWindowSection).has_value());
    EXPECT_FALSE(ReadWindowPlacement(back, kPartFormSection).has_value());
}
