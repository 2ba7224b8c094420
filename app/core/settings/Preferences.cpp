/*
 * Reads and writes the preferences section of the store through a key table walked by readKeys and
 * writeKeys, with the SMTP password handled after the table in both. ProcIniPref runs either
 * direction and then CorrectPrefs, which fills blanks and zeros with defaults and points an
 * unusable headers folder at appBaseDir. The remaining functions serve the preferences dialog and
 * its users. They convert colours between QColor and the stored integer, validate before saving
 * and parse the three extra header lines. They also set the state of the SMTP login fields and
 * choose the folder a browse starts in.
 */
#include "settings/Preferences.h"

#include "CommaText.h"
#include "IniStore.h"
#include "MailQuFiles.h"
#include "settings/MailboxSettings.h"
#include "settings/SettingsStores.h"

#include <QDir>
#include <QFileInfo>

#include <variant>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Checked {   // a check box: "True" or "False"
    // Read as true only for the exact text "True", so a missing key gives false whatever
    // PrefSettings defaults it to.
    bool PrefSettings::*field;
};
struct Ordinal {   // a combo box or radio group index with its range
    int PrefSettings::*field;
    int count;
};
using Field = std::variant<Checked, Ordinal, int PrefSettings::*, QString PrefSettings::*,
                           QStringList PrefSettings::*>;

// One store key: its name and the PrefSettings member; the variant's alternative chooses the
// conversion.
struct Key {
    QStringView name;
    Field field;
};

// The keys in the order they are written; the SMTP password follows them.
const Key kKeys[] = {
    {u"PrefDebugAll_Checked", Checked{&PrefSettings::PrefDebugAll}},
    {u"PrefDebugSome_Checked", Checked{&PrefSettings::PrefDebugSome}},
    {u"PrefDirHdr_Text", &PrefSettings::PrefDirHdr},
    {u"PrefDirSave_Text", &PrefSettings::PrefDirSave},
    {u"PrefHdrDays_Value", &PrefSettings::PrefHdrDays},
    {u"PrefNoHeaders_Checked", Checked{&PrefSettings::PrefNoHeaders}},
    {u"PrefProxyDelim_Text", &PrefSettings::PrefProxyDelim},
    {u"PrefProxyName_Text", &PrefSettings::PrefProxyName},
    {u"PrefProxyPort_Value", &PrefSettings::PrefProxyPort},
    {u"PrefProxyType_ItemIndex", Ordinal{&PrefSettings::PrefProxyType, 2}},
    {u"PrefSkipConf_Checked", Checked{&PrefSettings::PrefSkipConf}},
    {u"PrefSmtpAddr_Text", &PrefSettings::PrefSmtpAddr},
    {u"PrefSmtpAuth_ItemIndex", Ordinal{&PrefSettings::PrefSmtpAuth, kSmtpLoginMechCount}},
    {u"PrefSmtpPort_Value", &PrefSettings::PrefSmtpPort},
    {u"PrefSmtpUser_Text", &PrefSettings::PrefSmtpUser},
    {u"PrefSmtpSecure_ItemIndex", Ordinal{&PrefSettings::PrefSmtpSecure, kTlsKindCount}},
    {u"PrefColorDialog_CustomColors", &PrefSettings::PrefColorDialog},
    {u"PrefExtraHdr_Strings", &PrefSettings::PrefExtraHdr},
    {u"PrefSmtpFamily_ItemIndex", Ordinal{&PrefSettings::PrefSmtpFamily, 3}},
    {u"PrefVerifyCertMode_ItemIndex", Ordinal{&PrefSettings::PrefVerifyCertMode, kCertCheckCount}},
    {u"PrefRevokeCheck_Checked", Checked{&PrefSettings::PrefRevokeCheck}},
    {u"PrefReportChain_Checked", Checked{&PrefSettings::PrefReportChain}},
    {u"PrefSslSecurity_ItemIndex", Ordinal{&PrefSettings::PrefSslSecurity, 15}},
    {u"PrefSmtpQuAttempts_Text", &PrefSettings::PrefSmtpQuAttempts},
    {u"PrefSaveLog_Checked", Checked{&PrefSettings::PrefSaveLog}},
    {u"PrefColorOldMail_Color", &PrefSettings::PrefColorOldMail},
    {u"PrefColorNewMail_Color", &PrefSettings::PrefColorNewMail},
    {u"PrefColorSpamMail_Color", &PrefSettings::PrefColorSpamMail},
    {u"PrefColorWhiteMail_Color", &PrefSettings::PrefColorWhiteMail},
    {u"PrefColorDeleteMail_Color", &PrefSettings::PrefColorDeleteMail},
    {u"PrefSmtpUserAuth_Text", &PrefSettings::PrefSmtpUserAuth},
    {u"PrefExtBrowser_Checked", Checked{&PrefSettings::PrefExtBrowser}},
};
// Kept out of kKeys because it is encoded on write and decoded into two fields on read.
constexpr QStringView kPasswordKey = u"PrefSmtpPass_Text";

