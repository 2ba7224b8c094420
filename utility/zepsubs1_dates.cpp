// zepsubs1: dates as day counts, packed date texts, file times and file listings.
#include "zepsubs1.h"
#include "zepsubs4.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 MSecsPerDay = 86'400'000;
constexpr double MaxDateTime = 2958466.0;   // 10000-01-01: past the last date that has four digits
constexpr qint64 FileTimeUnixEpoch = 116'444'736'000'000'000;   // 1970-01-01 in 100 ns units
const QDate &dayZero()
{
    static const QDate d(1899, 12, 30);
    return d;
}

bool validTime(int h, int m, int s, int ms)
{
    return h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000;
}

double timeValue(int h, int m, int s, int ms)
{
    return double(((h * 60 + m) * 60 + s) * 1000 + ms) / double(MSecsPerDay);
}

// Date part of a locale date text, in the order and with the separator of the locale's short
// format. Two-digit years fall within 50 years before and after the current year.
std::optional<QDate> scanDate(QStringView text, const QLocale &locale)
{
    // Walks the short format once: the first d, m and y in either case fix the field order, and
    // the first non-letter, non-blank character becomes the separator, so "dd.MM.yyyy" gives "dmy"
    // with '.'.
    const QString fmt = locale.dateFormat(QLocale::ShortFormat);
    QString order;
    QChar sep = u'/';
    bool sepFound = false;
    for (const QChar c : fmt) {
        const QChar l = c.toLower();
        if ((l == u'd' || l == u'm' || l == u'y') && !order.contains(l))
            order += l;
        else if (!sepFound && !c.isLetter() && c != u' ') {
            sep = c;
            sepFound = true;
        }
    }
    // A format lacking one of the three letters falls back to month, day, year.
    if (order.size() != 3)
        order = u"mdy"_s;

    const QList<QStringView> fields = text.split(sep);
    if (fields.size() < 2 || fields.size() > 3)
        return std::nullopt;
    int value[3] = {0, 0, 0};
    int yearDigits = 4;
    const int currentYear = QDate::currentDate().year();
    for (qsizetype k = 0; k < fields.size(); ++k) {
        const QStringView f = fields[k];
        // Each field must be one to four ASCII digits; a sign, blank or letter refuses the whole
        // date.
        if (f.isEmpty() || f.size() > 4 || !std::all_of(f.begin(), f.end(), [](QChar c) {
                return c >= u'0' && c <= u'9';
            }))
            return std::nullopt;
        value[k] = f.toInt();
    }
    int d = 0, m = 0, y = currentYear;
    if (fields.size() == 2) {   // no year: the current one
        // With the year removed from the order, whichever of d and m comes first takes the first
        // field.
        const QString dm = QString(order).remove(u'y');
        (dm.startsWith(u'd') ? d : m) = value[0];
        (dm.startsWith(u'd') ? m : d) = value[1];
    } else {
        for (int k = 0; k < 3; ++k) {
            const QChar o = order.at(k);
            if (o == u'd')
                d = value[k];
            else if (o == u'm')
                m = value[k];
            else {
                y = value[k];
                yearDigits = int(fields[k].size());
            }
        }
    }
    if (yearDigits <= 2) {
        // The century of the base, 50 years before now, is added, and a year still before the base
        // moves one century on: with base 1980, 85 gives 1985, while 75 gives 2075.
        const int base = currentYear - 50;
        y += base / 100 * 100;
        if (y < base)
            y += 100;
    }
    const QDate date(y, m, d);
    if (!date.isValid() || y < 1)
        return std::nullopt;
    return date;
}

// "h:m[:s[.zzz]]" with an optional AM/PM marker, as a fraction of a day.
std::optional<double> scanTime(QStringView text, const QLocale &locale)
{
    QString t = text.trimmed().toString();
    int pm = -1;   // -1 none, 0 am, 1 pm
    // Locale markers are tried before plain AM and PM, matched case-blind at the end; an empty
    // locale marker is skipped, as every text ends with it.
    const QString am = locale.amText().toUpper();
    const QString pmText = locale.pmText().toUpper();
    const QString upper = t.toUpper();
    for (const auto &[marker, isPm] : {std::pair{am, 0}, std::pair{pmText, 1},
                                       std::pair{u"AM"_s, 0}, std::pair{u"PM"_s, 1}}) {
        if (!marker.isEmpty() && upper.endsWith(marker)) {
            t.chop(marker.size());
            t = t.trimmed();
            pm = isPm;
            break;
        }
    }
    QString msPart;
    // The locale's decimal point starts the milliseconds, left-justified to three digits: ".5"
    // gives 500 and ".05" gives 50.
    const qsizetype dot = t.indexOf(locale.decimalPoint());
    if (dot >= 0) {
        msPart = t.mid(dot + 1);
        t.truncate(dot);
    }
    const QStringList parts = t.split(u':');
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    int v[3] = {0, 0, 0};
    for (qsizetype k = 0; k < parts.size(); ++k) {
        bool ok = false;
        v[k] = parts[k].toInt(&ok);
        // Every part is one or two digits; the sign test rejects what toInt would read as a signed
        // number.
        if (!ok || parts[k].size() > 2 || parts[k].startsWith(u'-') || parts[k].startsWith(u'+'))
            return std::nullopt;
    }
    int ms = 0;
    if (!msPart.isEmpty()) {
        bool ok = false;
        ms = msPart.left(3).leftJustified(3, u'0').toInt(&ok);
        if (!ok || msPart.size() > 3)
            return std::nullopt;
    }
    if (pm >= 0) {
        if (v[0] < 1 || v[0] > 12)
            return std::nullopt;
        // Twelve-hour clock: 12 AM becomes hour 0, 12 PM stays 12, 1 PM becomes 13; hour 0 or 13
        // with a marker is refused.
        v[0] = v[0] % 12 + (pm == 1 ? 12 : 0);
    }
    if (!validTime(v[0], v[1], v[2], ms))
        return std::nullopt;
    return timeValue(v[0], v[1], v[2], ms);
}

} // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec)
{
    return double(dayZero().daysTo(QDate(year, month, day))) + timeValue(hour, min, sec, msec);
}

