// SmtpProt: the header block of an outgoing message (header lines, encoded values, folding,
// Date and Message-ID).
#include "SmtpProt.h"

#include "MimeUtils.h"
#include "NetCharset.h"
#include "TextControls.h"

#include <QRandomGenerator>
#include <QSysInfo>
#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;

namespace {

// RFC 5322 2.1.1: a line holds at most 998 characters before its CR LF.
constexpr qsizetype kMaxHeaderLine = 998;
// The width encoded words aim at: AddHdr subtracts the header name's length from it ("Subject: "
// is 9 bytes, leaving 67), and AddAddrHdr folds a whole line only past it.
constexpr int kHeaderWidth = 76;

// CR, LF and the other controls but TAB inside a value become blanks, so a typed, pasted or
// relayed value can never start a header of its own.
QString blankControls(QString value)
{
    return BlankControls(std::move(value), ControlSet::ControlsButTab);
}

QString trimControls(const QString &value)
{
    qsizetype b = 0;
    qsizetype e = value.size();
    while (b < e && value[b].unicode() <= ' ')
        ++b;
    while (e > b && value[e - 1].unicode() <= ' ')
        --e;
    return value.sliced(b, e - b);
}

// False for an empty list; 998 bytes pass and 999 fail.
bool anyLineTooLong(const QByteArrayList &lines)
{
    return std::any_of(lines.begin(), lines.end(),
                       [](const QByteArray &l) { return l.size() > kMaxHeaderLine; });
}

// The pieces of a text split at its CR LF pairs (AddFoldedHeader's rule).
QByteArrayList splitAtCrLf(const QByteArray &text)
{
    // Each CR ends a piece and swallows one following LF, while a bare LF stays inside its piece:
    // "A\r\nB\rC" gives "A", "B", "C".
    QByteArrayList out;
    qsizetype start = 0;
    for (;;) {
        const qsizetype cr = text.indexOf('\r', start);
        if (cr < 0)
            break;
        out.append(text.sliced(start, cr - start));
        start = cr + 1;
        if (start < text.size() && text[start] == '\n')
            ++start;
    }
    // A trailing CR LF adds no empty piece ("A\r\n" gives only "A"), but an empty text still gives
    // one empty piece.
    if (start < text.size() || out.isEmpty())
        out.append(text.sliced(start));
    return out;
}

} // namespace

// ---- The header block: plain and address headers, encoded and folded -----------------------------

QByteArray SmtpEncodeHeaderWords(const TSmtpHeaderLines &hdr, const QString &value, int width,
                                 bool fold)
{
    // Code pages that IsMbcsEncodeCodePage picks are encoded from the QString; every other one is
    // first converted to bytes of that code page, and FEncType picks Q or B words.
    const uint cp = hdr.FCodePage;
    if (IsMbcsEncodeCodePage(cp))
        return EncodeMbcsInline(cp, QString::fromLatin1(hdr.FCharset), hdr.FEncType, value, fold,
                                width);
    return HdrEncodeInLine(NetUnicodeToBuffer(value, cp), SpecialsRFC822, hdr.FEncType,
                           hdr.FCharset, width, fold, cp, hdr.FIsMultiByteCP);
}

void TSmtpHeaderLines::AddFoldedHeader(const QByteArray &Hdr)
{
    append(splitAtCrLf(Hdr));
}

void TSmtpHeaderLines::AddHdr(const QByteArray &HdrName, const QString &HdrBody)
{
    // Blanking runs before the conversion, so the encoded and the raw forms carry the same text.
    const QString value = blankControls(HdrBody);
    const QByteArray bytes = NetUnicodeToBuffer(value, FCodePage);
    const int width = kHeaderWidth - int(HdrName.size());
    // UTF-7 bytes are always treated as needing encoding, whatever NeedsEncoding says of them.
    const bool mustEncode = NeedsEncoding(bytes) || FCodePage == CP_UTF7;

    QByteArrayList lines;
    // With 8-bit allowed, raw 8-bit bytes go out unencoded; encoded words are used only when 8-bit
    // is refused and the value needs them.
    if (!FAllow8Bit && mustEncode) {
        lines = splitAtCrLf(HdrName + SmtpEncodeHeaderWords(*this, value, width, FFoldLines));
        // Encoded words built unfolded (FoldHeaders off) can exceed 998 bytes, so they are rebuilt
        // folded.
        if (anyLineTooLong(lines))
            lines = splitAtCrLf(HdrName + SmtpEncodeHeaderWords(*this, value, width, true));
    } else if (FFoldLines) {
        FoldHdrLine(lines, HdrName + bytes, FCodePage, FIsMultiByteCP);
    } else {
        lines.append(HdrName + bytes);
    }
    // An over-long line is folded at its blanks, or, without any, sent as folded encoded words.
    if (anyLineTooLong(lines)) {
        lines.clear();
        FoldHdrLine(lines, HdrName + bytes, FCodePage, FIsMultiByteCP);
        if (anyLineTooLong(lines)) {
            lines = splitAtCrLf(HdrName + SmtpEncodeHeaderWords(*this, value, width, true));
        }
    }
    append(lines);
}

