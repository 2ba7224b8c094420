#include "session/SessionHeaders.h"

#include "Pop3Prot.h"
#include "TextControls.h"
#include "zepsubs1.h"

#include <QLocale>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Header bytes are hostile: keep a field short and free of control characters.
QString headerText(const QByteArray &value)
{
    return UndeclaredText(value.left(2000)).trimmed();
}

} // namespace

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

CapturedHeader CaptureHeader(const TCustomPop3Cli &pop)
{
    return {pop.HeaderFrom(), pop.HeaderTo(), pop.HeaderCc(), pop.HeaderSubject(), pop.HeaderDate()};
}

bool BasicHeaderExtractor::ExtractHeader(const CapturedHeader &hdr, const QByteArray &, TMailItem &item,
                                         const HeaderContext &ctx)
{
    item.HdrFrom = headerText(hdr.From);
    item.HdrTo = headerText(hdr.To);
    item.HdrCC = headerText(hdr.Cc);
    item.HdrSubject = headerText(hdr.Subject);
    const QString dateText = headerText(hdr.Date);
    double d = 0;
    if (dateText.size() <= 10) {
        if (ctx.Log)
            ctx.Log(u"Email Bad Date Format - "_s + dateText + u", From: "_s + item.HdrFrom);
    } else {
        QString text = dateText;
        if (text.front().isDigit())
            text.prepend(u"Sun, "_s);
        const QDateTime parsed = QDateTime::fromString(text, Qt::RFC2822Date);
        if (parsed.isValid())
            d = DateTimeToDays(parsed);
    }
    const double now = DateTimeToDays(ctx.Now);
    if (!(d >= 10.0)) {
        d = now;
        if (ctx.Log)
            ctx.Log(u"Illegal Email Date - "_s + dateText + u", From: "_s + item.HdrFrom);
    }
    item.HdrDate = Date2Packed(d);
    item.HdrDT = d;
    item.MState = MStateNone;
    item.BackColour = ctx.NewMailColour;
    if (ctx.HdrSinceDT > d && d > std::floor(now) - 366) {
        if (ctx.Log)
            ctx.Log(u"Stopping Reading Headers, Date Too Old - "_s
                    + QLocale().toString(QDate(1899, 12, 30).addDays(qint64(std::floor(d))),
                                         QLocale::ShortFormat));
        return true;
    }
    return false;
}
