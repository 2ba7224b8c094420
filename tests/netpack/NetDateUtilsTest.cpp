/*
 * Checks RFC1123_StrToDate on a table of header dates, each converted into a fixed +0100 zone and
 * compared with the day count days() gives; inputs the parser must refuse expect 0.
 */
#include "NetDateUtils.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Feeds the fields in as UTC, so expected values are wall-clock times in the target zone with no
// further shift: "10:00:00 +0000" is 11:00 in +0100, written days(2024, 11, 5, 11).
double days(int y, int m, int d, int h = 0, int mi = 0, int s = 0)
{
    return NetDateTimeToDays(QDateTime(QDate(y, m, d), QTime(h, mi, s), QTimeZone::utc()));
}

struct DateCase {
    const char *name;
    QString text;
    double expected;   // in the +0100 zone below
};

} // namespace

TEST(RFC1123_StrToDate, Table)
{
    const QTimeZone plusOne = QTimeZone(3600);
    // Worked cases: 23:30:15 -0230 is 02:00:15 UTC on the 6th, so 03:00:15 in +0100; EST (-0500)
    // at 10:00 gives 16:00; a missing zone counts as +0000.
    const DateCase cases[] = {
        {"two-digit day", u"Tue, 05 Nov 2024 10:00:00 +0000"_s, days(2024, 11, 5, 11)},
        {"one-digit day", u"Sun, 5 Nov 2024 10:00:00 +0000"_s, days(2024, 11, 5, 11)},
        {"zone offset", u"Tue, 05 Nov 2024 23:30:15 -0230"_s, days(2024, 11, 6, 3, 0, 15)},
        {"no seconds", u"Tue, 05 Nov 2024 10:00 +0100"_s, days(2024, 11, 5, 10)},
        {"obsolete zone name", u"Tue, 05 Nov 2024 10:00:00 EST (comment)"_s, days(2024, 11, 5, 16)},
        {"GMT", u"Tue, 05 NOV 2024 10:00:00 GMT"_s, days(2024, 11, 5, 11)},
        {"no zone", u"Tue, 05 Nov 2024 10:00:00"_s, days(2024, 11, 5, 11)},
        {"extra blanks", u"  Tue,  05  Nov 2024 10:00:00 +0000 "_s, days(2024, 11, 5, 11)},
        {"no weekday", u"05 Nov 2024 10:00:00 +0000"_s, 0},
        {"two-digit year", u"Tue, 05 Nov 24 10:00:00 +0000"_s, 0},
        {"bad month", u"Tue, 05 Xyz 2024 10:00:00 +0000"_s, 0},
        {"bad day", u"Fri, 31 Feb 2024 10:00:00 +0000"_s, 0},
        {"bad time", u"Tue, 05 Nov 2024 25:00:00 +0000"_s, 0},
        {"no time", u"Tue, 05 Nov 2024"_s, 0},
        {"empty", u""_s, 0},
    };
    for (const DateCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(RFC1123_StrToDate(c.text, true, plusOne), c.expected);
    }
    // Without conversion the time stays as written.
    EXPECT_DOUBLE_EQ(RFC1123_StrToDate(u"Tue, 05 Nov 2024 10:00:00 -0500"_s, false, plusOne),
                     days(2024, 11, 5, 10));
}
