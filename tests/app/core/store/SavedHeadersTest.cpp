#include "CommaText.h"
#include "store/SavedHeaders.h"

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

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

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
    EXPECT_TRUE(MBSaveFields(m, true).isEmpty());
    m = sampleItem();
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
    EXPECT_EQ(back[hsubj], u"one  two "_s);
    EXPECT_EQ(back[hfrom], u"a Injected,line"_s);
}

// The line is built in one pass: it must stay the comma text of the fields, byte for byte.
TEST(SavedHeaders, LineIsTheCommaTextOfItsFields)
{
    const struct {
        const char *name;
        QString text;
    } rows[] = {
        {"plain", u"plain"_s},           {"empty", QString()},
        {"comma", u"a,b"_s},             {"quotes only", u"\"\""_s},
        {"leading blank", u" x"_s},      {"tab and DEL", u"a\tb\x7f"_s},
        {"line break", u"a\r\nb"_s},   {"non-Latin", u"日本, \"x\""_s},
        {"C1 controls", u"a\u0085b\u009f"_s},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        TMailItem m = sampleItem();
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
        EXPECT_FALSE(m.DeleteFlag);
    }
    QStringList noDate = full;
    noDate[hmaildate].clear();
    TMailItem m;
    EXPECT_FALSE(RestoreSavedFields(noDate, m));

    // Numbers that are not numbers read as 0; states outside the table or of an unfinished relay
    // read as none.
    QStringList odd = full;
    odd[hsize] = u"12x"_s;
    odd[hsequential] = u"junk"_s;
    ASSERT_TRUE(RestoreSavedFields(odd, m));
    EXPECT_EQ(m.HdrSize, 12);
    EXPECT_EQ(m.Sequential, 0);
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
    EXPECT_EQ(m.HdrDate, u"garbage"_s);
}

TEST(SavedHeaders, FieldsSurviveTheFile)
{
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
    ASSERT_EQ(h.HdrMTot(), qsizetype(items.size()));
    for (const TMailItem &want : items) {
        SCOPED_TRACE(want.HdrSubject.toStdString());
        TMailItem got;
        got.Uidl = want.Uidl;
        ASSERT_TRUE(h.Restore(got));
        EXPECT_EQ(got.HdrSubject, want.HdrSubject);
        EXPECT_EQ(got.HdrFrom, want.HdrFrom);
        EXPECT_EQ(got.HdrCharSet, want.HdrCharSet);
        EXPECT_EQ(got.HdrExtra, want.HdrExtra);
        EXPECT_EQ(got.HdrCodePage, 65001);
        EXPECT_EQ(got.HdrTo, want.HdrTo);
    }
}

TEST(SavedHeaders, ReadsAnyLineEndAndFindsByIdentifier)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"a.hdr"_s);
    writeAll(path, "\xEF\xBB\xBFu1,a,b,c,20240101-000000\r\nU2,x,y,z,20240102-000000\nu3,,,s,"
                   "20240103-000000\rU1,second,,,20240104-000000\nu1,third,,,20240105-000000");
    SavedHeaders h;
    ASSERT_TRUE(h.Load(path));
    ASSERT_EQ(h.HdrMTot(), 5);
    EXPECT_EQ(h.Uidls(), (QStringList{u"u1"_s, u"U2"_s, u"u3"_s, u"U1"_s, u"u1"_s}));
    EXPECT_EQ(h.Find(u"u1"_s), 0);    // identifiers compared exactly; the first line wins
    EXPECT_EQ(h.Find(u"U1"_s), 3);
    EXPECT_EQ(h.Find(u"U2"_s), 1);
    EXPECT_EQ(h.Find(u"u2"_s), -1);
    EXPECT_EQ(h.Find(u"u9"_s), -1);
    TMailItem m;
    m.Uidl = u"U3"_s;
    EXPECT_FALSE(h.Restore(m));
    m.Uidl = u"u3"_s;
    EXPECT_TRUE(h.Restore(m));
    EXPECT_EQ(m.HdrSubject, u"s"_s);
    m.Uidl.clear();
    EXPECT_FALSE(h.Restore(m));

    EXPECT_FALSE(h.Load(tmp.filePath(u"missing.hdr"_s)));
    EXPECT_EQ(h.HdrMTot(), 0);
}

