// The file forms of the mail queue: header index lines, dates, lenient numbers, retry list.
#include "MailQuFiles.h"

#include <QElapsedTimer>

#include <atomic>
#include <limits>
#include <dlfcn.h>
#include <time.h>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The C library's calls that look at the zone file again (with TZ unset, each one checks
// /etc/localtime), counted while zoneLooksCounted is set.
std::atomic<bool> zoneLooksCounted{false};
std::atomic<int> zoneLooks{0};

template <typename F>
F nextDefinition(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" time_t mktime(struct tm *tm) noexcept
{
    static const auto next = nextDefinition<time_t (*)(struct tm *)>("mktime");
    if (zoneLooksCounted)
        ++zoneLooks;
    return next(tm);
}

extern "C" void tzset() noexcept
{
    static const auto next = nextDefinition<void (*)()>("tzset");
    if (zoneLooksCounted)
        ++zoneLooks;
    next();
}

TEST(MailQuFiles, LenientNumbers)
{
    const struct { const char16_t *in; qint64 out; } cases[] = {
        {u"42", 42}, {u"  7x", 7}, {u"000041\r\n", 41}, {u"-5", 0}, {u"+5", 0}, {u"abc", 0}, {u"", 0},
        {u"99999999999999999999999", 999999999999999999},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.in).toStdString());
        EXPECT_EQ(MailQuFiles::LenientNumber(QStringView(c.in)), c.out);
    }
}

TEST(MailQuFiles, RetryList)
{
    EXPECT_EQ(MailQuFiles::ParseRetryList(u"0,abc,-5"_s), std::vector<int>(5, 5));
    EXPECT_EQ(MailQuFiles::ParseRetryList(u"10, 20"_s), (std::vector<int>{10, 20}));
    EXPECT_EQ(MailQuFiles::ParseRetryList(u""_s), std::vector<int>(5, 5));
    QStringList many;
    for (int i = 0; i < 1200; ++i)
        many << u"1"_s;
    EXPECT_EQ(MailQuFiles::ParseRetryList(many.join(u',')).size(), 998u);
}

TEST(MailQuFiles, RetryWaitIsCappedAtADayNeverCutShort)
{
    // listed minutes -> minutes waited
    const std::pair<int, int> cases[] = {{1, 1}, {1440, 1440}, {1441, 1440}, {2880, 1440},
                                         {std::numeric_limits<int>::max(), 1440}, {0, 5}, {-3, 5}};
    for (const auto &[listed, waited] : cases)
        EXPECT_EQ(MailQuFiles::RetryWaitMins(listed), waited) << listed;
}

TEST(MailQuFiles, ControlTextAndSpoolNames)
{
    EXPECT_EQ(MailQuFiles::ControlText(2), "000002\r\n");
    EXPECT_EQ(MailQuFiles::ControlText(42), "000042\r\n");
    EXPECT_EQ(MailQuFiles::ControlText(123456789), "123456789\r\n");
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

    const QString line = MailQuFiles::SaveOneHdr(item);
    EXPECT_TRUE(line.startsWith(u"7,2026-03-04T05:06:07,2,/q/spool/item00000007.eml,"_s)) << line.toStdString();
    EXPECT_TRUE(line.contains(u",1899-12-30T00:00:00,"_s));   // no attempt yet: the date-time 0
    EXPECT_TRUE(line.endsWith(u",1,smtp.x.test,,"_s)) << line.toStdString();

    TMailQuItem back;
    ASSERT_TRUE(MailQuFiles::ParseHdrLine(line, back));
    EXPECT_EQ(back.ItemNr, 7);
    EXPECT_EQ(back.NextAttemptDT, item.NextAttemptDT);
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
    EXPECT_EQ(item.SmtpSrvTot, 1);
    EXPECT_EQ(item.SmtpSrvs[0], u"srv2"_s);
    EXPECT_FALSE(MailQuFiles::ParseHdrLine(u"1,2026-01-01T00:00:00,0,f,a@b,s,subj,0,x,x,10,,1,"_s, item));
    // Hostile numbers are capped, never overflow.
    EXPECT_TRUE(MailQuFiles::ParseHdrLine(u"99999999999999,x,99999,f,a@b,s,subj,77,x,x,-1,,9,,"_s, item));
    EXPECT_EQ(item.AttemptNr, MaxAttempts);
    EXPECT_EQ(item.SmtpMeth, MailSmtpRelay);
    EXPECT_TRUE(item.NextAttemptDT.isNull());
}

