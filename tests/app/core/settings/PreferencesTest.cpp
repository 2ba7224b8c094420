/*
 * Tests reading, writing and checking the general preferences kept in the kPrefsSection group.
 * ProcIniPref reads when its second argument is false and writes when it is true, and its last
 * argument is the folder used when the header folder is unset or missing. Reads replace
 * out-of-range or malformed values with defaults, and a write can change the struct passed in, as
 * the extra-header list shows. The remaining tests cover ValidatePrefs, which returns an error
 * text or an empty string, and the dialog helpers for extra headers, SMTP password fields, colours
 * and the starting browse folder.
 */
#include "IniStore.h"
#include "settings/MailboxSettings.h"
#include "settings/Preferences.h"
#include "settings/SettingsStores.h"
#include "zepsubs4.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The three header lines substituted when the stored list is unusable; each is a header name, then
// :=, then a column title.
const QStringList kDefaultExtraHdr{u"X-Spam-Level:=Spam Level"_s, u"X-Server:=Server"_s,
                                   u"X-DNSBL-Warning:=Spam Warn"_s};

PrefSettings samplePrefs(const QString &hdrDir, const QString &saveDir)
{
    // Every preference set away from its default; hdrDir must exist or a read replaces it, while
    // saveDir may be missing.
    PrefSettings p;
    p.PrefDebugAll = true;
    p.PrefDebugSome = true;
    p.PrefDirHdr = hdrDir;
    p.PrefDirSave = saveDir;
    p.PrefHdrDays = 30;
    p.PrefNoHeaders = true;
    p.PrefProxyDelim = u";"_s;
    p.PrefProxyName = u"proxy.example.org"_s;
    p.PrefProxyPort = 1110;
    p.PrefProxyType = 1;
    p.PrefSkipConf = true;
    p.PrefSmtpAddr = u"smtp.example.org"_s;
    p.PrefSmtpAuth = 2;
    p.PrefSmtpPort = 587;
    p.PrefSmtpUser = u"ann, \"the\" user; ü"_s;
    p.PrefSmtpSecure = 2;
    p.PrefColorDialog = {u"ColorA=123456"_s, u"ColorB=ABCDEF"_s};
    // Items with a comma and quotes, a non-ASCII letter, and a semicolon, to exercise how the list
    // is quoted.
    p.PrefExtraHdr = {u"X-A:=Col, \"A\""_s, u"X-B:=Spalte ß"_s, u"X-C:=C;c"_s};
    p.PrefSmtpFamily = 2;
    p.PrefVerifyCertMode = 2;
    p.PrefRevokeCheck = true;
    p.PrefReportChain = true;
    p.PrefSslSecurity = 12;
    p.PrefSmtpQuAttempts = u"1,2,3"_s;
    p.PrefSaveLog = true;
    p.PrefColorOldMail = 1;
    p.PrefColorNewMail = 2;
    p.PrefColorSpamMail = 3;
    p.PrefColorWhiteMail = 4;
    p.PrefColorDeleteMail = 0xFFFFFF;
    p.PrefSmtpUserAuth = u"organizations"_s;
    p.PrefExtBrowser = true;
    // A password mixing scripts, quotes and separators must round-trip exactly.
    p.PrefSmtpPass = u"Пароль; \"x\", y"_s;
    return p;
}

} // namespace

