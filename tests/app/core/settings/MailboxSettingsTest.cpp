/*
 * Tests that mailbox settings survive a write and a read in both settings stores, and that a read
 * corrects bad stored values. ProcIniServ does both jobs: its second argument picks writing or
 * reading, and its third is the mailbox number that names the ServerNNN group. The round-trip and
 * erase tests reopen the file with a fresh IniStore, so their checks see what reached disk. Other
 * tests cover the server list built from the groups, the header file names derived from a mailbox,
 * and how an address-family choice maps to a socket family.
 */
#include "IniStore.h"
#include "settings/AddressFamily.h"
#include "settings/MailboxSettings.h"
#include "settings/SettingsStores.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every field away from its default, with text that INI files and comma text tend to break.
ServSettings sampleMailbox()
{
    ServSettings s;
    s.ServTitle = u"Home; \"main\", Grüße"_s;
    s.ServAddr = u"pop.example.org"_s;
    s.ServUser = u"ann=smith"_s;
    s.ServPort = 995;
    s.ServMaxMess = 40;
    s.ServPass = u"pä;ss, \"wörd\""_s;
    s.ServSmtpAddr = u"smtp.example.org"_s;
    s.ServSmtpPort = 465;
    s.ServPop3Proxy = false;
    s.ServMailFrom = u"\"Ann Smith\" <ann@example.org>"_s;
    s.RelayTo = u"ann@other.example"_s;
    s.ServMailDir = u"/home/ann/Mail Headers"_s;
    s.ServSmtpAuth = 7;
    s.ServSmtpUser = u"ann@example.org"_s;
    // A 120-character SMTP password flagged as token-stored; the round trip must return this text
    // unchanged.
    s.ServSmtpPass = QString(120, u'T');
    s.ServSmtpPassStoredAsToken = true;
    // Includes an empty item and one holding a comma and quotes, which decide how the list is
    // joined (see the text expected below).
    s.ServValidAcc = {u"To: ann@example.org"_s, u"Subject: \"a, b\""_s, u""_s, u"日本"_s};
    s.ServDelInvAddr = true;
    s.ServDelSpam = true;
    s.ServPopSecure = 1;
    s.ServSmtpSecure = 2;
    s.ServPop3Archive = 2;
    s.ServPop3Auth = 4;
    s.ServPop3Family = 2;
    s.ServSmtpFamily = 0;
    s.ServSmtpSslSecurity = 1;
    s.ServPop3SslSecurity = 14;
    s.ServSmtpUserAuth = u"organizations"_s;
    s.ServPop3UserAuth = u"common"_s;
    return s;
}

// Each choice the dialogs list maps to its socket family; a stored index no choice holds is
// either family, never a narrower one.
TEST(AddressFamily, ChoiceIndexToSocketFamily)
{
    // The three named choices are indices 0 to 2; indices 3, -1 and 99 below lie outside them and
    // must give sfAny.
    ASSERT_EQ(AddressFamilyNames().size(), 3);
    const struct {
        int index;
        TSocketFamily family;
    } cases[] = {{0, sfAny}, {1, sfAnyIPv4}, {2, sfAnyIPv6}, {3, sfAny}, {-1, sfAny}, {99, sfAny}};
    for (const auto &c : cases)
        EXPECT_EQ(SocketFamilyFor(c.index), c.family) << c.index;
}

} // namespace

