// The send and relay logic without a window: the address book's entries and stored form, the
// send dialog's refusals, the header rule for typed fields, and queueing a composed message
// through a recording queue.
#include "sending/AddressBook.h"
#include "IniStore.h"
#include "security/OAuthClients.h"
#include "sending/QueueTokenEvents.h"
#include "sending/MailSending.h"
#include "core/sending/RecordingQueue.h"
#include "sending/SendMailCheck.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct RowCase {
    const char *name;
    QString entry;
    AddrRow row;
};

TEST(AddressBook, EntriesBecomeRows)
{
    const RowCase cases[] = {
        {"quoted name", u"\"Ann Smith\" <ann@example.org>"_s, {u"Ann Smith"_s, u"ann@example.org"_s}},
        {"bare name", u"Bob <bob@example.org>"_s, {u"Bob"_s, u"bob@example.org"_s}},
        {"brackets only", u"<cy@example.org>"_s, {QString(), u"cy@example.org"_s}},
        {"no brackets", u"  dee@example.org "_s, {QString(), u"dee@example.org"_s}},
        {"no closing bracket", u"Ed <ed@example.org"_s, {u"Ed"_s, u"ed@example.org"_s}},
        {"comma in quoted name", u"\"Smith, Fay\" <fay@example.org>"_s, {u"Smith, Fay"_s, u"fay@example.org"_s}},
        // as earlier versions stored such names: read as before
        {"stored quote in name", u"\"O\"Brien\" <ob@example.org>"_s, {u"O\"Brien"_s, u"ob@example.org"_s}},
        {"stored backslash in name", u"\"CORP\\ann\" <ann@example.org>"_s, {u"CORP\\ann"_s, u"ann@example.org"_s}},
        {"text after the address", u"<gus@example.org> note"_s, {QString(), u"gus@example.org"_s}},
    };
    // SCOPED_TRACE tags every failure inside the loop with the case's name, so one failing entry
    // among nine can be found.
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AddrBookRow(c.entry), c.row);
    }
}

// Whatever a person types as name and address reads back from the stored book as typed (the
// address trimmed; a blank name is no name).
TEST(AddressBook, TypedRowsReadBackAsWritten)
{
    // Names and addresses that hold brackets, quotes, backslashes or text shaped like the end of
    // an entry check that writing and reading a row never split it in the wrong place.
    const struct {
        const char *name;
        AddrRow typed;
    } cases[] = {
        {"plain", {u"Ann Smith"_s, u"ann@example.org"_s}},
        {"name holding an address", {u"Boss <boss@corp.example>"_s, u"evil@example.org"_s}},
        {"name holding \"<\" only", {u"a<b"_s, u"ab@example.org"_s}},
        {"address holding \">\"", {u"Cy"_s, u"cy>x@example.org"_s}},
        {"no name, address holding \">\"", {QString(), u"a>b@example.org"_s}},
        {"address in brackets", {QString(), u"<dee@example.org>"_s}},
        {"address holding \"<\"", {u"Ed"_s, u"e<d@example.org"_s}},
        {"double quote in name", {u"O\"Brien"_s, u"ob@example.org"_s}},
        {"quoted name", {u"\"Fay\""_s, u"fay@example.org"_s}},
        {"name ending in a backslash", {u"CORP\\"_s, u"gus@example.org"_s}},
        {"backslash and quote", {u"a\\\"b\\\\"_s, u"h@example.org"_s}},
        {"name like the end of an entry", {u"x\" <y"_s, u"iz@example.org"_s}},
        {"address like the end of a name", {u"CORP\\"_s, u"j\" <k@example.org"_s}},
        {"blanks around the name", {u"  Kim  "_s, u" kim@example.org "_s}},
        {"comma and semicolon", {u"Smith, Lee; Jr"_s, u"lee@example.org"_s}},
    };
    // The rows are kept in case order, so read[i] is compared against cases[i] below.
    QList<AddrRow> typed;
    for (const auto &c : cases)
        typed.append(c.typed);
    // The temporary folder is removed when the test ends, so every run starts without a stored
    // book.
    QTemporaryDir dir;
    IniStore store(dir.filePath(u"tvgen.ini"_s));
    // The round trip goes from rows to entries to the stored file. The write must succeed, or
    // nothing below is meaningful.
    ASSERT_TRUE(WriteAddrBook(store, AddrBookFromRows(typed)));
    // A second IniStore on the same path reads what the first one wrote to the file, so the check
    // covers the stored form and not just values held in memory.
    IniStore again(dir.filePath(u"tvgen.ini"_s));
    const QList<AddrRow> read = AddrBookRows(ReadAddrBook(again));
    // AddrBookRows appends kAddrBlankRows empty rows after the entries, so 15 cases read back as
    // 15 + kAddrBlankRows rows.
    ASSERT_EQ(read.size(), qsizetype(std::size(cases)) + kAddrBlankRows);
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].name);
        const AddrRow &t = cases[i].typed;
        // A name made only of blanks reads back as a null QString. Any other name reads back
        // exactly as typed, blanks included: "  Kim  " stays "  Kim  ".
        EXPECT_EQ(read[i].Name, t.Name.trimmed().isEmpty() ? QString() : t.Name) << read[i].Name.toStdString();
        EXPECT_EQ(read[i].Addr, t.Addr.trimmed()) << read[i].Addr.toStdString();
    }
}

