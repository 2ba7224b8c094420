// MessageDisplay: the decoded parts of a message and the text each display format shows.
#include "message/MessageDisplay.h"

#include "ExceptionText.h"
#include "MimeUtils.h"
#include "NetCharset.h"
#include "TextControls.h"
#include "message/PartSaver.h"
#include "zepsubs1.h"

#include <QBuffer>
#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>

using namespace Qt::Literals::StringLiterals;

namespace {

// The part limit handed to the decoder on every decode pass, Raw included.
constexpr int DisplayMaxParts = 999;
// The file name of the temporary HTML file; an application part without any name is saved so.
const QString kNamelessPart = u"dispinfo.htm"_s;

QString extensionOf(const QString &name)
{
    // Both slash kinds count as folder separators. A dot before the last one belongs to a folder,
    // so "a.b/c" has no extension, while "x.PDF" gives ".PDF" with its dot and case kept.
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    return dot < 0 || dot < slash ? QString() : name.sliced(dot);
}

QString localDateTime(const QDateTime &dt)
{
    return dt.isValid() ? QLocale().toString(dt, QLocale::ShortFormat) : QString();
}

} // namespace

uint TextCodePage(QByteArrayView charset, uint partCodePage)
{
    // The name is trimmed and lowercased first, so " UTF-8 " matches. An unknown name such as
    // "x-foo" falls through to the part's own code page, or the system's when that is 0.
    const QByteArray name = charset.trimmed().toByteArray().toLower();
    if (name == "utf-8" || name == "utf8")
        return CP_UTF8;
    if (name.isEmpty() || name == "us-ascii" || name == "ascii")
        return NetSystemCodePage();
    uint cp = 0;
    if (MimeCharsetToCodePageEx(name, cp))
        return cp;
    return partCodePage != 0 ? partCodePage : NetSystemCodePage();
}

QString DisplayText(const QByteArray &bytes, uint codePage)
{
    QString text = NetBufferToUnicode(bytes, codePage);
    // Only one leading byte-order mark is dropped.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

qsizetype HeaderBlockEnd(QByteArrayView message)
{
    // Lines may end in LF or CR LF. For "A: b\r\n\r\nbody" the first line is "A: b\r", the next
    // starts at 6 and is "\r", so 6 is returned. A message that begins with an empty line gives 0.
    qsizetype start = 0;
    while (start < message.size()) {
        const qsizetype lf = message.indexOf('\n', start);
        const qsizetype end = lf < 0 ? message.size() : lf;
        const QByteArrayView line = message.sliced(start, end - start);
        if (line.isEmpty() || line == "\r")
            return start;
        if (lf < 0)
            break;
        start = lf + 1;
    }
    return message.size();
}

QString SizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes);
    static constexpr const char16_t *units[] = {u"K", u"M", u"G", u"T"};
    double v = double(bytes) / 1024.0;
    int u = 0;
    // The unit stops at T: 2^50 bytes is divided down three times and shown as 1024.0 with unit T.
    while (v >= 1024.0 && u < 3) {
        v /= 1024.0;
        ++u;
    }
    return QLocale().toString(v, 'f', 1) + QString::fromUtf16(units[u]);
}

void TMessageDisplay::log(const QString &text, bool timed) const
{
    // Without a log function every log line is dropped.
    if (m_log)
        m_log(text, timed);
}

void TMessageDisplay::decode(const QByteArray &body, int maxParts)
{
    // The flag is cleared on every pass, so a failure is reported only by the decode that raised
    // it.
    m_decodeFailed = false;
    m_mime.SetMaxParts(maxParts);
    m_mime.SetSkipBlankParts(true);
    QByteArray copy = body;   // the decoder reads through a device of its own
    QBuffer stream(&copy);
    stream.open(QIODevice::ReadOnly);
    try {
        m_mime.DecodeStreamEx(stream);
    } catch (const std::exception &e) {
        // The exception is logged and not passed on. decodedParts then reports 0 parts, and Build
        // shows the raw message.
        log(u"Error Decoding Attachments - "_s + ExceptionText(e), true);
        m_decodeFailed = true;
    }
}

