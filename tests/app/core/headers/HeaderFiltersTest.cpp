/*
 * Tests the filtering layer in four parts. CheckHeaders is driven by rule tables over the fields
 * of a fixed sample entry, and TestFilterLines and ExtractDomain are checked directly.
 * BlockedDomains is loaded from corblane.txt in a temporary directory, with a date callback that
 * decides whether the file is read again. HeaderFilters::TestNewHeader runs over a table of
 * switches and rule lists, checking mark, colour, notify date and logged lines. RecheckAll walks
 * the rows of FakeRecheckView and is judged by the calls it makes on the view.
 */
#include "headers/HeaderFilters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The rule words a mailbox may use beyond the fixed fields. A rule starting with the first key is
// expected to test the entry's first extra value; the empty third key names nothing.
const ExtraHdrKeys kKeys{u"x-spam-level:"_s, u"x-server:"_s, u""_s};
const QColor kSpam(0xFF, 0xCC, 0xFF);
// Differs from the new colour, so a white-list hit can be told apart from an entry left as it was.
const QColor kWhite(0xEE, 0xEE, 0xEE);
const QColor kNew(0x99, 0xFF, 0x99);

// The header and body texts hold lower-case headers, but the body line is upper case, so the body
// rule "unsubscribe" also shows that matching ignores case.
TMailItem sampleItem()
{
    TMailItem m;
    m.HdrTo = u"Ann <ann@example.org>"_s;
    m.HdrFrom = u"Lotto Team <win@lotto.example>"_s;
    m.HdrSubject = u"Big LOTTERY win"_s;
    m.HdrXTo = u"ann@example.org"_s;
    m.HdrXFrom = u"bounce@lotto.example"_s;
    m.HdrCC = u"x"_s;
    m.HdrExtra = {u"***"_s, u"mx1.example"_s, u""_s};
    m.MailAllHeaders = u"x-original-to: ann@example.org\r\nsubject: big lottery win\r\n"_s;
    m.MailPartBody = m.MailAllHeaders + u"\r\nClick to UNSUBSCRIBE\r\n"_s;
    m.BackColour = kNew;
    return m;
}

// HdrXTo and HdrXFrom joined by a slash; every expected info text carries it right after the
// list's name.
const QString kEnv = u"ann@example.org/bounce@lotto.example"_s;

struct RuleCase {
    const char *name;
    QStringList include, white, exclude;
    bool recheck;
    bool result;
    int listNr;
    QString info;
};

// Example: "Subject: LOTTERY" tests the subject for lottery, which occurs in "Big LOTTERY win"
// when case is ignored. So the exclude list hits, the result is false and the info ends " =
// lottery".
const RuleCase kRules[] = {
    {"exclude hit, case folded", {}, {}, {u"Subject: LOTTERY"_s}, false, false, kListExclude,
     u"Found in Exclude List: "_s + kEnv + u" = lottery"_s},
    {"two characters after the colon never match", {}, {}, {u"subject:lo"_s}, false, true, kListNone, {}},
    {"empty rule text never matches", {}, {}, {u"subject:     "_s}, false, true, kListNone, {}},
    {"one-character field never matches", {}, {}, {u"cc:   x"_s}, false, true, kListNone, {}},
    {"white list wins over exclude", {}, {u"xfrom: lotto"_s}, {u"subject: lottery"_s}, false, true,
     kListWhite, u"Found in White List: "_s + kEnv + u" = lotto"_s},
    {"include matched", {u"to: bob@"_s, u"xto: ann@"_s}, {}, {}, false, true, kListNone, {}},
    {"include failure reports the last line's field", {u"xto: bob@"_s, u"to: carol@"_s}, {}, {},
     false, false, kListInclude, u"Not in Include List: "_s + kEnv + u" = Ann <ann@example.org>"_s},
    {"include failure, last line tests nothing", {u"to: bob@"_s, u"to:ab"_s}, {}, {}, false, false,
     kListInclude, u"Not in Include List: "_s + kEnv + u" = ???"_s},
    {"include of comments and colon-less lines is ignored", {u"* nothing"_s, u"ann"_s, u""_s}, {},
     {}, false, true, kListNone, {}},
    {"a comment with a colon is still a comment", {u"* note: accounts"_s}, {}, {}, false, true, kListNone, {}},
    {"custom header key", {}, {}, {u"X-Spam-Level: ***"_s}, false, false, kListExclude,
     u"Found in Exclude List: "_s + kEnv + u" = ***"_s},
    {"unknown word tests nothing", {}, {}, {u"x-other: ***"_s}, false, true, kListNone, {}},
    {"header rule", {u"header: x-original-to: ann@"_s}, {}, {}, false, true, kListNone, {}},
    {"body rule", {}, {}, {u"body: unsubscribe"_s}, false, false, kListExclude,
     u"Found in Exclude List: "_s + kEnv + u" = unsubscribe"_s},
    // At recheck the header and body texts are gone: their rules are left out.
    {"recheck: body-only include list passes", {u"body: nobody@"_s}, {}, {}, true, true, kListNone, {}},
    {"recheck: body rule skipped, others still count", {u"body: ann@"_s, u"to: bob@"_s}, {}, {}, true,
     false, kListInclude, u"Not in Include List: "_s + kEnv + u" = Ann <ann@example.org>"_s},
    {"recheck: header exclude skipped", {}, {}, {u"header: lottery"_s}, true, true, kListNone, {}},
};

} // namespace

