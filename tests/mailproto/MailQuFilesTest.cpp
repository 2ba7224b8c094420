// The file forms of the mail queue: header index lines, dates, lenient numbers, retry list.
#include "MailQuFiles.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

// Each row pairs an input with the number LenientNumber must return: leading blanks are skipped,
// reading stops at the first non-digit ("  7x" gives 7, trailing CR LF is ignored), a leading sign
// of either kind gives 0, and a run of 23 digits stops at 999999999999999999 instead of
// overflowing qint64.
TEST(MailQuFiles, LenientNumbers)
{
    const struct { const char16_t *in; qint64 out; } cases[] = {
        {u"42", 42}, {u"  7x", 7}, {u"000041\r\n", 41}, {u"-5", 0}, {u"+5", 0}, {u"abc", 0}, {u"", 0},
        {u"99999999999999999999999", 999999999999999999},
    };
    for (const auto &c : cases) {
        // SCOPED_TRACE adds the input text to any failure report, so a failing row can be told
        // apart inside the loop.
        SCOPED_TRACE(QString::fromUtf16(c.in).toStdString());
        EXPECT_EQ(MailQuFiles::LenientNumber(QStringView(c.in)), c.out);
    }
}

TEST(MailQuFiles, RetryList)
{
    // Zero, a word and a negative are all dropped, and a list left with no usable entry comes back
    // as the default of five entries of 5.
    EXPECT_EQ(MailQuFiles::ParseRetryList(u"0,abc,-5"_s), std::vector<int>(5, 5));
    // A blank after a comma is tolerated, and the values keep their order.
    EXPECT_EQ(MailQuFiles::ParseRetryList(u"10, 20"_s), (std::vector<int>{10, 20}));
    // An empty string also gets the five-entry default.
    EXPECT_EQ(MailQuFiles::ParseRetryList(u""_s), std::vector<int>(5, 5));
    QStringList many;
    for (int i = 0; i < 1200; ++i)
        many << u"1"_s;
    // 1200 entries of 1 come back as 998, so the list is cut to a fixed length and no entry beyond
    // it is kept.
    EXPECT_EQ(MailQuFiles::ParseRetryList(many.join(u',')).size(), 998u);
}

TEST(MailQuFiles, ControlTextAndSpoolNames)
{
    // ControlText pads to six digits and ends in CR LF; a wider number keeps all its digits, so
    // 123456789 gives nine digits and no padding.
    EXPECT_EQ(MailQuFiles::ControlText(2), "000002\r\n");
    EXPECT_EQ(MailQuFiles::ControlText(42), "000042\r\n");
    EXPECT_EQ(MailQuFiles::ControlText(123456789), "123456789\r\n");
    // The spool name pads to eight digits after "item" and adds ".eml", with no cut for wider
    // numbers.
    EXPECT_EQ(MailQuFiles::SpoolFileName(42), u"item00000042.eml"_s);
    EXPECT_EQ(MailQuFiles::SpoolFileName(123456789), u"item123456789.eml"_s);
}

TEST(MailQuFiles, HeaderLineRoundTrip)
{
    TMailQuItem item;
    item.ItemNr = 7;
    item.NextAttemptDT = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
    item.AttemptNr = 2;
    item.FName = u"/q/spool/item00000007.eml"_s;
    item.XReceivers = u"a@x.test,\"B, C\" <b@y.test>"_s;
    item.XSender = u"me@z.test"_s;
    item.Subject = u"Hello, \"world\""_s;
    item.Priority = 3;
    item.QueuedDT = QDateTime(QDate(2026, 3, 4), QTime(5, 0, 0));
    item.BodySize = 1234;
    item.LastResp = u"451 try later"_s;
    item.SmtpMeth = MailSmtpSpecific;
    item.SmtpSrvs[0] = u"smtp.x.test"_s;
    item.SmtpSrvTot = 1;

    // The line written by SaveOneHdr must begin with item number, next attempt, attempt count and
    // file name, in that order.
    const QString line = MailQuFiles::SaveOneHdr(item);
    EXPECT_TRUE(line.startsWith(u"7,2026-03-04T05:06:07,2,/q/spool/item00000007.eml,"_s)) << line.toStdString();
    EXPECT_TRUE(line.contains(u",1899-12-30T00:00:00,"_s));   // no attempt yet: the date-time 0
    // The line ends with the server count, the one server name and empty columns for the servers
    // not set.
    EXPECT_TRUE(line.endsWith(u",1,smtp.x.test,,"_s)) << line.toStdString();

    TMailQuItem back;
    // ParseHdrLine must bring back receivers holding a quoted comma and a subject holding double
    // quotes unchanged, so the writer quotes such fields.
    ASSERT_TRUE(MailQuFiles::ParseHdrLine(line, back));
    EXPECT_EQ(back.ItemNr, 7);
    EXPECT_EQ(back.NextAttemptDT, item.NextAttemptDT);
    // The 1899-12-30 value written for an attempt that never happened must read back as a null
    // date-time, not as that date.
    EXPECT_TRUE(back.LastAttemptDT.isNull());
    EXPECT_EQ(back.XReceivers, item.XReceivers);
    EXPECT_EQ(back.Subject, item.Subject);
    EXPECT_EQ(back.LastResp, item.LastResp);
    EXPECT_EQ(back.SmtpMeth, MailSmtpSpecific);
    EXPECT_EQ(back.SmtpSrvTot, 1);
    EXPECT_EQ(back.SmtpSrvs[0], u"smtp.x.test"_s);
}

TEST(MailQuFiles, ShortLinesAndServersInLaterColumns)
{
    TMailQuItem item;
    // 15 fields (no third server column) is kept; 14 is dropped.
    EXPECT_TRUE(MailQuFiles::ParseHdrLine(u"1,2026-01-01T00:00:00,0,f,a@b,s,subj,0,x,x,10,,1,,srv2"_s, item));
    // The empty first server column is not counted: srv2 is stored at index 0 with a total of 1.
    EXPECT_EQ(item.SmtpSrvTot, 1);
    EXPECT_EQ(item.SmtpSrvs[0], u"srv2"_s);
    EXPECT_FALSE(MailQuFiles::ParseHdrLine(u"1,2026-01-01T00:00:00,0,f,a@b,s,subj,0,x,x,10,,1,"_s, item));
    // Hostile numbers are capped, never overflow.
    EXPECT_TRUE(MailQuFiles::ParseHdrLine(u"99999999999999,x,99999,f,a@b,s,subj,77,x,x,-1,,9,,"_s, item));
    // Per the expectations, an attempt count of 99999 is capped at MaxAttempts, and the 77 and 9
    // are not kept as given, so the method falls back to MailSmtpRelay.
    EXPECT_EQ(item.AttemptNr, MaxAttempts);
    EXPECT_EQ(item.SmtpMeth, MailSmtpRelay);
    // The unreadable date "x" leaves NextAttemptDT null, and the line is still accepted.
    EXPECT_TRUE(item.NextAttemptDT.isNull());
}