QString TMessageDisplay::rawText(const QByteArray &body, bool simple, uint &codePage) const
{
    // The charset comes from the decoder, so decode must run first. In Raw, Build decodes only the
    // header block, which is enough for the top-level charset.
    codePage = TextCodePage(m_mime.DecodeW().Charset(), m_mime.DecodeW().CodePage());
    const qsizetype split = HeaderBlockEnd(body);
    const QByteArrayView rest = QByteArrayView(body).sliced(split);
    // The charset speaks for the body only: the header lines are undeclared bytes. The body is
    // converted in place behind them, so a large message is never held twice as text.
    QString text = simple ? QString() : NetUndeclaredToUnicode(QByteArrayView(body).first(split));
    const qsizetype start = text.size();
    text.reserve(start + rest.size() + 16);
    NetAppendBufferToUnicode(text, rest, codePage);
    // The mark is looked for at the start of the body text, not at the start of the header lines.
    if (text.size() > start && text.at(start) == QChar(0xFEFF))
        text.remove(start, 1);
    return text;
}

int TMessageDisplay::decodedParts() const
{
    const int parts = m_decodeFailed ? 0 : m_mime.DecParts();
    // Every later loop indexes PartInfos up to parts - 1, so a list shorter than the count is
    // treated as a failed decode rather than read past its end.
    if (parts > 0 && qsizetype(m_mime.PartInfos.size()) < parts) {
        log(u"Error Decoding Attachments - PartInfos Too Short"_s, true);
        return 0;
    }
    return parts;
}

void TMessageDisplay::logParts(int parts) const
{
    for (int i = 0; i < parts; ++i) {
        const TPartInfo &p = m_mime.PartInfos[std::size_t(i)];
        log(u"Part "_s + QString::number(i) + u", Content: "_s + UndeclaredText(p.PContentType) +
                u", Size: "_s + IntToCStr(int(std::min<qint64>(p.PSize, INT_MAX))) +
                u", Name: "_s + BlankControls(p.PName) + u", FileName: "_s + BlankControls(p.PFileName) +
                u", Encoding: "_s + UndeclaredText(p.PEncoding) + u", Charset: "_s + UndeclaredText(p.PCharset) +
                u", ContentId: "_s + UndeclaredText(p.PContentId) + u", CodePage: "_s +
                QString::number(p.PCodePage),
            false);
    }
}

TMessageDisplay::Located TMessageDisplay::locateRequested(int part, QString &type) const
{
    Located at;
    const TPartInfo &p = m_mime.PartInfos[std::size_t(part)];
    type = QString::fromLatin1(p.PContentType).trimmed().toLower();
    if (type == u"application/octet-stream") {
        // An octet-stream is retyped by its extension, so "Report.PDF" is looked up as ".pdf". The
        // type is kept when ContentTypeFromExtn returns nothing.
        const QString name = !p.PFileName.isEmpty() ? p.PFileName.toLower() : p.PName;
        const QString known = ContentTypeFromExtn(extensionOf(name).toLower());
        if (!known.isEmpty()) {
            log(u"octet-stream changed to "_s + known + u" for: "_s + BlankControls(name), false);
            type = known;
        }
    }
    if (type == u"text/plain")
        at.text = part;
    else if (type == u"message/rfc822")
        at.mess = part;
    else if (type == u"text/html")
        at.html = part;
    else if (type == u"text/richtext")
        at.rich = part;
    else if (type.startsWith(u"application") || type.startsWith(u"audio") || type.startsWith(u"video"))
        at.apps = part;
    else if (type.startsWith(u"image"))
        at.image = part;
    else
        at.text = part;
    return at;
}

TMessageDisplay::Located TMessageDisplay::locateAutomatic(int parts) const
{
    Located at;
    // Only the html, text, rich and firstMessage roles are ever set here. An automatic choice
    // therefore ends either in the HTML part (Show HTML) or in text, and never in an image,
    // application or embedded message.
    for (int i = 0; i < parts; ++i) {
        const QByteArray type = m_mime.PartInfos[std::size_t(i)].PContentType.trimmed().toLower();
        if (type == "text/html" && at.html < 0)
            at.html = i;
        else if (type == "text/plain" && at.text < 0)
            at.text = i;
        else if (type == "text/richtext" && at.rich < 0)
            at.rich = i;
        else if (type == "message/rfc822" && at.firstMessage < 0)
            at.firstMessage = i;
    }
    return at;
}

QByteArray TMessageDisplay::partBytes(int i) const
{
    const TPartInfo &p = m_mime.PartInfos[std::size_t(i)];
    // A part without a stream gives empty bytes, not an error.
    return p.PartStream ? p.PartStream->data() : QByteArray();
}