TEST(SavedHeaders, SaveKilledHalfWayKeepsTheOldFile)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(u"big.idx"_s);
    ASSERT_TRUE(SaveSavedLines(path, {u"old"_s}).ok);
    const QByteArray old = readAll(path);

    QStringList lines;
    const QString line = SavedHeaderLine(sampleItem(), true);
    for (int i = 0; i < 20000; ++i)
        lines.append(line);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The kernel kills the writer (SIGXFSZ) once the new file passes 64 KB.
        const rlimit limit{64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        (void)SaveSavedLines(path, lines);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(readAll(path), old);
}

namespace {

// Every field a restore can set, for comparing two restores.
QStringList restoredState(const TMailItem &m)
{
    QStringList s{m.HdrDate, m.HdrFrom, m.HdrTo, m.HdrSubject, m.HdrXTo, m.HdrCC, m.HdrXFrom, m.BodyFName,
                  m.RelayDate, m.NotifyDate, m.HdrExtra[0], m.HdrExtra[1], m.HdrExtra[2], m.HdrCharSet, m.Uidl};
    for (const qint64 n : {qint64(m.MState), qint64(m.HdrSize), qint64(m.Sequential), qint64(m.HdrCodePage)})
        s << QString::number(n);
    s << QString::number(m.HdrDT, 'g', 17);
    return s;
}

} // namespace

// The restore reads the line in place; it must restore what the split fields do, to the last bit
// of the date (packed dates have a fast path of their own).
TEST(SavedHeaders, LineRestoresAsItsSplitFields)
{
    const QString full = SavedHeaderLine(sampleItem(), true);
    const QString lines[] = {
        full,
        u"u,a,b,c,20240101-000000"_s,                                // 5 fields
        u"u,a,b,c,20240101-000000,1"_s,                              // 6
        u"u,a,b,c,20240101-000000,4,12,x,y,z,3,f,r,n"_s,             // 14
        u"u,a,b,c,20240101-000000,4,12,x,y,z,3,f,r,n,e1,e2,e3"_s,    // 17
        full + u",more,fields,\"than,known\""_s,                     // past 19
        u"u,a,b,c,,4"_s,                                             // no date: nothing restored
        u"u,a,b,c"_s,
        u"  \"u\" , \"a\"\"b\",\"\",c ,\"20240101-000000\",\" 7 \",x12,,,,-5,,,,,,,\"\",99999999999"_s,
        u"u,a,b,c,\"20240101-000000"_s,                              // unclosed quote
        u"u,a,b,c,20240101-000000,"_s,                               // trailing comma
        u"u,a,b,c,garbage"_s,                                        // locale date text
        u"u,\"Zo\u00eb \u00c5\",\u00e9,\uFEFFc,20240101-000000,1,\u0661"_s,       // beyond ASCII
        u"u,\U0001F600,\"a \U0001F600\",c,20240101-000000,\"\u00e9\"\"\""_s,
    };
    const QString dates[] = {
        u"20241231-235959"_s, u"18991230-000000"_s, u"18991229-235959"_s, u"00010101-000000"_s,
        u"99991231-235959"_s, u"20240229-120000"_s, u"20230229-120000"_s, u"00000101-000000"_s,
        u"20241331-000000"_s, u"20241231-240000"_s, u"20241231-236000"_s, u"20241231-235960"_s,
        u"2024123a-000000"_s, u"20241231-00000x"_s, u" 2024123-000000"_s, u"20241231-00000 "_s,
        u"20241231-+00000"_s, u"2024-231-000000"_s,
    };
    QStringList all(std::begin(lines), std::end(lines));
    for (const QString &d : dates)
        all << u"u,a,b,c,"_s + d + u",1"_s;
    for (const QString &line : all) {
        SCOPED_TRACE(line.toStdString());
        TMailItem fromLine, fromFields;
        fromLine.Uidl = fromFields.Uidl = u"kept"_s;
        EXPECT_EQ(RestoreSavedLine(line.toUtf8(), fromLine), RestoreSavedFields(CommaTextSplit(line), fromFields));
        EXPECT_EQ(restoredState(fromLine), restoredState(fromFields));
    }
}

