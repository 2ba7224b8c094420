/*
 * Checks the saved header file, in which each TMailItem becomes one line holding the comma text of
 * nineteen fields. Items are built with SavedHeaderLine or MBSaveFields, written with
 * SavedHeaders::Save or SaveSavedLines, and read back either field by field with
 * RestoreSavedFields or through SavedHeaders::Load followed by Find or Restore by identifier.
 * sampleItem fills every saved field with commas, quotes, non-ASCII and empty text so that the
 * quoting is exercised. The last test forks a writer and kills it part way through, to show that
 * an interrupted save leaves the old file untouched.
 */
#include "CommaText.h"
#include "SavedHeaders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Returns a marker rather than an empty array when the file cannot be opened, so a missing file
// fails the comparison visibly instead of matching empty content.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// This helper returns void because gtest's ASSERT_* macros may only be used in functions that
// return void.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// Each field here has a fixed value that the exact-byte and restore tests below expect, so
// changing one means changing those expectations too.
TMailItem sampleItem()
{
    TMailItem m;
    m.Uidl = u"UID-1"_s;
    m.HdrFrom = u"\"Ann, B\" <ann@example.org>"_s;
    m.HdrTo = u"bob@example.org"_s;
    m.HdrSubject = u"Grüße, \"hi\" [de]"_s;
    m.HdrDate = u"20241231-235958"_s;
    m.MState = MStateRelayed;
    m.HdrSize = 4321;
    m.HdrXTo = u"bob@example.org"_s;
    m.HdrCC = u""_s;
    m.HdrXFrom = u"bounce@example.org"_s;
    m.Sequential = 7;
    m.BodyFName = u"/arch/bob-000000007.txt"_s;
    m.RelayDate = u"20250101-101010"_s;
    m.NotifyDate = u"18991231-000000"_s;
    m.HdrExtra = {u"x1"_s, u""_s, u"日本"_s};
    m.HdrCharSet = u"utf-8"_s;
    m.HdrCodePage = 65001;
    return m;
}

} // namespace

TEST(SavedHeaders, LineHasNineteenFieldsAndExactBytes)
{
    const TMailItem m = sampleItem();
    const QString line = SavedHeaderLine(m, true);
    EXPECT_EQ(line, u"UID-1,\"\"\"Ann, B\"\" <ann@example.org>\",bob@example.org,"
                    "\"Grüße, \"\"hi\"\" [de]\",20241231-235958,4,4321,bob@example.org,,"
                    "bounce@example.org,7,/arch/bob-000000007.txt,20250101-101010,"
                    "18991231-000000,x1,,日本,utf-8,65001"_s);
    EXPECT_EQ(CommaTextSplit(line).size(), hlastfield + 1);
    // Without dates the relay and notify fields are empty.
    EXPECT_EQ(MBSaveFields(m, false)[hrelaydate], QString());
    EXPECT_EQ(MBSaveFields(m, false)[hnotifydate], QString());

    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"joe@pop.example.hdr"_s);
    ASSERT_TRUE(SavedHeaders::Save(path, {m, m}).ok);
    const QByteArray l = line.toUtf8() + "\r\n";
    EXPECT_EQ(readAll(path), l + l);   // UTF-8, no byte-order mark, CR LF after every line
}

TEST(SavedHeaders, EntriesNotSavedAndControlCharacters)
{
    TMailItem m = sampleItem();
    m.MState = MStateDeleted;
    // A deleted item yields no fields, so it is left out of the file.
    EXPECT_TRUE(MBSaveFields(m, true).isEmpty());
    m = sampleItem();
    // An item whose header has not been read is skipped as well, and an item with an empty date
    // gives an empty line.
    m.HdrDate = NotYetReadText;
    EXPECT_TRUE(MBSaveFields(m, true).isEmpty());
    m.HdrDate.clear();
    EXPECT_TRUE(SavedHeaderLine(m, true).isEmpty());

    // A line break inside a field would split the line when it is read back.
    m = sampleItem();
    m.HdrSubject = u"one\r\ntwo\x01"_s;
    m.HdrFrom = u"a\nInjected,line"_s;
    const QStringList back = CommaTextSplit(SplitSavedLines(SavedHeaderLine(m, true).toUtf8()).value(0));
    ASSERT_EQ(back.size(), hlastfield + 1);
    // Each control character becomes one space: CR and LF give two spaces between "one" and "two",
    // and \x01 gives the trailing space.
    EXPECT_EQ(back[hsubj], u"one  two "_s);
    // The LF becomes a space, while the comma stays inside the quoted field and so does not split
    // it.
    EXPECT_EQ(back[hfrom], u"a Injected,line"_s);
}