void TSmtpHeaderLines::AddAddrHdr(const QByteArray &HdrName, const QString &HdrBody)
{
    // Items end at a comma or semicolon outside double quotes (RFC 5322 3.2.4: only the double
    // quote quotes; "\"" inside a quoted name does not end it) or at a line break.
    QStringList items;
    QString item;
    bool quoted = false;
    bool escaped = false;
    // Trims leading blanks and TABs and trailing commas and semicolons, drops an item that is
    // blank after that, and resets the quote state so that an unclosed quote cannot run into the
    // next item.
    const auto endItem = [&] {
        qsizetype b = 0;
        while (b < item.size() && (item[b] == u' ' || item[b] == u'\t'))
            ++b;
        qsizetype e = item.size();
        while (e > b && (item[e - 1] == u',' || item[e - 1] == u';'))
            --e;
        const QString text = blankControls(item.sliced(b, e - b));
        if (!text.trimmed().isEmpty())
            items.append(text);
        item.clear();
        quoted = false;
        escaped = false;
    };
    // Example: `"Doe, J" <j@x>, k@y` gives two items, `"Doe, J" <j@x>` and `k@y`, because the
    // first comma lies inside quotes.
    for (const QChar c : HdrBody) {
        if (c == u'\r' || c == u'\n') {   // a blank inside a quoted name, else an item's end
            if (quoted)
                item.append(u' ');
            else
                endItem();
            continue;
        }
        item.append(c);
        if (escaped) {
            escaped = false;
        } else if (quoted && c == u'\\') {
            // The escape is only honoured inside quotes; outside them a backslash is an ordinary
            // character.
            escaped = true;
        } else if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && (c == u',' || c == u';')) {
            endItem();
        }
    }
    endItem();

    const int width = kHeaderWidth - int(HdrName.size());
    QByteArray joined;
    for (const QString &one : std::as_const(items)) {
        QString name;
        // ParseEmail returns the address part and puts any display name into `name`; an item
        // without a name is written as the bare address.
        const QByteArray address = NetUnicodeToBuffer(ParseEmail(one, name), FCodePage);
        QByteArray out;
        if (name.isEmpty()) {
            out = address;
        } else {
            const QByteArray bytes = NetUnicodeToBuffer(name, FCodePage);
            if (FAllow8Bit || (!NeedsEncoding(bytes) && FCodePage != CP_UTF7)) {
                QByteArray escapedName;
                // Backslash and double quote are escaped so that the name stays one quoted string:
                // A "B" becomes "A \"B\"".
                for (const char c : bytes) {
                    if (c == '\\' || c == '"')
                        escapedName.append('\\');
                    escapedName.append(c);
                }
                out = '"' + escapedName + '"';
            } else {
                out = SmtpEncodeHeaderWords(*this, name, width, FFoldLines);
            }
            out += " <" + address + '>';
        }
        if (!joined.isEmpty())
            joined.append(',');
        joined.append(out);
    }
    // Guards against an empty item leaving a trailing comma.
    while (joined.endsWith(','))
        joined.chop(1);
    // The name is trimmed and exactly one blank is re-added, so "To: " and "To:" give the same
    // line.
    const QByteArray line = HdrName.trimmed() + ' ' + joined.trimmed();
    QByteArrayList lines;
    if (FFoldLines && line.size() > kHeaderWidth)
        FoldHdrLine(lines, line, FCodePage, FIsMultiByteCP);
    else
        lines = splitAtCrLf(line);
    if (anyLineTooLong(lines)) {   // folded after its commas whatever FoldHeaders says
        lines.clear();
        FoldHdrLine(lines, line, FCodePage, FIsMultiByteCP);
    }
    append(lines);
}

// ---- Date and Message-ID ------------------------------------------------------------------------

QString Rfc822DateTime(const QDateTime &t)
{
    // QDate::dayOfWeek counts Monday as 1 up to Sunday as 7, hence the "- 1" below; months are
    // likewise 1 to 12.
    static constexpr const char *kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = t.date();
    const QTime tm = t.time();
    // The day has no leading zero, the year always four digits, followed by the numeric zone
    // offset.
    return QString::asprintf("%s, %d %s %04d %02d:%02d:%02d ", kDays[d.dayOfWeek() - 1], d.day(),
                             kMonths[d.month() - 1], d.year(), tm.hour(), tm.minute(), tm.second())
           + TimeZoneBias(t);
}

