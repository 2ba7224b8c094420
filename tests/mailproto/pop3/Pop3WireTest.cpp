/*
 * Tests the POP3 wire helpers as plain functions over byte strings: number and UIDL parsing of
 * reply and list lines, the greeting's angle-bracket stamp, dot unstuffing, the positive-reply
 * check, and header capture with its byte budget. Each table row runs under SCOPED_TRACE so a
 * failing case names itself. HeaderCapture keeps state: it ignores lines until start(), collects
 * fields until an empty line, and caps what it keeps by MaxValue and by HeaderBudget's limits,
 * which count kept and cut bytes per field and for the whole header.
 */
#include "Pop3Wire.h"

#include <QList>

#include <gtest/gtest.h>

using namespace Pop3Wire;

TEST(Pop3Wire, NumberParse)
{
    // Blanks, tabs and CR separate numbers, and a non-digit ends parsing with 0 for what is
    // missing. A lone number counts only with the last flag set. Values past 32 bits are kept, and
    // overlong digits saturate at the qint64 maximum.
    const struct { const char *name, *line; bool last; qint64 a, b; } rows[] = {
        {"count and size", "+OK 2 320", false, 2, 320},
        {"one number", "+OK 7", false, 0, 0},
        {"one number, LAST", "+OK 7", true, 7, 0},
        {"tabs and CR between", "+OK 3\t\r 99", false, 3, 99},
        {"second not a digit", "+OK 3 x", false, 3, 0},
        {"no digits", "+OK mailbox", false, 0, 0},
        {"list line", "12    4567", false, 12, 4567},
        {"size past 4 GB", "+OK 1 6000000000", false, 1, 6000000000LL},
        {"saturates", "+OK 1 999999999999999999999999", false, 1, std::numeric_limits<qint64>::max()},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const Numbers n = ParseNumbers(r.line, r.last);
        EXPECT_EQ(n.first, r.a);
        EXPECT_EQ(n.second, r.b);
    }
}