TEST(AddressBook, RebuiltFromSortedRowsAndStoredAsCommaText)
{
    // Two entries give four or more rows, so rows[3] lies among the blank rows that follow the
    // entries.
    QList<AddrRow> rows = AddrBookRows({u"\"Zed\" <zed@example.org>"_s, u"amy@example.org"_s});
    ASSERT_EQ(rows.size(), 2 + kAddrBlankRows);
    rows[3] = {u"Bea"_s, u" bea@example.org "_s};   // typed into a blank row
    // rows[0] is the Zed entry; with its address cleared, it is missing from the rebuilt book
    // below.
    rows[0].Addr.clear();                           // an emptied address removes the entry
    SortAddrRows(rows);
    // AddrBookFromRows drops rows without an address and trims addresses. It writes a nameless
    // address in brackets and a name in quotes.
    const QStringList book = AddrBookFromRows(rows);
    // The bare address is rewritten with brackets; blank rows vanish.
    EXPECT_EQ(book, (QStringList{u"<amy@example.org>"_s, u"\"Bea\" <bea@example.org>"_s}));

    QTemporaryDir dir;
    IniStore store(dir.filePath(u"tvgen.ini"_s));
    // The store has no file yet, so reading gives an empty list rather than failing.
    EXPECT_TRUE(ReadAddrBook(store).isEmpty()) << "a missing key is an empty book";
    ASSERT_TRUE(WriteAddrBook(store, book));
    IniStore again(dir.filePath(u"tvgen.ini"_s));
    EXPECT_EQ(ReadAddrBook(again), book);
}

// bodyLines is the message's line count handed to CheckSendMail. An empty refusal means the send
// is accepted.
struct RefusalCase {
    const char *name;
    QStringList to;
    int bodyLines;
    QString refusal;
};

TEST(SendMailCheck, RefusalTexts)
{
    // "no text" has a valid address and zero body lines, so it reaches the message check. The
    // other refusals all have one line, so only the address check can refuse them. A parenthesis
    // anywhere on a line, in a quoted name or after the address, makes it invalid.
    const RefusalCase cases[] = {
        {"no lines", {}, 1, u"Must Specify Mail Address"_s},
        {"blank lines only", {u"   "_s, QString()}, 1, u"Must Specify Mail Address"_s},
        {"parenthesis in a name", {u"ann@example.org"_s, u"\"Bob (work)\" <bob@example.org>"_s}, 1,
         u"Invalid Mail Address"_s},
        {"closing parenthesis", {u"bob@example.org)"_s}, 1, u"Invalid Mail Address"_s},
        {"no text", {u"ann@example.org"_s}, 0, u"Must Specify Mail Message"_s},
        {"fine", {u" ann@example.org "_s, u" "_s}, 1, QString()},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckSendMail(c.to, c.bodyLines).Refusal, c.refusal);
    }
    EXPECT_EQ(CheckSendMail({u" ann@example.org "_s, u" "_s}, 1).ToLines, QStringList{u"ann@example.org"_s});
}

