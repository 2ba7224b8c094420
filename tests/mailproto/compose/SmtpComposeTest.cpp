// Composing outgoing mail: the header block, the body in each transfer encoding, attachments and
// the HTML builder, written with SendToFileSync.
#include "mime/MimeTestSupport.h"
#include "SmtpProt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <set>

using namespace Qt::Literals::StringLiterals;

namespace {

// Fixture that gives each test a temporary folder for input files and for the written message.
class Compose : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString file(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }

    // The message is written to out.eml with SendToFileSync and read back; a failed write is
    // reported with the client's last response.
    QByteArray compose(TSmtpCli &cli)
    {
        const QString path = dir.filePath(u"out.eml"_s);
        cli.SendMode = smtpToStream;
        // TSyncSmtpCli provides SendToFileSync, so the client passed in must be of that kind.
        EXPECT_TRUE(static_cast<TSyncSmtpCli &>(cli).SendToFileSync(path))
            << cli.LastResponse().toStdString();
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    // The +2 keeps the CR LF that ends the last header line; the blank line between header and
    // body is left out.
    static QByteArray headerOf(const QByteArray &msg) { return msg.left(msg.indexOf("\r\n\r\n") + 2); }
    // The +4 skips the CR LF CR LF, so the body starts at its first byte.
    static QByteArray bodyOf(const QByteArray &msg) { return msg.mid(msg.indexOf("\r\n\r\n") + 4); }
    // The physical lines of the header block that begin with `name` (continuations attached).
    static QByteArrayList headerLines(const QByteArray &msg, const QByteArray &name)
    {
        QByteArrayList out;
        for (const QByteArray &l : headerOf(msg).split('\n')) {
            // Splitting at LF leaves each CR at a line's end; it is dropped so a continuation line
            // starts with its tab or blank.
            const QByteArray line = l.endsWith('\r') ? l.chopped(1) : l;
            // A continuation is attached only while exactly one match has been found, so a test
            // expecting one line sees its folded parts joined with CR LF.
            if (line.startsWith(name))
                out.append(line);
            else if (!out.isEmpty() && (line.startsWith('\t') || line.startsWith(' '))
                     && out.size() == 1)
                out.last() += "\r\n" + line;
        }
        return out;
    }
};

// The builder as the mail queue uses it: plain text, fixed sender and recipient.
void plainBuilder(THtmlSmtpCli &cli)
{
    cli.SetContentType(smtpPlainText);
    // An empty XMailer keeps the X-Mailer line out of the header block.
    cli.XMailer.clear();
    cli.HdrFrom = u"Ann <ann@example.org>"_s;
    cli.HdrTo = u"bob@example.org"_s;
    cli.HdrSubject = u"Hello"_s;
}

} // namespace