TEST(MailboxSettings, EveryKeyRoundTripsInBothStores)
{
    // The exact order in which the writer emits keys: the first eighteen use short names, the rest
    // keep their Serv prefix, and the two authority strings add _Text.
    const QStringList keysInOrder{
        u"Title"_s, u"Addr"_s, u"User"_s, u"Port"_s, u"MaxMess"_s, u"Pass"_s, u"SmtpAddr"_s,
        u"SmtpPort"_s, u"Pop3Proxy"_s, u"MailFrom"_s, u"RelayTo"_s, u"MailDir"_s, u"SmtpAuth"_s,
        u"SmtpUser"_s, u"SmtpPass"_s, u"ValidAcc"_s, u"DelInvAddr"_s, u"DelSpam"_s,
        u"ServPopSecure"_s, u"ServSmtpSecure"_s, u"ServPop3Archive"_s, u"ServPop3Auth"_s,
        u"ServPop3Family"_s, u"ServSmtpFamily"_s, u"ServSmtpSslSecurity"_s,
        u"ServPop3SslSecurity"_s, u"ServSmtpUserAuth_Text"_s, u"ServPop3UserAuth_Text"_s};
    // Runs once with the default choice, whose mailbox keys land in the file named by reg, and
    // once with -inifiles, which puts them in choice.ServIniFile inside the temporary folder.
    for (const bool iniFiles : {false, true}) {
        SCOPED_TRACE(iniFiles ? "tvserv.ini" : "registry");
        QTemporaryDir tmp;
        const QString reg = tmp.filePath(u"cfg/Tarvolin.ini"_s);
        const SettingsChoice choice =
            iniFiles ? ChooseSettingsStore({u"-inifiles"_s, tmp.path()}, {}, {}) : SettingsChoice{};
        ServSettings written = sampleMailbox();
        {
            // The stores live only inside this block, so they are gone before the file is reopened
            // below.
            SettingsStores stores(choice, reg, tmp.filePath(u"cfg/Brovenal.ini"_s));
            ASSERT_TRUE(ProcIniServ(stores.Serv(), true, 12, written));
        }
        const QString file = iniFiles ? choice.ServIniFile : reg;
        IniStore back(file);
        // Mailbox 12 becomes the single group Server012, its number padded to three digits.
        EXPECT_EQ(back.ReadSections(), QStringList{u"Server012"_s});
        EXPECT_EQ(back.ReadSection(u"Server012"), keysInOrder);
        // Booleans in mailbox groups are written as 0 and 1.
        EXPECT_EQ(back.ReadString(u"Server012", u"Pop3Proxy", {}), u"0"_s);
        EXPECT_EQ(back.ReadString(u"Server012", u"DelSpam", {}), u"1"_s);
        // Items are joined with commas: the first two are quoted with inner quotes doubled, the
        // empty item leaves nothing between two commas, and 日本 stays bare.
        EXPECT_EQ(back.ReadString(u"Server012", u"ValidAcc", {}),
                  u"\"To: ann@example.org\",\"Subject: \"\"a, b\"\"\",,日本"_s);
        // In Qt's permission flags the user bits sit at 0x0700, so the 0x0777 mask drops the owner
        // bits, and 0x0600 means read and write for the user only.
        EXPECT_EQ(QFile::permissions(file) & 0x0777, 0x0600);

        ServSettings read;
        ASSERT_TRUE(ProcIniServ(back, false, 12, read));
        EXPECT_EQ(read, written);
        EXPECT_EQ(read.ServPass, sampleMailbox().ServPass);
    }
}

TEST(MailboxSettings, DefaultsAndCorrectionsOnRead)
{
    // An IniStore with no file name acts as an empty store; reading from it resets each field of
    // the filled sample to its ServSettings default.
    IniStore store(QString{});
    ServSettings read = sampleMailbox();
    ASSERT_TRUE(ProcIniServ(store, false, 5, read));
    EXPECT_EQ(read, ServSettings{});
    EXPECT_EQ(read.ServPop3Family, 1);   // "Only IPv4"
    // These defaults are not zero or empty: SMTP security 9, POP3 proxy on, authority consumers.
    EXPECT_EQ(read.ServSmtpSslSecurity, 9);
    EXPECT_TRUE(read.ServPop3Proxy);
    EXPECT_EQ(read.ServPop3UserAuth, u"consumers"_s);

    // Stored text and what it reads as: POP3 security 0 becomes 9 while SMTP 1 is kept, family -1
    // and auth 99 fall back to 0, an unparsable port gives 110, and a space before 587 is
    // tolerated.
    const struct {
        const char *key, *stored;
        // A pointer to member, so one loop can check each corrected int field.
        int ServSettings::*field;
        int expected;
    } ints[] = {
        {"ServPop3SslSecurity", "0", &ServSettings::ServPop3SslSecurity, 9},
        {"ServSmtpSslSecurity", "1", &ServSettings::ServSmtpSslSecurity, 1},
        {"ServSmtpFamily", "-1", &ServSettings::ServSmtpFamily, 0},
        {"ServPop3Auth", "99", &ServSettings::ServPop3Auth, 0},
        {"Port", "pop", &ServSettings::ServPort, 110},
        {"SmtpPort", " 587", &ServSettings::ServSmtpPort, 587},
    };
    for (const auto &r : ints)
        store.WriteString(u"Server005", QString::fromLatin1(r.key), QString::fromLatin1(r.stored));
    store.WriteString(u"Server005", u"DelSpam", u"2"_s);
    store.WriteString(u"Server005", u"Pop3Proxy", u"0"_s);
    // A word such as yes reads as unticked, while 2 above counts as ticked.
    store.WriteString(u"Server005", u"DelInvAddr", u"yes"_s);
    // The trailing slash is stripped on read.
    store.WriteString(u"Server005", u"MailDir", u"/srv/mail/"_s);
    // Group Server005 matches number 5 here; keys under any other number would go unread.
    ASSERT_TRUE(ProcIniServ(store, false, 5, read));
    for (const auto &r : ints)
        EXPECT_EQ(read.*r.field, r.expected) << r.key;
    EXPECT_TRUE(read.ServDelSpam);   // any non-zero number is ticked
    EXPECT_FALSE(read.ServPop3Proxy);
    EXPECT_FALSE(read.ServDelInvAddr);
    EXPECT_EQ(read.ServMailDir, u"/srv/mail"_s);
}