// Merges lambdas so std::visit picks the one matching each key's alternative.
template<class... F>
struct Overload : F... {
    using F::operator()...;
};
template<class... F>
Overload(F...) -> Overload<F...>;

// The custom colour lines restored by CorrectPrefs when the stored list is empty, and always by
// SetDefaultColors.
const QStringList &defaultCustomColors()
{
    static const QStringList lines{u"ColorA=99FFFF"_s, u"ColorB=99FF99"_s, u"ColorC=FFCCFF"_s,
                                   u"ColorD=3333FF"_s};
    return lines;
}

// Three "header=label" lines, the count that ExtraHdrsFrom and CorrectPrefs require.
const QStringList &defaultExtraHdr()
{
    static const QStringList lines{u"X-Spam-Level:=Spam Level"_s, u"X-Server:=Server"_s,
                                   u"X-DNSBL-Warning:=Spam Warn"_s};
    return lines;
}

// Integers and ordinals fall back to a default-constructed PrefSettings; strings and lists read
// empty, leaving their defaults to CorrectPrefs.
void readKeys(const IniStore &store, PrefSettings &pref)
{
    const PrefSettings def;
    const QStringView s = kPrefsSection;
    for (const Key &k : kKeys) {
        std::visit(Overload{
                       [&](Checked c) { pref.*c.field = store.ReadString(s, k.name, {}) == u"True"_s; },
                       [&](Ordinal o) {
                           // Unlike mailbox settings, the range check happens while reading:
                           // PrefProxyType 2 with count 2 goes back to its default.
                           const int v = store.ReadInteger(s, k.name, def.*o.field);
                           // an index no list holds must not reach code that maps it onto a type
                           pref.*o.field = v >= 0 && v < o.count ? v : def.*o.field;
                       },
                       [&](int PrefSettings::*f) { pref.*f = store.ReadInteger(s, k.name, def.*f); },
                       [&](QString PrefSettings::*f) { pref.*f = store.ReadString(s, k.name, {}); },
                       [&](QStringList PrefSettings::*f) { pref.*f = CommaTextSplit(store.ReadString(s, k.name, {})); },
                   },
                   k.field);
    }
    // The password is read after the table; its decode also sets the token flag.
    const StoredPassword pw = DecodePrefPassword(store.ReadString(s, kPasswordKey, {}));
    pref.PrefSmtpPass = pw.Text;
    pref.PrefSmtpPassStoredAsToken = pw.StoredAsToken;
}

void writeKeys(IniStore &store, const PrefSettings &pref)
{
    const QStringView s = kPrefsSection;
    for (const Key &k : kKeys) {
        std::visit(Overload{
                       [&](Checked c) { store.WriteString(s, k.name, pref.*c.field ? u"True"_s : u"False"_s); },
                       [&](Ordinal o) { store.WriteInteger(s, k.name, pref.*o.field); },
                       [&](int PrefSettings::*f) { store.WriteInteger(s, k.name, pref.*f); },
                       [&](QString PrefSettings::*f) { store.WriteString(s, k.name, pref.*f); },
                       [&](QStringList PrefSettings::*f) { store.WriteString(s, k.name, CommaTextJoin(pref.*f)); },
                   },
                   k.field);
    }
    // Written after every table key, matching the read order.
    store.WriteString(s, kPasswordKey, EncodePrefPassword(pref.PrefSmtpPass));
}

// Zero counts as unset, so a colour stored as 0 (black, by StoredFromColor) is replaced by the
// default.
void defaultIfZero(int &colour, int def)
{
    if (colour == 0)
        colour = def;
}

} // namespace