TEST(CheckHeaders, RuleTable)
{
    for (const RuleCase &c : kRules) {
        SCOPED_TRACE(c.name);
        TMailItem item = sampleItem();
        if (c.recheck)
            item.MailAllHeaders.clear(), item.MailPartBody.clear();
        const FilterFields fields(item, c.recheck);
        const FilterRuleList include(c.include, kKeys), white(c.white, kKeys), exclude(c.exclude, kKeys);
        // Both outputs start from values no case expects, so each check shows that CheckHeaders
        // sets them, clearing info when no list decides.
        QString info = u"stale"_s;
        int listNr = -1;
        // An empty include table is passed as a null pointer, meaning no include test at all; the
        // white and exclude tables are always given.
        EXPECT_EQ(CheckHeaders(fields, c.include.isEmpty() ? nullptr : &include, info, listNr,
                               &white, &exclude), c.result);
        EXPECT_EQ(listNr, c.listNr);
        EXPECT_EQ(info, c.info);
    }
}

TEST(CheckHeaders, IncludeFailureCutsTheFieldTo200Characters)
{
    TMailItem item = sampleItem();
    item.HdrSubject = QString(300, u'q');
    const FilterFields fields(item, false);
    const FilterRuleList include({u"subject: zzz"_s}, kKeys);
    QString info;
    int listNr = 0;
    EXPECT_FALSE(CheckHeaders(fields, &include, info, listNr, nullptr, nullptr));
    // The field value in the info is cut to its first 200 characters.
    EXPECT_EQ(info, u"Not in Include List: "_s + kEnv + u" = "_s + QString(200, u'q'));
}

TEST(TestFilterLines, FirstInvalidLine)
{
    // Returns an empty string when every line of both lists passes. Passing lines include blank
    // lines, comments starting with "*", the Body and Header words in any case, the fixed fields
    // and the custom key. "subject:ab" also passes here, although the rule table shows it never
    // matches.
    EXPECT_EQ(TestFilterLines({u"Subject: lottery"_s, u"subject:ab"_s, u""_s, u"* any text"_s,
                               u"X-Spam-Level: ***"_s, u"Body: x"_s, u"HEADER: y"_s},
                              {u"XFrom: friend"_s, u"xto: me"_s, u"cc: a"_s, u"to: b"_s, u"from: c"_s},
                              kKeys),
              QString());
    EXPECT_EQ(TestFilterLines({u"Subject"_s}, {}, kKeys), u"subject"_s);
    // The failing line comes back lower-cased; a field with only blanks after the colon fails.
    EXPECT_EQ(TestFilterLines({u"subject: ok"_s}, {u"Subject:   "_s, u"bad"_s}, kKeys), u"subject:   "_s);
    EXPECT_EQ(TestFilterLines({u":abc"_s}, {}, kKeys), u":abc"_s);
    // A word that is neither a fixed field nor one of the keys fails.
    EXPECT_EQ(TestFilterLines({u"X-Other: ***"_s}, {}, kKeys), u"x-other: ***"_s);
    // The first list is checked before the second.
    EXPECT_EQ(TestFilterLines({u"bad one"_s}, {u"bad two"_s}, kKeys), u"bad one"_s);
}

