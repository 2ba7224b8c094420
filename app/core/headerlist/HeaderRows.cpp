#include "headerlist/HeaderRows.h"

#include "headerlist/ColumnLayout.h"
#include "zepsubs1.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double MSecsPerDay = 86'400'000.0;
constexpr double NoUsableDate = 10.0;
constexpr double MaxDateTime = 2958466.0;   // 10000-01-01

} // namespace

QString LocaleDateTimeText(double dt)
{
    if (!(dt > -MaxDateTime && dt < MaxDateTime))   // also refuses NaN
        return {};
    // Wall-clock time of day as stored: adding milliseconds to a local date-time would move it
    // across a daylight-saving change.
    qint64 days = qint64(std::floor(dt));
    qint64 ms = std::llround(std::fabs(dt - double(days)) * MSecsPerDay);
    if (ms >= qint64(MSecsPerDay)) {
        ++days;
        ms -= qint64(MSecsPerDay);
    }
    const QDateTime value(QDate(1899, 12, 30).addDays(days),
                          QTime::fromMSecsSinceStartOfDay(int(ms)));
    return QLocale().toString(value, QLocale::ShortFormat);
}

QString PackedDateColumnText(const QString &packed)
{
    if (packed.isEmpty())
        return {};
    const double dt = Packed2Date(packed);
    if (dt <= NoUsableDate)
        return u"None"_s;
    return LocaleDateTimeText(dt);
}

QString ItemColumnText(const TMailItem &item)
{
    return IntToCStr(item.HdMessNr);
}

QString HeaderCellText(const TMailItem &item, int kind)
{
    const int state = std::clamp(int(item.MState), 0, MStateCount - 1);
    if (item.MState == MStateDeleted)
        return kind == KindState ? LitMState[size_t(state)] : QString();
    switch (kind) {
    case KindFrom: return item.HdrFrom;
    case KindTo: return item.HdrTo;
    case KindSubject: return item.HdrSubject;
    case KindDate: return item.HdrDT > NoUsableDate ? LocaleDateTimeText(item.HdrDT) : item.HdrDate;
    case KindState: return LitMState[size_t(state)];
    case KindSize: return Int2Kbytes(item.HdrSize).trimmed();
    case KindXTo: return item.HdrXTo;
    case KindCC: return item.HdrCC;
    case KindXFrom: return item.HdrXFrom;
    case KindSeqnr: return IntToCStr(item.Sequential);
    case KindFileName: return item.BodyFName;
    case KindRelay: return PackedDateColumnText(item.RelayDate);
    case KindNotify: return PackedDateColumnText(item.NotifyDate);
    case KindExtra1: return item.HdrExtra[0];
    case KindExtra2: return item.HdrExtra[1];
    case KindExtra3: return item.HdrExtra[2];
    case KindCharset: return item.HdrCharSet;
    case KindCodePage: return item.HdrCodePage > 0 ? QString::number(item.HdrCodePage) : QString();
    default: return {};
    }
}