TEST(SavedHeaders, LineCheckMatchesOnlyTheLineItBuilds)
{
    TMailItem m = sampleItem();
    for (const qint32 n : {0, -5, 2147483647, -2147483647 - 1}) {
        SCOPED_TRACE(n);
        m.HdrSize = m.Sequential = m.HdrCodePage = n;
        for (const bool dates : {true, false}) {
            EXPECT_EQ(SavedHeaderLine(m, dates), CommaTextJoin(MBSaveFields(m, dates)));
            const QByteArray line = SavedHeaderLine(m, dates).toUtf8();
            EXPECT_TRUE(SavedHeaderLineIs(m, dates, line));
            EXPECT_FALSE(SavedHeaderLineIs(m, !dates, line));
            EXPECT_FALSE(SavedHeaderLineIs(m, dates, line.chopped(1)));
            EXPECT_FALSE(SavedHeaderLineIs(m, dates, line + ' '));
            QByteArray other = line;
            other[line.size() / 2] = '#';
            EXPECT_FALSE(SavedHeaderLineIs(m, dates, other));
        }
    }
    // Each way a field is written (bare, quoted, quotes doubled, control characters as blanks),
    // at the start, inside and at the end of the line: every shorter line and every line with
    // one byte changed is another line. The line is compared as the file holds it, in UTF-8.
    for (const QString &text : {u""_s, u"plain"_s, u"a b"_s, u"a,b"_s, u"\"q\""_s, u"tab\there"_s,
                                u"del\x7f"_s, u"\"\x01\","_s, u"c1\u0085\u009f"_s, u"Zo\u00eb"_s,
                                u"\u00e9 \"\u00e9\""_s, u"\uFEFFbom"_s, u"\U0001F600"_s}) {
        SCOPED_TRACE(text.toStdString());
        TMailItem f = sampleItem();
        f.Uidl = f.HdrSubject = f.HdrCharSet = text.isEmpty() ? u"u"_s : text;
        f.HdrSubject = text;
        const QByteArray line = SavedHeaderLine(f, true).toUtf8();
        EXPECT_TRUE(SavedHeaderLineIs(f, true, line));
        for (qsizetype k = 0; k < line.size(); ++k) {
            EXPECT_FALSE(SavedHeaderLineIs(f, true, line.first(k))) << k;
            QByteArray other = line;
            other[k] = other[k] == 'x' ? 'y' : 'x';
            EXPECT_FALSE(SavedHeaderLineIs(f, true, other)) << k;
        }
    }
    // Text whose characters are the values of another text's UTF-8 bytes ("\u00c3\u00a9" and the
    // bytes C3 A9 of "\u00e9") is another text.
    TMailItem accented, lookalike;
    accented.Uidl = lookalike.Uidl = u"u1"_s;
    accented.HdrDate = lookalike.HdrDate = u"20240101-000000"_s;
    accented.HdrSubject = u"\u00e9"_s;
    lookalike.HdrSubject = u"\u00c3\u00a9"_s;
    EXPECT_FALSE(SavedHeaderLineIs(lookalike, true, SavedHeaderLine(accented, true).toUtf8()));
    EXPECT_FALSE(SavedHeaderLineIs(accented, true, SavedHeaderLine(lookalike, true).toUtf8()));
    // A field that needed no quotes when written, now quoted, is another line.
    TMailItem plain = sampleItem();
    plain.HdrSubject = u"plain"_s;
    QByteArray quoted = SavedHeaderLine(plain, true).toUtf8();
    quoted.replace(",plain,", ",\"plain\",");
    EXPECT_FALSE(SavedHeaderLineIs(plain, true, quoted));
    // An entry that is not saved matches only the empty line.
    m.MState = MStateDeleted;
    EXPECT_TRUE(SavedHeaderLineIs(m, true, QByteArrayView()));
    EXPECT_FALSE(SavedHeaderLineIs(m, true, SavedHeaderLine(sampleItem(), true).toUtf8()));
}

