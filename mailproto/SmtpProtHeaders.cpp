// The header block of a message: header lines, Date and Message-ID.
#include "SmtpProt.h"

#include <QHostInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QTimeZone>

using namespace Qt::Literals::StringLiterals;

void TSmtpHeaderLines::AddHdr(const QByteArray &HdrName, const QString &HdrBody)
{
    // The name is joined to the body with nothing in between, so the caller's name must carry its
    // own ": ".
    AddFoldedHeader(HdrName + HdrBody.toUtf8());
}

void TSmtpHeaderLines::AddAddrHdr(const QByteArray &HdrName, const QString &HdrBody)
{
    // Both parts are trimmed and joined with exactly one space. "From: " plus " a@b " becomes
    // "From: a@b".
    AddFoldedHeader(HdrName.trimmed() + ' ' + HdrBody.trimmed().toUtf8());
}

void TSmtpHeaderLines::AddFoldedHeader(const QByteArray &Hdr)
{
    qsizetype start = 0;
    // The header is split at each CR, and a directly following LF is dropped. Each piece becomes
    // its own line, so "A\r\n\tB" yields "A" and "\tB".
    for (qsizetype cr = Hdr.indexOf('\r'); cr >= 0; cr = Hdr.indexOf('\r', start)) {
        append(Hdr.sliced(start, cr - start));
        start = cr + 1;
        if (start < Hdr.size() && Hdr[start] == '\n')
            ++start;
    }
    // A trailing CR LF adds no empty line. A header with no CR at all, even an empty one, still
    // yields one line.
    if (start < Hdr.size() || start == 0)
        append(Hdr.sliced(start));
}

QString TimeZoneBias()
{
    const int offset = QDateTime::currentDateTime().offsetFromUtc() / 60;   // minutes east of UTC
    const int a = std::abs(offset);
    // An offset of -330 minutes gives a = 330, which prints as "-0530".
    return (offset < 0 ? u"-"_s : u"+"_s) + u"%1%2"_s.arg(a / 60, 2, 10, QChar(u'0')).arg(a % 60, 2, 10, QChar(u'0'));
}

QString Rfc822DateTime(const QDateTime &t)
{
    // A fixed English locale keeps the day and month names in the English form that RFC 822 dates
    // require.
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    return en.toString(t, u"ddd, d MMM yyyy HH:mm:ss"_s) + u' ' + TimeZoneBias();
}

QByteArray GenerateMessageID()
{
    QByteArray id = QDateTime::currentDateTimeUtc().toString(u"yyyyMMddHHmmsszzz"_s).toLatin1() + '.';
    for (int i = 0; i < 4; ++i)
        id += QByteArray::number(QRandomGenerator::global()->bounded(65535), 16).toUpper().rightJustified(4, '0');
    return id + '@' + QHostInfo::localHostName().toUtf8();
}

void TCustomSmtpClient::BuildHeaderBlock()
{
    TSmtpHeaderLines &h = *m_hdrLines;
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
    h.AddHdr("Subject: ", HdrSubject);
    // When no Sender is set, Sender repeats From.
    if (!HdrSender.isEmpty())
        h.AddAddrHdr("Sender: ", HdrSender);
    else if (!HdrFrom.isEmpty())
        h.AddAddrHdr("Sender: ", HdrFrom);
    h.append("Mime-Version: 1.0");
    h.append("Content-Type: " + ContentTypeText() + "; charset=\"" + CharSet().toLatin1() + '"');
    h.append("Date: " + Rfc822DateTime(QDateTime::currentDateTime()).toLatin1());
    m_messageID = GenerateMessageID();
    h.append("Message-ID: <" + m_messageID + '>');
    if (!XMailer.isEmpty())
        h.AddHdr("X-Mailer: ", GetXMailerValue());
    TriggerProcessHeader(h);
    // This empty line closes the header block. It comes after TriggerProcessHeader, so any lines
    // the handler adds stay inside the block.
    h.append(QByteArray());
}
