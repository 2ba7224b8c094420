// The steps of one header extraction and the archive step through the session's archive.
#include "headers/HeaderExtractor.h"

#include "store/ArchiveSession.h"
#include "store/ArchiveTexts.h"
#include "store/SavedHeaders.h"
#include "headers/ExtractEmail.h"
#include "MimeDec.h"
#include "NetCharset.h"
#include "NetDateUtils.h"
#include "Pop3Wire.h"
#include "TextControls.h"
#include "zepsubs4.h"

#include <QBuffer>
#include <QLocale>

#include <climits>
#include <cmath>
#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace {

// A field as the session keeps it (its bytes, each one unit at most, and a subject's language
// mark) is never cut for the list and the saved line: the filters' verdict on the text they read
// stays the recheck's verdict.
static_assert(kMaxSavedFieldChars >= Pop3Wire::HeaderBudget::MaxField + 32);

constexpr qsizetype kMaxFilterBytes = 128000;   // of the raw message, and of the text part
constexpr int kMaxParts = 5;
constexpr qsizetype kMaxHdrField = 999;
constexpr qsizetype kMaxReceivedText = 99;
constexpr qsizetype kShortestDate = 11;
constexpr double kNoDate = 10.0;
constexpr int kLookBackDays = 366;

const QString kCrLf = u"\r\n"_s;

QString latin1Text(QByteArrayView bytes, qsizetype limit)
{
    return QString::fromLatin1(bytes.first(qMin(bytes.size(), limit)));
}

// The start of the raw message (its header lines first) as filter text: undeclared bytes.
QString rawMessageText(QByteArrayView bytes, qsizetype limit)
{
    return NetUndeclaredToUnicode(bytes.first(qMin(bytes.size(), limit)));
}

// QString::contains for a short text, without its search set-up: lines seldom hold even the
// first character.
bool containsText(QStringView text, QStringView what)
{
    const QChar first = what.front();
    for (qsizetype at = text.indexOf(first); at >= 0; at = text.indexOf(first, at + 1))
        if (text.sliced(at).startsWith(what))
            return true;
    return false;
}

} // namespace

bool ArchiveSessionStep::Archiving() const
{
    return m_session.Archiving();
}

void ArchiveSessionStep::AssignSequence(TMailItem &item)
{
    m_session.AssignSequence(item);
}

void ArchiveSessionStep::ArchiveMessage(TMailItem &item, const QByteArray &message)
{
    m_session.ArchiveMessage(item, message);
}

void ArchiveSessionStep::MessageRefused(const QString &why)
{
    m_session.MessageRefused(why);
}

void GetHdrField(const QString &line, const QString &lowerLine, const QString &tag, QString &field)
{
    // The first character decides most lines before the whole tag is compared.
    if (tag.isEmpty() || lowerLine.isEmpty() || lowerLine.front() != tag.front() || !lowerLine.startsWith(tag))
        return;
    field = line.mid(tag.size() + 1, kMaxHdrField).trimmed();
}

struct HeaderExtractor::Working {
    QString dateText;
    QString returnPath;
    QString mta;
    QStringList headers;   // the decoded header lines, control characters blanked
};

HeaderExtractor::HeaderExtractor(const HeaderFilters &filters, IExtractorView &view, ClockFn now,
                                 QTimeZone zone)
    : m_filters(filters), m_view(view), m_now(std::move(now)), m_zone(std::move(zone)),
      m_decoder(std::make_unique<TMimeDecodeEx>())
{
    if (!m_now)
        m_now = [] { return QDateTime::currentDateTimeUtc(); };   // no local-time lookup
}

HeaderExtractor::~HeaderExtractor() = default;

