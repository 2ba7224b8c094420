/*
 * Maps each mailbox setting onto its key in a "ServerNNN" group of the store through one table,
 * kKeys, which readKeys and writeKeys both walk, so a key added there is read and written in the
 * same order. ProcIniServ either reads one group and then corrects bad values, or writes the group
 * and saves the file. GetServerList scans every group number for titles and builds the combo box
 * list. MailboxFilesFor derives the header folder and the per-mailbox file names. The name lists
 * give the dialogs the items whose indexes the Ordinal keys store.
 */
#include "settings/MailboxSettings.h"

#include "CommaText.h"
#include "IniStore.h"
#include "SecureFiles.h"

#include <QFileInfo>

#include <algorithm>
#include <variant>

using namespace Qt::Literals::StringLiterals;

namespace {

// A stored password is kept apart from plain text: it is scrambled on the way.
struct Password {
    // The plain-text password; the store only ever holds its encoded form.
    QString ServSettings::*text;
    // Set on read from the decoded value; this flag is not itself written as a key.
    bool ServSettings::*storedAsToken;
};
struct Ordinal {   // a combo box or radio group index with its range
    int ServSettings::*field;
    int count;
};
using Field = std::variant<QString ServSettings::*, int ServSettings::*, bool ServSettings::*,
                           QStringList ServSettings::*, Password, Ordinal>;

// One store key: its name in the group and the ServSettings member it maps to; the variant's
// alternative decides how the key is read and written.
struct Key {
    QStringView name;
    Field field;
};

// The keys in the order they are written.
const Key kKeys[] = {
    {u"Title", &ServSettings::ServTitle},
    {u"Addr", &ServSettings::ServAddr},
    {u"User", &ServSettings::ServUser},
    {u"Port", &ServSettings::ServPort},
    {u"MaxMess", &ServSettings::ServMaxMess},
    {u"Pass", Password{&ServSettings::ServPass, &ServSettings::ServPassStoredAsToken}},
    {u"SmtpAddr", &ServSettings::ServSmtpAddr},
    {u"SmtpPort", &ServSettings::ServSmtpPort},
    {u"Pop3Proxy", &ServSettings::ServPop3Proxy},
    {u"MailFrom", &ServSettings::ServMailFrom},
    {u"RelayTo", &ServSettings::RelayTo},
    {u"MailDir", &ServSettings::ServMailDir},
    {u"SmtpAuth", Ordinal{&ServSettings::ServSmtpAuth, kSmtpLoginMechCount}},
    {u"SmtpUser", &ServSettings::ServSmtpUser},
    {u"SmtpPass", Password{&ServSettings::ServSmtpPass, &ServSettings::ServSmtpPassStoredAsToken}},
    {u"ValidAcc", &ServSettings::ServValidAcc},
    {u"DelInvAddr", &ServSettings::ServDelInvAddr},
    {u"DelSpam", &ServSettings::ServDelSpam},
    {u"ServPopSecure", Ordinal{&ServSettings::ServPopSecure, kTlsKindCount}},
    {u"ServSmtpSecure", Ordinal{&ServSettings::ServSmtpSecure, kTlsKindCount}},
    {u"ServPop3Archive", Ordinal{&ServSettings::ServPop3Archive, 3}},
    {u"ServPop3Auth", Ordinal{&ServSettings::ServPop3Auth, kPop3LoginMechCount}},
    {u"ServPop3Family", Ordinal{&ServSettings::ServPop3Family, 3}},
    {u"ServSmtpFamily", Ordinal{&ServSettings::ServSmtpFamily, 3}},
    {u"ServSmtpSslSecurity", Ordinal{&ServSettings::ServSmtpSslSecurity, 15}},
    {u"ServPop3SslSecurity", Ordinal{&ServSettings::ServPop3SslSecurity, 15}},
    {u"ServSmtpUserAuth_Text", &ServSettings::ServSmtpUserAuth},
    {u"ServPop3UserAuth_Text", &ServSettings::ServPop3UserAuth},
};

// Merges lambdas into one callable, so std::visit picks the one matching the variant's
// alternative; each member-pointer type in Field is distinct, so each key reaches exactly one
// lambda.
template<class... F>
struct Overload : F... {
    using F::operator()...;
};
template<class... F>
Overload(F...) -> Overload<F...>;

// A missing key takes the value of a default-constructed ServSettings, so the defaults live only
// in the struct. Lists and passwords read an empty default instead, giving an empty list or
// whatever decoding an empty text yields. Ranges are not checked here; correct does that.
void readKeys(const IniStore &store, const QString &section, ServSettings &serv)
{
    const ServSettings def;
    for (const Key &k : kKeys) {
        std::visit(Overload{
                       [&](QString ServSettings::*f) { serv.*f = store.ReadString(section, k.name, def.*f); },
                       [&](int ServSettings::*f) { serv.*f = store.ReadInteger(section, k.name, def.*f); },
                       [&](bool ServSettings::*f) { serv.*f = store.ReadBool(section, k.name, def.*f); },
                       [&](QStringList ServSettings::*f) {
                           serv.*f = CommaTextSplit(store.ReadString(section, k.name, {}));
                       },
                       [&](Password p) {
                           // The text and whether it came from the token form both come from one
                           // decode.
                           const StoredPassword pw = DecodeServPassword(store.ReadString(section, k.name, {}));
                           serv.*p.text = pw.Text;
                           serv.*p.storedAsToken = pw.StoredAsToken;
                       },
                       [&](Ordinal o) { serv.*o.field = store.ReadInteger(section, k.name, def.*o.field); },
                   },
                   k.field);
    }
}

// The corrections of a read, then indexes no list holds go back to their defaults (a value from
// a damaged or foreign file must not reach code that maps ordinals onto types).
void correct(ServSettings &serv)
{
    // Index 0 ("Ignore") and negatives become level 9 here, before the range loop below sees them.
    if (serv.ServSmtpSslSecurity < 1)
        serv.ServSmtpSslSecurity = kDefaultSslSecurity;
    if (serv.ServPop3SslSecurity < 1)
        serv.ServPop3SslSecurity = kDefaultSslSecurity;
    // This runs before the range loop, so a stored -1 becomes 0 (either family) rather than the
    // struct's default 1; ServPop3Family has no such step, so its -1 becomes 1.
    if (serv.ServSmtpFamily < 0)
        serv.ServSmtpFamily = 0;
    // Drops one trailing slash: "/mail/" becomes "/mail".
    serv.ServMailDir = DelSlash(serv.ServMailDir);
    const ServSettings def;
    // For example, ServPop3Family 5 with count 3 goes back to 1, and a ServSmtpAuth at or above
    // kSmtpLoginMechCount goes back to 0.
    for (const Key &k : kKeys)
        if (const Ordinal *o = std::get_if<Ordinal>(&k.field))
            if (serv.*o->field < 0 || serv.*o->field >= o->count)
                serv.*o->field = def.*o->field;
}

// Writes every key of kKeys even when it holds the default; the two StoredAsToken flags have no
// key and are not written.
void writeKeys(IniStore &store, const QString &section, const ServSettings &serv)
{
    for (const Key &k : kKeys) {
        std::visit(Overload{
                       [&](QString ServSettings::*f) { store.WriteString(section, k.name, serv.*f); },
                       [&](int ServSettings::*f) { store.WriteInteger(section, k.name, serv.*f); },
                       [&](bool ServSettings::*f) { store.WriteBool(section, k.name, serv.*f); },
                       [&](QStringList ServSettings::*f) { store.WriteString(section, k.name, CommaTextJoin(serv.*f)); },
                       [&](Password p) { store.WriteString(section, k.name, EncodeServPassword(serv.*p.text)); },
                       [&](Ordinal o) { store.WriteInteger(section, k.name, serv.*o.field); },
                   },
                   k.field);
    }
}

// Characters that would make a file name from the user name and server address leave the folder.
QString safeFileName(QString name)
{
    // Example: user "a/b" at "mail:110" gives "a_b@mail_110", a single path component.
    for (QChar &c : name)
        if (c == u'\\' || c == u':' || c == u'/')
            c = u'_';
    return name;
}

} // namespace