namespace {

// Runs the body with the process's local zone set to `zone`, and puts the old one back.
class ZoneScope {
public:
    explicit ZoneScope(const char *zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    ZoneScope(const ZoneScope &) = delete;
    ZoneScope &operator=(const ZoneScope &) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

void expectSameAsQDateTime(MailQuFiles::LocalTimeTable &table, const QString &text)
{
    const QDateTime old = MailQuFiles::DateTimeFromText(text);
    const QDateTime got = table.FromText(text);
    ASSERT_EQ(got.isNull(), old.isNull()) << text.toStdString();
    if (old.isNull())
        return;
    EXPECT_EQ(got.toMSecsSinceEpoch(), old.toMSecsSinceEpoch()) << text.toStdString();
    EXPECT_EQ(table.Text(got), MailQuFiles::DateTimeText(old)) << text.toStdString();
}

} // namespace

TEST(MailQuFiles, LocalTimesAgreeWithQDateTimeInEveryZone)
{
    // Zones with an hour, half an hour and no daylight saving, north and south.
    const char *const zones[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe",
                                 "America/St_Johns", "Asia/Kolkata", "Pacific/Chatham"};
    const char16_t *const texts[] = {
        u"2026-05-06T10:00:00", u"1971-01-01T00:00:00", u"2199-12-31T23:59:59", u"2038-01-19T03:14:08",
        u"1970-06-01T12:00:00", u"2300-06-01T12:00:00", u"1899-12-30T00:00:00", u"2026-02-30T10:00:00",
        u"2026-01-01T24:00:00", u" 2026-07-01T12:00:00 ", u"2026-7-1T12:00:00", u"garbage", u"",
    };
    for (const char *zone : zones) {
        SCOPED_TRACE(zone);
        const ZoneScope scope(zone);
        MailQuFiles::LocalTimeTable table;
        for (const char16_t *t : texts)
            expectSameAsQDateTime(table, QString::fromUtf16(t));
        // Every quarter of an hour of each day whose offset changes, and both ways of each.
        for (QDate d(2026, 1, 1); d.year() == 2026; d = d.addDays(1)) {
            const int today = QDateTime(d, QTime(0, 0)).offsetFromUtc();
            if (today == QDateTime(d.addDays(1), QTime(0, 0)).offsetFromUtc())
                continue;
            for (int m = 0; m < 48 * 60; m += 15) {
                const QDateTime local(d, QTime(0, 0));
                expectSameAsQDateTime(table, MailQuFiles::DateTimeText(local.addSecs(m * 60)));
                const QString text = d.addDays(m / 1440).toString(u"yyyy-MM-dd'T'"_s)
                                     + QTime(0, 0).addSecs(m % 1440 * 60).toString(u"HH:mm:ss"_s);
                expectSameAsQDateTime(table, text);
                const QDateTime utc = QDateTime(d, QTime(0, 0), Qt::UTC).addSecs(m * 60);
                EXPECT_EQ(table.Text(utc), MailQuFiles::DateTimeText(utc));
            }
        }
    }
}

TEST(MailQuFiles, LocalTimeTheClocksSkippedIsStillATime)
{
    // Written where the zone had no jump (another program's zone, older rules): an item due
    // then must not read as due never, or the next index leaves it out.
    const ZoneScope scope("Europe/Berlin");
    MailQuFiles::LocalTimeTable table;
    const QDateTime expected(QDate(2026, 3, 29), QTime(1, 30), Qt::UTC);
    EXPECT_EQ(MailQuFiles::DateTimeFromText(u"2026-03-29T02:30:00"), expected);
    TMailQuItem item;
    ASSERT_TRUE(MailQuFiles::ParseHdrLine(u"7,2026-03-29T02:30:00,0,f,a@b,s,subj,0,x,x,10,,0,,"_s, item, &table));
    EXPECT_EQ(item.NextAttemptDT, expected);
}

TEST(MailQuFiles, DatesSpreadOverManyYearsAreLookedUpOnce)
{
    // An index whose dates step through the years costs about what one look at all of those
    // years costs, not a look at every year seen so far for each new one.
    const ZoneScope scope("Europe/Berlin");
    const auto read = [](const std::vector<int> &years) {
        MailQuFiles::LocalTimeTable table;
        QElapsedTimer t;
        t.start();
        for (int y : years)
            EXPECT_TRUE(table.FromText(QString::number(y) + u"-06-01T12:00:00"_s).isValid()) << y;
        return std::max<qint64>(t.elapsed(), 1);
    };
    const qint64 once = read({1971, 2199});
    std::vector<int> stepping;
    for (int y = 1971; y <= 2199; ++y)
        stepping.push_back(y);
    const qint64 stepped = read(stepping);
    EXPECT_LT(stepped, 10 * once + 200) << stepped << " ms against " << once << " ms";
}

TEST(MailQuFiles, TextsReadBackAreBlankedAndCapped)
{
    TMailQuItem item;
    const QString line = u"1,2026-01-01T00:00:00,0,f,\"a@b\r\",s,\"x\ry\",0,x,x,10,\"451 "_s + QString(5000, u'z')
                         + u"\",0,,,"_s;
    ASSERT_TRUE(MailQuFiles::ParseHdrLine(line, item));
    EXPECT_EQ(item.Subject, u"x y"_s);
    EXPECT_EQ(item.XReceivers, u"a@b "_s);
    EXPECT_EQ(item.LastResp.size(), MaxLastResp);
    EXPECT_TRUE(MailQuFiles::IsSpoolFileName(u"item00000042.eml"));
    for (const char16_t *bad : {u"item.eml", u"itemx1.eml", u"item1.eml.tmp", u"../item1.eml", u"Item1.eml"})
        EXPECT_FALSE(MailQuFiles::IsSpoolFileName(bad)) << QString::fromUtf16(bad).toStdString();
}

TEST(MailQuFiles, IndexLinesAreReadWithoutLookingAtTheZoneForEachItem)
{
    // As QueueMail writes a new item: its last attempt is the date-time 0 ("1899-12-30..."). The
    // zone is learnt once per table; no date of a line, that one included, asks the zone again.
    MailQuFiles::LocalTimeTable table;
    TMailQuItem fresh;
    fresh.ItemNr = 1;
    fresh.FName = u"item00000001.eml"_s;
    fresh.QueuedDT = QDateTime(QDate(2026, 5, 6), QTime(10, 0));
    fresh.NextAttemptDT = fresh.QueuedDT.addSecs(3);
    const QString line = MailQuFiles::SaveOneHdr(fresh);
    ASSERT_TRUE(line.contains(u",1899-12-30T00:00:00,"_s)) << line.toStdString();
    TMailQuItem item;
    ASSERT_TRUE(MailQuFiles::ParseHdrLine(line, item, &table));   // the year is learnt here
    const QString zero = u"1899-12-30T00:00:00"_s;
    const QString placeholders[] = {zero, u"1899-12-29T23:59:59"_s, u"0001-01-01T00:00:00"_s,
                                    u"1899-12-30T25:00:00"_s};
    zoneLooks = 0;
    zoneLooksCounted = true;
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(MailQuFiles::ParseHdrLine(line, item, &table));
    std::vector<QDateTime> read;
    for (const QString &p : placeholders)
        read.push_back(table.FromText(p));
    zoneLooksCounted = false;
    EXPECT_EQ(zoneLooks, 0);
    EXPECT_EQ(item.NextAttemptDT, fresh.NextAttemptDT);
    EXPECT_EQ(item.QueuedDT, fresh.QueuedDT);
    EXPECT_TRUE(item.LastAttemptDT.isNull());
    // Still what the general reader makes of them: no date.
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_TRUE(read[i].isNull()) << placeholders[i].toStdString();
        EXPECT_TRUE(MailQuFiles::DateTimeFromText(placeholders[i]).isNull()) << placeholders[i].toStdString();
    }
}