TEST(MailboxSettings, EmptyTitleErasesTheGroup)
{
    QTemporaryDir tmp;
    // A real file, so the last check can reopen it and see the removal on disk.
    IniStore store(tmp.filePath(u"tvserv.ini"_s));
    ServSettings s = sampleMailbox();
    ASSERT_TRUE(ProcIniServ(store, true, 3, s));
    ASSERT_TRUE(ProcIniServ(store, true, 4, s));
    s.ServTitle.clear();
    // Writing mailbox 3 with an empty title removes its whole group rather than storing blank
    // fields; group 4 is untouched.
    ASSERT_TRUE(ProcIniServ(store, true, 3, s));
    EXPECT_EQ(IniStore(store.FileName()).ReadSections(), QStringList{u"Server004"_s});
}

TEST(MailboxSettings, ServerListKeepsNumbersAndSelection)
{
    IniStore store(QString{});
    const struct {
        int number;
        const char16_t *title;
    } rows[] = {{3, u"Home"}, {7, u"Home"}, {9, u"work"}, {10, u""}, {5, u"Archive"}, {251, u"Lost"}};
    for (const auto &r : rows)
        store.WriteString(ServerSection(r.number), u"Title", QString::fromUtf16(r.title));
    EXPECT_EQ(ServerSection(7), u"Server007"_s);

    const ServerList list = GetServerList(store, u"work"_s);
    // Four remain, 3, 5, 7 and 9, and HighKey is the highest of them.
    EXPECT_EQ(list.TotServers, 4);
    EXPECT_EQ(list.HighKey, 9);
    // servnames and servtable stay parallel in number order; SortedTitles holds the same titles
    // sorted, with duplicates kept.
    EXPECT_EQ(list.servnames, (QStringList{u"Home"_s, u"Archive"_s, u"Home"_s, u"work"_s}));
    EXPECT_EQ(list.servtable, (QList<int>{3, 5, 7, 9}));
    EXPECT_EQ(list.SortedTitles, (QStringList{u"Archive"_s, u"Home"_s, u"Home"_s, u"work"_s}));
    EXPECT_EQ(list.Selection, u"work"_s);
    // A duplicate title resolves to its lowest number, 3; the lookup is case-sensitive and gives 0
    // when nothing matches.
    EXPECT_EQ(list.GetServerKey(u"Home"_s), 3);
    EXPECT_EQ(list.GetServerKey(u"home"_s), 0);

    // A selection that names no mailbox falls back to the first sorted title; an empty store gives
    // HighKey 0.
    EXPECT_EQ(GetServerList(store, u"Gone"_s).Selection, u"Archive"_s);
    EXPECT_EQ(GetServerList(IniStore(QString{}), u"Gone"_s).HighKey, 0);
}

TEST(MailboxSettings, FileNamesAndHeaderFolder)
{
    QTemporaryDir tmp;
    const QString prefDir = tmp.filePath(u"prefhdr"_s), appDir = tmp.filePath(u"appdata"_s);
    ASSERT_TRUE(QDir().mkpath(prefDir));
    ServSettings s;
    s.ServUser = u"dom\\ann:x/y"_s;
    s.ServAddr = u"pop.example.org"_s;

    s.ServMailDir = tmp.filePath(u"own/Mail/"_s);   // created when missing
    MailboxFiles f = MailboxFilesFor(s, prefDir, appDir);
    // The mailbox's own folder is used as given, trailing slash included, and the .hdr name is
    // appended directly.
    EXPECT_EQ(f.HdrDir, s.ServMailDir);
    EXPECT_EQ(f.HFileName, s.ServMailDir + u"dom_ann_x_y@pop.example.org.hdr"_s);
    // The created folder gets 0x0700 in Qt flags: read, write and execute for the user only.
    EXPECT_EQ(QFile::permissions(tmp.filePath(u"own/Mail"_s)) & 0x0777, 0x0700);
    EXPECT_FALSE(f.ArchiveExists);

    // A blank folder falls back to the preferences folder, with a slash placed before the base
    // name.
    s.ServMailDir = u"  "_s;
    f = MailboxFilesFor(s, prefDir, appDir);
    EXPECT_EQ(f.BaseName, prefDir + u"/dom_ann_x_y@pop.example.org"_s);
    EXPECT_EQ(f.CFileName, f.BaseName + u".ctl"_s);
    // Creating the index file is enough for ArchiveExists to be true on the next call.
    QFile idx(f.IFileName);
    ASSERT_TRUE(idx.open(QIODevice::WriteOnly));
    idx.close();
    EXPECT_TRUE(MailboxFilesFor(s, prefDir, appDir).ArchiveExists);

    // When the preferences folder is missing too, the application data folder is used.
    EXPECT_EQ(MailboxFilesFor(s, tmp.filePath(u"none"_s), appDir).HdrDir, appDir);
    s.ServMailDir = u"/proc/no/such/folder"_s;   // can not be created
    EXPECT_EQ(MailboxFilesFor(s, prefDir, appDir).HdrDir, prefDir);
}