// The 15 entries match the count the two SslSecurity Ordinals allow, and index 9 is
// kDefaultSslSecurity; reordering them changes what every stored index means.
const QStringList &SslSecurityLevelNames()
{
    static const QStringList names{
        u"Ignore"_s, u"None"_s, u"SSLv3 Only"_s, u"TLSv1 Only"_s, u"TLSv1.1 Only"_s,
        u"TLSv1.2 Only"_s, u"TLSv1.3 Only"_s, u"TLSv1 or Better"_s, u"TLSv1.1 or Better"_s,
        u"TLSv1.2 or Better"_s, u"Backward Ciphers"_s, u"Intermediate Ciphers"_s,
        u"High Ciphers, 2048 keys"_s, u"High Ciphers, 3072 keys"_s, u"High Ciphers, 7680 keys"_s};
    return names;
}

// The order matches SocketFamilyFor: 0 is either family, 1 only IPv4, 2 only IPv6.
const QStringList &AddressFamilyNames()
{
    static const QStringList names{u"IPv4 or IPv6"_s, u"Only IPv4"_s, u"Only IPv6"_s};
    return names;
}

const QStringList &UserAuthorityNames()
{
    // The text, not the index, is stored; the "<tenant>" item is a placeholder that ValidatePrefs
    // rejects.
    static const QStringList names{u"consumers"_s, u"common"_s, u"organizations"_s, u"<tenant>"_s};
    return names;
}

