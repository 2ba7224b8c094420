// The queue worker's texts built from parts.
#include "MailQuTexts.h"

using namespace Qt::Literals::StringLiterals;

namespace mailqutext {

QString SpoolNotFound(const QString &file)
{
    // Same opening as SpoolLoadFailed; only the ending tells a missing file from a failed read.
    return u"Failed to Load Email Message Body: "_s + file + u" - File Not Found"_s;
}

QString SpoolLoadFailed(const QString &file, const QString &error)
{
    return u"Failed to Load Email Message Body: "_s + file + u" - "_s + error;
}

QString SpoolTooShort(const QString &file)
{
    return u"Email Message Body too Short - "_s + file;
}

QString StartingSend(int itemNr, const QString &to, const QString &subject, const QString &from)
{
    // The parts go in the order item number, recipient, subject, sender, each after its own label.
    return u"Starting to Send Email Item "_s + QString::number(itemNr) + u", To: "_s + to + u", Subject: "_s
         + subject + u", From: "_s + from;
}

QString SendException(int itemNr, const QString &error)
{
    // The wording is kept exactly as it is, since the worker and its tests compare these texts.
    return u"Exception Sending EmailItem "_s + QString::number(itemNr) + u" - "_s + error;
}

QString ClosedAfter(const QString &command)
{
    return u"Connection Closed by Server After "_s + command;
}

QString OpenFailed(const QString &server, const QString &port, const QString &peer, const QString &reply)
{
    // `peer` follows the port with no separator of its own: it carries its own leading space, or
    // is empty when no connection was made.
    return u"Can Not Open Mail Server: "_s + server + u":"_s + port + peer + u" - "_s + reply;
}

QString Connected(const QString &server, const QString &port, const QString &peer)
{
    return u"Mail Session Connected to "_s + server + u":"_s + port + peer;
}

QString TooLarge(qint64 size, qint64 limit)
{
    // Both sizes are written as plain decimal byte counts.
    return u"Message Too Large for Server, "_s + QString::number(size) + u" Bytes, Server Limit "_s
         + QString::number(limit) + u" Bytes"_s;
}

QString SendFailed(int itemNr, const QString &reply)
{
    // The trailing CR LF closes the log entry, as in SentOk and Requeued.
    return u"Failed to Send Mail Item "_s + QString::number(itemNr) + u" - "_s + reply + u"\r\n"_s;
}

QString SentOk(int itemNr, const QString &reply)
{
    return u"Send Mail OK Item "_s + QString::number(itemNr) + u" - "_s + reply + u"\r\n"_s;
}

QString CheckingRevocation(const QString &server)
{
    // The server name leads, unlike the texts that start with a label.
    return server + u" Checking SSL Certificate Revocation"_s;
}

QString ChainFailed(const QString &server, const QString &refusal)
{
    return server + u" SSL Chain Verification Failed: "_s + refusal;
}

QString RevocationUnknown(const QString &server)
{
    return server + u" SSL Chain Verification Succeeded, Revocation Status Unknown"_s;
}

QString TokenWrongAccount(const QString &expected, const QString &got)
{
    return u"OAuth2 Access Token for Wrong Account, Expected: "_s + expected + u", Got: "_s + got;
}

QString DirFailed(const QString &dir, const QString &why)
{
    return u"Error creating directory: "_s + dir + u" - "_s + why;
}

QString Requeued(int attempt, const QString &when)
{
    // `when` is inserted exactly as given; nothing here formats the time.
    return u"Failed Mail Requeued, Attempt "_s + QString::number(attempt) + u" at "_s + when + u"\r\n"_s;
}

QString NoQueueRecord(int itemNr)
{
    return u"Could Not Find Queue Record for Item "_s + QString::number(itemNr);
}

QString UpdateException(const QString &error)
{
    return u"Exception Updating Mail Queue - "_s + error;
}

} // namespace mailqutext