QColor ColorFromStored(int value)
{
    // The low byte is red, then green, then blue: 0x336699 gives red 0x99, green 0x66 and blue
    // 0x33, and bits above the third byte are dropped.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

int StoredFromColor(const QColor &colour)
{
    // The inverse of ColorFromStored; alpha is not kept.
    return colour.red() | (colour.green() << 8) | (colour.blue() << 16);
}

bool ProcIniPref(IniStore &store, bool xupdate, PrefSettings &pref, const QString &appBaseDir)
{
    bool ok = true;
    // Writing saves the values as given; CorrectPrefs below changes only the in-memory copy, on
    // both paths and also after a failed save.
    if (xupdate) {
        writeKeys(store, pref);
        ok = store.UpdateFile();
        // As for mailboxes, the flag follows the UTF-8 byte length of the plain password.
        pref.PrefSmtpPassStoredAsToken = pref.PrefSmtpPass.toUtf8().size() >= kTokenFormBytes;
    } else {
        readKeys(store, pref);
    }
    CorrectPrefs(pref, appBaseDir);
    // The read path always gives true.
    return ok;
}

void CorrectPrefs(PrefSettings &pref, const QString &appBaseDir)
{
    if (pref.PrefProxyDelim.isEmpty())
        pref.PrefProxyDelim = u"#"_s;
    if (pref.PrefSmtpPort == 0)
        pref.PrefSmtpPort = 25;
    // Reading already range-checks this ordinal, so this matters only for values set by other
    // callers.
    if (pref.PrefSmtpFamily < 0)
        pref.PrefSmtpFamily = 0;
    // Here both 0 ("Ignore") and 1 ("None") become level 9, while the mailbox correction replaces
    // only values below 1.
    if (pref.PrefSslSecurity <= 1)
        pref.PrefSslSecurity = kDefaultSslSecurity;
    if (pref.PrefSmtpQuAttempts.isEmpty())
        pref.PrefSmtpQuAttempts = DefaultRetryList.toString();
    if (pref.PrefSmtpUserAuth.isEmpty())
        pref.PrefSmtpUserAuth = u"consumers"_s;
    defaultIfZero(pref.PrefColorOldMail, kDefColorOldMail);
    defaultIfZero(pref.PrefColorNewMail, kDefColorNewMail);
    defaultIfZero(pref.PrefColorSpamMail, kDefColorSpamMail);
    defaultIfZero(pref.PrefColorWhiteMail, kDefColorWhiteMail);
    defaultIfZero(pref.PrefColorDeleteMail, kDefColorDeleteMail);
    if (pref.PrefColorDialog.isEmpty())
        pref.PrefColorDialog = defaultCustomColors();
    // Any count but three restores all three defaults, since ExtraHdrsFrom accepts only three
    // lines.
    if (pref.PrefExtraHdr.size() != 3)
        pref.PrefExtraHdr = defaultExtraHdr();
    pref.PrefDirHdr = DelSlash(pref.PrefDirHdr);
    pref.PrefDirSave = DelSlash(pref.PrefDirSave);
    // The headers folder must exist or it becomes appBaseDir; the save folder only needs to be
    // non-blank.
    if (pref.PrefDirHdr.trimmed().isEmpty() || !QFileInfo(pref.PrefDirHdr).isDir())
        pref.PrefDirHdr = appBaseDir;
    if (pref.PrefDirSave.trimmed().isEmpty())
        pref.PrefDirSave = appBaseDir;
}

// Changes only the five mail colours and the colour dialog's custom colours.
void SetDefaultColors(PrefSettings &pref)
{
    pref.PrefColorOldMail = kDefColorOldMail;
    pref.PrefColorNewMail = kDefColorNewMail;
    pref.PrefColorSpamMail = kDefColorSpamMail;
    pref.PrefColorWhiteMail = kDefColorWhiteMail;
    pref.PrefColorDeleteMail = kDefColorDeleteMail;
    pref.PrefColorDialog = defaultCustomColors();
}

// Returns the first problem's message, or an empty string when the preferences pass.
QString ValidatePrefs(const PrefSettings &pref)
{
    const QString dir = pref.PrefDirHdr.trimmed();
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        return u"Must specify valid Mail Headers Directory"_s;
    // The placeholder item of UserAuthorityNames must be replaced by a real tenant before saving.
    if (pref.PrefSmtpUserAuth == u"<tenant>"_s)
        return u"Must specify replace <tenant> with long identifier from email supplier"_s;
    return {};
}

std::optional<std::array<ExtraHdr, 3>> ExtraHdrsFrom(const QStringList &lines)
{
    // Any other count gives no headers at all.
    if (lines.size() != 3)
        return std::nullopt;
    std::array<ExtraHdr, 3> hdrs;
    for (int i = 0; i < 3; ++i) {
        // The split is at the first '=': "X-Spam-Level:=Spam Level" gives name "x-spam-level:" and
        // label "Spam Level". A line without '=' leaves its entry default-constructed.
        const qsizetype eq = lines[i].indexOf(u'=');
        if (eq >= 0)
            hdrs[i] = {lines[i].left(eq).toLower(), lines[i].mid(eq + 1)};
    }
    return hdrs;
}

// PasswordFieldFor gets whether the new and the previous method need a token, along with the
// stored password, and decides the password field from them.
SmtpAuthFields SmtpAuthFieldsFor(int auth, int previousAuth, const StoredPassword &field)
{
    // The user field (and both labels) go grey without a login; the password field follows the
    // method alone, so it stays open with "None".
    return {auth != kSmtpAuthNone,
            PasswordFieldFor(SmtpAuthNeedsToken(auth), SmtpAuthNeedsToken(previousAuth), field)};
}

// An existing folder is returned as is. "/gone/dir", absolute but not a folder, gives
// QDir::rootPath(). An empty or relative text gives appBaseDir.
QString InitialBrowseDir(const QString &fieldText, const QString &appBaseDir)
{
    if (!fieldText.isEmpty() && QFileInfo(fieldText).isDir())
        return fieldText;
    if (QDir::isAbsolutePath(fieldText))
        return QDir::rootPath();
    return appBaseDir;
}