bool HeaderExtractor::ExtractHeader(TMailItem &item, int index, const QByteArray &message, bool cut)
{
    Working w;
    item.HdrCharSet.clear();
    item.HdrDate.clear();
    item.HdrCodePage = 0;
    item.MailPartBody = rawMessageText(message, kMaxFilterBytes);

    decode(message);
    const TMimeDecodeEx &d = *m_decoder;

    // Encoded words may carry CR, LF and other controls: the decoder blanks them, so none
    // reaches a field or a log line.
    item.MailAllHeaders.clear();
    item.HdrFrom = d.FromW();
    item.HdrSubject = d.SubjectW();
    w.dateText = d.DateW();
    item.HdrTo = d.DestW();
    item.HdrCC = d.CcW();
    w.returnPath = d.ReturnPathW();
    item.HdrCharSet = UndeclaredText(d.HeaderCharset());

    if (uint cp = 0; !d.HeaderCharset().isEmpty() && MimeCharsetToCodePageEx(d.HeaderCharset().toLower(), cp)) {
        item.HdrCodePage = qint32(cp);
        if (const QString lang = GetCharSetLang(item.HdrCodePage); !lang.isEmpty())
            item.HdrSubject += u" ["_s + lang + u']';
    }

    headerLines(item, w);
    firstTextPart(item);
    const bool stop = messageDate(item, w);
    receivedLines(item, w);
    repairAddresses(item, w);

    m_filters.TestNewHeader(item, [this](const QString &text) { m_view.AddDebug(text); });
    // The filters saw the whole fields; the list and the saved line keep them (a field past the
    // bound can only come from a decoder that grows a text, which none does).
    if (const qsizetype dropped = CapSavedTexts(item); dropped > 0)
        m_view.AddDebug(u"Header Fields of Item "_s + QString::number(index) + u" Cut to "_s
                        + QString::number(kMaxSavedFieldChars) + u" Characters, "_s + QString::number(dropped)
                        + u" Left Out"_s);
    if (m_archive && m_archive->Archiving()) {
        if (cut) {
            // Counted with the archive's failed writes: the status line says not all was archived.
            m_view.AddDebugTime(archivetext::WriteFailed(kArchiveTooLarge.toString()));
            m_archive->MessageRefused(kArchiveTooLarge.toString());
        } else {
            m_archive->ArchiveMessage(item, message);
        }
    }

    m_view.RepaintEntry(index);
    item.MailAllHeaders.clear();
    item.MailPartBody.clear();
    return stop;
}

void HeaderExtractor::decode(const QByteArray &message)
{
    TMimeDecodeEx &d = *m_decoder;
    d.Reset();
    d.SetMaxParts(kMaxParts);
    d.SetSkipBlankParts(true);
    QBuffer stream;
    stream.setData(message);
    stream.open(QIODevice::ReadOnly);
    try {
        d.DecodeStreamEx(stream);
    } catch (const std::exception &) {
        m_view.AddDebugTime(u"Error Decoding MIME Attachments"_s);
        try {
            d.Finalise();   // the header lines read so far still count
        } catch (const std::exception &) {
        }
    }
    m_view.AddDebugTime(u"Total Header Lines "_s + QString::number(d.TotHeaders()));
}

void HeaderExtractor::headerLines(TMailItem &item, Working &w) const
{
    const QStringList &wideHeaders = m_decoder->WideHeaders;
    qsizetype total = 0;
    for (const QString &wide : wideHeaders)
        total += wide.size() + kCrLf.size();
    if (total > 0) {
        item.MailAllHeaders.reserve(total);
        w.headers.reserve(wideHeaders.size());
    }
    for (const QString &wide : wideHeaders) {
        const QString line = BlankControls(wide);
        const QString lower = LowerCased(line);
        item.MailAllHeaders += lower;
        item.MailAllHeaders += kCrLf;
        // The last matching line wins.
        GetHdrField(line, lower, u"x-envelope-to:"_s, item.HdrXTo);
        GetHdrField(line, lower, u"apparently-to"_s, item.HdrXTo);
        GetHdrField(line, lower, u"x-rcpt-to"_s, item.HdrXTo);
        GetHdrField(line, lower, u"sender:"_s, item.HdrXFrom);
        GetHdrField(line, lower, u"x-envelope-from:"_s, item.HdrXFrom);
        for (std::size_t k = 0; k < m_settings.ExtraHdrs.size(); ++k)
            GetHdrField(line, lower, m_settings.ExtraHdrs[k], item.HdrExtra[k]);
        w.headers.append(line);
    }
}

void HeaderExtractor::firstTextPart(TMailItem &item)
{
    const TMimeDecodeEx &d = *m_decoder;
    if (d.DecParts() <= 0) {
        m_view.AddDebugTime(u"Insufficient Body for MIME Decoding"_s);
        return;
    }
    item.MailPartBody = item.MailAllHeaders + kCrLf;
    const qsizetype parts = qMin<qsizetype>(d.DecParts(), qsizetype(d.PartInfos.size()));
    for (qsizetype i = 0; i < parts; ++i) {
        const TPartInfo &part = d.PartInfos[std::size_t(i)];
        const QByteArray type = part.PContentType.trimmed().toLower();
        if (part.PSize <= 0 || !(type.isEmpty() || type == "text/plain" || type == "text/html"))
            continue;
        QByteArray charset = part.PCharset.trimmed();
        const QByteArray encoding = part.PEncoding.trimmed().toLower();
        if (charset.isEmpty() && (encoding == "7bit" || encoding == "8bit"))
            charset = "us-ascii"_ba;
        if (!charset.isEmpty()) {
            const QString name = UndeclaredText(charset);
            if (uint cp = 0; MimeCharsetToCodePageEx(charset, cp)) {
                item.HdrCodePage = qint32(cp);
                item.HdrCharSet = name;
            } else {
                m_view.AddDebugTime(u"Unknown Charset: "_s + name);
            }
        }
        // Only the start of a long text part is kept for the filters.
        item.MailPartBody += latin1Text(part.PartStream->data(), kMaxFilterBytes) + kCrLf;
        m_view.AddDebugTime(u"Decoded MIME Attachment for Part "_s + QString::number(i) + u", Length "_s
                            + IntToCStr(int(qMin<qsizetype>(item.MailPartBody.size(), INT_MAX))));
        return;
    }
}