// Lines are decoded one by one: hostile bytes must read as decoding the whole file first does.
TEST(SavedHeaders, SplitLinesDecodeAsTheWholeText)
{
    const auto wholeText = [](QByteArrayView v) {
        if (v.startsWith("\xEF\xBB\xBF"))
            v = v.sliced(3);
        const QString text = QString::fromUtf8(v);
        QStringList lines;
        qsizetype start = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] != u'\r' && text[i] != u'\n')
                continue;
            lines << text.sliced(start, i - start);
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
        if (start < text.size())
            lines << text.sliced(start);
        return lines;
    };
    const QByteArray files[] = {
        "", "\n", "\r\n\r\n", "a", "a\r", "a\r\n\r\nb", "a\rb\nc\r\n", "\xE2\x82\r\nx", "\xF0\x9F\x98\nx", "\xC3\r",
        "\xF0\x9F\n\x98\x80", "\xC0\x8A\n", "x\xED\xA0\x80\ry", "\xFF\xFE\n\x80", "\xE2\x82",
        "\xEF\xBB\xBF" "a\n\xEF\xBB\xBF" "b",                      // a byte-order mark inside is text
        "\xEF\xBB\xBF" "a\r\xEF\xBB\xBF\xEF\xBB\xBF" "b\n\xEF\xBB\xBF\n\xEF\xBB\n",
        "\xEF\xBB\xBF\xEF\xBB\xBF" "x",
        "\xEF\xBB\xBF\xEF\xBB\xBF" " u,a,b,c,20240101-000000\n\xEF\xBB\xBF" " u,a,b,c,20240101-000000",
    };
    for (const QByteArray &f : files) {
        SCOPED_TRACE(f.toHex().toStdString());
        const QStringList got = SplitSavedLines(f), want = wholeText(f);
        ASSERT_EQ(got, want);
        // Kept as bytes, each line decoded where it is used: the same text, the same entry.
        const SavedFileLines kept(f);
        ASSERT_EQ(kept.Size(), got.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].size(), want[i].size());
            EXPECT_EQ(kept.Text(i), got[i]);
            TMailItem fromBytes, fromText;
            EXPECT_EQ(RestoreSavedLine(kept.Line(i), fromBytes), RestoreSavedFields(CommaTextSplit(got[i]), fromText));
            EXPECT_EQ(SavedHeaderLine(fromBytes, true), SavedHeaderLine(fromText, true));
        }
    }
}

// The reader drops byte-order marks at the start of the file: a first line that starts with
// U+FEFF (an identifier from a hostile server) must still read back as written.
TEST(SavedHeaders, FirstLineStartingWithAMarkSurvivesTheFile)
{
    for (const QStringList &lines : {QStringList{u"\uFEFFu1,a"_s, u"\uFEFFu2,b"_s}, QStringList{u"\uFEFF\uFEFF"_s},
                                     QStringList{u""_s, u"\uFEFFx"_s}}) {
        SCOPED_TRACE(lines.join(u'|').toStdString());
        EXPECT_EQ(SplitSavedLines(JoinSavedLines(lines)), lines);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(u"mark.hdr"_s);
    TMailItem m = sampleItem();
    m.Uidl = u"\uFEFFu1"_s;
    ASSERT_TRUE(SavedHeaders::Save(path, {m}).ok);
    SavedHeaders h;
    ASSERT_TRUE(h.Load(path));
    EXPECT_EQ(h.Find(m.Uidl), 0);
}

// A cursor reads a file in list order without look-ups, and still finds what Find finds.
TEST(SavedHeaders, CursorRestoresTheFirstLineOfAnIdentifier)
{
    SavedHeaders h;
    h.SetLines({u"u1,A,,,20240101-000000"_s, u"u2,B,,,20240101-000000"_s, u"u1,C,,,20240101-000000"_s,
                u"\"u\"\"3\",D,,,20240101-000000"_s, u"  u4 ,E,,,20240101-000000"_s});
    EXPECT_EQ(h.Uidls(), (QStringList{u"u1"_s, u"u2"_s, u"u1"_s, u"u\"3"_s, u"u4"_s}));
    const struct {
        QString uidl;
        QString from;   // empty: nothing restored
        qsizetype cursorAfter;
    } steps[] = {
        {u"u1"_s, u"A"_s, 1}, {u"u2"_s, u"B"_s, 2}, {u"u1"_s, u"A"_s, 1},   // line 2 repeats u1: line 0 wins
        {u"u9"_s, {}, 1},     {u"u4"_s, u"E"_s, 5}, {u"u\"3"_s, u"D"_s, 4},
    };
    qsizetype cursor = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.uidl.toStdString());
        TMailItem m;
        m.Uidl = s.uidl;
        EXPECT_EQ(h.Restore(m, &cursor), !s.from.isEmpty());
        EXPECT_EQ(m.HdrFrom, s.from);
        EXPECT_EQ(cursor, s.cursorAfter);
    }
    cursor = 99;   // past the end: the index still finds it
    TMailItem m;
    m.Uidl = u"u2"_s;
    EXPECT_TRUE(h.Restore(m, &cursor));
    EXPECT_EQ(cursor, 2);
}