TEST(SendMailCheck, TypedLineBreaksNeverStartAHeader)
{
    // Each typed field carries a CR, LF or CRLF followed by text that would read as a header of
    // its own. The last argument is the mailbox address used when From is blank.
    const SendMailFields f = SendFieldsFor(u"me@example.org\r\nBcc: evil@example.org"_s,
                                           u"Hi\nX-Injected: 1"_s, {u"ann@example.org\rX: y"_s},
                                           {u"text"_s}, false, u"box@example.org"_s);
    for (const QString &v : {f.From, f.Subject, f.ToLines.value(0)}) {
        EXPECT_FALSE(v.contains(u'\r') || v.contains(u'\n')) << v.toStdString();
    }
    // A line break becomes a single space: "Hi\nX-Injected: 1" gives "Hi X-Injected: 1".
    EXPECT_EQ(f.Subject, u"Hi X-Injected: 1"_s);
    // Every C1 control (not only NEL) and the Unicode line and paragraph separators, TAB too.
    EXPECT_EQ(HeaderFieldValue(u"a\u0085b\u0081c\u2028d\u2029e\tf"_s), u"a b c d e f"_s);

    // With From only blanks and a null subject, the fallbacks apply.
    const SendMailFields d = SendFieldsFor(u"  "_s, QString(), {u"a@b.example"_s}, {u"x"_s}, false,
                                           u"box@example.org"_s);
    EXPECT_EQ(d.From, u"box@example.org"_s);
    EXPECT_EQ(d.Subject, u"(No Subject)"_s);
}

ServSettings mailbox()
{
    ServSettings s;
    s.ServTitle = u"Box"_s;
    s.ServSmtpAddr = u"127.0.0.1"_s;
    s.ServSmtpPort = 2525;
    s.ServSmtpUser = u"ann"_s;
    s.ServSmtpPass = u"pw1"_s;
    s.ServMailFrom = u"ann@example.org"_s;
    return s;
}

TEST(StartSendMail, OneItemPerToLineAndOnlyTheFirstCopiedToTheSender)
{
    RecordingQueue queue;
    QStringList shown;
    SendMailFields f;
    f.From = u"\"Ann\" <ann@example.org>"_s;
    f.Subject = u"Plans"_s;
    // The middle line holds two addresses separated by a comma.
    f.ToLines = {u"bob@example.org"_s, u"\"Cy\" <cy@example.org>, dee@example.org"_s, u"ed@example.org"_s};
    f.Body = {u"Hello"_s};
    f.CcSender = true;
    // StartSendMail returns true only when every To line was queued. shown collects each progress
    // text in order.
    EXPECT_TRUE(StartSendMail(queue, mailbox(), f, {}, [&](const QString &t) { shown.append(t); }));

    ASSERT_EQ(queue.queued.size(), 3);
    // The sender's address is added to the recipients of the first item only. Items two and three
    // carry just their own addresses.
    EXPECT_EQ(queue.queued[0].first.RcptName, (QStringList{u"bob@example.org"_s, u"ann@example.org"_s}));
    // Several addresses on one line: one recipient each, never "a,b" as one.
    EXPECT_EQ(queue.queued[1].first.RcptName, (QStringList{u"cy@example.org"_s, u"dee@example.org"_s}));
    EXPECT_EQ(queue.queued[2].first.RcptName, QStringList{u"ed@example.org"_s});
    // HdrTo keeps the line as typed, with both addresses. Only RcptName is split into one entry
    // per address.
    EXPECT_EQ(queue.queued[1].first.HdrTo, f.ToLines[1]);
    EXPECT_EQ(queue.queued[0].second, u"127.0.0.1"_s);
    EXPECT_EQ(queue.queued[0].first.HdrSubject, u"Plans"_s);
    // A composed message gets its headers from the send logic. Relayed messages instead carry
    // OwnHeaders set and their own text.
    EXPECT_FALSE(queue.queued[0].first.OwnHeaders);
    EXPECT_EQ(shown.count(u"Queued Send Email OK"_s), 3);
    EXPECT_EQ(shown.first(), u"Sending Mail to: bob@example.org"_s);
    // The mailbox's SMTP server is added to the queue once for all three items, with its port
    // stored as text.
    ASSERT_EQ(queue.servers.size(), 1);
    EXPECT_EQ(queue.servers[0].Port, u"2525"_s);
}

struct SendFailCase {
    const char *name;
    ServSettings serv;
    // hasDefault puts a server in the queue's list before the send. The expected text then names
    // the mailbox instead of saying no server exists anywhere.
    bool hasDefault;
    bool startWorks;
    QString last;
};