QString TMessageDisplay::partText(int i, uint &codePage) const
{
    const TPartInfo &p = m_mime.PartInfos[std::size_t(i)];
    // Each part is read with its own charset, not the message's.
    codePage = TextCodePage(p.PCharset, p.PCodePage);
    return DisplayText(partBytes(i), codePage);
}

bool TMessageDisplay::showOtherPart(TDisplayResult &r, TShowFormat format, const Located &at,
                                    const QString &requestedType) const
{
    // The HTML role wins only in the Html format. A requested HTML part shown in Decoded falls
    // through to showTextPart, which shows its source as text.
    if (format == TShowFormat::Html && at.html >= 0) {
        r.Kind = TDispKind::HtmlPart;
        r.ShownPart = at.html;
        r.Text = partText(at.html, r.CodePage);
        r.PartBytes = partBytes(at.html);
        return true;
    }
    if (at.image >= 0) {
        const TPartInfo &p = m_mime.PartInfos[std::size_t(at.image)];
        QString name = !p.PFileName.isEmpty() ? p.PFileName : p.PName;
        if (name.isEmpty()) {
            QString clsid;
            const QString ext = ContentTypeGetExtn(requestedType, clsid);
            // A nameless image is named from its type's extension, with ".jpg" when the type gives
            // none. The clsid output is not used.
            name = u"image"_s + (ext.isEmpty() ? u".jpg"_s : ext);
        }
        log(u"!! Display Image Content: "_s + BlankControls(name), true);
        r.Kind = TDispKind::Image;
        r.ShownPart = at.image;
        r.PartName = BlankControls(name);
        r.PartType = requestedType;
        r.PartBytes = partBytes(at.image);
        return true;
    }
    if (at.mess >= 0) {
        // The whole embedded message is handed back as bytes. Its display is built by a later pass
        // over those bytes.
        r.Kind = TDispKind::Embedded;
        r.ShownPart = at.mess;
        r.PartBytes = partBytes(at.mess);
        return true;
    }
    if (at.apps >= 0) {
        const TPartInfo &p = m_mime.PartInfos[std::size_t(at.apps)];
        QString note;
        r.Kind = TDispKind::Application;
        r.ShownPart = at.apps;
        r.PartType = requestedType;
        // A part with no usable name is saved as kNamelessPart.
        r.PartName = ApplicationPartName(p.PFileName, p.PName, requestedType, kNamelessPart, &note);
        if (!note.isEmpty())
            log(BlankControls(note), false);
        r.PartBytes = partBytes(at.apps);
        return true;
    }
    return false;
}

void TMessageDisplay::showTextPart(TDisplayResult &r, TShowFormat format, const Located &at) const
{
    // "text/richtext" (RFC 1341) is not RTF: in Show Decoded it is shown as the plain text it is.
    int textPart = at.text >= 0 ? at.text : at.html;
    if (format == TShowFormat::Decoded && at.rich >= 0)
        textPart = at.rich;
    else if (textPart < 0)
        textPart = at.rich;
    if (textPart < 0)
        textPart = at.firstMessage;
    // With no candidate at all, Kind stays PlainText with empty Text and ShownPart -1.
    if (textPart < 0) {
        log(u"!! No Plain Content Part"_s, true);
        return;
    }
    log(u"!! Display Plain Content"_s, true);
    r.ShownPart = textPart;
    // An empty part is not converted: Kind is set to Hidden and Text stays empty.
    if (m_mime.PartInfos[std::size_t(textPart)].PSize == 0) {
        r.Kind = TDispKind::Hidden;
        return;
    }
    r.Text = partText(textPart, r.CodePage);
}