TEST(Preferences, FirstRunDefaults)
{
    // An empty store, as on first run, so every value checked is a default.
    IniStore store(QString{});
    PrefSettings p;
    ASSERT_TRUE(ProcIniPref(store, false, p, u"/data/Tarvolin"_s));
    EXPECT_EQ(p.PrefProxyPort, 0);
    EXPECT_EQ(p.PrefProxyDelim, u"#"_s);
    EXPECT_EQ(p.PrefSmtpPort, 25);
    EXPECT_EQ(p.PrefSslSecurity, 9);
    EXPECT_EQ(p.PrefSmtpQuAttempts, u"5,5,10,10,30,30,60,90,300,300,300,300"_s);
    EXPECT_EQ(p.PrefSmtpUserAuth, u"consumers"_s);
    EXPECT_EQ(p.PrefVerifyCertMode, kVerifyCertBundle);
    EXPECT_EQ(p.PrefColorOldMail, 0x99FFFF);
    EXPECT_EQ(p.PrefColorNewMail, 0x99FF99);
    EXPECT_EQ(p.PrefColorSpamMail, 0xFFCCFF);
    EXPECT_EQ(p.PrefColorWhiteMail, 0xFFFFFF);
    EXPECT_EQ(p.PrefColorDeleteMail, 0x3333FF);
    // The dialog list repeats the old, new, spam and delete colours in that order as hex text;
    // white mail has no entry.
    EXPECT_EQ(p.PrefColorDialog, (QStringList{u"ColorA=99FFFF"_s, u"ColorB=99FF99"_s,
                                              u"ColorC=FFCCFF"_s, u"ColorD=3333FF"_s}));
    EXPECT_EQ(p.PrefExtraHdr, kDefaultExtraHdr);
    // Both folders default to the last argument of ProcIniPref.
    EXPECT_EQ(p.PrefDirHdr, u"/data/Tarvolin"_s);
    EXPECT_EQ(p.PrefDirSave, u"/data/Tarvolin"_s);
    EXPECT_FALSE(p.PrefDebugAll);
    EXPECT_TRUE(p.PrefSmtpPass.isEmpty());
}

TEST(Preferences, EveryKeyRoundTripsInBothStores)
{
    // Runs against the default store, whose file is reg, and against -inifiles, where
    // choice.GenIniFile holds the preferences.
    for (const bool iniFiles : {false, true}) {
        SCOPED_TRACE(iniFiles ? "tvgen.ini" : "registry");
        QTemporaryDir tmp;
        const QString hdr = tmp.filePath(u"Kopf Ordner"_s);
        ASSERT_TRUE(QDir().mkpath(hdr));
        const SettingsChoice choice =
            iniFiles ? ChooseSettingsStore({u"-inifiles"_s, tmp.path()}, {}, {}) : SettingsChoice{};
        const QString reg = tmp.filePath(u"cfg/Tarvolin.ini"_s);
        PrefSettings written = samplePrefs(hdr, tmp.filePath(u"save"_s));
        {
            SettingsStores stores(choice, reg, tmp.filePath(u"cfg/Brovenal.ini"_s));
            // An address book entry written first in the same section must survive the preferences
            // write.
            stores.Gen().WriteString(kPrefsSection, u"AddrList", u"\"Ann\" <ann@example.org>"_s);
            ASSERT_TRUE(ProcIniPref(stores.Gen(), true, written, u"/unused"_s));
        }
        // The write must leave the struct alone, because every sample value is already valid.
        EXPECT_EQ(written, samplePrefs(hdr, tmp.filePath(u"save"_s)));   // nothing to correct

        IniStore back(iniFiles ? choice.GenIniFile : reg);
        const QStringList keys = back.ReadSection(kPrefsSection);
        ASSERT_EQ(keys.size(), 34);   // the address book and 33 preferences
        // The preferences follow the address book, with DebugAll first at index 1, the custom
        // colours at 17 and the password last at 33.
        EXPECT_EQ(keys[1], u"PrefDebugAll_Checked"_s);
        EXPECT_EQ(keys[17], u"PrefColorDialog_CustomColors"_s);
        EXPECT_EQ(keys[33], u"PrefSmtpPass_Text"_s);
        // Booleans here are written as True, not as 1 as in mailbox groups.
        EXPECT_EQ(back.ReadString(kPrefsSection, u"PrefSaveLog_Checked", {}), u"True"_s);
        // The first two items are quoted with inner quotes doubled; X-C:=C;c, holding only a
        // semicolon, stays bare.
        EXPECT_EQ(back.ReadString(kPrefsSection, u"PrefExtraHdr_Strings", {}),
                  u"\"X-A:=Col, \"\"A\"\"\",\"X-B:=Spalte ß\",X-C:=C;c"_s);
        EXPECT_EQ(back.ReadString(kPrefsSection, u"AddrList", {}), u"\"Ann\" <ann@example.org>"_s);

        PrefSettings read;
        ASSERT_TRUE(ProcIniPref(back, false, read, u"/unused"_s));
        EXPECT_EQ(read, written);
    }
}

