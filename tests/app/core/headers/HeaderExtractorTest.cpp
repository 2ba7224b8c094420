/*
 * Feeds raw messages, read from the sample directory or written inline, to
 * HeaderExtractor::ExtractHeader through the fixture's extract helper. Each test checks the fields
 * filled in the TMailItem, the lines logged to FakeExtractorView, the marks set by HeaderFilters
 * and what reaches an archive. The extractor's clock is pinned to kNow and its zone to one hour
 * ahead of UTC, so every expected packed date is local time, and unreadable dates fall back to
 * 13:00 on the day of kNow. Archiving is checked against FakeArchive and, for cut messages,
 * against an ArchiveSession on temporary files. Separate tables cover ExtractEmail and
 * GetHdrField.
 */
#include "headers/ExtractEmail.h"
#include "headers/HeaderExtractor.h"
#include "store/ArchiveSession.h"
#include "store/SequenceFile.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// 2026-01-15 12:00 UTC, in a zone one hour ahead of UTC: 13:00 local.
const QDateTime kNow(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());
// The offset is in seconds, one hour ahead, so a header time of 10:00 +0000 is expected packed as
// 11:00, as in "20260107-110000".
const QTimeZone kZone(3600);
// Passed in the extractor's settings; every sample entry left unmarked is expected to carry it as
// its BackColour.
const QColor kNewColour(0x99, 0xFF, 0x99);
const QColor kSpamColour(0xFF, 0xCC, 0xFF);

