#include "headerlist/HeaderRows.h"

#include "headerlist/ColumnKinds.h"
#include "TextControls.h"
#include "zepsubs1.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double MSecsPerDay = 86'400'000.0;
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
    if (dt <= columnkinds::kNoUsableDate)
        return u"None"_s;
    return LocaleDateTimeText(dt);
}

QString ItemColumnText(const TMailItem &item)
{
    return IntToCStr(item.HdMessNr);
}

QString HeaderCellText(const TMailItem &item, int kind)
{
    const ColumnKindInfo *k = ColumnKindOf(kind);
    if (!k || (item.MState == MStateDeleted && kind != KindState))
        return {};
    // Lines of a headers file written before a character joined the rule may still carry it.
    return BlankControls(k->cellText ? k->cellText(item) : k->field(item));
}
