/*
 * Checks the send dialog's fields before a message is queued, then builds the header-safe values
 * the queue gets. CheckSendMail trims the To lines and drops blank ones, then refuses when no
 * address is left, when a line holds a parenthesis, or when the body has no lines. SendFieldsFor
 * applies the From and Subject defaults and blanks control characters in each header value.
 */
#include "sending/SendMailCheck.h"

#include "TextControls.h"

SendCheck CheckSendMail(const QStringList &toLines, int bodyLines)
{
    SendCheck check;
    for (const QString &line : toLines) {
        const QString t = line.trimmed();
        if (!t.isEmpty())
            check.ToLines.append(t);
    }
    if (check.ToLines.isEmpty()) {
        check.Refusal = sendtext::kNoAddress.toString();
        return check;
    }
    // Only the first refusal found is reported: a missing address comes first, then a parenthesis
    // in any line, then an empty body.
    for (const QString &line : std::as_const(check.ToLines)) {
        if (line.contains(u'(') || line.contains(u')')) {
            check.Refusal = sendtext::kInvalidAddress.toString();
            return check;
        }
    }
    if (bodyLines <= 0)
        check.Refusal = sendtext::kNoMessage.toString();
    return check;
}

QString HeaderFieldValue(const QString &typed)
{
    return BlankControls(typed, ControlSet::ControlsAndLineSeparators);
}

SendMailFields SendFieldsFor(const QString &from, const QString &subject, const QStringList &toLines,
                             const QStringList &body, bool ccSender, const QString &mailboxFrom)
{
    SendMailFields f;
    // A From of only blanks also falls back to the mailbox's From, but the subject default applies
    // only to a truly empty subject.
    f.From = HeaderFieldValue(from.trimmed().isEmpty() ? mailboxFrom : from).trimmed();
    f.Subject = HeaderFieldValue(subject.isEmpty() ? sendtext::kNoSubject.toString() : subject);
    for (const QString &line : toLines)
        f.ToLines.append(HeaderFieldValue(line));
    f.Body = body;
    f.CcSender = ccSender;
    return f;
}