TDisplayResult TMessageDisplay::Build(const QByteArray &body, TShowFormat format, int part,
                                      bool debug)
{
    TDisplayResult r;
    r.ShowTitle = format != TShowFormat::Raw;
    if (format == TShowFormat::Raw) {
        // Raw shows no parts (nor the attachments dialog): only the message's charset is needed,
        // which its header block gives, so a large body is not decoded for nothing.
        const qsizetype split = HeaderBlockEnd(body);
        // The empty line is decoded as well, 2 bytes for CR LF or 1 for LF, so "A: b\r\n\r\n..."
        // decodes its first 8 bytes. When there is no empty line, split equals the size,
        // body[split] is never read, and min keeps the end inside the body.
        const qsizetype emptyLine = split < body.size() && body[split] == '\r' ? 2 : 1;
        decode(body.first(std::min(body.size(), split + emptyLine)), DisplayMaxParts);
    } else {
        decode(body, DisplayMaxParts);
    }

    // These formats return with Parts 0, so the parts button stays hidden and no part is chosen.
    if (format == TShowFormat::Raw || format == TShowFormat::Simple) {
        r.Text = rawText(body, format == TShowFormat::Simple, r.CodePage);
        return r;
    }

    const int parts = decodedParts();
    if (parts <= 0) {
        // Lines are counted by line feeds plus an unterminated last line: "a\nb" counts 2, "a\n"
        // counts 1 and an empty body counts 0.
        const qsizetype lines = body.count('\n') + (body.isEmpty() || body.endsWith('\n') ? 0 : 1);
        log(u"MIME Decoding Failed, Showing Raw, Lines "_s + IntToCStr(int(std::min<qsizetype>(lines, INT_MAX))),
            true);
        r.Text = rawText(body, false, r.CodePage);
        return r;
    }

    // A part number outside the decoded parts is logged and replaced by the automatic choice.
    if (part < -1 || part >= parts) {
        log(u"Illegal Part Number "_s + QString::number(part), true);
        part = -1;
    }
    r.Parts = parts;
    r.PartsCaption = parts == 1 ? u"1 Part"_s : QString::number(parts) + u" Parts"_s;
    if (debug)
        logParts(parts);

    QString requestedType;
    const Located at = part >= 0 ? locateRequested(part, requestedType) : locateAutomatic(parts);
    log(u"Attachments Located: html %1, plain %2, rich %3, image %4, apps %5, mess %6"_s.arg(at.html)
            .arg(at.text).arg(at.rich).arg(at.image).arg(at.apps).arg(at.mess),
        false);
    if (!showOtherPart(r, format, at, requestedType))
        showTextPart(r, format, at);
    return r;
}

QString ItemDateText(const TMailItem &item)
{
    // HdrDT counts days from the base date below, with the fraction as the time of day. Values
    // outside (10, 2958466), NaN and infinities give an empty text.
    if (!(item.HdrDT > 10 && std::isfinite(item.HdrDT) && item.HdrDT < 2958466))
        return {};
    const double days = std::floor(item.HdrDT);
    // For 45000.5 this is day 45000 plus 43,200,000 ms, which is noon. A fraction that rounds up
    // to a whole day moves on to the next midnight through addMSecs.
    const qint64 ms = qint64(std::llround((item.HdrDT - days) * 86400000.0));
    const QDateTime dt(QDate(1899, 12, 30).addDays(qint64(days)), QTime(0, 0));
    return localDateTime(dt.addMSecs(ms));
}

TShownHeader TMessageDisplay::ItemHeader(const TMailItem &item)
{
    return {item.HdrFrom, item.HdrTo, item.HdrCC, ItemDateText(item), item.HdrSubject};
}

TShownHeader TMessageDisplay::DecodedHeader() const
{
    // The decoder blanks control characters in every value it decodes.
    TShownHeader h{m_mime.FromW(), m_mime.DestW(), m_mime.CcW(), {}, m_mime.SubjectW()};
    // A date that does not parse as RFC 2822 is shown as its trimmed header text. A parsed one is
    // converted to local time first.
    const QString rawDate = m_mime.DateW().trimmed();
    const QDateTime dt = QDateTime::fromString(rawDate, Qt::RFC2822Date);
    h.DateText = dt.isValid() ? localDateTime(dt.toLocalTime()) : rawDate;
    return h;
}

namespace {

TDispTitle titleOf(const TShownHeader &h)
{
    TDispTitle t;
    // Fields are separated by four blanks, and CC is added only when it is not empty.
    t.From = u"From:    "_s + h.From + u"    To:    "_s + h.To;
    if (!h.CC.isEmpty())
        t.From += u"    CC:    "_s + h.CC;
    t.Date = u"Date:    "_s + h.DateText + u"    Subject:    "_s + h.Subject;
    return t;
}

} // namespace

TDispTitle TMessageDisplay::ItemTitle(const TMailItem &item)
{
    return titleOf(ItemHeader(item));
}

TDispTitle TMessageDisplay::DecodedTitle() const
{
    TDispTitle t = titleOf(DecodedHeader());
    // The embedded message's title ends with the charset the decoder found.
    t.Date += u"    Encoding: "_s + m_mime.CharsetW();
    return t;
}
