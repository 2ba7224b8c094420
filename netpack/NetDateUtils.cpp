/*
 * Parses RFC 5322 dates by hand. Each field is checked for its digit count and range, and the
 * month and zone names are looked up in small tables. The result is turned into a day count from
 * 1899-12-30. Any malformed date or time field makes the parse return 0, while an unknown zone
 * only counts as +0000.
 */
#include "NetDateUtils.h"

#include <QList>

#include <optional>

namespace {

// Day 0 of the day-count form, so 1899-12-31 at 18:00 gives 1.75.
const QDate kDayZero(1899, 12, 30);

// Only ASCII digits count, and only within the given length; at most four digits are ever asked
// for, so the value never overflows.
std::optional<int> number(QStringView s, qsizetype minDigits, qsizetype maxDigits)
{
    if (s.size() < minDigits || s.size() > maxDigits)
        return std::nullopt;
    int n = 0;
    for (QChar c : s) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = n * 10 + (c.unicode() - u'0');
    }
    return n;
}

int monthNumber(QStringView name)
{
    static constexpr QStringView kMonths[] = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                              u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};
    for (int m = 0; m < 12; ++m)
        if (name.compare(kMonths[m], Qt::CaseInsensitive) == 0)
            return m + 1;
    return 0;
}

// Seconds east of UTC; the obsolete names of RFC 5322 §4.3, anything unknown as +0000.
int zoneOffset(QStringView zone)
{
    // "+0130" gives 130, so 1*3600 + 30*60 = 5400 seconds; minutes of 60 or more, or non-digits,
    // give 0.
    if (zone.size() == 5 && (zone[0] == u'+' || zone[0] == u'-')) {
        const std::optional<int> hhmm = number(zone.sliced(1), 4, 4);
        if (hhmm && *hhmm % 100 < 60) {
            const int secs = (*hhmm / 100) * 3600 + (*hhmm % 100) * 60;
            return zone[0] == u'-' ? -secs : secs;
        }
        return 0;
    }
    struct Named {
        QStringView name;
        int hours;
    };
    static constexpr Named kZones[] = {{u"EST", -5}, {u"EDT", -4}, {u"CST", -6}, {u"CDT", -5},
                                       {u"MST", -7}, {u"MDT", -6}, {u"PST", -8}, {u"PDT", -7}};
    for (const Named &z : kZones)
        if (zone.compare(z.name, Qt::CaseInsensitive) == 0)
            return z.hours * 3600;
    return 0;
}

} // namespace

double NetDateTimeToDays(const QDateTime &dt)
{
    return double(kDayZero.daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / 86400000.0;
}

double RFC1123_StrToDate(QStringView text, bool toLocal, const QTimeZone &local)
{
    const QStringView s = text.trimmed();
    // The weekday must be three letters followed directly by a comma; its name is never checked
    // against the date.
    if (s.size() < 4 || s[3] != u',')
        return 0;
    for (int i = 0; i < 3; ++i)
        if (!s[i].isLetter())
            return 0;
    const QList<QStringView> parts = s.sliced(4).split(u' ', Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return 0;
    const std::optional<int> day = number(parts[0], 1, 2);
    const int month = monthNumber(parts[1]);
    const std::optional<int> year = number(parts[2], 4, 4);
    const QList<QStringView> hms = parts[3].split(u':');
    if (!day || month == 0 || !year || hms.size() < 2 || hms.size() > 3)
        return 0;
    const std::optional<int> hour = number(hms[0], 1, 2);
    const std::optional<int> minute = number(hms[1], 2, 2);
    const std::optional<int> second = hms.size() == 3 ? number(hms[2], 2, 2) : std::optional<int>(0);
    const QDate date(*year, month, *day);
    if (!hour || !minute || !second || !date.isValid())
        return 0;
    // RFC 5322 §3.3 allows a leap second; it is read as the second before it.
    const QTime time(*hour, *minute, qMin(*second, 59));
    if (!time.isValid())
        return 0;
    const QDateTime written(date, time, QTimeZone::utc());
    if (!toLocal)
        return NetDateTimeToDays(written);
    // The clock was read as UTC. Subtracting the offset gives the real UTC instant, so 10:00 +0100
    // becomes 09:00 UTC before the conversion to local.
    const int offset = parts.size() > 4 ? zoneOffset(parts[4]) : 0;
    return NetDateTimeToDays(written.addSecs(-offset).toTimeZone(local));
}
