/*
 * Reads and writes the queue's on-disk forms: header index lines as comma text with local
 * date-times, spool and control file names, and retry lists. LocalTimeTable converts local date
 * text without a zone look-up per value. It samples the C library's UTC offset over the years it
 * has covered so far and keeps a sorted list of offset changes. Any time within a second of a
 * change, or outside 1971–2199, falls back to DateTimeFromText or DateTimeText. SaveOneHdr and
 * ParseHdrLine use the table when one is passed and the plain functions otherwise, and they keep
 * the column order of TMailQuColumn.
 */
#include "MailQuFiles.h"

#include "CommaText.h"
#include "TextControls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <time.h>
#include <tuple>

using namespace Qt::Literals::StringLiterals;

// The order matches TMailSmtpMethod, so an ordinal indexes this list.
QStringList MailSmtpMethNames()
{
    return {u"Relay Servers"_s, u"Specific Servers"_s, u"Look-Up MX Servers"_s};
}

namespace MailQuFiles {

namespace {

const QString kDateForm = u"yyyy-MM-dd'T'HH:mm:ss"_s;
const QString kZeroDate = u"1899-12-30T00:00:00"_s;
constexpr qint64 kDaySecs = 86400;
// Years whose offsets the table keeps; any other date-time is left to QDateTime.
constexpr int kTableFirstYear = 1971;
constexpr int kTableLastYear = 2199;
// The zone is looked at every few hours; two changes of offset are never this close.
constexpr qint64 kSampleSecs = 3 * 3600;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
qint64 daysFromCivil(int y, int m, int d)
{
    // Counts years from March, so the leap day falls at the end of the counted year.
    y -= m <= 2 ? 1 : 0;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For example, 1970-01-01 gives era 4, yoe 369, doy 306 and doe 135080, so 4·146097 + 135080 −
    // 719468 = 0.
    return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 z, int &y, int &m, int &d)
{
    // The exact inverse of daysFromCivil; civilFromDays(0) gives 1970-01-01.
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

int zoneOffsetAt(qint64 utcSecs)
{
    const time_t t = time_t(utcSecs);
    struct tm tm {};
    // tm_gmtoff is seconds east of UTC; a failed conversion reads as offset 0.
    return localtime_r(&t, &tm) ? int(tm.tm_gmtoff) : 0;
}

QString fieldsText(int year, int month, int day, int hour, int minute, int second)
{
    // The clamp keeps the year at four digits. The other fields must already be 0–99 to fit their
    // two characters.
    year = std::clamp(year, 0, 9999);
    char buf[20];
    const auto two = [&buf](int at, int v) {
        buf[at] = char('0' + v / 10);
        buf[at + 1] = char('0' + v % 10);
    };
    two(0, year / 100);
    two(2, year % 100);
    buf[4] = '-';
    two(5, month);
    buf[7] = '-';
    two(8, day);
    buf[10] = 'T';
    two(11, hour);
    buf[13] = ':';
    two(14, minute);
    buf[16] = ':';
    two(17, second);
    // Only the 19 written characters are taken; the last byte of buf is never read.
    return QString::fromLatin1(buf, sizeof buf - 1);
}

// The fields of exactly "dddd-dd-ddTdd:dd:dd"; false for any other shape.
bool dateFields(QStringView t, int f[6])
{
    // Exactly 19 characters with separators at fixed places; each field must then be all ASCII
    // digits.
    if (t.size() != 19 || t[4] != u'-' || t[7] != u'-' || t[10] != u'T' || t[13] != u':' || t[16] != u':')
        return false;
    static constexpr int starts[6] = {0, 5, 8, 11, 14, 17};
    for (int i = 0; i < 6; ++i) {
        const int len = i == 0 ? 4 : 2;
        int v = 0;
        for (int k = 0; k < len; ++k) {
            const char16_t c = t[starts[i] + k].unicode();
            if (c < u'0' || c > u'9')
                return false;
            v = v * 10 + (c - u'0');
        }
        f[i] = v;
    }
    return true;
}

} // namespace

LocalTimeTable::LocalTimeTable()
{
    // tzset runs once per table; zone changes after construction are not seen.
    tzset();   // the zone as it is now; localtime_r does not look again
}

std::vector<LocalTimeTable::Change> LocalTimeTable::changesIn(qint64 start, qint64 end, int offset)
{
    std::vector<Change> changes;
    int prev = offset;
    // Each 3-hour step compares the offset at its end with the last one known. At most one change
    // is assumed per step.
    for (qint64 t = start; t < end; t += kSampleSecs) {
        const qint64 next = std::min(t + kSampleSecs, end);
        const int o = zoneOffsetAt(next);
        if (o == prev)
            continue;
        qint64 lo = t;
        qint64 hi = next;
        // Binary search keeps lo on the old offset and hi on a different one. It ends with hi as
        // the first second of the new offset.
        while (hi - lo > 1) {
            const qint64 mid = lo + (hi - lo) / 2;
            (zoneOffsetAt(mid) == prev ? lo : hi) = mid;
        }
        // before is the offset in force until hi and after the one from hi on; prev then follows
        // the new offset.
        changes.push_back({hi, prev, o});
        prev = o;
    }
    return changes;
}

void LocalTimeTable::cover(int year)
{
    // Only years not covered yet are looked at: dates spread over many years cost one look at
    // each year, not one at every covered year per new one.
    const auto spanStart = [](int y) { return daysFromCivil(y - 1, 12, 30) * kDaySecs; };
    // Each year's span runs from Dec 30 of the year before to Jan 3 of the year after. Local times
    // near New Year are then covered under any offset below two days.
    const auto spanEnd = [](int y) { return daysFromCivil(y + 1, 1, 3) * kDaySecs; };
    // m_from 0 and m_to -1 mark an empty table.
    if (m_from > m_to) {
        m_firstOffset = zoneOffsetAt(spanStart(year));
        m_changes = changesIn(spanStart(year), spanEnd(year), m_firstOffset);
        m_from = m_to = year;
    } else if (year < m_from) {
        const int first = zoneOffsetAt(spanStart(year));
        // Extending backwards fills everything from the new year up to the old m_from, so the
        // covered range stays contiguous and m_changes stays sorted.
        const std::vector<Change> before = changesIn(spanStart(year), spanStart(m_from), first);
        m_changes.insert(m_changes.begin(), before.begin(), before.end());
        m_firstOffset = first;
        m_from = year;
    } else if (year > m_to) {
        // Extending forwards starts where the last span ended, so no interval is sampled twice.
        const qint64 from = spanEnd(m_to);
        const std::vector<Change> after = changesIn(from, spanEnd(year), zoneOffsetAt(from));
        m_changes.insert(m_changes.end(), after.begin(), after.end());
        m_to = year;
    }
}

int LocalTimeTable::offsetAtUtc(qint64 utcSecs, int year)
{
    if (year < m_from || year > m_to)
        cover(year);
    // Finds the first change after utcSecs; the one before it gives the offset in force, or
    // m_firstOffset when none came before.
    const auto it = std::partition_point(m_changes.begin(), m_changes.end(),
                                         [&](const Change &c) { return c.utc <= utcSecs; });
    return it == m_changes.begin() ? m_firstOffset : std::prev(it)->after;
}

bool LocalTimeTable::offsetForLocal(qint64 localSecs, int year, int &offset)
{
    if (year < m_from || year > m_to)
        cover(year);
    // Each change leaves local times [utc + min, utc + max) in a gap or twice over; a second of
    // margin either side, and those are QDateTime's to decide.
    const auto it = std::partition_point(m_changes.begin(), m_changes.end(), [&](const Change &c) {
        // A change counts as passed only once localSecs is more than a second beyond both of its
        // local readings.
        return c.utc + std::max(c.before, c.after) + 1 <= localSecs;
    });
    // For example, a change at utc U from +3600 to +7200 leaves local U+3600..U+7199 in a gap.
    // Local times from U+3599 to U+7200 return false here.
    if (it != m_changes.end() && localSecs >= it->utc + std::min(it->before, it->after) - 1)
        return false;
    // The offset after the last change fully passed, or m_firstOffset before any change.
    offset = it == m_changes.begin() ? m_firstOffset : std::prev(it)->after;
    return true;
}

QDateTime LocalTimeTable::FromText(QStringView text)
{
    int f[6];
    const bool fields = dateFields(text.trimmed(), f);
    // The date-time 0, which every new item carries for its last attempt, and anything before
    // it read as no date (as DateTimeFromText reads them), without asking the zone.
    if (fields && std::make_tuple(f[0], f[1], f[2]) <= std::make_tuple(1899, 12, 30))
        return {};
    // Years outside the table and impossible fields, such as 2023-02-30 or hour 24, go to
    // QDateTime through DateTimeFromText.
    if (!fields || f[0] < kTableFirstYear || f[0] > kTableLastYear
        || !QDate::isValid(f[0], f[1], f[2]) || f[3] > 23 || f[4] > 59 || f[5] > 59)
        return DateTimeFromText(text);
    // The wall-clock time counted as if it were UTC; subtracting the offset gives real UTC.
    const qint64 local = daysFromCivil(f[0], f[1], f[2]) * kDaySecs + f[3] * 3600 + f[4] * 60 + f[5];
    int offset = 0;
    if (!offsetForLocal(local, f[0], offset))
        return DateTimeFromText(text);
    // The result has a fixed offset rather than Qt::LocalTime, so it compares by instant with
    // other date-times.
    return QDateTime::fromMSecsSinceEpoch((local - offset) * 1000, Qt::OffsetFromUTC, offset);
}

QString LocalTimeTable::Text(const QDateTime &dt)
{
    // Null, invalid and LocalTime values take the QDateTime path, so their text matches
    // DateTimeText.
    if (dt.isNull() || !dt.isValid() || dt.timeSpec() == Qt::LocalTime)
        return DateTimeText(dt);
    const qint64 ms = dt.toMSecsSinceEpoch();
    // Division rounding toward negative infinity: −1 ms gives −1 s, not 0.
    const qint64 utc = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    int y = 0, m = 0, d = 0;
    // The UTC date gives the year for the coverage check; the offset can still move the local date
    // by a day.
    civilFromDays(utc >= 0 ? utc / kDaySecs : -((-utc + kDaySecs - 1) / kDaySecs), y, m, d);
    if (y < kTableFirstYear || y > kTableLastYear)
        return DateTimeText(dt);
    // The local wall-clock seconds are split into a day number and a time of day below.
    const qint64 local = utc + offsetAtUtc(utc, y);
    const qint64 days = local / kDaySecs;
    const qint64 secs = local - days * kDaySecs;
    civilFromDays(days, y, m, d);
    return fieldsText(y, m, d, int(secs / 3600), int(secs / 60 % 60), int(secs % 60));
}

QString StoredReply(const QString &text)
{
    // The cut to MaxLastResp comes before the controls are blanked.
    return BlankControls(text.left(MaxLastResp));
}

bool IsSpoolFileName(QStringView name)
{
    // Nine characters is the shortest name, "item" + one digit + ".eml".
    if (name.size() < 9 || !name.startsWith(u"item") || !name.endsWith(u".eml"))
        return false;
    for (qsizetype i = 4; i < name.size() - 4; ++i) {
        if (name[i] < u'0' || name[i] > u'9')
            return false;
    }
    return true;
}

qint64 LenientNumber(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    qint64 n = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Stops before n·10 + 9 could overflow; the digits read so far are kept.
        if (n > (std::numeric_limits<qint64>::max() - 9) / 10)
            break;                                  // hostile length: keep what fits
        // For example, "  42ab" gives 42, and "-5" gives 0.
        n = n * 10 + (text[i].unicode() - u'0');
    }
    return n;
}

QString DateTimeText(const QDateTime &dt)
{
    if (dt.isNull() || !dt.isValid())
        return kZeroDate;
    // Values with another time spec are converted to local time first.
    const QDateTime local = dt.timeSpec() == Qt::LocalTime ? dt : dt.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    return fieldsText(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second());
}

QDateTime DateTimeFromText(QStringView text)
{
    const QString t = text.trimmed().toString();
    QDateTime dt = QDateTime::fromString(t, kDateForm);
    // Only the exact 19-character shape gets the skipped-time retry.
    if (!dt.isValid() && t.size() == 19 && t[10] == u'T') {
        // A local time the clocks skipped (written under another zone or older rules) still
        // names a time: it is read with the offset in force before the jump, as mktime does.
        // Read as no time, its item would be left out of the next index and lost.
        const QDate d = QDate::fromString(t.left(10), u"yyyy-MM-dd"_s);
        const QTime tm = QTime::fromString(t.mid(11), u"HH:mm:ss"_s);
        const QDateTime dayBefore(d.addDays(-1), tm);
        if (d.isValid() && tm.isValid() && dayBefore.isValid())
            dt = QDateTime(d, tm, Qt::UTC).addSecs(-dayBefore.offsetFromUtc()).toLocalTime();
    }
    // Dates on or before 1899-12-30 read as null, like the date-time 0.
    if (!dt.isValid() || dt.date() <= QDate(1899, 12, 30))
        return {};
    return dt;
}

QString SaveOneHdr(const TMailQuItem &item, LocalTimeTable *zone)
{
    // Without a table every date goes through DateTimeText.
    const auto date = [zone](const QDateTime &dt) { return zone ? zone->Text(dt) : DateTimeText(dt); };
    QStringList f;
    f.reserve(mqLastField + 1);
    f << QString::number(item.ItemNr) << date(item.NextAttemptDT) << QString::number(item.AttemptNr)
      << item.FName << item.XReceivers << item.XSender << item.Subject << QString::number(item.Priority)
      << date(item.QueuedDT) << date(item.LastAttemptDT) << QString::number(item.BodySize)
      << item.LastResp << QString::number(int(item.SmtpMeth));
    // Unused server slots are written empty, so every line has all 16 columns.
    for (int i = 0; i < MaxSmtpSrv; ++i)
        f << (i < item.SmtpSrvTot ? item.SmtpSrvs[size_t(i)] : QString());
    return CommaTextJoin(f);
}

bool ParseHdrLine(QStringView line, TMailQuItem &item, LocalTimeTable *zone)
{
    CommaTextReader reader(line);
    QStringView f[mqLastField + 1];
    // Reads up to 16 fields. A line of 15 is accepted, with no third server column.
    const qsizetype n = reader.Read(f, mqLastField + 1);
    if (n < mqLastField)
        return false;
    const auto date = [zone](QStringView t) { return zone ? zone->FromText(t) : DateTimeFromText(t); };
    const auto text = [](QStringView t) { return BlankControls(t.toString()); };
    // Resets the item so nothing from an earlier parse remains.
    item = TMailQuItem{};
    item.ItemNr = int(std::min<qint64>(LenientNumber(f[mqItemNr]), std::numeric_limits<int>::max()));
    item.NextAttemptDT = date(f[mqNextAttemptDT]);
    // Numbers are capped at their limits rather than rejected, so an out-of-range value still
    // parses.
    item.AttemptNr = int(std::min<qint64>(LenientNumber(f[mqAttemptNr]), MaxAttempts));
    item.FName = f[mqFName].toString();
    item.XReceivers = text(f[mqXReceiver]);
    item.XSender = text(f[mqXSender]);
    item.Subject = text(f[mqSubject]);
    item.Priority = int(std::min<qint64>(LenientNumber(f[mqPriority]), 5));
    item.QueuedDT = date(f[mqQueuedDT]);
    item.LastAttemptDT = date(f[mqLastAttemptDT]);
    item.BodySize = qint32(std::min<qint64>(LenientNumber(f[mqBodySize]), std::numeric_limits<qint32>::max()));
    item.LastResp = StoredReply(f[mqLastResp].toString());
    const qint64 meth = LenientNumber(f[mqSmtpMeth]);
    // LenientNumber is never negative, so only values above MailSmtpMXLookup fall back to relay.
    item.SmtpMeth = meth <= MailSmtpMXLookup ? TMailSmtpMethod(meth) : MailSmtpRelay;
    // Empty server columns are skipped, so the servers kept are packed from index 0 and SmtpSrvTot
    // counts them.
    for (int col = mqSmtpSrv1; col <= mqSmtpSrv3 && col < n; ++col) {
        if (!f[col].isEmpty())
            item.SmtpSrvs[size_t(item.SmtpSrvTot++)] = text(f[col]);
    }
    return true;
}

std::vector<int> ParseRetryList(const QString &list)
{
    std::vector<int> times;
    for (const QString &t : CommaTextSplit(list)) {
        const qint64 n = LenientNumber(t.trimmed());
        // Zero and unreadable entries are dropped, and entries beyond MaxRetryTimes are ignored.
        if (n > 0 && int(times.size()) < MaxRetryTimes)
            times.push_back(int(std::min<qint64>(n, std::numeric_limits<int>::max())));
    }
    if (times.empty())
        times.assign(DefaultRetryCount, DefaultRetryMins);
    return times;
}

int RetryWaitMins(int listed)
{
    if (listed < 1)
        return DefaultRetryMins;
    return std::min(listed, MaxRetryMins);
}

QString SpoolFileName(int itemNr)
{
    // For example, 12 gives item00000012.eml. Numbers of more than 8 digits are written in full.
    return u"item"_s + u"%1"_s.arg(itemNr, 8, 10, QLatin1Char('0')) + u".eml"_s;
}

QByteArray ControlText(qint64 next)
{
    QByteArray text = QByteArray::number(next);
    // Pads to six digits, so with CR LF the text is at least 8 bytes: 42 gives "000042\r\n".
    while (text.size() + 2 < 8)
        text.prepend('0');
    return text + "\r\n";
}

} // namespace MailQuFiles