bool HeaderExtractor::messageDate(TMailItem &item, const Working &w)
{
    const QString &text = w.dateText;
    double date = 0;
    if (text.size() < kShortestDate) {
        m_view.AddDebugTime(u"Email Bad Date Format - "_s + text + u", From: "_s + item.HdrFrom);
    } else {
        // A date without its weekday.
        const bool digit = text.front() >= u'0' && text.front() <= u'9';
        const QString full = digit ? u"Sun, "_s + text : text;
        date = RFC1123_StrToDate(full, true, m_zone);
    }
    const QDateTime now = m_now().toTimeZone(m_zone);
    if (!(date >= kNoDate)) {   // also not a number
        date = NetDateTimeToDays(now);
        m_view.AddDebugTime(u"Illegal Email Date - "_s + text + u", From: "_s + item.HdrFrom);
    }
    item.HdrDate = Date2Packed(date);
    item.HdrDT = date;
    const double today = std::floor(NetDateTimeToDays(now));
    // Dates far back (a wrong clock, a stray message) never end the reading.
    if (m_settings.HdrSinceDT > date && date > today - kLookBackDays) {
        const QDate day = QDate(1899, 12, 30).addDays(qint64(std::floor(date)));
        m_view.AddDebugTime(u"Stopping Reading Headers, Date Too Old - "_s
                            + QLocale().toString(day, QLocale::ShortFormat));
        return true;
    }
    return false;
}

void HeaderExtractor::receivedLines(TMailItem &item, Working &w) const
{
    for (const QString &line : std::as_const(w.headers)) {
        if (!containsText(line, u"Received:"))
            continue;
        const QString r = LowerCased(line);
        if (item.HdrXTo.isEmpty()) {
            if (const qsizetype p = r.indexOf(u"for <"_s); p > 0) {
                QString to = r.mid(p + 5, kMaxReceivedText);
                if (const qsizetype q = to.indexOf(u'>'); q >= 1)
                    to.truncate(q);
                item.HdrXTo = to;
            }
        }
        if (w.mta.isEmpty()) {
            if (const qsizetype p = r.indexOf(u"from "_s); p > 0) {
                QString mta = r.mid(p + 5, kMaxReceivedText);
                qsizetype q = mta.indexOf(u" by "_s);
                for (QChar end : {u')', u']', u'>'})
                    if (q < 0)
                        q = mta.indexOf(end);
                if (q >= 1)
                    mta.truncate(q + 1);   // a cut at " by " keeps its blank
                w.mta = mta;
            }
        }
    }
}

void HeaderExtractor::repairAddresses(TMailItem &item, const Working &w)
{
    const QString returnPath = ExtractEmail(w.returnPath);
    if (item.HdrFrom.isEmpty())
        item.HdrFrom = returnPath;
    if (!item.HdrXTo.isEmpty() && item.HdrTo.isEmpty())
        item.HdrTo = item.HdrXTo;
    if (item.HdrXTo.isEmpty()) {
        if (!returnPath.isEmpty() && returnPath == ExtractEmail(item.HdrCC))
            item.HdrXTo = returnPath;
        else
            item.HdrXTo = ExtractEmail(item.HdrTo);
    }
    if (!item.HdrXFrom.isEmpty() && item.HdrFrom.isEmpty())
        item.HdrFrom = item.HdrXFrom;
    if (item.HdrXFrom.isEmpty()) {
        item.HdrXFrom = returnPath;
        if (item.HdrXFrom.isEmpty())
            item.HdrXFrom = ExtractEmail(item.HdrFrom);
    }
    item.HdrTo = StripQuotes(item.HdrTo);
    item.HdrXTo = LowerCased(StripQuotes(item.HdrXTo));
    item.HdrFrom = StripQuotes(item.HdrFrom);
    item.HdrXFrom = LowerCased(StripQuotes(item.HdrXFrom));

    item.MState = MStateNone;
    item.BackColour = m_settings.NewMailColour;
    item.HdrCharSet = LowerCased(item.HdrCharSet);
    if (m_archive && m_archive->Archiving())
        m_archive->AssignSequence(item);
    for (std::size_t k = 0; k < m_settings.ExtraHdrs.size(); ++k)
        if (m_settings.ExtraHdrs[k] == u"mta:"_s)
            item.HdrExtra[k] = w.mta;
}