TEST(Preferences, StoredValuesAndCorrections)
{
    QTemporaryDir tmp;
    IniStore store(tmp.filePath(u"tvgen.ini"_s));
    // Writes raw text under the preferences section, as a hand-edited file would hold it.
    const auto set = [&](const char16_t *key, const QString &value) {
        store.WriteString(kPrefsSection, QStringView(key), value);
    };
    set(u"PrefDebugAll_Checked", u"true"_s);   // only exactly "True" is ticked
    set(u"PrefDebugSome_Checked", u"True"_s);
    set(u"PrefVerifyCertMode_ItemIndex", u"0"_s);   // "None" stays a choice
    set(u"PrefSslSecurity_ItemIndex", u"1"_s);
    set(u"PrefSmtpFamily_ItemIndex", u"7"_s);
    set(u"PrefSmtpPort_Value", u"0"_s);
    set(u"PrefExtraHdr_Strings", u"X-A:=A,X-B:=B"_s);
    set(u"PrefColorSpamMail_Color", u"0"_s);
    set(u"PrefDirHdr_Text", tmp.path() + u'/');
    set(u"PrefDirSave_Text", u"/no/such/save/"_s);
    set(u"PrefSmtpPass_Text", u"$$"_s + ZepBase64encode(QByteArray(97, 'k')));   // a token
    PrefSettings p;
    // Expected corrections: SSL security 1 becomes 9, family 7 becomes 0, port 0 becomes 25, a
    // two-line header list becomes the default three, colour 0 becomes the spam default, and a
    // trailing slash is stripped.
    ASSERT_TRUE(ProcIniPref(store, false, p, u"/data"_s));
    EXPECT_FALSE(p.PrefDebugAll);
    EXPECT_TRUE(p.PrefDebugSome);
    EXPECT_EQ(p.PrefVerifyCertMode, kVerifyCertNone);
    EXPECT_EQ(p.PrefSslSecurity, 9);
    EXPECT_EQ(p.PrefSmtpFamily, 0);
    EXPECT_EQ(p.PrefSmtpPort, 25);
    EXPECT_EQ(p.PrefExtraHdr, kDefaultExtraHdr);
    EXPECT_EQ(p.PrefColorSpamMail, kDefColorSpamMail);
    EXPECT_EQ(p.PrefDirHdr, tmp.path());
    // A missing save folder is kept as typed; only the header folder must exist.
    EXPECT_EQ(p.PrefDirSave, u"/no/such/save"_s);
    // Text after $$ is decoded from base64 and flagged as token-stored: 97 bytes of k give 97 k
    // characters.
    EXPECT_EQ(p.PrefSmtpPass, QString(97, u'k'));
    EXPECT_TRUE(p.PrefSmtpPassStoredAsToken);

    set(u"PrefDirHdr_Text", tmp.filePath(u"gone"_s));
    ASSERT_TRUE(ProcIniPref(store, false, p, u"/data"_s));
    // Once the header folder is gone, a read replaces it with the default argument.
    EXPECT_EQ(p.PrefDirHdr, u"/data"_s);

    p.PrefExtraHdr.removeLast();   // edited down to two lines
    SetDefaultColors(p);
    // A 120-character password, which the write stores in the $$ form, as checked two lines down.
    p.PrefSmtpPass = QString(120, u'r');
    ASSERT_TRUE(ProcIniPref(store, true, p, u"/data"_s));
    // The write restores the default header list in the struct itself, not only in the store.
    EXPECT_EQ(p.PrefExtraHdr, kDefaultExtraHdr);
    EXPECT_TRUE(store.ReadString(kPrefsSection, u"PrefSmtpPass_Text", {}).startsWith(u"$$"_s));
    PrefSettings back;
    ASSERT_TRUE(ProcIniPref(store, false, back, u"/data"_s));
    EXPECT_EQ(back.PrefSmtpPass, QString(120, u'r'));
    // The colour list rebuilt by SetDefaultColors must round-trip as written.
    EXPECT_EQ(back.PrefColorDialog, p.PrefColorDialog);
}

