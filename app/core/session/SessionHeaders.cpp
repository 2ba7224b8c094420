/*
 * Converts a date-time to fractional days since 1899-12-30 in local time, and turns a received
 * byte count into a whole percentage.
 */
#include "session/SessionHeaders.h"

#include <QDate>

double DateTimeToDays(const QDateTime &dt)
{
    const QDateTime local = dt.toLocalTime();
    const qint64 days = QDate(1899, 12, 30).daysTo(local.date());
    return double(days) + double(local.time().msecsSinceStartOfDay()) / 86400000.0;
}

int ProgressPercent(qint64 done, qint64 size)
{
    if (size <= 0 || done <= 0)
        return 0;
    if (done >= size)
        return 100;
    return int(done * 100 / size);   // done < size, so no overflow below 2^56
}
