/*
 * Turns one TMailQuItem into the viewer's row of texts, in the order that QueueViewColumns gives
 * its 14 columns. Date-times are shown in the locale's short format. The file also builds the
 * viewer's state text and its delete question.
 */
#include "sending/QueueViewRows.h"

#include "zepsubs1.h"

#include <QFileInfo>
#include <QLocale>

using namespace Qt::Literals::StringLiterals;

namespace {

// The locale's date-time text; a null date-time is the date-time 0 of the queue's files.
QString dateTimeText(const QDateTime &dt)
{
    // Read back from the index a date-time carries its offset: shown as local time now.
    const QDateTime shown = dt.isValid() ? dt.toLocalTime() : QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    return QLocale().toString(shown, QLocale::ShortFormat);
}

} // namespace

const QList<QueueViewColumn> &QueueViewColumns()
{
    // Built once on the first call. The order must match the fields QueueViewRow returns, column
    // by column.
    static const QList<QueueViewColumn> columns = {
        {u"Item"_s, 50, 60},           {u"Last Response"_s, 100, 250}, {u"Next Attempt"_s, 120, 120},
        {u"Mail To"_s, 100, 250},      {u"Mail From"_s, 100, 200},     {u"Subject"_s, 100, 250},
        {u"Size"_s, 50, 60},           {u"EML File"_s, 110, 200},      {u"Queued At"_s, 120, 120},
        {u"Last Attempt"_s, 120, 120}, {u"Attpts"_s, 60, 60},          {u"Pri"_s, 50, 50},
        {u"Method"_s, 100, 150},       {u"SMTP Servers"_s, 150, 300},
    };
    return columns;
}

QStringList QueueViewRow(const TMailQuItem &item)
{
    const QStringList methods = MailSmtpMethNames();
    // SmtpMeth is used as an index into MailSmtpMethNames; a value outside that list shows as
    // empty text instead of failing.
    const int meth = int(item.SmtpMeth);
    return {QString::number(item.ItemNr),
            item.LastResp,
            dateTimeText(item.NextAttemptDT),
            item.XReceivers,
            item.XSender,
            item.Subject,
            Int2Kbytes(item.BodySize),
            QFileInfo(item.FName).fileName(),
            dateTimeText(item.QueuedDT),
            dateTimeText(item.LastAttemptDT),
            QString::number(item.AttemptNr),
            QString::number(item.Priority),
            meth >= 0 && meth < methods.size() ? methods.at(meth) : QString(),
            QStringList(item.SmtpSrvs.begin(), item.SmtpSrvs.end()).join(u", "_s)};
}

QString QueueStateText(qsizetype waiting)
{
    // Only a count of exactly 0 gives the empty-queue text; 3 gives "Queue State: 3 Waiting Mail
    // Items".
    if (waiting == 0)
        return qutext::kEmpty.toString();
    return u"Queue State: "_s + QString::number(waiting) + u" Waiting Mail Items"_s;
}

QString QueueDeleteQuestion(const QString &itemNr)
{
    return u"Confirm Delete Item "_s + itemNr + u" From Mail Queue?"_s;
}