TEST(StartSendMail, RefusalTexts)
{
    ServSettings none = mailbox();
    none.ServSmtpAddr.clear();
    ServSettings oauth = mailbox();
    // OAuth2 is set on a host that the prep below rejects.
    oauth.ServSmtpAuth = kSmtpAuthXOAuth2;
    oauth.ServSmtpAddr = u"smtp.example.org"_s;
    const SendFailCase cases[] = {
        {"no server anywhere", none, false, true, u"Can Not Send Mail, No SMTP Server Specified"_s},
        {"mailbox without server", none, true, true,
         u"Failed to Queue Send Email - No SMTP Server Specified for this Mailbox"_s},
        {"queue does not start", mailbox(), false, false, u"Mail Queue Failed to Start, Can Not Send Email"_s},
        {"unknown OAuth2 provider", oauth, false, true,
         u"Failed to Send Mail, Can not use OAuth2 Authentication with this POP3 Server"_s},
    };
    for (const SendFailCase &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingQueue queue;
        // With startWorks false, Start leaves the queue inactive, giving the "failed to start"
        // refusal.
        queue.startWorks = c.startWorks;
        if (c.hasDefault) {
            QueueServerEntry def;
            def.Host = u"smtp.default.example"_s;
            queue.servers.append(def);
        }
        QStringList shown;
        SendMailFields f;
        f.From = u"ann@example.org"_s;
        f.ToLines = {u"bob@example.org"_s};
        f.Body = {u"x"_s};
        // The prep accepts only hosts containing "gmail", so the OAuth2 case on smtp.example.org
        // is refused.
        const SmtpOAuthPrep prep = [](const QString &host, const QString &, const QString &, const QString &) {
            return host.contains(u"gmail"_s);
        };
        EXPECT_FALSE(StartSendMail(queue, c.serv, f, prep, [&](const QString &t) { shown.append(t); }));
        ASSERT_FALSE(shown.isEmpty());
        // The refusal is the last text shown, and no case queues any item.
        EXPECT_EQ(shown.last(), c.last);
        EXPECT_TRUE(queue.queued.isEmpty());
    }
}

