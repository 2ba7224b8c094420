/*
 * Runs HeaderExtractor over sample messages from the source tree and compares every header field
 * it fills in a TMailItem, and the lines it logs to its view. The fixture builds the extractor
 * from header filters over a blocked-domain lookup that answers nullopt for every domain, a fake
 * view that records each call, a clock that always returns kNow and a fixed zone one hour ahead of
 * UTC, so dates and log lines come out the same on any machine. Each sample is one row of
 * kSamples, checked in a single loop with the file name in the trace.
 */
#include "ExtractEmail.h"
#include "HeaderExtractor.h"

#include <QFile>
#include <QLocale>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// 2026-01-15 12:00 UTC, in a zone one hour ahead of UTC: 13:00 local.
const QDateTime kNow(QDate(2026, 1, 15), QTime(12, 0), QTimeZone::utc());
const QTimeZone kZone(3600);
// The colour given to SetSettings: every extracted item is expected to carry it as BackColour.
const QColor kNewColour(0x99, 0xFF, 0x99);
const QColor kSpamColour(0xFF, 0xCC, 0xFF);

// Reads one sample from the source tree's data folder; an empty array when it cannot be opened,
// which the test turns into a failed ASSERT.
QByteArray sample(const char *name)
{
    QFile f(QStringLiteral(TV_SOURCE_DIR "/tests/data/extract/") + QString::fromLatin1(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class FakeExtractorView : public IExtractorView {
public:
    void AddDebugTime(const QString &text) override { log << text; }
    void AddDebug(const QString &text) override { debug << text; }
    void RepaintEntry(int index) override { repainted << index; }
    void DispMail(int index) override { shown << index; }
    QStringList log, debug;
    QList<int> repainted, shown;
};

// Records each archived message's size and whether it was marked for deletion at that moment; a
// marked one gets the body name SPAM, any other a fixed archive path.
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
    bool on = true;
    // AssignSequence pre-increments, so the first item numbered gets 41.
    int seq = 40;
    QList<qsizetype> archived;
    QList<bool> markedWhenArchived;
};

class ExtractorTest : public ::testing::Test {
protected:
    ExtractorTest()
    {
        filters.SetColours(kSpamColour, QColor(Qt::white));
        // The three names fill HdrExtra's three slots in order, as the plain.eml row shows: "***"
        // under x-spam-level:, the relay under mta:.
        extractor.SetSettings({{u"x-spam-level:"_s, u"mta:"_s, u"x-note:"_s}, kNewColour, 0});
    }

    TMailItem extract(const QByteArray &message, bool *stop = nullptr)
    {
        TMailItem item;
        // HdrDate starts as NotYetReadText; each row expects a real stamp, so the extractor must
        // set one even for a date it refuses. For noaddr.eml the clock's 12:00 UTC plus kZone's
        // hour gives 13:00.
        item.HdrDate = NotYetReadText;
        const bool s = extractor.ExtractHeader(item, 7, message);
        if (stop)
            *stop = s;
        return item;
    }

    // The lookup answers nullopt for every domain it is asked about.
    BlockedDomains blocked{[](const QString &) { return std::nullopt; }};
    HeaderFilters filters{blocked};
    FakeExtractorView view;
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

// Fields in SampleCase order: file, from, to, cc, xto, xfrom, subject, charset, code page, date
// stamp, the three extra values, then the expected log lines.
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
        // The view lives as long as the fixture, across all rows, so without this clear the lines
        // of earlier samples would shift every index.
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
        // Only header fields are filled: the item keeps state none, and the next checks want no
        // header or body text kept in it.
        EXPECT_EQ(m.MState, MStateNone);
        EXPECT_EQ(m.BackColour, kNewColour);
        EXPECT_TRUE(m.MailAllHeaders.isEmpty());
        EXPECT_TRUE(m.MailPartBody.isEmpty());
        // Sizes must match before both lists are indexed; the message joins the actual log so a
        // mismatch shows every line at once.
        ASSERT_EQ(view.log.size(), c.log.size()) << view.log.join(u" | "_s).toStdString();
        for (qsizetype i = 0; i < c.log.size(); ++i) {
            if (c.log[i].endsWith(u"Length "_s))
                EXPECT_TRUE(view.log[i].startsWith(c.log[i])) << view.log[i].toStdString();
            else
                EXPECT_EQ(view.log[i], c.log[i]);
        }
    }
}