TEST(Preferences, OkChecks)
{
    QTemporaryDir tmp;
    // Each row gives the folder, the authority text and the expected error; an empty error means
    // ValidatePrefs accepts the preferences.
    const struct {
        const char *name;
        QString dir, authority, error;
    } rows[] = {
        {"valid", tmp.path(), u"consumers"_s, {}},
        {"blank folder", u"  "_s, u"common"_s, u"Must specify valid Mail Headers Directory"_s},
        {"missing folder", tmp.filePath(u"x"_s), u"common"_s, u"Must specify valid Mail Headers Directory"_s},
        {"tenant placeholder", tmp.path(), u"<tenant>"_s,
         u"Must specify replace <tenant> with long identifier from email supplier"_s},
    };
    for (const auto &r : rows) {
        PrefSettings p;
        p.PrefDirHdr = r.dir;
        p.PrefSmtpUserAuth = r.authority;
        EXPECT_EQ(ValidatePrefs(p), r.error) << r.name;
    }
}

TEST(Preferences, DialogHelpers)
{
    // Each line splits at the first :=; the name is lower-cased with its colon kept, the title
    // keeps any later =, and a line without := gives an empty name.
    const auto hdrs = ExtraHdrsFrom({u"X-Spam-Level:=Spam Level"_s, u"X-Server:=A=B"_s, u"NoEquals"_s});
    ASSERT_TRUE(hdrs.has_value());
    EXPECT_EQ((*hdrs)[0].Name, u"x-spam-level:"_s);
    EXPECT_EQ((*hdrs)[0].Title, u"Spam Level"_s);
    EXPECT_EQ((*hdrs)[1].Title, u"A=B"_s);
    EXPECT_TRUE((*hdrs)[2].Name.isEmpty());
    // A list of two lines gives no value at all.
    EXPECT_FALSE(ExtraHdrsFrom({u"X-A:=A"_s, u"X-B:=B"_s}).has_value());

    // A 100-character text that is not flagged as token-stored.
    const StoredPassword token{QString(100, u't'), false};
    // Arguments: the method chosen, the method before it and the password field.
    const SmtpAuthFields none = SmtpAuthFieldsFor(kSmtpAuthNone, kSmtpAuthNone, token);
    EXPECT_FALSE(none.UserEnabled);
    EXPECT_TRUE(none.Password.Enabled) << "only the user field goes grey";
    EXPECT_EQ(none.Password.Label, u"Password"_s);
    EXPECT_TRUE(SmtpAuthFieldsFor(2, 2, token).Password.Enabled);
    const SmtpAuthFields oauth = SmtpAuthFieldsFor(kSmtpAuthXOAuth2, 2, token);
    EXPECT_FALSE(oauth.Password.Enabled);
    EXPECT_EQ(oauth.Password.Label, u"OAuth Token"_s);
    // Leaving XOAuth2 clears the 100-character text, while staying on method 2 keeps a
    // 40-character one.
    EXPECT_TRUE(SmtpAuthFieldsFor(2, kSmtpAuthXOAuth2, token).Password.ClearText);   // to "Login"
    EXPECT_FALSE(SmtpAuthFieldsFor(2, 2, {QString(40, u'p'), false}).Password.ClearText);

    // Stored colours keep red in the low byte: 0x3333FF is red FF, green 33, blue 33, and red FF,
    // green FF, blue 99 packs to 0x99FFFF.
    EXPECT_EQ(ColorFromStored(kDefColorDeleteMail), QColor(0xFF, 0x33, 0x33));   // light red
    EXPECT_EQ(StoredFromColor(QColor(0xFF, 0xFF, 0x99)), kDefColorOldMail);        // pale yellow

    QTemporaryDir tmp;
    // An existing folder is kept, a missing absolute one starts at the root, and a relative or
    // empty one starts at the default.
    EXPECT_EQ(InitialBrowseDir(tmp.path(), u"/data"_s), tmp.path());
    EXPECT_EQ(InitialBrowseDir(tmp.filePath(u"none"_s), u"/data"_s), u"/"_s);
    EXPECT_EQ(InitialBrowseDir(u"relative"_s, u"/data"_s), u"/data"_s);
    EXPECT_EQ(InitialBrowseDir({}, u"/data"_s), u"/data"_s);
}
