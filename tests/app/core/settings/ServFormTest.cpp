/*
 * Tests the mailbox dialog's logic without widgets: ServFormLogic works through a FakeServFormHost
 * holding the store, the server list, the header file name and the relay address. The logic keeps
 * loading, new and changed flags. An edit begins with EditServer or SetNewServer, and only after
 * EndEdit or EndNew do the change handlers return values to apply. ServUpdate writes nothing until
 * Changed has been called; it runs CheckServFields, writes the mailbox, rebuilds the list and
 * clears the flags on success. DeleteServer erases a group, and the last test covers the key
 * sequence that reveals a password.
 */
#include "FakeServFormHost.h"
#include "settings/ServFormLogic.h"
#include "settings/ShowPasswordKeys.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A mailbox the checks accept, in an existing folder.
ServSettings validMailbox(const QString &dir)
{
    ServSettings s;
    s.ServTitle = u"Home"_s;
    s.ServAddr = u"pop.example.org"_s;
    s.ServUser = u"ann"_s;
    // An empty folder passes the checks while archiving is off.
    s.ServMailDir = dir;
    return s;
}

ServerList listOf(std::initializer_list<std::pair<int, QString>> boxes)
{
    // HighKey ends as the last number given, so callers list numbers in ascending order.
    ServerList l;
    for (const auto &[n, title] : boxes) {
        l.servtable.append(n);
        l.servnames.append(title);
        l.HighKey = n;
        ++l.TotServers;
    }
    return l;
}

// A host whose store holds the given mailboxes.
struct Fixture {
    QTemporaryDir tmp;
    // Member order matters: tmp must exist before host opens its file inside it, and host must
    // exist before logic binds to it.
    FakeServFormHost host{tmp.filePath(u"tvserv.ini"_s)};
    ServFormLogic logic{host};

    void store(int number, ServSettings s)
    {
        ASSERT_TRUE(ProcIniServ(host.store, true, number, s));
    }
    ServSettings read(int number)
    {
        ServSettings s;
        (void)ProcIniServ(host.store, false, number, s);
        return s;
    }
    // Loads `title` as the dialog does and returns the fields shown.
    ServSettings edit(const QString &title)
    {
        // rebuild refreshes the host's list with this title selected, so EditServer finds it;
        // EndEdit then ends the loading phase.
        host.rebuild(title);
        ServSettings s;
        const auto out = logic.EditServer(s);
        EXPECT_TRUE(out.Found && out.TitleMatches);
        logic.EndEdit();
        return s;
    }
};

} // namespace

TEST(ServFormLogic, PortsAndBodyLinesFollowTheChoices)
{
    QTemporaryDir tmp;
    FakeServFormHost host(tmp.filePath(u"s.ini"_s));
    ServFormLogic logic(host);
    // Filling the controls at start-up is no change and adjusts nothing.
    EXPECT_TRUE(logic.LoadingFlag());
    EXPECT_FALSE(logic.Changed());
    EXPECT_EQ(logic.ServPopSecureChange(kSecureImplicitTls), std::nullopt);
    EXPECT_EQ(logic.ServPop3ArchiveClick(2), std::nullopt);

    ServSettings s;
    // Starting a new mailbox and ending it leaves the loading phase, so the handlers below return
    // values.
    ASSERT_TRUE(logic.SetNewServer(s));
    logic.EndNew();
    struct Case { int secure, popPort, smtpPort; };
    // Implicit TLS gives 995 and 465; explicit TLS and no security both give 110 and 25.
    for (const Case c : {Case{kSecureImplicitTls, 995, 465}, Case{kSecureExplicitTls, 110, 25},
                         Case{kSecureNone, 110, 25}}) {
        SCOPED_TRACE(c.secure);
        EXPECT_EQ(logic.ServPopSecureChange(c.secure), c.popPort);
        EXPECT_EQ(logic.ServSmtpSecureChange(c.secure), c.smtpPort);
    }
    // Archive choice 0 returns nothing; 1 and 2 both return 0 for the body-lines field.
    EXPECT_EQ(logic.ServPop3ArchiveClick(0), std::nullopt);
    EXPECT_EQ(logic.ServPop3ArchiveClick(1), 0);
    EXPECT_EQ(logic.ServPop3ArchiveClick(2), 0);
    // Those clicks marked the form changed.
    EXPECT_TRUE(logic.Changed());
    EXPECT_TRUE(logic.ChangedFlag());
}