QString TimeZoneBias(const QDateTime &t)
{
    const int east = t.offsetFromUtc() / 60;   // minutes east of UTC: the bias with its sign turned
    const int abs = east < 0 ? -east : east;
    // An offset of -330 minutes gives "-0530"; +60 gives "+0100".
    return QString::asprintf("%c%02d%02d", east < 0 ? '-' : '+', abs / 60, abs % 60);
}

QString TimeZoneBias()
{
    return TimeZoneBias(QDateTime::currentDateTime());
}

QByteArray GenerateMessageID()
{
    // The random part comes from the system's source, so that two processes making a message in
    // the same millisecond still differ.
    QByteArray id = QDateTime::currentDateTimeUtc().toString(u"yyyyMMddhhmmsszzz"_s).toLatin1() + '.';
    // Each bounded(65535u) draw lies in 0..65534 and is written as 4 upper-case hex digits, so the
    // random part is always 16 digits long.
    QRandomGenerator *random = QRandomGenerator::system();
    for (int i = 0; i < 4; ++i)
        id += QByteArray::number(random->bounded(65535u), 16).toUpper().rightJustified(4, '0');
    QByteArray host = QSysInfo::machineHostName().toUtf8();
    // Keeps a domain part after "@" even when the machine reports no host name.
    if (host.isEmpty())
        host = "localhost";
    return id + '@' + host;
}

// ---- The header block ---------------------------------------------------------------------------

void TCustomSmtpClient::BuildHeaderBlock()
{
    TSmtpHeaderLines &h = *m_hdrLines;
    // The public properties are overwritten with their trimmed values, so an all-blank address
    // adds no header below.
    HdrReplyTo = trimControls(HdrReplyTo);
    HdrReturnPath = trimControls(HdrReturnPath);
    HdrFrom = trimControls(HdrFrom);
    HdrTo = trimControls(HdrTo);
    HdrCc = trimControls(HdrCc);
    HdrSender = trimControls(HdrSender);

    if (!HdrReplyTo.isEmpty())
        h.AddAddrHdr("Reply-To: ", HdrReplyTo);
    if (!HdrReturnPath.isEmpty())
        h.AddAddrHdr("Return-Path: ", HdrReturnPath);
    if (!HdrFrom.isEmpty())
        h.AddAddrHdr("From: ", HdrFrom);
    if (!HdrTo.isEmpty())
        h.AddAddrHdr("To: ", HdrTo);
    if (!HdrCc.isEmpty())
        h.AddAddrHdr("Cc: ", HdrCc);
    // Subject is always written, even when empty; the other address headers only when set.
    h.AddHdr("Subject: ", trimControls(HdrSubject));
    // Sender falls back to the From value.
    if (!HdrSender.isEmpty())
        h.AddAddrHdr("Sender: ", HdrSender);
    else if (!HdrFrom.isEmpty())
        h.AddAddrHdr("Sender: ", HdrFrom);
    h.append("Mime-Version: 1.0");
    h.append("Content-Type: " + ContentTypeText() + "; charset=\"" + CharSet().toLatin1() + '"');
    h.append("Date: " + Rfc822DateTime(QDateTime::currentDateTime()).toLatin1());
    if (HdrPriority != smtpPriorityNone) {
        // The number is the enum's value, 1 for highest up to 5 for lowest.
        h.append("X-Priority: " + QByteArray::number(int(HdrPriority)));
        switch (HdrPriority) {
        case smtpPriorityHighest:
        case smtpPriorityHigh:
            h.append("Priority: urgent");
            h.append("X-MSMail-Priority: High");
            break;
        case smtpPriorityNormal:
            h.append("Priority: Normal");
            h.append("X-MSMail-Priority: Normal");
            break;
        // Low and lowest both land here.
        default:
            h.append("Priority: non-urgent");
            h.append("X-MSMail-Priority: Low");
            break;
        }
    }
    // A new ID is made for every header block; MessageID() then returns it.
    m_messageID = GenerateMessageID();
    h.append("Message-ID: <" + m_messageID + '>');
    // The read receipt goes to the From address and needs one.
    if (ConfirmReceipt && !HdrFrom.isEmpty())
        h.AddAddrHdr("Disposition-Notification-To: ", HdrFrom);
    if (!XMailer.isEmpty())
        h.AddHdr("X-Mailer: ", GetXMailerValue());
    // The handler sees the whole block before the empty closing line, so anything it appends still
    // lands inside the header.
    TriggerProcessHeader(h);
    h.append(QByteArray());   // ends the header block
}