// An unreadable file gives an empty array, which the callers catch with ASSERT_FALSE(isEmpty())
// instead of testing an empty message.
QByteArray sample(const char *name)
{
    QFile f(QStringLiteral(TV_SOURCE_DIR "/tests/data/extract/") + QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps the streams apart: time-stamped lines go to log, plain debug lines go to debug, and
// repainted entry indices go to repainted.
class FakeExtractorView : public IExtractorView {
public:
    void AddDebugTime(const QString &text) override { log << text; }
    void AddDebug(const QString &text) override { debug << text; }
    void RepaintEntry(int index) override { repainted << index; }
    QStringList log, debug;
    QList<int> repainted;
};

// Records what reaches the archive. Sequence numbers count up from 40, so the first one assigned
// is 41. Each archived message adds its size and whether it was already marked on arrival.
// BodyFName tells the two branches apart: "SPAM" for a marked entry, a path for a kept one.
class FakeArchive : public IMessageArchive {
public:
    bool Archiving() const override { return on; }
    void AssignSequence(TMailItem &item) override { item.Sequential = ++seq; }
    void ArchiveMessage(TMailItem &item, const QByteArray &message) override
    {
        archived << message.size();
        markedWhenArchived << item.DeleteFlag;
        item.BodyFName = item.DeleteFlag ? u"SPAM"_s : u"/archive/file"_s;
    }
    void MessageRefused(const QString &) override {}
    // Switched off in FiltersSeeTheTextsAndTheArchiveSeesTheMark to show that the extractor then
    // neither numbers nor stores a message.
    bool on = true;
    int seq = 40;
    QList<qsizetype> archived;
    QList<bool> markedWhenArchived;
};

class ExtractorTest : public ::testing::Test {
protected:
    ExtractorTest()
    {
        filters.SetColours(kSpamColour, QColor(Qt::white));
        // The three extra keys fill HdrExtra in that order, the new colour marks fresh entries,
        // and 0 sets no day limit.
        extractor.SetSettings({{u"x-spam-level:"_s, u"mta:"_s, u"x-note:"_s}, kNewColour, 0});
    }

    // Every call starts from a fresh item whose date reads NotYetReadText and always uses entry 7,
    // which is why the repaint checks expect index 7. The optional pointer hands back
    // ExtractHeader's result, which the date tests compare as the stop flag.
    TMailItem extract(const QByteArray &message, bool *stop = nullptr)
    {
        TMailItem item;
        item.HdrDate = NotYetReadText;
        const bool s = extractor.ExtractHeader(item, 7, message);
        if (stop)
            *stop = s;
        return item;
    }

    BlockedDomains blocked{[](const QString &) { return std::nullopt; }};
    HeaderFilters filters{blocked};
    FakeExtractorView view;
    // The clock lambda and the fixed zone make every expected date independent of when and where
    // the test runs.
    HeaderExtractor extractor{filters, view, [] { return kNow; }, kZone};
};

struct SampleCase {
    const char *file;
    QString from, to, cc, xto, xfrom, subject, charset;
    int codePage;
    QString date;
    std::array<QString, 3> extra;
    QStringList log;   // exact, except that a line ending in "Length " is compared up to there
};

// Example: noaddr.eml's date "yesterday" cannot be read, so its entry gets the fallback
// "20260115-130000" and logs both a bad-format line and an illegal-date line. In
// unknowncharset.eml the unknown charset leaves HdrCharSet empty and HdrCodePage 0.
const SampleCase kSamples[] = {
    {"plain.eml", u"\"Lotto Team\" <win@lotto.example>"_s, u"Ann <ann@example.org>"_s, u"bob@example.org"_s,
     u"second@example.org"_s, u"bounce@lists.example"_s, u"Big win"_s, u"us-ascii"_s, 20127,
     u"20260113-110000"_s, {u"***"_s, u"relay1 (relay1 [192.0.2.7]) "_s, u""_s},
     {u"Total Header Lines 13"_s, u"Decoded MIME Attachment for Part 0, Length "_s}},
    {"koi8.eml", u"Привет <ivan@example.ru>"_s, u"ivan@example.org"_s, u""_s, u"ivan@example.org"_s,
     u"ivan@example.ru"_s, u"Привет [Cyrillic]"_s, u"koi8-r"_s, 20866, u"20260113-103000"_s,
     {u""_s, u"mail.example.ru "_s, u""_s},
     {u"Total Header Lines 6"_s, u"Decoded MIME Attachment for Part 0, Length "_s}},
    {"cp866.eml", u"'Petr' <petr@example.ru>"_s, u"\"Ann\" <ann@example.org>"_s, u""_s, u"ann@example.org"_s,
     u"real@sender.example"_s, u"Привет [Cyrillic]"_s, u"cp866"_s, 866, u"20260112-140000"_s, {},
     {u"Total Header Lines 6"_s, u"Insufficient Body for MIME Decoding"_s}},
    // Control characters from encoded words become blanks; the text part's charset wins.
    {"multipart.eml", u"shop@example.com"_s, u"ann@example.org"_s, u""_s, u"ann@example.org"_s,
     u"shop@example.com"_s, u"Café  X-Injected: yes"_s, u"iso-8859-1"_s, 28591, u"20260115-013000"_s,
     {u""_s, u""_s, u"line1  line2"_s},
     {u"Total Header Lines 7"_s, u"Decoded MIME Attachment for Part 1, Length "_s}},
    {"noaddr.eml", u"Bounce@Example.net"_s, u""_s, u"Bounce@Example.net"_s, u"bounce@example.net"_s,
     u"bounce@example.net"_s, u"no sender"_s, u""_s, 0, u"20260115-130000"_s, {},
     {u"Total Header Lines 4"_s, u"Insufficient Body for MIME Decoding"_s,
      u"Email Bad Date Format - yesterday, From: "_s, u"Illegal Email Date - yesterday, From: "_s}},
    {"unknowncharset.eml", u"a@example.com"_s, u"b@example.org"_s, u""_s, u"b@example.org"_s,
     u"a@example.com"_s, u"plain"_s, u""_s, 0, u"20260115-120000"_s, {},
     {u"Total Header Lines 5"_s, u"Unknown Charset: x-unknown-set"_s,
      u"Decoded MIME Attachment for Part 0, Length "_s}},
};

} // namespace

TEST_F(ExtractorTest, SampleMessages)
{
    for (const SampleCase &c : kSamples) {
        SCOPED_TRACE(c.file);
        const QByteArray message = sample(c.file);
        ASSERT_FALSE(message.isEmpty());
        // Only the time-stamped log is cleared between samples; the debug list is not checked
        // here.
        view.log.clear();
        const TMailItem m = extract(message);
        EXPECT_EQ(m.HdrFrom, c.from);
        EXPECT_EQ(m.HdrTo, c.to);
        EXPECT_EQ(m.HdrCC, c.cc);
        EXPECT_EQ(m.HdrXTo, c.xto);
        EXPECT_EQ(m.HdrXFrom, c.xfrom);
        EXPECT_EQ(m.HdrSubject, c.subject);
        EXPECT_EQ(m.HdrCharSet, c.charset);
        EXPECT_EQ(m.HdrCodePage, c.codePage);
        EXPECT_EQ(m.HdrDate, c.date);
        EXPECT_EQ(m.HdrExtra, c.extra);
        EXPECT_EQ(m.MState, MStateNone);
        EXPECT_EQ(m.BackColour, kNewColour);
        // The full header text and the part body are given to the filters, but they are expected
        // to be gone from the entry afterwards.
        EXPECT_TRUE(m.MailAllHeaders.isEmpty());
        EXPECT_TRUE(m.MailPartBody.isEmpty());
        // The count must match exactly before the lines are compared one by one; on a mismatch the
        // whole log is printed, joined by bars.
        ASSERT_EQ(view.log.size(), c.log.size()) << view.log.join(u" | "_s).toStdString();
        for (qsizetype i = 0; i < c.log.size(); ++i) {
            if (c.log[i].endsWith(u"Length "_s))
                EXPECT_TRUE(view.log[i].startsWith(c.log[i])) << view.log[i].toStdString();
            else
                EXPECT_EQ(view.log[i], c.log[i]);
        }
    }
}

namespace {

struct DateCase {
    const char *name;
    QString date;
    double sinceDaysBack;   // HdrSinceDT as days before today; 0: no limit
    QString packed;
    bool stop;
    QStringList log;        // after "Total Header Lines"
};

// Uses the default locale's short format, the same format the extractor's "Date Too Old" line is
// expected to use, so the check holds under any locale.
QString shortDate(int y, int m, int d)
{
    return QLocale().toString(QDate(y, m, d), QLocale::ShortFormat);
}

} // namespace

TEST_F(ExtractorTest, DatesAndTheDayLimit)
{
    const DateCase cases[] = {
        {"no weekday", u"5 Nov 2024 10:00:00 +0000"_s, 0, u"20241105-110000"_s, false, {}},
        {"too short", u"yesterday"_s, 0, u"20260115-130000"_s, false,
         {u"Email Bad Date Format - yesterday, From: a@example.com"_s,
          u"Illegal Email Date - yesterday, From: a@example.com"_s}},
        {"unreadable", u"sometime next week"_s, 0, u"20260115-130000"_s, false,
         {u"Illegal Email Date - sometime next week, From: a@example.com"_s}},
        {"8 days back, limit 7", u"Wed, 7 Jan 2026 10:00:00 +0000"_s, 7, u"20260107-110000"_s, true,
         {u"Stopping Reading Headers, Date Too Old - "_s + shortDate(2026, 1, 7)}},
        {"6 days back, limit 7", u"Fri, 9 Jan 2026 10:00:00 +0000"_s, 7, u"20260109-110000"_s, false, {}},
        {"400 days back never stops", u"Thu, 11 Dec 2024 10:00:00 +0000"_s, 7, u"20241211-110000"_s, false, {}},
    };
    for (const DateCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A limit of 7 gives the setting 46037.0 - 7 = 46030.0, and 0 passes 0, which sets no
        // limit. Only the 7 January date is expected to stop the reading; the December 2024 date
        // is not, though it is older still.
        extractor.SetSettings({{}, kNewColour, c.sinceDaysBack > 0 ? 46037.0 - c.sinceDaysBack : 0});
        view.log.clear();
        bool stop = false;
        // Each case is just a From line and a Date line with an empty body.
        const TMailItem m = extract("From: a@example.com\r\nDate: "_ba + c.date.toUtf8() + "\r\n\r\n"_ba, &stop);
        EXPECT_EQ(m.HdrDate, c.packed);
        EXPECT_EQ(stop, c.stop);
        // Even an unreadable date leaves a date value above 10, the fallback time, not zero.
        EXPECT_GT(m.HdrDT, 10.0);
        EXPECT_EQ(view.log.mid(2), c.log);   // after the header count and the missing body
    }
}

TEST_F(ExtractorTest, ReceivedLinesAndHeaderFields)
{
    // The relaying host ends at " by ", keeping its blank; the envelope recipient is cut at ">".
    TMailItem m = extract("Received: from relay1 (relay1 [192.0.2.7]) by mx1 with SMTP\r\n"
                          "Received: from second by third for <Later@Example.org>\r\n"
                          "From: a@example.com\r\nTo: b@example.org\r\n\r\n"_ba);
    EXPECT_EQ(m.HdrExtra[1], u"relay1 (relay1 [192.0.2.7]) "_s);
    // Taken from the "for <...>" part of the second Received line, lower-cased and without the
    // angle brackets.
    EXPECT_EQ(m.HdrXTo, u"later@example.org"_s);

    // No " by ": cut after the first ")", else "]", else ">".
    m = extract("Received: from [192.0.2.9] (helo) with ESMTP\r\nFrom: a@example.com\r\n\r\n"_ba);
    EXPECT_EQ(m.HdrExtra[1], u"[192.0.2.9] (helo)"_s);
    m = extract("Received: from [192.0.2.9] with ESMTP\r\n\r\n"_ba);
    EXPECT_EQ(m.HdrExtra[1], u"[192.0.2.9]"_s);

    // Envelope headers: the last matching line wins; "received:" in lower case is no Received line.
    m = extract("received: from x by y for <no@example.org>\r\nX-Envelope-To: first@example.org\r\n"
                "Apparently-To: second@example.org\r\nTo: t@example.org\r\n\r\n"_ba);
    // X-Envelope-To comes first and Apparently-To later, so the later line's address is the one
    // kept.
    EXPECT_EQ(m.HdrXTo, u"second@example.org"_s);
    // The lower-case line does not count as a Received line, so no relaying host is filled in.
    EXPECT_EQ(m.HdrExtra[1], u""_s);

    // An X-Envelope-To with no To line fills the To field.
    m = extract("X-Envelope-To: Ann@Example.org\r\nFrom: a@example.com\r\n\r\n"_ba);
    // The To field keeps the address as written; only the envelope copy in HdrXTo is lower-cased.
    EXPECT_EQ(m.HdrTo, u"Ann@Example.org"_s);
    EXPECT_EQ(m.HdrXTo, u"ann@example.org"_s);

    QString field = u"kept"_s;
    // The arguments are the line as written, the same line lower-cased, the tag to look for, and
    // the field to fill; the field changes only on a match.
    GetHdrField(u"X-Any: v"_s, u"x-any: v"_s, QString(), field);
    EXPECT_EQ(field, u"kept"_s);   // an empty tag never matches
    GetHdrField(u"X-Any:   value  "_s, u"x-any:   value  "_s, u"x-any:"_s, field);
    // The tag is found in the lower-cased line, and the value after it is trimmed of blanks on
    // both sides.
    EXPECT_EQ(field, u"value"_s);
}

// Raw 8-bit header bytes that are not UTF-8 are windows-1252 text, never U+FFFD; a header line
// that names no field is skipped, not the start of the body.
TEST_F(ExtractorTest, RawHeaderBytesReadAsWindows1252)
{
    const TMailItem m = extract("From: Andr\xe9 <andre@example.org>\r\nSubject: Gr\xfc\xdf \x80 10\r\n"
                                "To: M\xc3\xbcller <m@example.org>\r\nX-Note: r\xe9sum\xe9\r\n\r\nbody\r\n"_ba);
    EXPECT_EQ(m.HdrFrom, u"André <andre@example.org>"_s);
    EXPECT_EQ(m.HdrSubject, u"Grüß € 10"_s);
    EXPECT_EQ(m.HdrTo, u"Müller <m@example.org>"_s);
    EXPECT_EQ(m.HdrExtra[2], u"résumé"_s);
}

TEST_F(ExtractorTest, FiltersSeeTheTextsAndTheArchiveSeesTheMark)
{
    FakeArchive archive;
    extractor.SetArchive(&archive);
    // A body rule on the multipart sample's text. There is no include list and spam deletion is
    // on, so a hit ticks the entry.
    filters.SetCommonRules({u"body: café offer"_s}, {}, false);
    filters.SetMailbox({}, false, true);
    const QByteArray message = sample("multipart.eml");
    TMailItem m = extract(message);
    EXPECT_TRUE(m.DeleteFlag);
    EXPECT_EQ(m.BackColour, kSpamColour);
    // The counter goes from 40 to 41 on this first archived message.
    EXPECT_EQ(m.Sequential, 41);
    EXPECT_EQ(m.BodyFName, u"SPAM"_s);
    // Archived once, with the size of the whole message, not only its headers.
    EXPECT_EQ(archive.archived, QList<qsizetype>{message.size()});
    // The mark is already set when the archive receives the message, so the filters run before
    // archiving.
    EXPECT_EQ(archive.markedWhenArchived, QList<bool>{true});
    EXPECT_EQ(view.debug, QStringList{u"!! Spam Detected, Set Delete - Found in Exclude List: "
                                      u"ann@example.org/shop@example.com = café offer"_s});
    // Only the filled entry is repainted, at the index extract passes.
    EXPECT_EQ(view.repainted, QList<int>{7});

    // Header rules see the lower-cased header lines; a kept message is archived unmarked.
    filters.SetCommonRules({u"header: x-spam-level: ****"_s}, {}, false);
    m = extract(sample("plain.eml"));
    EXPECT_FALSE(m.DeleteFlag);
    EXPECT_EQ(m.Sequential, 42);
    EXPECT_EQ(m.BodyFName, u"/archive/file"_s);
    filters.SetCommonRules({u"header: x-spam-level: ***"_s}, {}, false);
    EXPECT_TRUE(extract(sample("plain.eml")).DeleteFlag);

    // With archiving off no sequence number is assigned, and the list of archived messages stays
    // at the three made above.
    archive.on = false;
    m = extract(sample("plain.eml"));
    EXPECT_EQ(m.Sequential, 0);
    EXPECT_EQ(archive.archived.size(), 3);
}

// A message the session cut at its cap fills its entry, but the archive never gets it: a record
// would pass the cut copy for the message. Kept or marked as spam alike.
TEST_F(ExtractorTest, ACutMessageIsNeverArchived)
{
    FakeArchive archive;
    extractor.SetArchive(&archive);
    filters.SetMailbox({}, false, true);
    for (const bool spam : {false, true}) {
        SCOPED_TRACE(spam ? "marked" : "kept");
        filters.SetCommonRules(spam ? QStringList{u"header: x-spam-level: ***"_s} : QStringList{}, {}, false);
        view.log.clear();
        TMailItem m;
        m.HdrDate = NotYetReadText;
        // The last argument says the session cut the message.
        extractor.ExtractHeader(m, 7, sample("plain.eml"), true);
        EXPECT_EQ(m.HdrSubject, u"Big win"_s);
        // The filters still run on the cut copy, so the rule decides the mark as usual.
        EXPECT_EQ(m.DeleteFlag, spam);
        EXPECT_TRUE(archive.archived.isEmpty());
        EXPECT_TRUE(m.BodyFName.isEmpty());
        EXPECT_TRUE(view.log.contains(u"Failed to Write Body to File - "_s + kArchiveTooLarge.toString()))
            << view.log.join(u'\n').toStdString();
    }
}

// ... and the archive session counts it with its failed writes, so the status line at the end
// of the headers and at closing never reads as if every message were archived.
TEST_F(ExtractorTest, ACutMessageCountsAsNotArchived)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const LogFn log = [](const QString &) {};
    // The sequence file and the archive session work on files in the temporary directory; the log
    // and the sequence callback discard what they get.
    SequenceFile seq(tmp.filePath(u"joe.ctl"_s), log, [](int) {});
    ArchiveSession session({u"joe"_s, tmp.filePath(u"arch"_s), MailArchItem, tmp.filePath(u"joe.idx"_s), u"pop"_s},
                           seq, log);
    // The step object is what the extractor gets as its archive, in place of FakeArchive.
    ArchiveSessionStep step(session);
    extractor.SetArchive(&step);
    filters.SetMailbox({}, false, true);
    TMailItem m;
    m.HdrDate = NotYetReadText;
    extractor.ExtractHeader(m, 3, sample("plain.eml"), true);
    EXPECT_TRUE(m.BodyFName.isEmpty());
    // The session counts the cut message as one failed archive, with the too-large reason as its
    // text.
    EXPECT_EQ(session.WriteProblem(), u"Failed to Archive 1 Message - "_s + kArchiveTooLarge.toString());
    EXPECT_EQ(view.log.count(u"Failed to Write Body to File - "_s + kArchiveTooLarge.toString()), 1);
}