// The line is built in one pass: it must stay the comma text of the fields, byte for byte.
TEST(SavedHeaders, LineIsTheCommaTextOfItsFields)
{
    // Each row is a text that quoting could get wrong: an empty text, a bare comma, lone quotes, a
    // leading blank, tab and DEL, a line break, and non-Latin text next to quotes.
    const struct {
        const char *name;
        QString text;
    } rows[] = {
        {"plain", u"plain"_s},           {"empty", QString()},
        {"comma", u"a,b"_s},             {"quotes only", u"\"\""_s},
        {"leading blank", u" x"_s},      {"tab and DEL", u"a\tb\x7f"_s},
        {"line break", u"a\r\nb"_s},   {"non-Latin", u"日本, \"x\""_s},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TMailItem m = sampleItem();
        // The text goes into the first field, into fields in the middle and into an extra field,
        // and the test compares both with and without dates.
        m.Uidl = m.HdrFrom = m.HdrSubject = m.HdrExtra[2] = m.BodyFName = r.text;
        m.RelayDate = r.text;
        for (const bool dates : {true, false})
            EXPECT_EQ(SavedHeaderLine(m, dates), CommaTextJoin(MBSaveFields(m, dates)));
    }
}

TEST(SavedHeaders, RestoresByFieldCount)
{
    const QStringList full = MBSaveFields(sampleItem(), true);
    const struct {
        const char *name;
        int fields;
        bool restored;
        bool state, details, extra, charset;
    } rows[] = {
        {"4 fields", 4, false, false, false, false, false},
        {"5 fields", 5, true, false, false, false, false},
        {"6 fields", 6, true, true, false, false, false},
        {"13 fields", 13, true, true, false, false, false},
        {"14 fields", 14, true, true, true, false, false},
        {"17 fields", 17, true, true, true, true, false},
        {"19 fields", 19, true, true, true, true, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TMailItem m;
        // full.first(n) keeps the first n fields, so each row shows which group of fields a line
        // of that length brings back. Fewer than 5 fields are rejected; 5 give the date and
        // subject; 6 add the state; 13 still lack the details, which need 14; 17 add the extras;
        // 19 add the charset.
        EXPECT_EQ(RestoreSavedFields(full.first(r.fields), m), r.restored);
        EXPECT_EQ(m.HdrDate, r.restored ? u"20241231-235958"_s : QString());
        EXPECT_EQ(m.HdrSubject, r.restored ? u"Grüße, \"hi\" [de]"_s : QString());
        EXPECT_EQ(m.HdrDT > 45000, r.restored);   // the packed date was read
        EXPECT_EQ(m.MState, r.state ? MStateRelayed : MStateNone);
        EXPECT_EQ(m.Sequential, r.details ? 7 : 0);
        EXPECT_EQ(m.HdrSize, r.details ? 4321 : 0);
        EXPECT_EQ(m.NotifyDate, r.details ? u"18991231-000000"_s : QString());
        EXPECT_EQ(m.BodyFName, r.details ? u"/arch/bob-000000007.txt"_s : QString());
        EXPECT_EQ(m.HdrExtra[2], r.extra ? u"日本"_s : QString());
        EXPECT_EQ(m.HdrCodePage, r.charset ? 65001 : 0);
        EXPECT_EQ(m.HdrCharSet, r.charset ? u"utf-8"_s : QString());
        // The delete flag is never read back from a saved line, whatever the field count.
        EXPECT_FALSE(m.DeleteFlag);
    }
    QStringList noDate = full;
    noDate[hmaildate].clear();
    TMailItem m;
    // A line whose date field is empty is rejected even though it has all nineteen fields.
    EXPECT_FALSE(RestoreSavedFields(noDate, m));

    // Numbers that are not numbers read as 0; states outside the table or of an unfinished relay
    // read as none.
    QStringList odd = full;
    odd[hsize] = u"12x"_s;
    odd[hsequential] = u"junk"_s;
    ASSERT_TRUE(RestoreSavedFields(odd, m));
    // "12x" keeps its leading digits and reads as 12, while "junk" has none and reads as 0.
    EXPECT_EQ(m.HdrSize, 12);
    EXPECT_EQ(m.Sequential, 0);
    // Spaces around a number are ignored (" 7 " gives archive), and a value that overflows, a
    // negative value, or the unfinished relay states 2 and 3 all read as none.
    const struct { QString text; TMailState state; } states[] = {
        {u"1"_s, MStateRead},   {u" 7 "_s, MStateArchive}, {u"8"_s, MStateNone},
        {u"-1"_s, MStateNone},  {u"99999999999"_s, MStateNone}, {u"2"_s, MStateNone},
        {u"3"_s, MStateNone},   {u"5"_s, MStateRelayFail}, {u"x"_s, MStateNone},
    };
    for (const auto &s : states)
        EXPECT_EQ(RestoredMailState(s.text), s.state) << s.text.toStdString();

    // An older file holding a locale date text is read too, and nothing crashes on garbage.
    QStringList old = full;
    old[hmaildate] = u"garbage"_s;
    ASSERT_TRUE(RestoreSavedFields(old, m));
    // A date that cannot be parsed is still accepted and kept as text.
    EXPECT_EQ(m.HdrDate, u"garbage"_s);
}

TEST(SavedHeaders, FieldsSurviveTheFile)
{
    // These are values a simple comma split would break: embedded commas, quotes on their own or
    // mixed with commas, empty text, edge blanks, and characters outside the Basic Multilingual
    // Plane.
    const QString values[] = {
        u"a, b"_s, u"\"quoted\""_s, u"two words"_s, u""_s, u" leading"_s, u"trailing,"_s,
        u"\"\""_s, u"Grüße 日本 😀"_s, u"plain"_s, u"a\"b,\"c"_s,
    };
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"rt.hdr"_s);
    std::vector<TMailItem> items;
    for (const QString &v : values) {
        TMailItem m = sampleItem();
        m.Uidl = u"id"_s + QString::number(items.size());
        m.HdrSubject = v;
        m.HdrFrom = v;
        m.HdrCharSet = v;   // the last field but one
        m.HdrExtra = {v, v, v};
        items.push_back(m);
    }
    ASSERT_TRUE(SavedHeaders::Save(path, items).ok);
    SavedHeaders h;
    ASSERT_TRUE(h.Load(path));
    // Every saved item comes back as its own entry, so ten lines give ten entries.
    ASSERT_EQ(h.HdrMTot(), qsizetype(items.size()));
    for (const TMailItem &want : items) {
        SCOPED_TRACE(want.HdrSubject.toStdString());
        TMailItem got;
        // Restore looks the entry up by Uidl, so Uidl is the only field set before the call.
        got.Uidl = want.Uidl;
        ASSERT_TRUE(h.Restore(got));
        EXPECT_EQ(got.HdrSubject, want.HdrSubject);
        EXPECT_EQ(got.HdrFrom, want.HdrFrom);
        EXPECT_EQ(got.HdrCharSet, want.HdrCharSet);
        EXPECT_EQ(got.HdrExtra, want.HdrExtra);
        // The code page is not varied here, so it comes back as the sample's 65001.
        EXPECT_EQ(got.HdrCodePage, 65001);
        EXPECT_EQ(got.HdrTo, want.HdrTo);
    }
}