// A line the queue refuses, or whose item cannot be composed, leaves the message unsent: the other
// lines are still queued, and the dialog keeps its text.
TEST(StartSendMail, ALineNotQueuedMakesTheSendIncomplete)
{
    const struct {
        const char *name;
        QStringList refused, throwing;
    } cases[] = {
        {"refused", {u"cy@example.org"_s}, {}},
        {"composing throws", {}, {u"cy@example.org"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingQueue queue;
        // For cy, the queue either returns 0 or throws. The exception does not escape
        // StartSendMail: the call returns false, and ed, after cy, is still queued.
        queue.refusedTo = c.refused;
        queue.throwingTo = c.throwing;
        SendMailFields f;
        f.From = u"ann@example.org"_s;
        f.ToLines = {u"bob@example.org"_s, u"cy@example.org"_s, u"ed@example.org"_s};
        f.Body = {u"x"_s};
        QStringList shown;
        EXPECT_FALSE(StartSendMail(queue, mailbox(), f, {}, [&](const QString &t) { shown.append(t); }));
        // bob and ed are queued while cy is not, so the count is two, not three.
        EXPECT_EQ(queue.queued.size(), 2);
        EXPECT_EQ(shown.count(u"Queued Send Email OK"_s), 2) << shown.join(u" | "_s).toStdString();
    }
}

TEST(MailboxServer, ChangedSettingsReplaceTheEntryOfTheSameHostAndUser)
{
    RecordingQueue queue;
    const auto quiet = [](const QString &) {};
    ServSettings s = mailbox();
    // The first call adds the mailbox's server. quiet drops progress texts, and kSendOAuthFail is
    // the refusal text given for an OAuth2 failure.
    ASSERT_TRUE(AddMailboxServer(queue, s, {}, queuetext::kSendOAuthFail, quiet));
    s.ServSmtpPort = 587;
    s.ServSmtpSecure = 2;
    s.ServSmtpPass = u"pw2"_s;
    // The same host and user again replace the entry in place. Port, SslType (from ServSmtpSecure)
    // and password are all updated, and the count stays at one.
    ASSERT_TRUE(AddMailboxServer(queue, s, {}, queuetext::kSendOAuthFail, quiet));
    ASSERT_EQ(queue.servers.size(), 1);
    EXPECT_EQ(queue.servers[0].Port, u"587"_s);
    EXPECT_EQ(queue.servers[0].SslType, 2);
    EXPECT_EQ(queue.servers[0].Password, u"pw2"_s);
    s.ServSmtpUser = u"bob"_s;   // another user on the same host is an entry of its own
    // Changing only the user gives a second entry for the same host.
    ASSERT_TRUE(AddMailboxServer(queue, s, {}, queuetext::kSendOAuthFail, quiet));
    EXPECT_EQ(queue.servers.size(), 2);

    ServSettings g = mailbox();
    g.ServSmtpAddr = u"smtp.gmail.example"_s;
    g.ServSmtpAuth = kSmtpAuthOAuthBearer;
    QString gotUser;
    // For OAuthBearer, the prep is called with the mailbox's SMTP user as its second argument.
    ASSERT_TRUE(AddMailboxServer(queue, g, [&](const QString &, const QString &user, const QString &, const QString &) {
        gotUser = user;
        return true;
    }, queuetext::kSendOAuthFail, quiet));
    EXPECT_EQ(gotUser, u"ann"_s);
    // The stored password is the fixed text "xx", not a token.
    EXPECT_EQ(queue.servers.last().Password, u"xx"_s) << "the token is fetched when the worker asks";
}

} // namespace

namespace {

TEST(SmtpOAuth, ProviderByHostAndIdentifiersFromTheSettingsFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(u"oauth2clients.ini"_s);
    {
        IniStore ini(file);
        ini.WriteString(u"Google", u"ClientId", u"1234567890123-abc.example"_s);
        ini.WriteString(u"Google", u"ClientSecret", u"g-secret"_s);
        ini.WriteString(u"Microsoft", u"ClientId", u"00000000-1111-2222-3333-444444444444"_s);
        ini.WriteString(u"Microsoft", u"ClientSecret", u"m~secret"_s);
        ASSERT_TRUE(ini.UpdateFile());
    }
    // ReadOAuthClients takes a list of files and skips the missing one, so the identifiers come
    // from the written file.
    const OAuthClients clients = ReadOAuthClients({dir.filePath(u"missing.ini"_s), file});
    // 40 characters is over the 32 that make a password count as a refresh token.
    const QString token(40, u'r');
    const auto g = SmtpOAuthSetupFor(u"smtp.gmail.com"_s, u"ann"_s, token, u"consumers"_s, clients);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->Microsoft);
    EXPECT_EQ(g->Client.ClientSecret, u"g-secret"_s);
    EXPECT_EQ(g->RefreshToken, token) << "a password over 32 characters is a refresh token";
    // "short" is not a refresh token, and the fourth argument becomes UserAuth.
    const auto m = SmtpOAuthSetupFor(u"smtp.office365.com"_s, u"ann"_s, u"short"_s, u"tenant"_s, clients);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->Microsoft);
    EXPECT_EQ(m->Client.ClientId, u"00000000-1111-2222-3333-444444444444"_s);
    EXPECT_TRUE(m->RefreshToken.isEmpty());
    EXPECT_EQ(m->UserAuth, u"tenant"_s);
    // The host must match exactly: smtp.gmail.com is Google, while smtp.office365.com and
    // smtp-mail.outlook.com are Microsoft. "smtp.Gmail.com" and any other host give no setup.
    EXPECT_TRUE(SmtpOAuthSetupFor(u"smtp-mail.outlook.com"_s, u"a"_s, {}, {}, clients));
    EXPECT_FALSE(SmtpOAuthSetupFor(u"smtp.Gmail.com"_s, u"a"_s, {}, {}, clients)) << "exact case";
    EXPECT_FALSE(SmtpOAuthSetupFor(u"mail.example.org"_s, u"a"_s, {}, {}, clients));
}