QString ServerSection(int number)
{
    // rightJustified does not truncate, so 7 gives "Server007" and 1000 would give "Server1000".
    return u"Server"_s + QString::number(number).rightJustified(3, u'0');
}

int ServerList::GetServerKey(const QString &title) const
{
    // An exact, case-sensitive match. With duplicate titles the lowest number wins, because
    // servnames is in number order.
    const qsizetype i = servnames.indexOf(title);
    return i < 0 ? 0 : servtable[i];
}

ServerList GetServerList(const IniStore &store, const QString &selected)
{
    ServerList list;
    // Numbers may have gaps: a group without a title is skipped, and HighKey ends as the last
    // number that had one.
    for (int n = 1; n <= kMaxServers; ++n) {
        const QString title = store.ReadString(ServerSection(n), u"Title", {});
        if (title.isEmpty())
            continue;
        list.HighKey = n;
        list.servnames.append(title);
        list.servtable.append(n);
        ++list.TotServers;
    }
    list.SortedTitles = list.servnames;
    // The sort is stable and case-insensitive, so "mail" and "Mail" keep their number order
    // relative to each other.
    std::stable_sort(list.SortedTitles.begin(), list.SortedTitles.end(),
                     [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    list.Selection = selected;
    // With no mailboxes, Selection keeps the given text. Otherwise a title no longer present, for
    // example after a rename, falls back to the first sorted title.
    if (list.TotServers > 0 && !list.servnames.contains(selected))
        list.Selection = list.SortedTitles.first();
    return list;
}

bool ProcIniServ(IniStore &store, bool xupdate, int number, ServSettings &serv)
{
    if (number < 1)
        return true;
    const QString section = ServerSection(number);
    if (!xupdate) {
        readKeys(store, section, serv);
        // Correction must follow readKeys, which stores raw values, including out-of-range
        // indexes.
        correct(serv);
        return true;
    }
    // An empty title is how a mailbox is deleted; UpdateFile below saves the erase just as it
    // saves a write.
    if (serv.ServTitle.isEmpty()) {
        store.EraseSection(section);
    } else {
        writeKeys(store, section, serv);
        // The flags follow the UTF-8 byte length of the plain text just written, compared with
        // kTokenFormBytes, so serv reflects the new passwords without reading the store again.
        serv.ServPassStoredAsToken = serv.ServPass.toUtf8().size() >= kTokenFormBytes;
        serv.ServSmtpPassStoredAsToken = serv.ServSmtpPass.toUtf8().size() >= kTokenFormBytes;
    }
    return store.UpdateFile();
}

MailboxFiles MailboxFilesFor(const ServSettings &serv, const QString &prefDirHdr, const QString &appBaseDir)
{
    MailboxFiles files;
    const QString own = serv.ServMailDir.trimmed();
    QString why;
    // The mailbox's own folder is used when EnsurePrivateDir succeeds or, failing that, when it
    // already is a folder; why carries EnsurePrivateDir's message into DirProblem.
    if (!own.isEmpty() && (EnsurePrivateDir(DelSlash(own), &why) || QFileInfo(own).isDir())) {
        files.HdrDir = own;
        files.DirProblem = why;
    } else {
        // The fallback is the preferences' headers folder when it is non-blank and a folder, else
        // appBaseDir. DirProblem is only asked for when the chosen path is a folder, so a missing
        // appBaseDir leaves it empty.
        files.HdrDir = !prefDirHdr.trimmed().isEmpty() && QFileInfo(prefDirHdr).isDir() ? prefDirHdr : appBaseDir;
        if (QFileInfo(files.HdrDir).isDir())
            files.DirProblem = PrivateDirProblem(files.HdrDir);
    }
    files.BaseName = SlashSep(files.HdrDir, safeFileName(serv.ServUser + u'@' + serv.ServAddr));
    files.HFileName = files.BaseName + u".hdr"_s;
    files.CFileName = files.BaseName + u".ctl"_s;
    files.IFileName = files.BaseName + u".idx"_s;
    // Only the index file decides ArchiveExists.
    files.ArchiveExists = QFileInfo::exists(files.IFileName);
    return files;
}

QString SlashSep(const QString &folder, const QString &name)
{
    // ("/", "x") gives "/x" and ("/data", "x") gives "/data/x"; a slash at the start of name is
    // not removed.
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

QString DelSlash(const QString &path)
{
    // Only one slash goes: "a//" gives "a/", and "/" alone stays "/".
    return path.size() > 1 && path.endsWith(u'/') ? path.chopped(1) : path;
}