TEST_F(Compose, HeaderBlockLines)
{
    struct Case {
        const char *name;
        QString to, subject;
        bool allow8 = true, fold = false;
        QString charset = u"utf-8"_s;
        QByteArrayList expect;   // header lines (a folded header joined with CR LF)
    };
    // Semicolons and commas between recipients both come out as a bare comma, and a display name
    // with a comma or double quote is put in quotes, with inner quotes escaped.
    const Case cases[] = {
        {"quoted name and bare address", u"\"Smith, John\" <john@x.org>; bob@y.org"_s, u"Hi"_s, true,
         false, u"utf-8"_s, {"To: \"Smith, John\" <john@x.org>,bob@y.org", "Subject: Hi"}},
        {"apostrophe does not quote", u"O'Brien <ob@x.org>, bob@y.org"_s, u"Hi"_s, true, false,
         u"utf-8"_s, {"To: \"O'Brien\" <ob@x.org>,bob@y.org"}},
        {"double quote escaped", u"Say \"hi\" <s@x.org>"_s, u"Hi"_s, true, false, u"utf-8"_s,
         {"To: \"Say \\\"hi\\\"\" <s@x.org>"}},
        {"empty subject", u"a@x.org"_s, QString(), true, false, u"utf-8"_s, {"Subject: "}},
        {"Q words for 8-bit text", u"a@x.org"_s, u"Caf\u00e9 au lait"_s, false, false,
         u"windows-1252"_s, {"Subject: =?windows-1252?Q?Caf=E9_au_lait?="}},
        {"encoded display name", u"Jos\u00e9 <j@x.org>"_s, u"Hi"_s, false, false, u"iso-8859-1"_s,
         {"To: =?iso-8859-1?Q?Jos=E9?= <j@x.org>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THtmlSmtpCli cli;
        plainBuilder(cli);
        cli.HdrTo = c.to;
        cli.HdrSubject = c.subject;
        cli.Allow8bitChars = c.allow8;
        cli.FoldHeaders = c.fold;
        cli.SetCharSet(c.charset);
        cli.PlainText = {u"x"_s};
        const QByteArray msg = compose(cli);
        const QByteArray head = headerOf(msg);
        // No Bcc line is ever written into the header block, whatever the input.
        EXPECT_FALSE(head.contains("\nBcc:"));
        for (const QByteArray &want : c.expect) {
            // The name keeps its colon, so "To:" cannot match a header whose name only starts with
            // "To".
            const QByteArray name = want.left(want.indexOf(':') + 1);
            const QByteArrayList got = headerLines(msg, name);
            ASSERT_EQ(got.size(), 1) << head.toStdString();
            EXPECT_EQ(got.first(), want);
        }
    }
}

// The client refuses header properties with line breaks before anything is built; values that
// reach the header lines by other roads (a handler of OnProcessHeader, a relayed name) are made
// safe here: a line break inside a value is a blank, never the start of a header.
TEST(ComposeRoutines, LineBreaksInHeaderValuesBecomeBlanks)
{
    // The same checks run with 8-bit text allowed and not allowed, so both the plain and the
    // encoded path turn line breaks into blanks.
    for (const bool allow8 : {true, false}) {
        TSmtpHeaderLines h;
        h.FCharset = "utf-8";
        h.FAllow8Bit = allow8;
        h.AddHdr("Subject: ", u"Hi\r\nBcc: evil@x.org"_s);
        h.AddAddrHdr("To: ", u"\"Eve\r\nBcc: evil@x.org\" <e@x.org>\r\nbob@y.org"_s);
        h.AddHdr("X-Note: ", u"caf\u00e9\nBcc: evil@x.org"_s);
        // CR and LF each become a blank, hence two blanks between "Hi" and "Bcc".
        EXPECT_EQ(h.at(0), "Subject: Hi  Bcc: evil@x.org");
        // outside quotes a line break still separates two addresses
        EXPECT_EQ(h.at(1), "To: \"Eve  Bcc: evil@x.org\" <e@x.org>,bob@y.org");
        for (const QByteArray &l : std::as_const(h))
            EXPECT_FALSE(l.startsWith("Bcc")) << l.toStdString();
        // Three calls give three lines, so no value added an extra line of its own.
        EXPECT_EQ(h.size(), 3);
    }
}

TEST_F(Compose, HeaderBlockOrderAndFixedLines)
{
    THtmlSmtpCli cli;
    plainBuilder(cli);
    // Blanks and a tab around the address are trimmed before the line is written.
    cli.HdrReplyTo = u"  reply@example.org \t"_s;
    cli.HdrCc = u"cc@example.org"_s;
    cli.HdrPriority = smtpPriorityLow;
    cli.ConfirmReceipt = true;
    cli.XMailer = u"Mailer %ver%"_s;
    cli.PlainText = {u"x"_s};
    const QByteArray head = headerOf(compose(cli));
    QByteArrayList names;
    // Folded continuations start with a tab and are skipped, so each header name is counted once.
    for (const QByteArray &l : head.split('\n'))
        if (!l.startsWith('\t') && l.contains(':'))
            names.append(l.left(l.indexOf(':')));
    EXPECT_EQ(names, (QByteArrayList{"Reply-To", "From", "To", "Cc", "Subject", "Sender", "Mime-Version",
                                     "Content-Type", "Date", "X-Priority", "Priority",
                                     "X-MSMail-Priority", "Message-ID", "Disposition-Notification-To",
                                     "X-Mailer"}));
    EXPECT_EQ(cli.HdrReplyTo, u"reply@example.org"_s);   // stored back trimmed
    EXPECT_TRUE(head.contains("Reply-To: reply@example.org\r\n"));
    // A Sender line is built from From, with the display name put in quotes.
    EXPECT_TRUE(head.contains("Sender: \"Ann\" <ann@example.org>\r\n"));
    EXPECT_TRUE(head.contains("Content-Type: text/plain; charset=\"utf-8\"\r\n"));
    // The low priority comes out as three lines: X-Priority 4, Priority non-urgent and
    // X-MSMail-Priority Low.
    EXPECT_TRUE(head.contains("X-Priority: 4\r\nPriority: non-urgent\r\nX-MSMail-Priority: Low\r\n"));
    // The %ver% placeholder in XMailer is replaced by the version text before writing.
    EXPECT_TRUE(head.contains("X-Mailer: Mailer 8.68\r\n"));
    EXPECT_TRUE(head.contains("Message-ID: <" + cli.MessageID() + ">\r\n"));
}

TEST_F(Compose, LongHeaderLinesStayWithinTheLimit)
{
    // 150 short words make a subject that must be folded at blanks; the 1200 x's have no blank to
    // fold at.
    QString words;
    for (int i = 0; i < 150; ++i)
        words += u"word%1 "_s.arg(i);
    const QString unbreakable(1200, u'x');
    for (const QString &subject : {words, unbreakable}) {
        THtmlSmtpCli cli;
        plainBuilder(cli);
        cli.HdrSubject = subject;
        cli.PlainText = {u"x"_s};
        const QByteArray head = headerOf(compose(cli));
        for (const QByteArray &l : head.split('\n'))
            EXPECT_LE(l.size(), 999) << l.left(40).toStdString();
        TMimeDecodeEx dec;
        // The header block already ends in CR LF; the added CR LF makes the blank line, followed
        // by one body line.
        QByteArray msg = head + "\r\nx\r\n";
        QBuffer buf(&msg);
        buf.open(QIODevice::ReadOnly);
        dec.DecodeStreamEx(buf);
        // Decoding the subject back must give the original text, with differences only in blanks,
        // which folding may add.
        EXPECT_EQ(dec.SubjectW().simplified(), subject.simplified());
    }
}

TEST(ComposeRoutines, DatesAndMessageIds)
{
    // Offsets are in seconds; 5 × 3600 + 1800 = 19800 seconds gives "+0530".
    const struct { int offset; const char *bias; } zones[] = {
        {3600, "+0100"}, {0, "+0000"}, {-5 * 3600, "-0500"}, {5 * 3600 + 1800, "+0530"}};
    for (const auto &z : zones) {
        const QDateTime t(QDate(2026, 12, 3), QTime(9, 5, 7), QTimeZone(z.offset));
        EXPECT_EQ(TimeZoneBias(t), QString::fromLatin1(z.bias));
        // The day has no leading zero, and the time has two-digit fields padded with zeros.
        EXPECT_EQ(Rfc822DateTime(t), u"Thu, 3 Dec 2026 09:05:07 "_s + QString::fromLatin1(z.bias));
    }
    // A message ID is 17 digits, a dot, 16 upper-case hex digits, then @ and a host.
    const QRegularExpression form(u"^\\d{17}\\.[0-9A-F]{16}@.+$"_s);
    std::set<QByteArray> ids;
    for (int i = 0; i < 2000; ++i) {
        const QByteArray id = GenerateMessageID();
        EXPECT_TRUE(form.match(QString::fromLatin1(id)).hasMatch()) << id.toStdString();
        // mid(18) skips the 17 digits and the dot, keeping only the hex part before the @.
        ids.insert(id.left(id.indexOf('@')).mid(18));   // the random part alone
    }
    // 2000 IDs made in a row must all have different hex parts.
    EXPECT_EQ(ids.size(), 2000u);
}

TEST_F(Compose, TextBodyEncodings)
{
    struct Case {
        const char *name;
        QStringList text;
        QString charset;
        bool allow8;
        TSmtpDefaultEncoding def;
        const char *cte;          // nullptr: no Content-Transfer-Encoding header
        QByteArray body;          // exact body, or empty to skip
    };
    // 1500 characters is longer than the 998-byte line limit, so the text must go
    // quoted-printable.
    const QString longLine = QString(1500, u'y');
    // Pure ASCII gets no Content-Transfer-Encoding header; text with 8-bit characters goes 8bit
    // when allowed, else quoted-printable with a trailing blank written as =20; trailing blanks
    // are dropped but leading ones kept; ISO-2022-JP goes quoted-printable even with 8-bit
    // allowed; NUL and a bare CR force quoted-printable; leading dots stay as typed in the file; a
    // line of exactly 990 + 8 = 998 bytes is not broken.
    const Case cases[] = {
        {"ASCII goes 7bit", {u"Hello there"_s, u"second line"_s}, u"utf-8"_s, true, smtpEnc7bit,
         nullptr, "Hello there\r\nsecond line\r\n"},
        {"8bit for a diacritic", {u"Gr\u00fc\u00dfe"_s}, u"windows-1252"_s, true, smtpEnc7bit, "8bit",
         "Gr\xfc\xdf" "e\r\n"},
        {"QP without 8-bit", {u"Gr\u00fc\u00dfe "_s}, u"iso-8859-1"_s, false, smtpEnc7bit,
         "quoted-printable", "Gr=FC=DFe=20\r\n"},
        {"8bit default, ASCII text", {u"plain"_s}, u"utf-8"_s, true, smtpEnc8bit, nullptr, "plain\r\n"},
        {"indentation kept", {u"   indented"_s, u"\tcode();  "_s}, u"utf-8"_s, true, smtpEnc7bit,
         nullptr, "   indented\r\n\tcode();\r\n"},
        {"ISO-2022-JP goes QP", {u"\u65e5\u672c"_s}, u"iso-2022-jp"_s, true, smtpEnc7bit,
         "quoted-printable", "=1B$BF|K\\=1B(B\r\n"},
        {"over-long line goes QP", {longLine}, u"utf-8"_s, true, smtpEnc7bit, "quoted-printable", ""},
        {"NUL goes QP", {u"a"_s + QChar(0) + u"b"_s}, u"utf-8"_s, true, smtpEnc7bit,
         "quoted-printable", "a=00b\r\n"},
        {"bare CR goes QP", {u"a\rb"_s}, u"utf-8"_s, true, smtpEnc7bit, "quoted-printable",
         "a=0Db\r\n"},
        {"base64 asked", {u"abc"_s}, u"utf-8"_s, true, smtpEncBase64, "base64", "YWJjDQo=\r\n"},
        {"dots as typed", {u"."_s, u"..x"_s}, u"utf-8"_s, true, smtpEnc7bit, nullptr, ".\r\n..x\r\n"},
        {"998 bytes with a blank near the end go whole", {QString(990, u'x') + u" yyyyyyy"_s}, u"utf-8"_s, true,
         smtpEnc7bit, nullptr, QByteArray(990, 'x') + " yyyyyyy\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THtmlSmtpCli cli;
        plainBuilder(cli);
        cli.SetCharSet(c.charset);
        cli.Allow8bitChars = c.allow8;
        cli.DefaultEncoding = c.def;
        cli.PlainText = c.text;
        const QByteArray msg = compose(cli);
        const QByteArrayList cte = headerLines(msg, "Content-Transfer-Encoding:");
        if (c.cte) {
            ASSERT_EQ(cte.size(), 1);
            EXPECT_EQ(cte.first(), "Content-Transfer-Encoding: " + QByteArray(c.cte));
            // it travels in the same buffer line as Content-Type
            EXPECT_TRUE(headerOf(msg).contains("\"\r\nContent-Transfer-Encoding:"));
        } else {
            EXPECT_TRUE(cte.isEmpty());
        }
        const QByteArray body = bodyOf(msg);
        if (!c.body.isEmpty()) {
            EXPECT_EQ(body, c.body);
        }
        for (const QByteArray &l : body.split('\n'))
            EXPECT_LE(l.size(), 999);
        // Only the over-long line case has an empty expected body; its quoted-printable lines must
        // stay within 76 characters plus CR.
        if (QByteArray(c.cte) == "quoted-printable" && c.body.isEmpty()) {
            for (const QByteArray &l : body.split('\n'))
                EXPECT_LE(l.size(), 77);
            // Removing the soft breaks "=\r\n" and decoding must give back the 1500 characters and
            // the final CR LF.
            EXPECT_EQ(DecodeQuotedPrintable(QByteArray(body).replace("=\r\n", "")), longLine.toUtf8() + "\r\n");
        }
    }
}

TEST_F(Compose, AttachmentsMakeAMultipartMixedBody)
{
    const QString a = file(u"notes.txt"_s, "line one\r\nline two\r\n");
    const QString b = file(u"data.bin"_s, QByteArray(100, '\x01'));
    THtmlSmtpCli cli;
    plainBuilder(cli);
    // a text that holds what an old-style boundary of this minute would be
    const QByteArray oldStyle = "--= Multipart Boundary "
                                + QDateTime::currentDateTime().toString(u"MMddyyhhmm"_s).toLatin1();
    cli.PlainText = {u"See the files."_s, QString::fromLatin1(oldStyle)};
    // The blank entry is dropped, so only the two real files are kept.
    cli.SetEmailFiles({a, u"  "_s, b});
    EXPECT_EQ(cli.EmailFiles().size(), 2);
    // A file that does not exist makes the setter throw SmtpException.
    EXPECT_THROW(cli.SetEmailFiles({dir.filePath(u"missing.txt"_s)}), SmtpException);
    cli.SetEmailFiles({a, b});
    std::vector<QString> types;
    // The handler is called for each attachment with its index, name, guessed type and encoding;
    // it records the types and forces quoted-printable for the first file.
    cli.OnAttachContentTypeEh = [&](TSmtpCli *, int n, QString &name, QString &type, TSmtpEncoding &enc) {
        types.push_back(type);
        if (n == 0)
            enc = smtpEncodeQP;
        Q_UNUSED(name)
    };
    const QByteArray msg = compose(cli);
    const QByteArrayList ct = headerLines(msg, "Content-Type:");
    ASSERT_EQ(ct.size(), 1);
    const QRegularExpressionMatch m = QRegularExpression(u"boundary=\"([^\"]+)\""_s).match(QString::fromLatin1(ct.first()));
    ASSERT_TRUE(m.hasMatch());
    const QByteArray boundary = m.captured(1).toLatin1();
    // The boundary parameter is on a folded continuation line after the multipart/mixed type.
    EXPECT_TRUE(ct.first().startsWith("Content-Type: multipart/mixed;\r\n\tboundary="));
    const QByteArray body = bodyOf(msg);
    // Three opening boundaries: the text part and one for each file.
    EXPECT_EQ(body.count("--" + boundary + "\r\n"), 3);   // the text part and two files
    EXPECT_TRUE(body.startsWith("This is a multipart MIME message.\r\n\r\n--" + boundary + "\r\n"
                                "Content-Type: text/plain; charset=\"utf-8\"\r\n"
                                "Content-Transfer-Encoding: 7bit\r\n\r\nSee the files.\r\n"));
    EXPECT_TRUE(body.contains("\r\n\r\n--" + boundary + "\r\nContent-Type: text/plain;\r\n"
                              "\tname=\"notes.txt\"\r\nContent-Transfer-Encoding: quoted-printable\r\n"
                              "Content-Disposition: attachment;\r\n\tfilename=\"notes.txt\"\r\n\r\n"));
    EXPECT_TRUE(body.endsWith("\r\n\r\n--" + boundary + "--\r\n"));
    // The guessed types come from the extensions: .txt gives text/plain, .bin gives
    // application/octet-stream.
    EXPECT_EQ(types, (std::vector<QString>{u"text/plain"_s, u"application/octet-stream"_s}));

    // two messages of the same minute get different boundaries
    const QByteArray again = compose(cli);
    // Composing again must give a new boundary even within the same minute.
    EXPECT_NE(headerLines(again, "Content-Type:").first(), ct.first());
}

TEST_F(Compose, HtmlFormLayout)
{
    const QString img = file(u"logo.gif"_s, "GIF89a-not-really");
    const QString att = file(u"report.txt"_s, "report\r\n");
    struct Case {
        const char *name;
        QStringList images, files;
    };
    const Case cases[] = {{"no images, no files", {}, {}},
                          {"one image", {img}, {}},
                          {"one file", {}, {att}},
                          {"image and file", {img}, {att}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THtmlSmtpCli cli;
        plainBuilder(cli);
        cli.SetContentType(smtpHtml);
        cli.PlainText = {u"Plain text"_s};
        cli.HtmlText = {u"<p>Hello</p>"_s};
        cli.HtmlImageCidSuffix = u".x"_s;
        cli.SetEmailImages(c.images);
        cli.SetEmailFiles(c.files);
        int getData = 0;
        cli.OnGetData = [&](TCustomSmtpClient *, int, QByteArray &, int, bool &) { ++getData; };
        const QByteArray msg = compose(cli);
        const QByteArrayList ct = headerLines(msg, "Content-Type:");
        ASSERT_EQ(ct.size(), 1);
        // The outer boundary ends in "_0."; the nested boundaries are the same text with "_1." and
        // "_2.", which the checks below build to find each part.
        const QByteArray o = QRegularExpression(u"boundary=\"([^\"]+)\""_s)
                                 .match(QString::fromLatin1(ct.first())).captured(1).toLatin1();
        ASSERT_TRUE(o.contains("_0."));
        QByteArray i = o;
        i.replace("_0.", "_1.");
        QByteArray n = o;
        n.replace("_0.", "_2.");
        // Without files the alternative part uses the "_1." boundary; with files that one wraps
        // the related part and the alternative part moves to "_2.".
        const QByteArray alt = c.files.isEmpty() ? i : n;
        const QByteArray body = bodyOf(msg);
        EXPECT_TRUE(body.endsWith("--" + o + "--\r\n"));
        EXPECT_TRUE(body.contains("<p>Hello</p>\r\n\r\n--" + alt + "--\r\n\r\n"));
        if (c.files.isEmpty()) {
            // Without files the outer part is multipart/related holding the alternative text and
            // any images, and no "_2." boundary is used.
            EXPECT_TRUE(ct.first().startsWith("Content-Type: multipart/related; type=\"multipart/alternative\";"));
            EXPECT_FALSE(body.contains(n));
        } else {
            EXPECT_TRUE(ct.first().startsWith("Content-Type: multipart/mixed;"));
            EXPECT_TRUE(body.contains("--" + i + "--\r\n\r\n--" + o + "\r\nContent-Type: text/plain;\r\n"
                                      "\tname=\"report.txt\""));
            // Each attached file gets an X-File-ID line numbered from 1.
            EXPECT_TRUE(body.contains("X-File-ID: <FILE1>\r\n"));
        }
        if (!c.images.isEmpty()) {
            const QByteArray opener = c.files.isEmpty() ? o : i;
            // An inline image gets base64, an inline disposition and a Content-ID built from its
            // number and HtmlImageCidSuffix.
            EXPECT_TRUE(body.contains("--" + opener + "\r\nContent-Type: image/gif;\r\n\tname=\"logo.gif\"\r\n"
                                      "Content-Transfer-Encoding: base64\r\nContent-Disposition: inline;\r\n"
                                      "\tfilename=\"logo.gif\"\r\nContent-ID: <IMAGE1.x>\r\n\r\n"));
        }
        if (c.images.isEmpty() && c.files.isEmpty()) {
            EXPECT_TRUE(body.endsWith("--" + i + "--\r\n\r\n--" + o + "--\r\n"));
        }
        // OnGetData is called for the lines the builder writes, not only for user text, so a whole
        // message gives many calls.
        EXPECT_GT(getData, 10);   // the builder's own lines are offered to OnGetData
    }
}

TEST_F(Compose, HtmlBuilderSetters)
{
    THtmlSmtpCli cli;
    // A new THtmlSmtpCli starts in HTML form.
    EXPECT_EQ(cli.ContentType(), smtpHtml);
    cli.SetHtmlCharSet(u" ISO-8859-15 "_s);
    // The charset name is trimmed and lower-cased before it is stored.
    EXPECT_EQ(cli.HtmlCharSet(), u"iso-8859-15"_s);
    try {
        cli.SetHtmlCharSet(u"no-such-charset"_s);
        ADD_FAILURE() << "no exception";
    } catch (const SmtpException &e) {
        EXPECT_EQ(e.Message(), u"Charset \"no-such-charset\" is not supported"_s);
    }
    // After the refused name the charset reads utf-8, not the iso-8859-15 set just before.
    EXPECT_EQ(cli.HtmlCharSet(), u"utf-8"_s);
    try {
        // One missing file in the list makes the setter throw with that file's path in the
        // message.
        cli.SetEmailImages({file(u"a.gif"_s, "x"), dir.filePath(u"gone.gif"_s)});
        ADD_FAILURE() << "no exception";
    } catch (const SmtpException &e) {
        EXPECT_EQ(e.Message(), u"File not found '"_s + dir.filePath(u"gone.gif"_s) + u"'"_s);
    }
    // After the throw, the one existing image is kept in the list.
    EXPECT_EQ(cli.EmailImages().size(), 1);

    // plain-text form with an empty text: no body lines, no OnGetData for them
    plainBuilder(cli);
    int asked = 0;
    cli.OnGetData = [&](TCustomSmtpClient *, int, QByteArray &, int, bool &) { ++asked; };
    EXPECT_EQ(bodyOf(compose(cli)), QByteArray());
    EXPECT_EQ(asked, 0);
}

TEST_F(Compose, AttachmentFileEvents)
{
    const QString a = file(u"a.txt"_s, "aaa\r\n");
    const QString b = file(u"b.txt"_s, "bbb\r\n");
    const auto build = [&](THtmlSmtpCli &cli) {
        plainBuilder(cli);
        cli.PlainText = {u"text"_s};
        cli.SetEmailFiles({a, b});
    };
    {   // the last file skipped: the body is still closed
        THtmlSmtpCli cli;
        build(cli);
        // Setting the action to smtpBeforeOpenFileNext for index 1 skips the second file before it
        // is opened.
        cli.OnBeforeFileOpen = [](TSmtpCli *, int idx, const QString &, TSmtpBeforeOpenFileAction &act) {
            if (idx == 1)
                act = smtpBeforeOpenFileNext;
        };
        const QByteArray body = bodyOf(compose(cli));
        EXPECT_TRUE(body.contains("filename=\"a.txt\""));
        EXPECT_FALSE(body.contains("b.txt"));
        EXPECT_TRUE(body.endsWith("--\r\n"));
        // Three boundary lines: the text part, a.txt, and the closing boundary, which is written
        // even though the last file was skipped.
        EXPECT_EQ(body.count("\r\n--= Multipart Boundary"), 3);   // text, a.txt, closing
    }
    {   // a file gone before sending: a handler may skip it ...
        THtmlSmtpCli cli;
        build(cli);
        QFile::remove(b);
        int failures = 0;
        // The handler receives the open error and chooses to skip that file; the message is then
        // closed normally.
        cli.OnAfterFileOpen = [&](TSmtpCli *, int, const QString &, const std::exception *e,
                                  TSmtpAfterOpenFileAction &act) {
            if (e) {
                ++failures;
                act = smtpAfterOpenFileNext;
            }
        };
        const QByteArray body = bodyOf(compose(cli));
        EXPECT_EQ(failures, 1);
        EXPECT_TRUE(body.endsWith("--\r\n"));
        // ... and without one the message is not written as complete
        cli.OnAfterFileOpen = nullptr;
        cli.SendMode = smtpToStream;
        // With no handler, a file that cannot be opened makes the write fail with status 500
        // instead of producing a cut message.
        EXPECT_FALSE(cli.SendToFileSync(dir.filePath(u"cut.eml"_s)));
        EXPECT_EQ(cli.StatusCode(), 500);
    }
}

TEST_F(Compose, ExceptionInSendToFileLeavesTheClientReady)
{
    THtmlSmtpCli cli;
    plainBuilder(cli);
    cli.PlainText = {u"text"_s};
    cli.SendMode = smtpToStream;
    // A handler that throws during the write must not leave the client busy or change its send
    // mode.
    cli.OnCommand = [](TCustomSmtpClient *, const QString &) { throw std::runtime_error("handler failed"); };
    const QString path = dir.filePath(u"first.eml"_s);
    EXPECT_THROW(cli.SendToFileSync(path), std::runtime_error);
    EXPECT_EQ(cli.State(), smtpReady);
    EXPECT_EQ(cli.SendMode, smtpToStream);
    // No file appears at the target path when the write fails.
    EXPECT_FALSE(QFile::exists(path));
    cli.OnCommand = nullptr;
    EXPECT_TRUE(bodyOf(compose(cli)).startsWith("text\r\n"));   // the next call works
}

TEST_F(Compose, CalcMsgSizeMatchesTheWrittenMessage)
{
    const QString blob = file(u"blob.bin"_s, QByteArray(10000, 'z'));
    const QString text = file(u"t.txt"_s, "x\r\n");
    // Both forms are measured; in HTML form the blob is also an inline image, and the second file
    // is forced to quoted-printable, so the count covers base64 and quoted-printable parts.
    for (const TSmtpContentType form : {smtpPlainText, smtpHtml}) {
        SCOPED_TRACE(int(form));
        THtmlSmtpCli cli;
        plainBuilder(cli);
        cli.SetContentType(form);
        cli.PlainText = {u"Size me"_s, u".leading dot"_s};
        cli.HtmlText = {u"<p>Size me</p>"_s};
        cli.SetEmailFiles({blob, text});
        if (form == smtpHtml)
            cli.SetEmailImages({blob});
        cli.OnAttachContentTypeEh = [](TSmtpCli *, int n, QString &, QString &, TSmtpEncoding &enc) {
            if (n == 1)
                enc = smtpEncodeQP;
        };
        // CalcMsgSizeSync counts the message without writing it, and its result is read from
        // MessageSize.
        ASSERT_TRUE(cli.CalcMsgSizeSync());
        const qint64 counted = cli.MessageSize();
        const QByteArray msg = compose(cli);
        // the count has the line ".leading dot" dot-doubled for the wire; the file has it as typed
        EXPECT_EQ(counted, msg.size() + 1);
    }
}

TEST_F(Compose, SendToFileWritesTheFileIn64KbPieces)
{
    // A one-megabyte attachment makes a message long enough to need many pieces.
    const QString blob = file(u"blob.bin"_s, QByteArray(1024 * 1024, 'q'));
    THtmlSmtpCli cli;
    plainBuilder(cli);
    cli.PlainText = {u"An attachment of a megabyte"_s};
    cli.SetEmailFiles({blob});
    // What has reached the disk while the message is being written: whole pieces only.
    std::set<qint64> seen;
    int lines = 0;
    // Every 100th line sent, the size of the one out.eml.* file in the folder is recorded, so what
    // reaches the disk can be checked part way through the write.
    cli.OnMessageDataSent = [&](TCustomSmtpClient *, int) {
        if (++lines % 100 != 0)
            return;
        const QStringList temps = QDir(dir.path()).entryList({u"out.eml.*"_s}, QDir::Files);
        if (temps.size() == 1)
            seen.insert(QFileInfo(dir.filePath(temps.first())).size());
    };
    const QByteArray msg = compose(cli);
    ASSERT_GT(msg.size(), 1024 * 1024);
    // At least ten different sizes must be seen, so the file grows in steps during the write.
    EXPECT_GE(seen.size(), 10u);
    for (const qint64 size : seen)
        EXPECT_EQ(size % (64 * 1024), 0) << size;
}