TEST(Pop3Wire, UidlParse)
{
    // The UIDL stops at a space, a control byte or a byte above ASCII, and a leading +OK with
    // extra blanks is skipped; the \x01 literal is split so that d is not read into the hex
    // escape.
    const struct { const char *line; qint64 num; const char *uidl; } rows[] = {
        {"1 whqtswO00WBw418f9t5JxYwZ", 1, "whqtswO00WBw418f9t5JxYwZ"},
        {"+OK 2   QhdPYR:00WBw1Ph7x7", 2, "QhdPYR:00WBw1Ph7x7"},
        {"3 abc def", 3, "abc"},
        {"4 abc\x01" "def", 4, "abc"},
        {"5 ab\xc3\xa9", 5, "ab"},
        {"no number", 0, ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        const UidlLine u = ParseUidl(r.line);
        EXPECT_EQ(u.msgNum, r.num);
        EXPECT_EQ(u.uidl, QByteArray(r.uidl));
    }
}

TEST(Pop3Wire, GreetingStampAndUnstuffing)
{
    EXPECT_EQ(GreetingStamp("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>"),
              QByteArray("<1896.697170952@dbc.mtview.ca.us>"));
    EXPECT_EQ(GreetingStamp("+OK ready"), QByteArray());
    EXPECT_EQ(GreetingStamp("+OK <no end"), QByteArray());
    // A '>' before any '<' is passed over, and an unclosed '<' gives no stamp.
    EXPECT_EQ(GreetingStamp("+OK a> <b>"), QByteArray("<b>"));

    // One leading dot is dropped only when another dot follows it; ".a" comes back unchanged.
    EXPECT_EQ(Unstuff(".."), QByteArrayView("."));
    EXPECT_EQ(Unstuff("..."), QByteArrayView(".."));
    EXPECT_EQ(Unstuff(".a"), QByteArrayView(".a"));
    EXPECT_FALSE(IsPositive(""));
    EXPECT_TRUE(IsPositive("+"));
}

TEST(Pop3Wire, HeaderCapture)
{
    HeaderCapture h;
    EXPECT_FALSE(h.feed("Subject: ignored while off"));
    h.start();
    h.feed("Subject: first");
    h.feed(" second");
    h.feed("From:ann@example.com");
    h.feed("To:  two blanks");
    h.feed("Cc: a@x");
    h.feed("\tb@y");
    // Continuation lines join the current field with their leading blank, one blank after the
    // colon is dropped, keywords are lower-cased, and a line without a colon changes nothing.
    h.feed("no colon here");
    EXPECT_EQ(h.keyword(), QByteArray("cc"));
    EXPECT_EQ(h.data(), QByteArray("\tb@y"));
    h.feed("Date: " + QByteArray(20000, 'd'));
    // An empty line ends the header: feed returns true, capture stops, and the body's Subject line
    // below is ignored.
    EXPECT_TRUE(h.feed(""));
    EXPECT_FALSE(h.active);
    h.feed("Subject: body line");

    EXPECT_EQ(h.subject, QByteArray("first second"));
    EXPECT_EQ(h.from, QByteArray("ann@example.com"));
    EXPECT_EQ(h.to, QByteArray(" two blanks"));
    EXPECT_EQ(h.cc, QByteArray("a@x\tb@y"));
    EXPECT_EQ(h.date.size(), HeaderCapture::MaxValue);
    EXPECT_EQ(h.data().size(), HeaderCapture::MaxValue);
    EXPECT_EQ(h.keyword(), QByteArray("date"));
}

// A header a hostile server never stops: one field folded without end, or field after field. What
// is kept stops at the caps, what follows a capped field is kept again, and the cut is told.
TEST(Pop3Wire, HeaderBudgetCapsAFieldAndTheHeader)
{
    const QByteArray kilo(1000, 'x');
    struct Row {
        const char *name;
        QList<QByteArray> lines;
        qsizetype kept;            // bytes kept of all lines
        QByteArray cutField;
        bool blockFull;
    };
    QList<QByteArray> folded{"Subject: " + kilo};
    for (int i = 0; i < 100; ++i)
        folded << " " + kilo;
    folded << "From: ann@example.org";
    QList<QByteArray> many;
    for (int i = 0; i < 2000; ++i)
        many << "Cc: " + kilo;
    // "Honest" keeps all three lines, 11, 6 and 21 bytes. The folded Subject runs past MaxField
    // and is cut, yet the following From line is kept whole. The 2000 separate 1004-byte Cc lines
    // fill the whole-header cap instead and name no field.
    const Row rows[] = {
        {"honest", {"Subject: hi", " there", "From: ann@example.org"}, 11 + 6 + 21, {}, false},
        {"folded field", folded, HeaderBudget::MaxField + 21, "Subject", false},
        {"field after field", many, HeaderBudget::MaxBlock, {}, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        HeaderBudget b;
        qsizetype kept = 0;
        qsizetype total = 0;
        for (const QByteArray &l : r.lines) {
            // take returns how many leading bytes of the line fit, so the cut is the rest of the
            // line.
            const qsizetype fit = b.take(l);
            ASSERT_GE(fit, 0);
            ASSERT_LE(fit, l.size());
            kept += fit;
            total += l.size();
        }
        EXPECT_EQ(kept, r.kept);
        EXPECT_EQ(b.cutBytes(), total - kept);
        EXPECT_EQ(b.cutField(), QByteArrayView(r.cutField));
        EXPECT_EQ(b.blockFull(), r.blockFull);
    }

    HeaderCapture h;
    h.start();
    for (const QByteArray &l : folded)
        h.feed(l);
    EXPECT_LE(h.subject.size(), HeaderBudget::MaxField);
    // The captured subject must end within 1000 bytes of MaxField, near the cap rather than
    // stopping early.
    EXPECT_GT(h.subject.size(), HeaderBudget::MaxField - 1000);
    EXPECT_EQ(h.from, QByteArray("ann@example.org"));   // the next field is captured whole
    h.start();
    for (const QByteArray &l : many)
        h.feed(l);
    EXPECT_LE(h.cc.size(), HeaderBudget::MaxBlock);
}
