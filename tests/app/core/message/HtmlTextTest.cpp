// TextToHtmlTextW, the print headers, mailto links, replies, Save As names, and the image request
// rules of the HTML view.
#include "message/HtmlImages.h"
#include "message/HtmlText.h"
#include "sending/SendFill.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(TextToHtmlTextW, Table)
{
    struct Case {
        const char *name;
        QString in, out;
    };
    // Each run of blanks keeps its first blank and turns every blank after it into &nbsp;, so
    // three blanks give one blank and two references. A tab becomes a single &nbsp;. A CR LF stays
    // as it is and gains <BR> after it. Quotes become numeric references.
    const Case cases[] = {
        {"two blanks", u"a  b"_s, u"a &nbsp;b"_s},
        {"three blanks", u"a   b"_s, u"a &nbsp;&nbsp;b"_s},
        {"single blanks stay", u"a b c"_s, u"a b c"_s},
        {"markup and tab", u"\t<>&\"'"_s, u"&nbsp;&lt;&gt;&amp;&#34;&#39;"_s},
        {"line feed", u"a\r\nb"_s, u"a\r\n<BR>b"_s},
        {"latin-1 by name", u"\u00e9\u00a0\u00ff"_s, u"&eacute;&nbsp;&yuml;"_s},
        {"euro by number", u"\u20ac"_s, u"&#8364;"_s},
        // One character beyond U+FFFF is one reference, not two halves of a surrogate pair.
        {"astral code point", QString::fromUcs4(U"x\U0001F600y"), u"x&#128512;y"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextToHtmlTextW(c.in), c.out);
    }
    // HtmlSpecialChars holds one entity name per code from U+00A0 to U+00FF (0x100 - 0xA0 = 96),
    // indexed by the code minus 0xA0. So é at 0xE9 is entry 73 and × at 0xD7 is entry 55.
    ASSERT_EQ(HtmlSpecialChars.size(), 96u);
    EXPECT_EQ(QString::fromUtf16(HtmlSpecialChars[0xE9 - 0xA0]), u"eacute"_s);
    EXPECT_EQ(QString::fromUtf16(HtmlSpecialChars[0xD7 - 0xA0]), u"times"_s);
}

