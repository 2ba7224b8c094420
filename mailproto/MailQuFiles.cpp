/*
 * Converts queue items and queue settings to and from their text forms. A header line is comma
 * text of 16 columns. It is written in full and read back tolerantly: numbers are parsed leniently
 * and clamped to their field's range, and the zero date stands for a null date-time.
 */
#include "MailQuFiles.h"

#include "CommaText.h"

using namespace Qt::Literals::StringLiterals;

QStringList MailSmtpMethNames()
{
    return {u"Relay Servers"_s, u"Specific Servers"_s, u"Look-Up MX Servers"_s};
}

namespace MailQuFiles {

namespace {

const QString kDateForm = u"yyyy-MM-dd'T'HH:mm:ss"_s;
const QString kZeroDate = u"1899-12-30T00:00:00"_s;
constexpr int kMaxRetryTimes = 998;
constexpr int kDefaultRetryMins = 5;
constexpr int kDefaultRetryCount = 5;

} // namespace

// Example: "  42x" gives 42; "-5" and "" give 0. The result is never negative.
qint64 LenientNumber(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    qint64 n = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // Stops when one more digit could pass the qint64 maximum; the digits read so far are
        // kept.
        if (n > (std::numeric_limits<qint64>::max() - 9) / 10)
            break;                                  // hostile length: keep what fits
        n = n * 10 + (text[i].unicode() - u'0');
    }
    return n;
}

QString DateTimeText(const QDateTime &dt)
{
    // A null or invalid date is written as the zero date, which DateTimeFromText reads back as
    // null.
    if (dt.isNull() || !dt.isValid())
        return kZeroDate;
    return dt.toLocalTime().toString(kDateForm);
}

QDateTime DateTimeFromText(QStringView text)
{
    QDateTime dt = QDateTime::fromString(text.trimmed().toString(), kDateForm);
    // Any date on or before the zero date reads as null, closing the round trip.
    if (!dt.isValid() || dt.date() <= QDate(1899, 12, 30))
        return {};
    return dt;
}

QString SaveOneHdr(const TMailQuItem &item)
{
    QStringList f;
    f.reserve(mqLastField + 1);
    f << QString::number(item.ItemNr) << DateTimeText(item.NextAttemptDT) << QString::number(item.AttemptNr)
      << item.FName << item.XReceivers << item.XSender << item.Subject << QString::number(item.Priority)
      << DateTimeText(item.QueuedDT) << DateTimeText(item.LastAttemptDT) << QString::number(item.BodySize)
      << item.LastResp << QString::number(int(item.SmtpMeth));
    // All three server columns are always written, empty past SmtpSrvTot, so every line has 16
    // fields.
    for (int i = 0; i < MaxSmtpSrv; ++i)
        f << (i < item.SmtpSrvTot ? item.SmtpSrvs[size_t(i)] : QString());
    return CommaTextJoin(f);
}

bool ParseHdrLine(QStringView line, TMailQuItem &item)
{
    const QStringList f = CommaTextSplit(line);
    // At least 15 fields are needed; the server loop checks the field count, so a line without its
    // last server column still parses.
    if (f.size() < mqLastField)
        return false;
    // Resets the item so nothing of a previous item survives and SmtpSrvTot starts at 0.
    item = TMailQuItem{};
    item.ItemNr = int(std::min<qint64>(LenientNumber(f[mqItemNr]), std::numeric_limits<int>::max()));
    item.NextAttemptDT = DateTimeFromText(f[mqNextAttemptDT]);
    item.AttemptNr = int(std::min<qint64>(LenientNumber(f[mqAttemptNr]), MaxAttempts));
    item.FName = f[mqFName];
    item.XReceivers = f[mqXReceiver];
    item.XSender = f[mqXSender];
    item.Subject = f[mqSubject];
    item.Priority = int(std::min<qint64>(LenientNumber(f[mqPriority]), 5));
    item.QueuedDT = DateTimeFromText(f[mqQueuedDT]);
    item.LastAttemptDT = DateTimeFromText(f[mqLastAttemptDT]);
    item.BodySize = qint32(std::min<qint64>(LenientNumber(f[mqBodySize]), std::numeric_limits<qint32>::max()));
    item.LastResp = f[mqLastResp];
    const qint64 meth = LenientNumber(f[mqSmtpMeth]);
    // Any value past MailSmtpMXLookup falls back to relay.
    item.SmtpMeth = meth <= MailSmtpMXLookup ? TMailSmtpMethod(meth) : MailSmtpRelay;
    for (int col = mqSmtpSrv1; col <= mqSmtpSrv3 && col < f.size(); ++col) {
        // Empty columns are skipped, so the servers are packed to the front: columns "", "b", ""
        // give SmtpSrvs[0] = "b" and SmtpSrvTot 1.
        if (!f[col].isEmpty())
            item.SmtpSrvs[size_t(item.SmtpSrvTot++)] = f[col];
    }
    return true;
}

std::vector<int> ParseRetryList(const QString &list)
{
    std::vector<int> times;
    for (const QString &t : CommaTextSplit(list)) {
        const qint64 n = LenientNumber(t.trimmed());
        // Zero and text without leading digits are dropped; at most 998 entries are kept.
        if (n > 0 && int(times.size()) < kMaxRetryTimes)
            times.push_back(int(std::min<qint64>(n, std::numeric_limits<int>::max())));
    }
    if (times.empty())
        times.assign(kDefaultRetryCount, kDefaultRetryMins);
    return times;
}

QString SpoolFileName(int itemNr)
{
    // Example: 42 gives "item00000042.eml".
    return u"item"_s + u"%1"_s.arg(itemNr, 8, 10, QLatin1Char('0')) + u".eml"_s;
}

QByteArray ControlText(qint64 next)
{
    QByteArray text = QByteArray::number(next);
    // Pads to six digits so the text with CR LF is 8 bytes: 7 gives "000007\r\n". Longer numbers
    // are not padded.
    while (text.size() + 2 < 8)
        text.prepend('0');
    return text + "\r\n";
}

} // namespace MailQuFiles