// Lines restored one after another give each entry what its line alone gives, a field equal to
// the one before or not, bare or quoted, empty or missing.
TEST(SavedHeaders, RestoringInTurnGivesWhatEachLineGives)
{
    const QStringList lines = {
        u"u1,A,bob@x,S1,20240101-000000,1,10,bob@x,,x1,0,/a/f.txt,,,e1,,,utf-8,65001"_s,
        u"u2,B,bob@x,S2,20240101-000001,1,10,bob@x,,x2,0,/a/f.txt,,,e1,,,utf-8,65001"_s,
        u"u3,C,\"\",S3,20240101-000002,1,10,,\"\",x3,0,\"\",,,,\"\",,UTF-8,65001"_s,
        u"u4,D,,S4,20240101-000003,1,10,\"bob@x\",cc,x4,0,/a/g.txt,,,e2,,,utf-8"_s,
        u"u5,E,bob@x,S5,20240101-000004"_s,
        u"u6,F,bob@y,S6,20240101-000005,1,10,bob@x,cc,x6,0,/a/g.txt,,,e2,,,utf-8,65001"_s,
        u"u7,\u00c9,bob@y,\"S \"\"7\"\"\",20240101-000005,1,10,bob@x,cc,x6,0,/a/g.txt,,,e2,,,utf-8,65001"_s,
        u"u8,\u00c9,bob@y,\"S \"\"7\"\"\",20240101-000005,1,10,bob@x,cc,x6,0,/a/g.txt,,,e2,,,utf-8,65001"_s,
    };
    SavedHeaders h;
    h.SetLines(lines);
    qsizetype cursor = 0;
    for (const QString &line : lines) {
        SCOPED_TRACE(line.toStdString());
        TMailItem inTurn, alone;
        inTurn.Uidl = alone.Uidl = CommaTextSplit(line).value(0);
        ASSERT_TRUE(h.Restore(inTurn, &cursor));
        ASSERT_TRUE(RestoreSavedLine(line.toUtf8(), alone));
        for (const auto field : {&TMailItem::HdrFrom, &TMailItem::HdrTo, &TMailItem::HdrSubject, &TMailItem::HdrDate,
                                 &TMailItem::HdrXTo, &TMailItem::HdrCC, &TMailItem::HdrXFrom, &TMailItem::BodyFName,
                                 &TMailItem::RelayDate, &TMailItem::NotifyDate, &TMailItem::HdrCharSet}) {
            EXPECT_EQ(inTurn.*field, alone.*field);
            EXPECT_EQ((inTurn.*field).isNull(), (alone.*field).isNull());
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(inTurn.HdrExtra[size_t(k)], alone.HdrExtra[size_t(k)]);
            EXPECT_EQ(inTurn.HdrExtra[size_t(k)].isNull(), alone.HdrExtra[size_t(k)].isNull());
        }
        EXPECT_EQ(SavedHeaderLine(inTurn, true), SavedHeaderLine(alone, true));
    }
}

// The short form of a long identifier is known again as such once saved as UTF-8, also where its
// 32-byte prefix ended inside a character or held bytes that were no UTF-8; a legal identifier of
// the same length never passes for one.
TEST(SavedHeaders, ShortFormsAreKnownAgainWhateverTheirPrefixHeld)
{
    const QByteArray cases[] = {
        QByteArray(80, 'a'),
        QByteArray(31, 'a') + "\xC3\xA9" + QByteArray(50, 'b'),   // an "é" across byte 32
        QByteArray(20, 'a') + "\xE9\xE8\xFC" + QByteArray(60, 'c'),   // Latin-1 bytes
    };
    for (const QByteArray &uidl : cases) {
        const QByteArray saved = KeptUidl(uidl).toUtf8();
        EXPECT_TRUE(IsKeptUidl(saved)) << saved.toStdString();
    }
    EXPECT_FALSE(IsKeptUidl(QByteArray(97, 'a')));
    EXPECT_FALSE(IsKeptUidl(QByteArray(32, 'a') + '~' + QByteArray(64, 'G')));
}
