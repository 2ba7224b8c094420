// SendFill: mailto links, replies and the Save As name.
#include "sending/SendFill.h"

#include "TextControls.h"
#include "zepsubs1.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Caps how much of the link after "mailto:" is read, and again how much of the query after "?".
constexpr qsizetype kMailToMax = 255;

// A link or header can smuggle line breaks into a header field of the new message: every control
// character and line separator is dropped.
constexpr ControlSet kNewHeaderField = ControlSet::ControlsAndLineSeparators;

} // namespace

std::optional<TSendFill> MailToLink(const QString &link, const QString &mailFrom)
{
    // The scheme is found in a lowered copy so "MAILTO:" matches too, and the position is then
    // used on the original link.
    const qsizetype p = link.toLower().indexOf(u"mailto:"_s);
    if (p < 0)
        return std::nullopt;
    // p + 7 skips the seven characters of "mailto:". Control characters are stripped before
    // trimming, so a trailing CR LF goes too.
    const QString rest = StripControls(link.mid(p + 7, kMailToMax), kNewHeaderField).trimmed();
    TSendFill fill;
    fill.SendFrom = mailFrom;
    const qsizetype q = rest.indexOf(u'?');
    // With no query, everything left is one recipient line.
    if (q < 0) {
        fill.SendTo << rest;
        return fill;
    }
    fill.SendTo << rest.left(q);
    const QString query = rest.mid(q + 1, kMailToMax);
    if (query.toLower().contains(u"subject="_s))
        fill.SendSubject = query.mid(8);   // taken to begin with "subject="
    return fill;
}

TSendFill MailReply(const QString &hdrFrom, const QString &hdrSubject, const QString &mailFrom)
{
    TSendFill fill;
    fill.SendTo << StripControls(CleanEmailAddr(hdrFrom), kNewHeaderField);
    fill.SendFrom = mailFrom;
    fill.SendSubject = u"Re: "_s + StripControls(hdrSubject, kNewHeaderField);
    return fill;
}

QString SaveAsFileName(const QString &chosen, int filterIndex)
{
    // For example, "note" becomes "note.txt", while "A.TXT" stays as it is.
    if (filterIndex == 0 && !chosen.endsWith(u".txt"_s, Qt::CaseInsensitive))
        return chosen + u".txt"_s;
    return chosen;
}

QString SaveAsProposedName(const QString &subject)
{
    QString name;
    name.reserve(subject.size());
    bool blank = false;
    for (const QChar c : subject) {
        const bool space = c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
        if (space) {
            // Leading blanks are dropped, and a run of blanks between words becomes a single
            // space; trailing blanks are never written.
            blank = !name.isEmpty();
            continue;
        }
        if (blank)
            name += u' ';
        blank = false;
        // "Re: a/b" becomes "Re_ a_b".
        name += u"\\/:*?\"<>|"_s.contains(c) ? u'_' : c;
    }
    while (name.startsWith(u'.') || name.startsWith(u' '))
        name.remove(0, 1);   // never a hidden file, never ".."
    if (name.size() > SaveAsNameMax)
        name.truncate(name.at(SaveAsNameMax - 1).isHighSurrogate() ? SaveAsNameMax - 1 : SaveAsNameMax);
    // This runs after truncation because the cut can leave a dot or space at the end.
    while (name.endsWith(u'.') || name.endsWith(u' '))
        name.chop(1);
    // A subject of only dots or blanks gives "message.txt".
    return (name.isEmpty() ? u"message"_s : name) + u".txt"_s;
}

bool IsWebLink(const QString &link)
{
    return link.startsWith(u"http://"_s, Qt::CaseInsensitive) || link.startsWith(u"https://"_s, Qt::CaseInsensitive);
}