TEST(ExtractDomain, BareAddressDomain)
{
    // The domain keeps its case; with angle brackets present, only their inside is used.
    EXPECT_EQ(ExtractDomain(u"\"Spam\" <a@Spam.Example>"_s), u"Spam.Example"_s);
    // The text after the first "@" is taken and trimmed, even when it holds another "@".
    EXPECT_EQ(ExtractDomain(u" a@b@c.example "_s), u"b@c.example"_s);
    EXPECT_EQ(ExtractDomain(u"localpart"_s), u""_s);
    // With no "@" inside the brackets the bracketed text itself comes back, while a bare word with
    // no "@" gives nothing.
    EXPECT_EQ(ExtractDomain(u"<postmaster>"_s), u"postmaster"_s);
}

// ---- blocked domains ----------------------------------------------------------------------------

class BlockedDomainsTest : public ::testing::Test {
protected:
    void write(const QByteArray &bytes)
    {
        // Inside this void helper a failed ASSERT only leaves the helper; the test goes on.
        QFile f(dir.filePath(u"corblane.txt"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
    // What the date callback reports for the file; an empty value means no file was found.
    std::optional<TDateTime> fileDT;
    QStringList log;
    LogFn logFn = [this](const QString &t) { log << t; };
    // Built with the callback, so file dates come from fileDT and not from the disk.
    BlockedDomains blocked{[this](const QString &) { return fileDT; }};
};

TEST_F(BlockedDomainsTest, LoadsOnceAndAgainWhenTheFileDateChanges)
{
    const QString file = dir.filePath(u"corblane.txt"_s);
    // Blank and all-blank lines are skipped, and the repeated domain is counted once, so the log
    // reports a total of 2; the upper-case domain still matches in any case.
    write("\xEF\xBB\xBFspam.example\r\n\r\n   \r\nBAD.example\r\nspam.example\r\n");
    fileDT = 45000.5;
    blocked.Load(dir.path(), logFn);
    EXPECT_EQ(log, QStringList{u"Loaded Blocked Domain List: "_s + file + u", Total 2"_s});
    EXPECT_TRUE(blocked.Contains(u"spam.example"_s));
    EXPECT_TRUE(blocked.Contains(u"bad.EXAMPLE"_s));
    EXPECT_FALSE(blocked.Contains(u"mail.spam.example"_s));   // subdomains are not blocked
    EXPECT_FALSE(blocked.Contains(u""_s));                    // blank lines block nobody
    // The file date seen at load is kept as the list's date.
    EXPECT_EQ(blocked.DomainBlockDT(), 45000.5);

    write("other.example\n");
    log.clear();
    blocked.Load(dir.path(), logFn);   // same date: not read again
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(blocked.Contains(u"spam.example"_s));

    // A new date makes Load read the file again, and the new contents replace the old list instead
    // of adding to it.
    fileDT = 45001.0;
    blocked.Load(dir.path(), logFn);
    EXPECT_EQ(log, QStringList{u"Loaded Blocked Domain List: "_s + file + u", Total 1"_s});
    EXPECT_FALSE(blocked.Contains(u"spam.example"_s));
    EXPECT_TRUE(blocked.Contains(u"other.example"_s));

    fileDT.reset();
    log.clear();
    blocked.Load(dir.path(), logFn);   // gone: the list in use stays
    EXPECT_EQ(log, QStringList{u"Can Not Find Blocked Domain List: "_s + file});
    EXPECT_TRUE(blocked.Contains(u"other.example"_s));
}

TEST_F(BlockedDomainsTest, UnreadableFileRaises)
{
    fileDT = 1000.0;   // the date says it is there, but it is not
    // A date with no file behind it makes Load throw, and the list stays empty.
    EXPECT_THROW(blocked.Load(dir.path(), logFn), std::runtime_error);
    EXPECT_TRUE(blocked.IsEmpty());
}

TEST_F(BlockedDomainsTest, RealFileTimes)
{
    // Default-constructed, this instance takes the real file time from the disk instead of a
    // callback.
    BlockedDomains real;
    write("spam.example\n");
    real.Load(dir.path(), logFn);
    EXPECT_TRUE(real.Contains(u"spam.example"_s));
    EXPECT_GT(real.DomainBlockDT(), 40000.0);
}

// ---- tests of a new header ----------------------------------------------------------------------

namespace {

struct NewHeaderCase {
    const char *name;
    bool delInvAddr, delSpam, nonLatin;
    QStringList valid, white, spam;
    int codePage;
    QString from, xfrom;   // null: the sample's
    bool marked;
    QColor colour;
    QStringList debug;
};

// The charset comes first, then From, To and Subject in parentheses, separated by slashes.
const QString kLatinInfo = u"Found Non-Latin Charset: koi8-r (Lotto Team <win@lotto.example>/Ann <ann@example.org>/Big LOTTERY win)"_s;

const NewHeaderCase kNewHeader[] = {
    {"nothing on", false, false, true, {u"to: bob@"_s}, {}, {u"subject: lottery"_s}, 20866, {}, {}, false, kNew, {}},
    {"invalid account", true, true, false, {u"to: bob@"_s}, {}, {u"subject: lottery"_s}, 0, {}, {}, true, kSpam,
     {u"!! Invalid Account, Set Delete - Not in Include List: "_s + kEnv + u" = Ann <ann@example.org>"_s}},
    {"white hit at the account test stops the rule tests", true, true, true, {u"to: bob@"_s},
     {u"xfrom: LOTTO"_s}, {u"subject: lottery"_s}, 20866, {}, {}, false, kWhite,
     {u"Found in White List: "_s + kEnv + u" = lotto"_s}},
    {"white hit at the spam test", false, true, true, {}, {u"xfrom: lotto"_s}, {u"subject: lottery"_s},
     20866, {}, {}, false, kNew, {}},
    {"spam rule", true, true, true, {u"xto: ann@"_s}, {}, {u"subject: lottery"_s}, 20866, {}, {}, true, kSpam,
     {u"!! Spam Detected, Set Delete - Found in Exclude List: "_s + kEnv + u" = lottery"_s}},
    {"non-Latin", false, true, true, {}, {}, {u"subject: nothing here"_s}, 20866, {}, {}, true, kSpam,
     {u"!! Non Latin Email, Set Delete - "_s + kLatinInfo}},
    {"non-Latin switch off", false, true, false, {}, {}, {}, 20866, {}, {}, false, kNew, {}},
    {"blocked domain even when white-listed", false, true, false, {}, {u"xfrom: lotto"_s},
     {u"subject: lottery"_s}, 0,
     u"Spam <a@spam.example>"_s, {}, true, kSpam, {u"!! Blocked Domain, Set Delete - Spam <a@spam.example>"_s}},
    {"blocked envelope sender", false, true, false, {}, {}, {}, 0, u"x@ok.example"_s, u"b@SPAM.example"_s,
     true, kSpam, {u"!! Blocked Domain, Set Delete - b@SPAM.example"_s}},
    {"marked twice", false, true, false, {}, {}, {u"subject: lottery"_s}, 0, u"a@spam.example"_s, u""_s, true, kSpam,
     {u"!! Spam Detected, Set Delete - Found in Exclude List: ann@example.org/ = lottery"_s,
      u"!! Blocked Domain, Set Delete - a@spam.example"_s}},
    {"empty sender address is not blocked", false, true, false, {}, {}, {}, 0, u""_s, u""_s, false, kNew, {}},
};

} // namespace

// One blocked list, loaded once from a temporary file holding spam.example and a blank line, is
// shared by a fresh HeaderFilters in each case.
TEST(HeaderFilters, NewHeaderTable)
{
    std::optional<TDateTime> dt = 1.0;
    QTemporaryDir dir;
    QFile f(dir.filePath(u"corblane.txt"_s));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("spam.example\n\n");
    f.close();
    BlockedDomains blocked([&dt](const QString &) { return dt; });
    blocked.Load(dir.path(), [](const QString &) {});

    for (const NewHeaderCase &c : kNewHeader) {
        SCOPED_TRACE(c.name);
        HeaderFilters filters(blocked);
        filters.SetExtraKeys(kKeys);
        filters.SetColours(kSpam, kWhite);
        filters.SetCommonRules(c.spam, c.white, c.nonLatin);
        filters.SetMailbox(c.valid, c.delInvAddr, c.delSpam);
        TMailItem item = sampleItem();
        item.HdrCodePage = c.codePage;
        // The charset is the same in every case, so among the entry's values only the code page,
        // 20866 or 0, varies for the non-Latin test.
        item.HdrCharSet = u"koi8-r"_s;
        if (!c.from.isNull())
            item.HdrFrom = c.from;
        if (!c.xfrom.isNull())
            item.HdrXFrom = c.xfrom;
        QStringList debug;
        const bool marked = filters.TestNewHeader(item, [&debug](const QString &t) { debug << t; });
        EXPECT_EQ(marked, c.marked);
        EXPECT_EQ(item.DeleteFlag, c.marked);
        EXPECT_EQ(item.BackColour, c.colour);
        // A marked entry gets the fixed packed date "18991231-000000" as its notify date; a kept
        // one gets none.
        EXPECT_EQ(item.NotifyDate, c.marked ? u"18991231-000000"_s : QString());
        EXPECT_EQ(debug, c.debug) << debug.join(u"\n"_s).toStdString();
    }
}

TEST(HeaderFilters, LoggedInfoHasNoControlCharacters)
{
    BlockedDomains blocked([](const QString &) { return std::nullopt; });
    HeaderFilters filters(blocked);
    filters.SetCommonRules({u"subject: lottery"_s}, {}, false);
    filters.SetMailbox({}, false, true);
    TMailItem item = sampleItem();
    // CR and LF each become a blank, and so does the \x01, giving "a  b " before the slash.
    item.HdrXTo = u"a\r\nb\x01"_s;
    QStringList debug;
    ASSERT_TRUE(filters.TestNewHeader(item, [&debug](const QString &t) { debug << t; }));
    ASSERT_EQ(debug.size(), 1);
    EXPECT_TRUE(debug[0].contains(u"a  b /bounce@lotto.example"_s)) << debug[0].toStdString();
}

// ---- recheck ------------------------------------------------------------------------------------

namespace {

class FakeRecheckView : public IRecheckView {
public:
    // Every view call is recorded in order under a short name, so the whole sequence can be
    // compared in one check.
    void SetRecheckEnabled(bool enabled) override { calls << (enabled ? u"enable"_s : u"disable"_s); }
    void SetBusyCursor(bool busy) override { calls << (busy ? u"busy"_s : u"cursor"_s); }
    void ShowStatus(const QString &text) override { calls << u"status "_s + text; }
    void AddDebugTime(const QString &text) override { calls << u"log "_s + text; }
    void AddDebug(const QString &text) override { debug << text; }
    void ProcessMessages() override { ++pumped; }
    int MailTot() override { return int(items.size()); }
    TMailItem *MailItem(int index) override { return &items.at(std::size_t(index)); }
    int RowCount() override { return int(rows.size()); }
    int GetMessNr(int row) override { return rows.at(std::size_t(row)); }
    void RepaintRow(int row) override { repainted << row; }
    void RepaintList() override { calls << u"repaint"_s; }

    std::vector<TMailItem> items;
    std::vector<int> rows;   // message number of each row, in display order
    QStringList calls, debug;
    QList<int> repainted;
    int pumped = 0;
};

} // namespace

TEST(HeaderFilters, RecheckMarksRowsAndCountsThem)
{
    BlockedDomains blocked([](const QString &) { return std::nullopt; });
    HeaderFilters filters(blocked);
    filters.SetColours(kSpam, kWhite);
    filters.SetCommonRules({u"subject: lottery"_s}, {u"from: friend"_s}, true);
    // A body-only include list must not tick every message at recheck.
    filters.SetMailbox({u"body: ann@"_s}, true, true);

    FakeRecheckView view;
    view.items.resize(4);   // entry 0 is message 4
    for (TMailItem &m : view.items)
        m.HdrSubject = u"hello"_s, m.BackColour = kNew;
    view.items[0].HdrSubject = u"LOTTERY"_s;                        // message 4: spam
    view.items[1].HdrFrom = u"friend@example.org"_s;                // message 3: white
    view.items[1].HdrCodePage = 20866;                              //   and non-Latin
    view.items[1].HdrCharSet = u"koi8-r"_s;
    view.items[2].DeleteFlag = true;                                // message 2: ticked, clean
    view.items[3].HdrSubject = u"lottery again"_s;                  // message 1: spam
    view.items[3].DeleteFlag = true;
    // Rows name messages 1, 9, 4, 3, 2 and 0, and message n is entry 4 - n, so message 1 is entry
    // 3. Messages 9 and 0 have no entry and are skipped, yet each of the six rows pumps events
    // once.
    view.rows = {1, 9, 4, 3, 2, 0};

    // The third value is the connection flag; here it is on and the list shows live headers.
    const int marked = filters.RecheckAll({MStateNone, DStateShowHeaders, true}, view);
    // Message 1 was already ticked but is still counted, giving 2.
    EXPECT_EQ(marked, 2);
    // Rows 0 and 2, messages 1 and 4, are marked and row 3, message 3, takes the white colour. Row
    // 4, message 2, was ticked but is clean and is not repainted.
    EXPECT_EQ(view.repainted, (QList<int>{0, 2, 3}));
    EXPECT_TRUE(view.items[0].DeleteFlag);
    EXPECT_FALSE(view.items[1].DeleteFlag);   // the white hit at the account test ends its row
    EXPECT_EQ(view.items[1].BackColour, kWhite);
    EXPECT_EQ(view.items[2].BackColour, kNew);
    EXPECT_EQ(view.pumped, 6);
    // The white line has no "Set Delete" prefix. Both spam lines show an empty address pair "/"
    // because these entries have no envelope addresses.
    EXPECT_EQ(view.debug,
              (QStringList{u"!! Spam Detected, Set Delete - Found in Exclude List: / = lottery"_s,
                           u"!! Spam Detected, Set Delete - Found in Exclude List: / = lottery"_s,
                           u"Found in White List: / = friend"_s}));
    EXPECT_EQ(view.calls, (QStringList{u"disable"_s, u"status Checking Old Headers for Spam"_s,
                                       u"log Checking Old Headers for Spam"_s, u"busy"_s,
                                       u"log Checking Old Headers for Spam"_s, u"repaint"_s, u"cursor"_s,
                                       u"enable"_s, u"status Total Headers Marked as Spam: 2"_s,
                                       u"log Total Headers Marked as Spam: 2"_s}));
}

TEST(HeaderFilters, RecheckWhiteHitAtAccountTestEndsTheRow)
{
    BlockedDomains blocked([](const QString &) { return std::nullopt; });
    HeaderFilters filters(blocked);
    filters.SetColours(kSpam, kWhite);
    filters.SetCommonRules({u"subject: lottery"_s}, {u"from: friend"_s}, true);
    filters.SetMailbox({u"to: ann@"_s}, true, true);
    FakeRecheckView view;
    view.items.resize(2);
    view.items[0].HdrFrom = u"friend@example.org"_s;   // white: kept, white colour
    view.items[0].HdrSubject = u"lottery"_s;
    view.items[1].HdrTo = u"bob@example.org"_s;        // invalid account
    view.rows = {2, 1};
    // Entry 1, addressed to bob, fails the include list and is the only one marked. Entry 0 is
    // kept by its white hit, though its subject matches the spam rule.
    EXPECT_EQ(filters.RecheckAll({MStateNone, DStateShowArchHdrs, false}, view), 1);
    EXPECT_FALSE(view.items[0].DeleteFlag);
    EXPECT_EQ(view.items[0].BackColour, kWhite);
    EXPECT_TRUE(view.items[1].DeleteFlag);
    EXPECT_EQ(view.repainted, (QList<int>{0, 1}));

    // Without the account test the white list does not guard the non-Latin test at recheck.
    view.items[0].HdrCodePage = 20866;
    filters.SetMailbox({u"to: ann@"_s}, false, true);
    view.debug.clear();
    EXPECT_EQ(filters.RecheckAll({MStateNone, DStateShowArchHdrs, false}, view), 1);
    EXPECT_TRUE(view.items[0].DeleteFlag);
    // At recheck the non-Latin line uses other wording than the new-header one, with an empty
    // charset and the empty To field between From and Subject.
    EXPECT_EQ(view.debug, QStringList{u"!! Non Latin Characters Detected, Set Delete - Found Non-Latin Charset:  (friend@example.org//lottery)"_s});
}

TEST(HeaderFilters, RecheckRefusedStillReports)
{
    BlockedDomains blocked([](const QString &) { return std::nullopt; });
    HeaderFilters filters(blocked);
    filters.SetCommonRules({u"subject: lottery"_s}, {}, false);
    filters.SetMailbox({}, false, true);
    FakeRecheckView view;
    view.items.resize(1);
    view.items[0].HdrSubject = u"lottery"_s;
    view.rows = {1};
    // Relaying, and a closed connection outside the archive: nothing is checked.
    for (const RecheckState &s : {RecheckState{MStatePendRelay, DStateShowHeaders, true},
                                  RecheckState{MStateNone, DStateShowHeaders, false}}) {
        view.calls.clear();
        EXPECT_EQ(filters.RecheckAll(s, view), 0);
        // Even when nothing is checked, the view is disabled and enabled again, the list repainted
        // and a total of 0 reported. No busy cursor is set, though the cursor is still reset.
        EXPECT_EQ(view.calls, (QStringList{u"disable"_s, u"repaint"_s, u"cursor"_s, u"enable"_s,
                                           u"status Total Headers Marked as Spam: 0"_s,
                                           u"log Total Headers Marked as Spam: 0"_s}));
    }
    EXPECT_FALSE(view.items[0].DeleteFlag);
}