TEST_F(ExtractorTest, LongTextPartIsCutForTheFilters)
{
    filters.SetCommonRules({u"body: needle"_s}, {}, false);
    filters.SetMailbox({}, false, true);
    const QByteArray head = "From: a@example.com\r\nContent-Type: text/plain\r\n\r\n"_ba;
    // A needle at the start of the text part is found, even with 300000 bytes after it.
    EXPECT_TRUE(extract(head + "needle\r\n"_ba + QByteArray(300000, 'x')).DeleteFlag);
    // A needle behind 200000 bytes is not found, so the text the filters see ends before that
    // point.
    EXPECT_FALSE(extract(head + QByteArray(200000, 'x') + "\r\nneedle\r\n"_ba).DeleteFlag);
}

// Each row pairs header text with the comma-joined bare addresses expected from it. Names,
// comments, blanks, empty entries and a CR LF inside an address are dropped, and text with no
// address gives an empty result.
TEST(ExtractEmail, Table)
{
    const std::pair<QString, QString> cases[] = {
        {u"\"Smith, Ann\" <ann@example.org>"_s, u"ann@example.org"_s},
        {u"\"Smith, Ann\" <ann@example.org>, Bob <bob@example.org>"_s, u"ann@example.org,bob@example.org"_s},
        {u"ann@example.org,  bob@example.org "_s, u"ann@example.org,bob@example.org"_s},
        {u"ann@example.org (Ann Smith)"_s, u"ann@example.org"_s},
        {u"ann@example.org,,bob@example.org"_s, u"ann@example.org,bob@example.org"_s},
        {u"<a\r\nb@example.org>"_s, u"ab@example.org"_s},
        {u"\"only a name\""_s, u""_s},
        {u"x"_s, u""_s},
        {u""_s, u""_s},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(ExtractEmail(in), out) << in.toStdString();
}

// Characters that reorder or hide text never reach a field the list shows, raw or encoded;
// subjects in right-to-left scripts stay as they were written.
TEST_F(ExtractorTest, FormatCharactersAreBlankedRightToLeftTextKept)
{
    const struct {
        const char *name;
        QByteArray from, subject;
        QString wantFrom, wantSubject;
    } rows[] = {
        {"raw override", "ann@example.org", "Pay\xE2\x80\xAEtxt.exe", u"ann@example.org"_s, u"Pay txt.exe"_s},
        {"encoded isolate, zero-width space kept", "=?utf-8?b?YW5u4oCL?= <ann@example.org>",
         "=?utf-8?q?Pay=E2=81=A7txt.exe=E2=81=A9?=", u"ann\u200B <ann@example.org>"_s, u"Pay txt.exe "_s},
        {"marks and the byte-order mark kept", "ann\xEF\xBB\xBF@example.org", "\xE2\x80\x8F" "a\xD8\x9C" "b",
         u"ann\uFEFF@example.org"_s, u"\u200Fa\u061Cb"_s},
        {"hebrew", "ann@example.org", "=?utf-8?b?16nXnNeV150g16LXldec150=?=", u"ann@example.org"_s,
         u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"_s},
        {"arabic, raw", "ann@example.org", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 2024",
         u"ann@example.org"_s, u"\u0645\u0631\u062D\u0628\u0627 2024"_s},
    };
    // Each row's From and Subject go into an otherwise fixed message with To and Date lines and a
    // short body.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const TMailItem m = extract("From: " + r.from + "\r\nTo: bob@example.org\r\nSubject: " + r.subject
                                    + "\r\nDate: Thu, 15 Jan 2026 11:00:00 +0000\r\n\r\nbody\r\n");
        EXPECT_EQ(m.HdrFrom, r.wantFrom);
        EXPECT_EQ(m.HdrSubject, r.wantSubject);
    }
}