TEST(ServFormLogic, PasswordFieldsFollowTheLoginMethod)
{
    const QString pw40(40, u'p');
    const QString token(100, u't');
    struct Case {
        const char *name;
        bool smtp;
        int loaded, chosen;   // method read with the mailbox, method clicked (-1: none)
        QString text;
        bool storedAsToken;
        bool enabled;
        QString label;
        bool cleared;
    };
    // Each case stores a mailbox under the loaded method, opens it, replays the load-time click,
    // then may click another method. A token-stored text loaded under Login is cleared, a
    // 100-character text is cleared when XOAuth2 is left while short survives leaving OAuthBearer,
    // and moving to an OAuth method greys the field but keeps its text.
    const Case cases[] = {
        {"long ordinary password kept on load", false, 1, -1, pw40, false, true, u"Password"_s, false},
        {"long password kept, plain to plain", false, 1, 2, pw40, false, true, u"Password"_s, false},
        {"token form under Login wiped on load", false, 1, -1, token, true, true, u"Password"_s, true},
        {"token kept under XOAuth2", false, kPop3AuthXOAuth2, -1, token, true, false, u"OAuth Token"_s, false},
        {"leaving XOAuth2 wipes the token", false, kPop3AuthXOAuth2, 1, token, false, true, u"Password"_s, true},
        {"leaving OAuthBearer keeps a short one", false, kPop3AuthOAuthBearer, 0, u"short"_s, false, true, u"Password"_s, false},
        {"to OAuthBearer keeps the text", false, 1, kPop3AuthOAuthBearer, pw40, false, false, u"OAuth Token"_s, false},
        {"SMTP to XOAuth2", true, 2, kSmtpAuthXOAuth2, u"x"_s, false, false, u"OAuth Token"_s, false},
        {"SMTP leaving XOAuth2 wipes the token", true, kSmtpAuthXOAuth2, kSmtpAuthNone, token, false, true, u"Password"_s, true},
        {"SMTP long password under Login kept", true, 2, -1, pw40, false, true, u"Password"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ServSettings s = validMailbox({});
        (c.smtp ? s.ServSmtpAuth : s.ServPop3Auth) = c.loaded;
        f.store(1, s);
        f.host.rebuild(u"Home"_s);
        ServSettings shown;
        (void)f.logic.EditServer(shown);
        const StoredPassword field{c.text, c.storedAsToken};
        auto click = [&](int auth) {
            return c.smtp ? f.logic.ServSmtpAuthClick(auth, field) : f.logic.ServPop3AuthClick(auth, field);
        };
        // With no later click this load-time state is the result checked.
        PasswordFieldState st = click(c.loaded);   // EditServer's update while loading
        f.logic.EndEdit();
        if (c.chosen >= 0)
            st = click(c.chosen);
        EXPECT_EQ(st.Enabled, c.enabled);
        EXPECT_EQ(st.Label, c.label);
        EXPECT_EQ(st.ClearText, c.cleared);
    }
}

TEST(ServFormLogic, ChecksRefuseBadSettings)
{
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(u"Mail Headers"_s);
    ASSERT_TRUE(QDir().mkpath(dir));
    // Numbers 3 and 7 are in use; own 0 below means a new mailbox, and any other value is the
    // number being edited.
    const ServerList list = listOf({{3, u"Home"_s}, {7, u"Work"_s}});
    // The only number is 250, the highest allowed.
    ServerList full = listOf({{250, u"Last"_s}});

    struct Case {
        const char *name;
        void (*change)(ServSettings &);
        int own;
        QString error;
        // True only for the three missing-field cases.
        bool okCancel = false;
    };
    const QString dupe = u"Another Mailbox Already Has the Description: Work"_s;
    // A folder must be absolute and exist, but may be empty unless archiving is on; blank or the
    // root is refused for archiving. Titles are compared with the other listed mailboxes: Work
    // clashes whether editing 3 or adding, and work, differing in case, passes.
    const Case cases[] = {
        {"valid edit", [](ServSettings &) {}, 3, {}},
        {"valid new", [](ServSettings &s) { s.ServTitle = u"Other"_s; }, 0, {}},
        {"no title", [](ServSettings &s) { s.ServTitle.clear(); }, 3, u"Must Complete All Server Fields"_s, true},
        {"no address", [](ServSettings &s) { s.ServAddr.clear(); }, 3, u"Must Complete All Server Fields"_s, true},
        {"no user", [](ServSettings &s) { s.ServUser.clear(); }, 3, u"Must Complete All Server Fields"_s, true},
        {"missing folder", [](ServSettings &s) { s.ServMailDir += u"/nope"_s; }, 3, u"Must specify valid Mail Headers Directory"_s},
        {"relative folder", [](ServSettings &s) { s.ServMailDir = u"."_s; }, 3, u"Must specify valid Mail Headers Directory"_s},
        {"no folder is fine without archive", [](ServSettings &s) { s.ServMailDir.clear(); }, 3, {}},
        {"archive without folder", [](ServSettings &s) { s.ServMailDir = u"  "_s; s.ServPop3Archive = 1; }, 3,
         u"Must specify Mail Headers Directory to Archive Mail"_s},
        {"archive into the root", [](ServSettings &s) { s.ServMailDir = u"/"_s; s.ServPop3Archive = 2; }, 3,
         u"Must specify Mail Headers Directory to Archive Mail"_s},
        {"archive with folder", [](ServSettings &s) { s.ServPop3Archive = 2; }, 3, {}},
        {"POP3 tenant", [](ServSettings &s) { s.ServPop3UserAuth = u"<tenant>"_s; }, 3,
         u"Must specify replace <tenant> with long identifier from email supplier"_s},
        {"SMTP tenant", [](ServSettings &s) { s.ServSmtpUserAuth = u"<tenant>"_s; }, 3,
         u"Must specify replace <tenant> with long identifier from email supplier"_s},
        {"title of another mailbox", [](ServSettings &s) { s.ServTitle = u"Work"_s; }, 3, dupe},
        {"new mailbox with a used title", [](ServSettings &s) { s.ServTitle = u"Work"_s; }, 0, dupe},
        {"title differing in case", [](ServSettings &s) { s.ServTitle = u"work"_s; }, 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ServSettings s = validMailbox(dir);
        c.change(s);
        const ServCheck check = CheckServFields(s, list, c.own);
        EXPECT_EQ(check.Error, c.error);
        EXPECT_EQ(check.OkCancel, c.okCancel);
    }
    // Number 250 is the last: a new mailbox is refused, the last one may still be edited.
    EXPECT_EQ(CheckServFields(validMailbox(dir), full, 0).Error,
              u"Can Not Add Mailbox, All 250 Mailbox Numbers Are Used"_s);
    // Editing mailbox 250 is still allowed with the list full.
    ServSettings last = validMailbox(dir);
    last.ServTitle = u"Last"_s;
    EXPECT_EQ(CheckServFields(last, full, 250).Error, QString());
}

TEST(ServFormLogic, NewMailboxTakesTheNumberAfterTheHighest)
{
    Fixture f;
    ServSettings home = validMailbox({});
    f.store(3, home);
    home.ServTitle = u"Work"_s;
    home.ServSmtpUser = u"smtp-ann"_s;
    home.ServValidAcc = {u"To: ann@example.org"_s};
    home.ServDelSpam = true;
    f.store(7, home);
    f.store(3, ServSettings{});   // number 3 is free again
    // The loaded mailbox's fields become the starting point for the new one.
    ServSettings s = f.edit(u"Work"_s);
    // A marker the new mailbox must clear.
    f.host.hFileName = u"/not/touched.hdr"_s;

    // Clears title, address, user and the header file name, but keeps the other fields shown
    // before, such as the SMTP user and DelSpam.
    ASSERT_TRUE(f.logic.SetNewServer(s));
    f.logic.EndNew();
    EXPECT_TRUE(f.host.hFileName.isEmpty());
    EXPECT_TRUE(s.ServTitle.isEmpty() && s.ServAddr.isEmpty() && s.ServUser.isEmpty());
    EXPECT_EQ(s.ServSmtpUser, u"smtp-ann"_s);   // kept from the mailbox shown before
    EXPECT_TRUE(s.ServDelSpam);
    ServSettings again = s;
    EXPECT_FALSE(f.logic.SetNewServer(again));   // an unfinished new mailbox stays

    EXPECT_TRUE(f.logic.ServUpdate(s).Done);     // nothing changed yet: nothing written
    // Number 8 would be next; no group exists because nothing was written.
    EXPECT_FALSE(f.host.store.SectionExists(u"Server008"));

    s.ServTitle = u"New Box"_s;
    s.ServAddr = u"Pop.Example.ORG"_s;
    s.ServUser = u"Bob"_s;
    QTemporaryDir tmp;
    s.ServMailDir = tmp.filePath(u"MixedCase"_s);
    ASSERT_TRUE(QDir().mkpath(s.ServMailDir));
    // The host's relay address is copied into RelayTo on save.
    f.host.relayTo = u"relay@example.org"_s;
    // Marks the form changed; without this ServUpdate writes nothing.
    ASSERT_TRUE(f.logic.Changed());
    const auto out = f.logic.ServUpdate(s);
    ASSERT_TRUE(out.Done) << out.Check.Error.toStdString();

    // HighKey was 7 after group 3 was erased, so the new mailbox takes 8.
    const ServSettings stored = f.read(8);
    EXPECT_EQ(stored.ServTitle, u"New Box"_s);
    EXPECT_EQ(stored.ServAddr, u"Pop.Example.ORG"_s);
    EXPECT_EQ(stored.ServMailDir, s.ServMailDir);   // as typed, never lower-cased
    EXPECT_EQ(stored.RelayTo, u"relay@example.org"_s);
    // After the write the host list is rebuilt with the new title selected, and the new and
    // changed flags are cleared.
    EXPECT_EQ(f.host.list.HighKey, 8);
    EXPECT_EQ(f.host.list.Selection, u"New Box"_s);
    EXPECT_FALSE(f.logic.NewFlag());
    EXPECT_FALSE(f.logic.ChangedFlag());
    EXPECT_EQ(f.logic.CurName(), u"New Box"_s);
}

TEST(ServFormLogic, ChangedAccountDeletesTheOldSavedHeaders)
{
    struct Case {
        const char *name;
        void (*change)(ServSettings &);
        bool deleted;
    };
    // A rename keeps the saved headers, while a new user or address deletes the old .hdr file on
    // save.
    const Case cases[] = {
        {"title only", [](ServSettings &s) { s.ServTitle = u"Renamed"_s; }, false},
        {"user", [](ServSettings &s) { s.ServUser = u"bob"_s; }, true},
        {"address", [](ServSettings &s) { s.ServAddr = u"pop2.example.org"_s; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.store(2, validMailbox({}));
        ServSettings s = f.edit(u"Home"_s);
        f.host.hFileName = f.tmp.filePath(u"ann@pop.example.org.hdr"_s);
        QFile hdr(f.host.hFileName);
        ASSERT_TRUE(hdr.open(QIODevice::WriteOnly));
        hdr.close();
        c.change(s);
        ASSERT_TRUE(f.logic.Changed());
        ASSERT_TRUE(f.logic.ServUpdate(s).Done);
        EXPECT_EQ(QFile::exists(f.host.hFileName), !c.deleted);
        EXPECT_EQ(f.read(2).ServTitle, s.ServTitle);
        // Still one mailbox, because the edit rewrote number 2 in place.
        EXPECT_EQ(f.host.list.TotServers, 1);
    }
}

TEST(ServFormLogic, FailuresAreReportedNotHidden)
{
    // A store whose folder is a file cannot be written.
    QTemporaryDir tmp;
    // A plain file where the store's folder should be makes the write fail.
    QFile blocker(tmp.filePath(u"blocker"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    FakeServFormHost host(tmp.filePath(u"blocker/tvserv.ini"_s));
    ServFormLogic logic(host);
    ServSettings s;
    ASSERT_TRUE(logic.SetNewServer(s));
    logic.EndNew();
    s = validMailbox({});
    ASSERT_TRUE(logic.Changed());
    const auto out = logic.ServUpdate(s);
    // The failure comes back as an error text, and both flags stay set so the unsaved new mailbox
    // remains.
    EXPECT_FALSE(out.Done);
    EXPECT_TRUE(out.Check.Error.startsWith(u"Failed to Save Mailbox Settings: "_s));
    EXPECT_TRUE(logic.NewFlag());
    EXPECT_TRUE(logic.ChangedFlag());

    // A mailbox that vanished from the list while being edited is not "saved" nowhere.
    Fixture f;
    f.store(4, validMailbox({}));
    ServSettings shown = f.edit(u"Home"_s);
    // Emptying the host list makes the edited title unknown; update and delete both report it by
    // name.
    f.host.list = {};
    ASSERT_TRUE(f.logic.Changed());
    EXPECT_FALSE(f.logic.ServUpdate(shown).Done);
    EXPECT_EQ(f.logic.DeleteServer(shown), u"Failed to Save Mailbox Settings: No Mailbox Named Home"_s);
}

TEST(ServFormLogic, DeleteErasesTheGroupAndSelectsNothing)
{
    Fixture f;
    f.store(2, validMailbox({}));
    ServSettings other = validMailbox({});
    other.ServTitle = u"Alpha"_s;
    f.store(5, other);
    ServSettings s = f.edit(u"Home"_s);
    ASSERT_TRUE(f.logic.Changed());
    // Success is an empty string; the shown title is cleared, the list is rebuilt without Home and
    // nothing is selected.
    EXPECT_EQ(f.logic.DeleteServer(s), QString());
    EXPECT_TRUE(s.ServTitle.isEmpty());
    EXPECT_FALSE(f.host.store.SectionExists(u"Server002"));
    EXPECT_EQ(f.host.list.servnames, QStringList{u"Alpha"_s});
    EXPECT_TRUE(f.host.list.Selection.isEmpty());
    EXPECT_FALSE(f.logic.ChangedFlag());
    IniStore reread(f.host.store.FileName());
    // A fresh store reloaded from the file confirms that the erase reached disk.
    ASSERT_TRUE(reread.Reload());
    EXPECT_FALSE(reread.SectionExists(u"Server002"));
}

TEST(ShowPasswordKeys, OnlyTheWholeSequenceInARowCounts)
{
    ShowPasswordKeys keys;
    // F12 then S, H, O, W; KeyDown returns true only on the key that completes the run.
    const int seq[] = {Qt::Key_F12, Qt::Key_S, Qt::Key_H, Qt::Key_O, Qt::Key_W};
    // The A between S and H breaks the run, so no key hits.
    for (int k : {Qt::Key_F12, Qt::Key_S, Qt::Key_A, Qt::Key_H, Qt::Key_O, Qt::Key_W})
        EXPECT_FALSE(keys.KeyDown(k));
    int hits = 0;
    // A repeated F12 restarts the run and Shift is passed over, giving exactly one hit.
    for (int k : {Qt::Key_F12, Qt::Key_F12, Qt::Key_Shift, Qt::Key_S, Qt::Key_H, Qt::Key_O, Qt::Key_W})
        hits += keys.KeyDown(k);
    EXPECT_EQ(hits, 1);
    // After a hit the sequence can match again from its start.
    for (int k : seq)
        hits += keys.KeyDown(k);
    EXPECT_EQ(hits, 2);
}