// The HTML view lays out at most a limit of a message's HTML: a longer one is cut before its last
// tag that starts in the second half of the limit (else at the limit, never between the halves of
// a surrogate pair), with a note before it that gives both counts.
TEST(HtmlForView, CutsALongDocumentAndSaysSo)
{
    // Three paragraphs of 10, 10 and 12 characters; the tags start at 0, 6, 10, 16, 20 and 28.
    const QString doc = u"<p>one</p><p>two</p><p>three</p>"_s;   // 32 characters
    const QString astral = u"x"_s.repeated(9) + QString::fromUcs4(U"\U0001F600") + u"yyyy"_s;
    struct Case {
        const char *name;
        QString html;
        qsizetype limit;
        QString kept;   // empty: the HTML as it stands, no note
    };
    // With limit 25, the last tag starting between 12.5 and 25 is the <p> at 20, so 20 characters
    // are kept. With limit 20, that same tag starts at the limit and is cut before. The astral
    // case has its pair at 9 and 10, so a cut at 10 would split it and 9 is kept.
    const Case cases[] = {
        {"within the limit", doc, 32, {}},
        {"before the last tag within it", doc, 25, u"<p>one</p><p>two</p>"_s},
        {"a tag at the limit itself", doc, 20, u"<p>one</p><p>two</p>"_s},
        {"no tag in the second half", u"<p>"_s + u"a"_s.repeated(29), 20, u"<p>"_s + u"a"_s.repeated(17)},
        {"never half a surrogate pair", astral, 10, u"x"_s.repeated(9)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TViewHtml v = HtmlForView(c.html, c.limit);
        if (c.kept.isEmpty()) {
            EXPECT_FALSE(v.Cut);
            EXPECT_EQ(v.Html, c.html);
            continue;
        }
        // A cut result starts with the note, then <hr>, then the kept prefix. The note gives the
        // kept length and the full length, for example 20 of 32.
        EXPECT_TRUE(v.Cut);
        EXPECT_TRUE(v.Html.endsWith(u"<hr>"_s + c.kept)) << v.Html.toStdString();
        EXPECT_TRUE(v.Html.contains(u"only its first "_s + QString::number(c.kept.size()) + u" of "_s
                                    + QString::number(c.html.size()) + u" characters are shown"_s));
    }
}

TEST(PrintHeaders, TemplateAndTextBlock)
{
    // The template lines are joined with LF and filled with from, to, cc, date and subject. The
    // checks below show each value escaped and CC placed after the To address with three &nbsp;.
    // They also show no "<#Hdr" placeholder left and an XHTML 1.0 Transitional doctype.
    const QString page = PrintHeaderHtml(HtmlHeaderBodyLines().join(u'\n'), u"Ann <a@x>"_s, u"b@y"_s, u"c@z"_s,
                                         u"1/2/26 10:00"_s, u"Q&A"_s);
    EXPECT_TRUE(page.contains(u"Ann &lt;a@x&gt;"_s));
    EXPECT_TRUE(page.contains(u"b@y&nbsp;&nbsp;&nbsp;CC: c@z"_s));
    EXPECT_TRUE(page.contains(u"1/2/26 10:00"_s));
    EXPECT_TRUE(page.contains(u"Q&amp;A"_s));
    EXPECT_FALSE(page.contains(u"<#Hdr"_s));
    EXPECT_TRUE(page.contains(u"-//W3C//DTD XHTML 1.0 Transitional//EN"_s));

    // An empty CC drops the CC line altogether. Each line ends in CR LF, and Subject is followed
    // by two blanks.
    EXPECT_EQ(PrintHeaderBlock(u"a"_s, u"b"_s, QString(), u"d"_s, u"s"_s),
              u"From: a\r\nTo: b\r\nDate: d\r\nSubject:  s\r\n"_s);
    EXPECT_EQ(PrintHeaderBlock(u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"s"_s),
              u"From: a\r\nTo: b\r\nCC: c\r\nDate: d\r\nSubject:  s\r\n"_s);
}

TEST(MailToLink, Table)
{
    struct Case {
        const char *name;
        QString link, to, subject;
    };
    // The scheme matches in any case, and the subject is taken as it stands, with percent escapes
    // kept. Controls, CR LF and U+0085 among them, are dropped rather than replaced. Recipient and
    // subject therefore each stay on one header line.
    const Case cases[] = {
        {"plain", u"mailto:bob@example.test"_s, u"bob@example.test"_s, QString()},
        {"scheme in capitals", u"MAILTO:Bob@Example.test"_s, u"Bob@Example.test"_s, QString()},
        {"subject", u"mailto:bob@x.test?subject=Hello"_s, u"bob@x.test"_s, u"Hello"_s},
        {"percent escapes stay", u"mailto:bob@x.test?subject=Hi%20there"_s, u"bob@x.test"_s, u"Hi%20there"_s},
        {"other field first", u"mailto:bob@x.test?cc=c@x&subject=Hi"_s, u"bob@x.test"_s, u"ubject=Hi"_s},
        {"no subject field", u"mailto:bob@x.test?cc=c@x"_s, u"bob@x.test"_s, QString()},
        {"blanks trimmed", u"mailto:  bob@x.test  "_s, u"bob@x.test"_s, QString()},
        // Line breaks and other controls would become extra header lines of the new message.
        {"CR LF in recipient", u"mailto:bob@x.test\r\nBcc: eve@x.test"_s, u"bob@x.testBcc: eve@x.test"_s, QString()},
        {"controls in subject", u"mailto:b@x?subject=Hi\r\nX-Evil: 1\u0085\u0007"_s, u"b@x"_s, u"HiX-Evil: 1"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TSendFill> fill = MailToLink(c.link, u"me@home.test"_s);
        ASSERT_TRUE(fill);
        EXPECT_EQ(fill->SendTo, QStringList{c.to});
        EXPECT_EQ(fill->SendSubject, c.subject);
        EXPECT_EQ(fill->SendFrom, u"me@home.test"_s);
    }
    // A link with no mailto: scheme gives no fill. Text before the scheme, as on the next line, is
    // skipped over.
    EXPECT_FALSE(MailToLink(u"http://example.test/"_s, QString()));
    EXPECT_EQ(MailToLink(u"see mailto:x@y"_s, QString())->SendTo, QStringList{u"x@y"_s});
}

TEST(MailReply, CleanAddressAndSubject)
{
    // The display name is quoted before the address. The subject gains "Re: " and loses its CR LF,
    // so the Bcc text stays inside the subject.
    const TSendFill fill = MailReply(u"Ann Example <ann@example.test>"_s, u"Figures\r\nBcc: eve@x"_s, u"me@x"_s);
    EXPECT_EQ(fill.SendTo, QStringList{u"\"Ann Example\" <ann@example.test>"_s});
    EXPECT_EQ(fill.SendSubject, u"Re: FiguresBcc: eve@x"_s);
    EXPECT_EQ(fill.SendFrom, u"me@x"_s);
}

TEST(SaveAsFileName, Table)
{
    // With 0, ".txt" is added unless the name already ends in .txt in any case, so ".htm" gets
    // ".txt" after it. With 1, the name is returned unchanged.
    EXPECT_EQ(SaveAsFileName(u"/t/mail"_s, 0), u"/t/mail.txt"_s);
    EXPECT_EQ(SaveAsFileName(u"/t/mail.TXT"_s, 0), u"/t/mail.TXT"_s);
    EXPECT_EQ(SaveAsFileName(u"/t/mail.htm"_s, 0), u"/t/mail.htm.txt"_s);
    EXPECT_EQ(SaveAsFileName(u"/t/mail"_s, 1), u"/t/mail"_s);
}

TEST(SaveAsProposedName, Table)
{
    // Each path character and colon becomes '_'. Leading dots are removed, so "../../.bashrc"
    // turns into ".._.._.bashrc" and then "_.._.bashrc". A CR LF fold with its tab becomes one
    // blank, and other controls are dropped. A name left empty becomes "message".
    const struct {
        const char *name;
        QString subject, proposed;
    } rows[] = {
        {"plain", u"Quarterly figures"_s, u"Quarterly figures.txt"_s},
        {"path characters", u"a/b\\c: d*e?f\"g<h>i|j"_s, u"a_b_c_ d_e_f_g_h_i_j.txt"_s},
        {"folder climb", u"../../.bashrc"_s, u"_.._.bashrc.txt"_s},
        {"dots and blanks only", u" .. . "_s, u"message.txt"_s},
        {"leading dot", u".hidden"_s, u"hidden.txt"_s},
        {"control characters and folds", u"Re:\r\n\tfigures\x01\x7f now"_s, u"Re_ figures now.txt"_s},
        {"empty", QString(), u"message.txt"_s},
        {"long", QString(300, u'x'), QString(SaveAsNameMax, u'x') + u".txt"_s},
        {"pair at the cut", QString(SaveAsNameMax - 1, u'x') + u"\U0001F600"_s, QString(SaveAsNameMax - 1, u'x') + u".txt"_s},
    };
    // Long subjects are cut to SaveAsNameMax characters before ".txt". A surrogate pair that would
    // straddle the cut is left out whole.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(SaveAsProposedName(r.subject), r.proposed);
    }
}

TEST(TrackingImage, Table)
{
    // 61 + 4 = 65 characters, and 62 + 4 = 66 characters, one either side of the length at which a
    // file name counts as tracking.
    const QString name65 = QString(61, u'a') + u".gif"_s;
    const QString name66 = QString(62, u'a') + u".gif"_s;
    struct Case {
        QString src;
        bool tracking;
    };
    // An address counts as tracking when its last path segment has no dot, when it carries a
    // query, or when its file name reaches 66 characters.
    const Case cases[] = {
        {u"http://x.test/img/logo.png"_s, false},
        {u"http://x.test/img/pixel"_s, true},
        {u"http://x.test/logo.png?id=42"_s, true},
        {u"http://x.test/a.b/open?u=1"_s, true},
        {u"http://x.test/"_s + name65, false},
        {u"http://x.test/"_s + name66, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsTrackingImage(c.src), c.tracking) << c.src.toStdString();
}

TEST(ImageRequest, PartsFirstThenDownloads)
{
    // Each part is a file name, a content id and a size in bytes; the second has an empty content
    // id.
    const QList<TImagePart> parts = {
        {u"logo.png"_s, "part1.logo@x", 2048},
        {u"Photo.JPG"_s, "", 10},
    };
    // With the third argument false, remote images are off. The fourth argument lets a tracking
    // image be queued anyway. A cid: source matches a part's content id, and the hit logs the
    // part's name with 2048 bytes shown as 2.0K.
    TImageAnswer a = ResolveImageRequest(u"cid:part1.logo@x"_s, parts, false, false);
    EXPECT_EQ(a.kind, TImageAnswer::Part);
    EXPECT_EQ(a.part, 0);
    EXPECT_EQ(a.logs, (QStringList{u"Html Image Request: cid:part1.logo@x"_s, u"Html Image Found: logo.png, 2.0K"_s}));

    // Content id matching is case-sensitive even with both switches on. A miss ends with a
    // "ContentId Not Found" log line.
    a = ResolveImageRequest(u"cid:PART1.logo@x"_s, parts, true, true);   // exact case only
    EXPECT_EQ(a.kind, TImageAnswer::None);
    EXPECT_EQ(a.logs.last(), u"Html Image ContentId Not Found"_s);

    // Any other source is looked up by its last path name in any case, so "images/photo.jpg" finds
    // "Photo.JPG".
    a = ResolveImageRequest(u"images/photo.jpg"_s, parts, false, false);   // name, any case
    EXPECT_EQ(a.kind, TImageAnswer::Part);
    EXPECT_EQ(a.part, 1);

    a = ResolveImageRequest(u"http://x.test/a/LOGO.png"_s, parts, true, false);
    EXPECT_EQ(a.kind, TImageAnswer::Part) << "a remote address naming a part is the part";

    a = ResolveImageRequest(u"nodot"_s, parts, true, true);
    EXPECT_EQ(a.kind, TImageAnswer::None);

    // A remote image that no part names is answered Wait. With remote images off, it is not queued
    // and logs nothing.
    a = ResolveImageRequest(u"http://x.test/a/b.gif"_s, parts, false, false);
    EXPECT_EQ(a.kind, TImageAnswer::Wait);
    EXPECT_FALSE(a.queue) << "remote images off";
    EXPECT_TRUE(a.logs.isEmpty());

    a = ResolveImageRequest(u"http://x.test/a/b.gif"_s, parts, true, false);
    EXPECT_TRUE(a.queue);

    // A tracking address is logged and ignored unless the fourth argument is true, as the next
    // line shows.
    a = ResolveImageRequest(u"http://x.test/open?id=1"_s, parts, true, false);
    EXPECT_FALSE(a.queue);
    EXPECT_EQ(a.logs.last(), u"Tracking Html Image Ignored: http://x.test/open?id=1"_s);
    EXPECT_TRUE(ResolveImageRequest(u"http://x.test/open?id=1"_s, parts, true, true).queue);

    // A local path is never more than a name to look up among the parts.
    for (const QString &src : {u"file:///etc/hosts.png"_s, u"/tmp/x.png"_s, u"../x.png"_s}) {
        a = ResolveImageRequest(src, parts, true, true);
        EXPECT_FALSE(a.queue) << src.toStdString();
        EXPECT_NE(a.kind, TImageAnswer::Part) << src.toStdString();
    }
}