TEST(SavedHeaders, ReadsAnyLineEndAndFindsByIdentifier)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"a.hdr"_s);
    // The file starts with a UTF-8 byte-order mark and mixes CR LF, LF and a lone CR as line ends,
    // with no end after the last line. The identifiers include a pair that differs only by case
    // and a repeated u1.
    writeAll(path, "\xEF\xBB\xBFu1,a,b,c,20240101-000000\r\nU2,x,y,z,20240102-000000\nu3,,,s,"
                   "20240103-000000\rU1,second,,,20240104-000000\nu1,third,,,20240105-000000");
    SavedHeaders h;
    ASSERT_TRUE(h.Load(path));
    ASSERT_EQ(h.HdrMTot(), 5);
    // The byte-order mark is not part of the first identifier, and all three kinds of line end
    // split lines.
    EXPECT_EQ(h.Uidls(), (QStringList{u"u1"_s, u"U2"_s, u"u3"_s, u"U1"_s, u"u1"_s}));
    EXPECT_EQ(h.Find(u"u1"_s), 0);    // identifiers compared exactly; the first line wins
    EXPECT_EQ(h.Find(u"U1"_s), 3);
    EXPECT_EQ(h.Find(u"U2"_s), 1);
    EXPECT_EQ(h.Find(u"u2"_s), -1);
    EXPECT_EQ(h.Find(u"u9"_s), -1);
    TMailItem m;
    m.Uidl = u"U3"_s;
    // The lookup is case-sensitive, so U3 does not find u3.
    EXPECT_FALSE(h.Restore(m));
    m.Uidl = u"u3"_s;
    EXPECT_TRUE(h.Restore(m));
    EXPECT_EQ(m.HdrSubject, u"s"_s);
    m.Uidl.clear();
    // An empty identifier matches no entry.
    EXPECT_FALSE(h.Restore(m));

    EXPECT_FALSE(h.Load(tmp.filePath(u"missing.hdr"_s)));
    // A failed load leaves no entries behind, even after an earlier successful load.
    EXPECT_EQ(h.HdrMTot(), 0);
}

TEST(SavedHeaders, SaveKilledHalfWayKeepsTheOldFile)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"big.idx"_s);
    // The old file is one short line that the big save below tries to replace.
    ASSERT_TRUE(SaveSavedLines(path, {u"old"_s}).ok);
    const QByteArray old = readAll(path);

    QStringList lines;
    const QString line = SavedHeaderLine(sampleItem(), true);
    // 20000 sample lines come to far more than the 64 KB limit set in the child.
    for (int i = 0; i < 20000; ++i)
        lines.append(line);
    // The size limit and the signal it raises hit only the forked child, so the test process keeps
    // running.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The kernel kills the writer (SIGXFSZ) once the new file passes 64 KB.
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        (void)SaveSavedLines(path, lines);
        // _exit ends the child without running destructors or exit handlers, so the child's copy
        // of tmp cannot remove the directory the parent still reads.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must have died from a signal, which shows that the writer really ran past the
    // limit.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    // The old bytes are still at the path, so the half-written data never took the old file's
    // place.
    EXPECT_EQ(readAll(path), old);
}
