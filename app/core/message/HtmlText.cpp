// HtmlText: TextToHtmlTextW, the Latin-1 entity names and the print headers.
#include "message/HtmlText.h"

#include "message/HtmlBounds.h"

#include "zepsubs1.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

// The table is indexed by code point minus 0xA0: U+00E9 gives index 73, "eacute", and U+00A0 gives
// index 0, "nbsp".
const std::array<const char16_t *, 96> HtmlSpecialChars = {
    u"nbsp",   u"iexcl",  u"cent",   u"pound",  u"curren", u"yen",    u"brvbar", u"sect",
    u"uml",    u"copy",   u"ordf",   u"laquo",  u"not",    u"shy",    u"reg",    u"macr",
    u"deg",    u"plusmn", u"sup2",   u"sup3",   u"acute",  u"micro",  u"para",   u"middot",
    u"cedil",  u"sup1",   u"ordm",   u"raquo",  u"frac14", u"frac12", u"frac34", u"iquest",
    u"Agrave", u"Aacute", u"Acirc",  u"Atilde", u"Auml",   u"Aring",  u"AElig",  u"Ccedil",
    u"Egrave", u"Eacute", u"Ecirc",  u"Euml",   u"Igrave", u"Iacute", u"Icirc",  u"Iuml",
    u"ETH",    u"Ntilde", u"Ograve", u"Oacute", u"Ocirc",  u"Otilde", u"Ouml",   u"times",
    u"Oslash", u"Ugrave", u"Uacute", u"Ucirc",  u"Uuml",   u"Yacute", u"THORN",  u"szlig",
    u"agrave", u"aacute", u"acirc",  u"atilde", u"auml",   u"aring",  u"aelig",  u"ccedil",
    u"egrave", u"eacute", u"ecirc",  u"euml",   u"igrave", u"iacute", u"icirc",  u"iuml",
    u"eth",    u"ntilde", u"ograve", u"oacute", u"ocirc",  u"otilde", u"ouml",   u"divide",
    u"oslash", u"ugrave", u"uacute", u"ucirc",  u"uuml",   u"yacute", u"thorn",  u"yuml",
};

QString TextToHtmlTextW(QStringView text)
{
    QString out;
    // The extra quarter is headroom for characters that grow into references, so most texts need
    // no reallocation.
    out.reserve(text.size() + text.size() / 4);
    // Only the second and later blanks of a run become "&nbsp;", so "a   b" turns into "a
    // &nbsp;&nbsp;b". A lone blank stays a plain space where the line may still wrap.
    bool afterBlank = false;
    // toUcs4 joins surrogate pairs first, so U+1F600 comes out as the single "&#128512;" rather
    // than two references to its halves.
    for (const char32_t c : text.toUcs4()) {
        if (c == u' ') {
            out += afterBlank ? u"&nbsp;"_s : u" "_s;
            afterBlank = true;
            continue;
        }
        // Any character that is not a blank, tabs included, ends a run, so a blank right after a
        // tab is written as a plain space again.
        afterBlank = false;
        switch (c) {
        case u'\t': out += u"&nbsp;"_s; continue;
        case u'\n': out += u"\n<BR>"_s; continue;
        case u'&': out += u"&amp;"_s; continue;
        case u'"': out += u"&#34;"_s; continue;
        case u'\'': out += u"&#39;"_s; continue;
        case u'<': out += u"&lt;"_s; continue;
        case u'>': out += u"&gt;"_s; continue;
        default: break;
        }
        // Carriage returns and the other characters below U+00A0 that the switch did not catch are
        // copied unchanged.
        if (c < 0xA0)
            out += QChar(char16_t(c));
        else if (c <= 0xFF)
            out += u'&' + QString::fromUtf16(HtmlSpecialChars[c - 0xA0]) + u';';
        else
            out += u"&#"_s + QString::number(quint32(c)) + u';';
    }
    return out;
}

QStringList HtmlHeaderBodyLines()
{
    return {
        u"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"_s,
        u"<html xmlns=\"http://www.w3.org/1999/xhtml\">"_s,
        u"<head>"_s,
        u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"_s,
        u"<title>From</title>"_s,
        u"<style type=\"text/css\">"_s,
        u".style2 { font-family: Arial, Helvetica, sans-serif; font-size: small; }"_s,
        u"</style>"_s,
        u"</head>"_s,
        u"<body>"_s,
        u"<table cellpadding=\"1\">"_s,
        u"<tr><td class=\"style2\">From:</td><td class=\"style2\"><#HdrFrom></td></tr>"_s,
        u"<tr><td class=\"style2\">To:</td><td class=\"style2\"><#HdrTo></td></tr>"_s,
        u"<tr><td class=\"style2\">Date:</td><td class=\"style2\"><#HdrDT></td></tr>"_s,
        u"<tr><td class=\"style2\">Subject:</td><td class=\"style2\"><#HdrSubject></td></tr>"_s,
        u"</table>"_s,
        u"</body>"_s,
        u"</html>"_s,
    };
}

QString PrintHeaderHtml(const QString &templateText, const QString &from, const QString &to,
                        const QString &cc, const QString &dateText, const QString &subject)
{
    QString toText = TextToHtmlTextW(to);
    // The template has no CC row, so CC joins the To cell after three non-breaking spaces and is
    // made HTML-safe like To.
    if (!cc.isEmpty())
        toText += u"&nbsp;&nbsp;&nbsp;CC: "_s + TextToHtmlTextW(cc);
    QString page = templateText;
    page.replace(u"<#HdrFrom>"_s, TextToHtmlTextW(from), Qt::CaseSensitive);
    page.replace(u"<#HdrTo>"_s, toText, Qt::CaseSensitive);
    // The date is inserted exactly as the caller passed it, with no conversion.
    page.replace(u"<#HdrDT>"_s, dateText, Qt::CaseSensitive);
    page.replace(u"<#HdrSubject>"_s, TextToHtmlTextW(subject), Qt::CaseSensitive);
    return page;
}

QString PrintHeaderBlock(const QString &from, const QString &to, const QString &cc,
                         const QString &dateText, const QString &subject)
{
    QString block = u"From: "_s + from + u"\r\nTo: "_s + to + u"\r\n"_s;
    if (!cc.isEmpty())
        block += u"CC: "_s + cc + u"\r\n"_s;
    block += u"Date: "_s + dateText + u"\r\nSubject:  "_s + subject + u"\r\n"_s;
    return block;
}

TViewHtml HtmlForView(const QString &html, qsizetype maxChars)
{
    // A maxChars of zero or less makes every non-empty text too long; cut is then clamped to 0
    // below.
    if (html.size() <= maxChars)
        return {html, false};
    qsizetype cut = std::max<qsizetype>(0, maxChars);
    // Before the last tag that starts within the limit, unless that throws away half of it.
    if (const qsizetype tag = html.lastIndexOf(u'<', cut); tag > cut / 2)
        cut = tag;
    else if (cut > 0 && html.at(cut - 1).isHighSurrogate())
        --cut;
    // The counts are formatted with AddThouSeps.
    const auto count = [](qsizetype n) { return AddThouSeps(QString::number(n)); };
    // The note goes before the kept text, and Cut tells the caller that the HTML was shortened.
    return {HtmlViewNote(u"This message is too large for the HTML view: only its first "_s + count(cut) + u" of "_s
                             + count(html.size()) + u" characters are shown."_s,
                         u"Show Decoded or Show Raw shows the whole text; Attachments saves the HTML part."_s)
                + html.first(cut),
            true};
}