TDateTime Str2DateTime(const QString &text)
{
    if (text.size() < 8 || text.startsWith(u' '))
        return 0;
    const QLocale locale;   // the process-wide default locale
    const QStringView t(text);
    // The first blank separates date from time; text without a readable date is tried as a time
    // alone and yields only the fraction of a day.
    const qsizetype blank = t.indexOf(u' ');
    const QStringView datePart = blank < 0 ? t : t.left(blank);
    if (const auto date = scanDate(datePart, locale)) {
        double value = double(dayZero().daysTo(*date));
        if (blank >= 0) {
            const auto time = scanTime(t.mid(blank + 1), locale);
            // A date followed by an unreadable time gives 0, not the date alone.
            if (!time)
                return 0;
            value += *time;
        }
        return value;
    }
    return scanTime(t, locale).value_or(0);
}

QString Date2Packed(TDateTime dt)
{
    if (!(dt >= 1.0) || dt >= MaxDateTime)   // also refuses NaN
        return {};
    qint64 days = qint64(std::floor(dt));
    // Rounds the fraction to whole milliseconds before splitting, so 0.9999999999 of a day carries
    // into the next day.
    qint64 ms = std::llround((dt - double(days)) * double(MSecsPerDay));
    if (ms >= MSecsPerDay) {   // rounding reached midnight: it is the next day
        ++days;
        ms -= MSecsPerDay;
    }
    int year = 0, month = 0, day = 0;
    dayZero().addDays(days).getDate(&year, &month, &day);
    // Rounding can carry the last day below MaxDateTime into the year 10000, which has no
    // four-digit text.
    if (year > 9999)
        return {};
    // "yyyyMMdd-HHmmss", written digit by digit: the year is 1899 to 9999 here.
    const int secs = int(ms / 1000);
    // The year splits into two two-digit pairs, making seven fields of two digits each plus the
    // dash, 15 characters: 1.5 gives "18991231-120000".
    const int fields[] = {year / 100, year % 100, month, day, secs / 3600, secs / 60 % 60, secs % 60};
    QString text(15, Qt::Uninitialized);
    QChar *out = text.data();
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i == 4)
            *out++ = u'-';
        *out++ = QChar(char16_t(u'0' + fields[i] / 10));
        *out++ = QChar(char16_t(u'0' + fields[i] % 10));
    }
    return text;
}

TDateTime Packed2Time(const QString &text)
{
    const QString t = text.trimmed();
    if (t.size() <= 5)
        return -1;
    // Each two-character slice is read by Str2Word; the character between seconds and milliseconds
    // is not checked, so "123045.250" gives 12:30:45.250.
    const int h = Str2Word(QStringView(t).mid(0, 2));
    const int m = Str2Word(QStringView(t).mid(2, 2));
    const int s = Str2Word(QStringView(t).mid(4, 2));
    const int ms = t.size() == 10 ? Str2Word(QStringView(t).mid(7, 3)) : 0;
    if (!validTime(h, m, s, ms))
        return -1;
    return timeValue(h, m, s, ms);
}