// POP3 and SMTP logins read the same file: beside the program first, else the per-user one.
TEST(OAuthClientsFile, ProgramFolderBeforeUserDataFolder)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(u"bin"_s);
    const QString user = dir.filePath(u"data"_s);
    ASSERT_TRUE(QDir().mkpath(program) && QDir().mkpath(user));
    const auto write = [](const QString &folder, const QString &google, const QString &microsoft) {
        IniStore ini(QDir(folder).filePath(kOAuthClientsFile.toString()));
        ini.WriteString(u"Google", u"ClientId", google);
        ini.WriteString(u"Microsoft", u"ClientId", microsoft);
        // The secret is written with surrounding blanks and read back trimmed.
        ini.WriteString(u"Microsoft", u"ClientSecret", u" m-secret "_s);
        return ini.UpdateFile();
    };
    // With no file in either folder, both client identifiers are empty.
    EXPECT_TRUE(ReadDeploymentOAuthClients(program, user).Google.ClientId.isEmpty()) << "no file: no pairs";
    ASSERT_TRUE(write(user, u"user-g"_s, u"user-m"_s));
    OAuthClients got = ReadDeploymentOAuthClients(program, user);
    EXPECT_EQ(OAuthClientFor(got, false).ClientId, u"user-g"_s);
    EXPECT_EQ(OAuthClientFor(got, true).ClientId, u"user-m"_s);
    EXPECT_EQ(OAuthClientFor(got, true).ClientSecret, u"m-secret"_s);
    // Once the program folder holds the file too, its values win over the user folder's.
    ASSERT_TRUE(write(program, u"prog-g"_s, u"prog-m"_s));
    got = ReadDeploymentOAuthClients(program, user);
    EXPECT_EQ(OAuthClientFor(got, false).ClientId, u"prog-g"_s);
    EXPECT_EQ(OAuthClientFor(got, true).ClientId, u"prog-m"_s);
}

} // namespace

namespace {

// GetNewToken succeeds only when interactive login is allowed and ok is set. Each token value
// contains "secret", so any leak into a shown line is caught below.
struct QueueTokenSource : IOAuthTokenSource {
    bool ok = true;
    bool GetNewToken(bool allowInteractive) override { return allowInteractive && ok; }
    QString AccToken() const override { return u"secret-access-token"_s; }
    QDateTime AccExpireDT() const override { return QDateTime(QDate(2030, 1, 1), QTime(0, 0)); }
    QString NewAccEmail() const override { return u"ann@example.org"_s; }
    QString RefrToken() const override { return u"secret-refresh-token"_s; }
    QString LastError() const override { return ok ? QString() : u"login refused"_s; }
    int LastErrCode() const override { return ok ? 0 : 400; }
};

TEST(QueueTokenEvents, TheWorkerGetsTheTokenAndTheLogNeverDoes)
{
    QueueTokenSource source;
    QStringList shown;
    QueueTokenRequest request;
    // The call succeeds, filling the request with the access token, the account and a valid
    // expiry. That shows QueueGetNewToken allows interactive login.
    QueueGetNewToken(source, request, [&](const QString &t) { shown.append(t); });
    EXPECT_EQ(request.Token, u"secret-access-token"_s);
    EXPECT_EQ(request.TokAccount, u"ann@example.org"_s);
    EXPECT_TRUE(request.TokExpireDT.isValid());
    source.ok = false;
    // A failed login clears the token and leaves the expiry invalid. The shown text quotes
    // LastError only.
    QueueGetNewToken(source, request, [&](const QString &t) { shown.append(t); });
    EXPECT_TRUE(request.Token.isEmpty());
    EXPECT_FALSE(request.TokExpireDT.isValid()) << "no token: the expiry says so";
    EXPECT_EQ(shown, (QStringList{u"Got New OAuth2 Token OK"_s, u"Failed to get OAuth2 Bearer Token: login refused"_s}));
    // Neither the success text nor the failure text carries the access or refresh token.
    for (const QString &line : shown)
        EXPECT_FALSE(line.contains(u"secret"_s));

    QStringList debug, status;
    // The first callback takes debug lines and the second takes status lines. RouteQueueLog picks
    // the first when its flag is true.
    const QueueLogRoute route{[&](const QString &t) { debug.append(t); }, [&](const QString &t) { status.append(t); }};
    RouteQueueLog(true, u"> EHLO"_s, route);
    RouteQueueLog(false, u"Queued Mail OK"_s, route);
    EXPECT_EQ(debug, QStringList{u"> EHLO"_s});
    EXPECT_EQ(status, QStringList{u"Queued Mail OK"_s});
}

} // namespace