namespace {

// The form saved lines hold, "yyyyMMdd-HHmmss" with nothing around it, read without the
// temporary strings of the general road (it runs for every saved line at every opening). Empty
// for any other text, which takes that road.
std::optional<TDateTime> plainPackedDate(const QString &text)
{
    if (text.size() != 15 || text[8] != u'-')
        return std::nullopt;
    int v[14];
    for (int i = 0, k = 0; i < 15; ++i) {
        if (i == 8)
            continue;
        // Subtracting in unsigned arithmetic makes characters below '0' wrap to large values, so
        // one comparison refuses both sides.
        const unsigned d = unsigned(text[i].unicode()) - u'0';
        if (d > 9)
            return std::nullopt;
        v[k++] = int(d);
    }
    const int y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], mo = v[4] * 10 + v[5], d = v[6] * 10 + v[7];
    const int h = v[8] * 10 + v[9], mi = v[10] * 10 + v[11], s = v[12] * 10 + v[13];
    const QDate day(y, mo, d);
    // A digit text with an impossible date or time goes to the general road: there a bad time is
    // dropped and the date alone returned.
    if (y < 1 || !day.isValid() || !validTime(h, mi, s, 0))
        return std::nullopt;
    return double(dayZero().daysTo(day)) + timeValue(h, mi, s, 0);   // the general road's sums
}

} // namespace

TDateTime Packed2Date(const QString &text)
{
    if (const std::optional<TDateTime> plain = plainPackedDate(text))
        return *plain;
    const QString t = text.trimmed();
    if (t.size() <= 7)
        return 0;
    const int y = Str2Word(QStringView(t).mid(0, 4));
    const int m = Str2Word(QStringView(t).mid(4, 2));
    const int d = Str2Word(QStringView(t).mid(6, 2));
    const QDate date(y, m, d);
    if (y < 1 || !date.isValid())
        return -1;
    double value = double(dayZero().daysTo(date));
    // The time is added only past 14 characters with a dash at position 8; mid(9, 10) covers
    // "hhnnss.zzz", and a refused time leaves the date as it is.
    if (t.size() > 14 && t.at(8) == u'-') {
        const double time = Packed2Time(t.mid(9, 10));
        if (time >= 0)
            value += time;
    }
    return value;
}

qint64 FileTimeToInt64(TFileTime ft)
{
    // The high half is shifted above the low half; a high half from 0x80000000 up reads as
    // negative.
    return qint64((quint64(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

TDateTime FileTimeToDateTime(TFileTime ft)
{
    // Days since the FILETIME origin, minus 109205, the days from 1601-01-01 to day zero; a zero
    // file time gives -109205.
    return double(FileTimeToInt64(ft)) / double(FileTimeStep) - 109205.0;
}

bool GetFUAgeSizeFile(const QString &fileName, TFileTime &fileTime, qint64 &size)
{
    const QFileInfo info(fileName);
    if (fileName.isEmpty() || !info.exists())
        return false;
    // Zone-independent milliseconds since the Unix epoch, times 10,000 for 100 ns units, plus that
    // epoch's offset from 1601.
    const qint64 count =
        info.lastModified().toMSecsSinceEpoch() * 10'000 + FileTimeUnixEpoch;
    fileTime.dwLowDateTime = quint32(quint64(count) & 0xFFFFFFFFu);
    fileTime.dwHighDateTime = quint32(quint64(count) >> 32);
    size = info.size();
    return true;
}

bool GetUAgeSizeFile(const QString &fileName, TDateTime &fileDT, qint64 &size)
{
    TFileTime ft;
    if (!GetFUAgeSizeFile(fileName, ft, size))
        return false;
    fileDT = FileTimeToDateTime(ft);
    return true;
}

namespace {

quint32 fileAttributes(const QFileInfo &info)
{
    quint32 attr = 0;
    if (info.isDir())
        attr |= faDirectory;
    else if (info.isFile())
        attr |= faArchive;
    else
        attr |= faSysFile;
    if (info.fileName().startsWith(u'.'))
        attr |= faHidden;
    if (!info.permissions().testFlag(QFileDevice::WriteOwner))   // the owner's bit, even for root
        attr |= faReadOnly;
    return attr;
}

} // namespace

int IndexFiles(const QString &pathMask, quint32 attrMask, QStringList *list, qint64 &totalSize)
{
    if (!list)
        return 0;
    // The list is cleared before any later failure returns, so a failure leaves it empty;
    // totalSize is only added to, so the caller starts it at zero.
    list->clear();
    const QFileInfo maskInfo(pathMask);
    QString pattern = maskInfo.fileName();
    if (pattern.isEmpty())
        return 0;
    if (pattern == u"*.*"_s)
        pattern = u"*"_s;   // every name, with or without a dot
    QDir dir = maskInfo.dir();
    if (!dir.exists())
        return 0;
    dir.setNameFilters({pattern});
    // Hidden and system entries are listed so that attrMask alone decides; "." and ".." never
    // appear.
    dir.setFilter(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo &info : entries) {
        // Kept only when every attribute bit lies inside attrMask: with faArchive | faReadOnly
        // (0x21) a read-only file (0x21) stays, a hidden one (0x22) and any folder (0x10) drop
        // out.
        if ((fileAttributes(info) & ~attrMask) != 0)
            continue;
        list->append(info.fileName());
        totalSize += info.size();
    }
    list->sort(Qt::CaseInsensitive);
    return int(list->size());
}

bool IsDrive(QChar)
{
    return false;
}

bool IsDir(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString sysTempPath()
{
    return strAddSlash(QDir::tempPath());
}
