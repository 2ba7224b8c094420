// Golden messages: composed with SendToFileSync, compared with the stored message (date, id and
// boundaries masked, so that the stored files stay valid messages), and read back by our decoder and by Python's email package, which must find
// the same headers, the same parts and the same decoded bytes.
#include "MimeDec.h"
#include "mime/MimeTestSupport.h"
#include "NetCharset.h"
#include "SmtpProt.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Directory of the stored golden messages and of read_eml.py; the trailing slash lets callers
// append a bare file name.
const QString kData = QStringLiteral(TV_SOURCE_DIR "/tests/data/compose/");

// One non-multipart part, as Python reports it and as our decoder reports it, compared field by
// field in the test loop.
struct Leaf {
    QString type, filename;
    QByteArray data;
};

// Collects the leaves depth-first in document order; the data comes as hex in the JSON, so fromHex
// restores arbitrary bytes, NUL included.
void flatten(const QJsonObject &node, std::vector<Leaf> &out)
{
    if (node.contains(u"parts"_s)) {
        for (const QJsonValue &p : node.value(u"parts"_s).toArray())
            flatten(p.toObject(), out);
        // A container adds nothing itself, so no multipart ever reaches out, matching the
        // multipart skip when our decoder's parts are collected.
        return;
    }
    out.push_back({node.value(u"type"_s).toString(), node.value(u"filename"_s).toString(),
                   QByteArray::fromHex(node.value(u"data"_s).toString().toLatin1())});
}

// The part tree as "type[child,child]".
QString shape(const QJsonObject &node)
{
    QString s = node.value(u"type"_s).toString();
    if (node.contains(u"parts"_s)) {
        QStringList kids;
        for (const QJsonValue &p : node.value(u"parts"_s).toArray())
            kids.append(shape(p.toObject()));
        // Example: a mixed node with a plain and a jpeg child yields
        // "multipart/mixed[text/plain,image/jpeg]".
        s += u'[' + kids.join(u',') + u']';
    }
    return s;
}

// Runs read_eml.py on the message and returns its JSON object, from which the test reads defects,
// headers, to_addresses and tree; a timeout or nonzero exit only records a failure, and unparsable
// output yields an empty object, so the later checks fail instead of crashing.
QJsonObject readWithPython(const QString &path)
{
    QProcess py;
    py.start(u"/usr/bin/python3"_s, {kData + u"read_eml.py"_s, path});
    EXPECT_TRUE(py.waitForFinished(30000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
}

// Replaces what changes on every run (Date, Message-ID and the two boundary forms) with fixed
// placeholders, so a fresh message can be byte-compared with the stored one; the Latin-1 round
// trip maps each byte to one character and back, leaving non-ASCII bytes intact.
QByteArray masked(const QByteArray &msg)
{
    // MultilineOption lets ^ match at every line start, and [^\r]+ stops before the CR, so the
    // line end survives.
    static const QRegularExpression date(u"^Date: [^\\r]+"_s, QRegularExpression::MultilineOption);
    static const QRegularExpression id(u"^Message-ID: <[^>]+>"_s, QRegularExpression::MultilineOption);
    // The captured digit is put back by \1, so that "_NextPart_000_0A1B2C3D_1.DEADBEEF" becomes
    // "_NextPart_000_<tick>_1.<random>" and nested boundaries stay distinct from each other.
    static const QRegularExpression htmlBoundary(u"_NextPart_000_[0-9A-F]{8}_(\\d)\\.[0-9A-F]{8}"_s);
    static const QRegularExpression mixedBoundary(u"= Multipart Boundary \\d{10}\\.[0-9A-Z]{16}"_s);
    QString text = QString::fromLatin1(msg);
    text.replace(date, u"Date: <date>"_s);
    text.replace(id, u"Message-ID: <id@masked>"_s);
    text.replace(htmlBoundary, u"_NextPart_000_<tick>_\\1.<random>"_s);
    text.replace(mixedBoundary, u"= Multipart Boundary <time>.<random>"_s);
    return text.toLatin1();
}

// One golden case: name is both the trace label and the file stem; subject, toAddresses and shape
// are what both readers must find.
struct Golden {
    const char *name;
    // Configures a fresh client and may write attachment files into the given temporary directory.
    std::function<void(THtmlSmtpCli &, const QString &dir)> fill;
    QString subject;
    QStringList toAddresses;
    QString shape;
    bool exactFile = false;   // compare with tests/data/compose/<name>.eml
};

// Settings every case starts from; the cases override them afterwards.
void base(THtmlSmtpCli &c)
{
    c.SetContentType(smtpPlainText);
    c.XMailer.clear();
    c.HdrFrom = u"Ann Sender <ann@example.org>"_s;
    c.HdrTo = u"bob@example.org"_s;
}

// Returns the full path, which is what SetEmailFiles and SetEmailImages take; a failed open is
// only a non-fatal expectation.
QString writeFile(const QString &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir + u'/' + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

// The byte i is (i*31+7) mod 256: 7, 38, … up to i=8 giving 255, then i=9 giving 30; since 31 is
// odd, any 256 consecutive bytes hold every value, NUL, CR and LF included.
QByteArray binary(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + 7) & 0xFF);
    return b;
}

} // namespace

TEST(ComposeGolden, DecodersAgree)
{
    QTemporaryDir dir;
    // Captured by value in the fill lambda and also used as the expected subject.
    const QString jp = u"\u65e5\u672c\u8a9e\u306e\u4ef6\u540d"_s;
    const Golden cases[] = {
        {"plain-ascii",
         [](THtmlSmtpCli &c, const QString &) {
             base(c);
             c.HdrSubject = u"Plain message"_s;
             // A blank line, an indented line and a line of a single dot, which both readers must
             // still agree on.
             c.PlainText = {u"Hello Bob,"_s, QString(), u"  indented line"_s, u"."_s, u"Bye"_s};
         },
         u"Plain message"_s, {u"bob@example.org"_s}, u"text/plain"_s, true},
        {"utf8-8bit",
         [](THtmlSmtpCli &c, const QString &) {
             base(c);
             c.HdrSubject = u"Gr\u00fc\u00dfe aus K\u00f6ln \u20ac"_s;
             c.PlainText = {u"Sch\u00f6ne Gr\u00fc\u00dfe \u2014 \u00e7a va?"_s};
         },
         u"Gr\u00fc\u00dfe aus K\u00f6ln \u20ac"_s, {u"bob@example.org"_s}, u"text/plain"_s},
        {"iso-2022-jp",
         [jp](THtmlSmtpCli &c, const QString &) {
             base(c);
             // ISO-2022-JP with 8-bit off and base64 as default forces encoded words in the
             // subject, which both decoders must turn back into jp.
             c.SetCharSet(u"iso-2022-jp"_s);
             c.Allow8bitChars = false;
             c.DefaultEncoding = smtpEncBase64;
             c.HdrSubject = jp;
             c.PlainText = {jp + u" \u30c6\u30b9\u30c8"_s};
         },
         jp, {u"bob@example.org"_s}, u"text/plain"_s},
        {"q-subject",
         [](THtmlSmtpCli &c, const QString &) {
             base(c);
             c.SetCharSet(u"iso-8859-1"_s);
             c.Allow8bitChars = false;
             // The long subject with folding on spreads the encoded words over several lines; both
             // readers must unfold them to exactly this string.
             c.FoldHeaders = true;
             c.HdrSubject = u"R\u00e9sum\u00e9 of the caf\u00e9 meeting, with a long tail of words to fold it"_s;
             c.PlainText = {u"Voil\u00e0."_s};
         },
         u"R\u00e9sum\u00e9 of the caf\u00e9 meeting, with a long tail of words to fold it"_s,
         {u"bob@example.org"_s}, u"text/plain"_s},
        {"b-subject",
         [](THtmlSmtpCli &c, const QString &) {
             base(c);
             c.Allow8bitChars = false;
             c.DefaultEncoding = smtpEncBase64;
             c.FoldHeaders = true;
             c.HdrSubject = u"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u041e\u0447\u0435\u043d\u044c \u0434\u043b\u0438\u043d\u043d\u0430\u044f \u0442\u0435\u043c\u0430 \u043f\u0438\u0441\u044c\u043c\u0430"_s;
             c.PlainText = {u"\u0422\u0435\u043a\u0441\u0442"_s};
         },
         u"\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u041e\u0447\u0435\u043d\u044c \u0434\u043b\u0438\u043d\u043d\u0430\u044f \u0442\u0435\u043c\u0430 \u043f\u0438\u0441\u044c\u043c\u0430"_s,
         {u"bob@example.org"_s}, u"text/plain"_s},
        {"folded-to",
         [](THtmlSmtpCli &c, const QString &) {
             base(c);
             c.FoldHeaders = true;
             // Mixes ';' and ',' separators and quoted names holding commas; Python must find just
             // the four bare addresses, in this order.
             c.HdrTo = u"\"Smith, John\" <john.smith@example.org>; \"Doe, Jane\" <jane.doe@example.org>, "
                       u"carol.long.address@example.org, \"O'Neil, Dan\" <dan@example.org>"_s;
             c.HdrSubject = u"Folded recipients"_s;
             c.PlainText = {u"Hi all"_s};
         },
         u"Folded recipients"_s,
         {u"john.smith@example.org"_s, u"jane.doe@example.org"_s, u"carol.long.address@example.org"_s,
          u"dan@example.org"_s},
         u"text/plain"_s},
        {"attachments",
         [](THtmlSmtpCli &c, const QString &d) {
             base(c);
             c.HdrSubject = u"Three files"_s;
             c.PlainText = {u"Files attached."_s};
             c.SetEmailFiles({writeFile(d, u"photo.jpg"_s, binary(5000)),
                              writeFile(d, u"table.txt"_s, "a=1\r\nb.2\r\n\xe9t\xe9\r\n"),
                              writeFile(d, u"notes.txt"_s, "first\r\nsecond\r\n")});
             // Transfer encoding by attachment index: 0 (photo.jpg) base64, 1 (table.txt, with its
             // E9 bytes) quoted-printable, 2 (notes.txt) none.
             c.OnAttachContentTypeEh = [](TSmtpCli *, int n, QString &, QString &, TSmtpEncoding &enc) {
                 enc = n == 0 ? smtpEncodeBase64 : n == 1 ? smtpEncodeQP : smtpEncodeNone;
             };
         },
         u"Three files"_s, {u"bob@example.org"_s},
         u"multipart/mixed[text/plain,image/jpeg,text/plain,text/plain]"_s},
        {"html-image-attachment",
         [](THtmlSmtpCli &c, const QString &d) {
             base(c);
             c.SetContentType(smtpHtml);
             c.HdrSubject = u"HTML with a picture"_s;
             c.PlainText = {u"Plain alternative \u00e9"_s};
             c.HtmlText = {u"<html><body><p>Hi <img src=\"cid:IMAGE1\"></p></body></html>"_s};
             // The image is referenced as cid:IMAGE1, so the expected tree nests the alternative
             // inside related inside mixed.
             c.SetEmailImages({writeFile(d, u"logo.gif"_s, binary(300))});
             c.SetEmailFiles({writeFile(d, u"report.txt"_s, "report body\r\n")});
         },
         u"HTML with a picture"_s, {u"bob@example.org"_s},
         u"multipart/mixed[multipart/related[multipart/alternative[text/plain,text/html],image/gif],"
         u"text/plain]"_s,
         true},
    };

    // Each case is composed to a file, checked for line length, optionally compared with its
    // stored file, then read by Python and by our decoder, whose results must agree.
    for (const Golden &g : cases) {
        SCOPED_TRACE(g.name);
        // A fresh client per case, so no setting leaks from one case into the next.
        THtmlSmtpCli cli;
        g.fill(cli, dir.path());
        const QString path = dir.filePath(QString::fromLatin1(g.name) + u".eml"_s);
        // Set after fill, so no case can change the send mode.
        cli.SendMode = smtpToStream;
        // An ASSERT leaves the whole test body, so the remaining cases do not run.
        ASSERT_TRUE(cli.SendToFileSync(path)) << cli.LastResponse().toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray msg = f.readAll();
        // Splitting on LF keeps the CR, so 999 allows 998 characters plus CR, the RFC 5322 line
        // limit.
        for (const QByteArray &l : msg.split('\n'))
            EXPECT_LE(l.size(), 999);

        if (g.exactFile) {
            QFile want(kData + QString::fromLatin1(g.name) + u".eml"_s);
            // With TV_UPDATE_GOLDEN set, the stored file is rewritten from this run before the
            // compare; close lets the same QFile reopen read-only.
            if (qEnvironmentVariableIsSet("TV_UPDATE_GOLDEN") && want.open(QIODevice::WriteOnly)) {
                want.write(masked(msg));
                want.close();
            }
            ASSERT_TRUE(want.open(QIODevice::ReadOnly)) << want.fileName().toStdString();
            EXPECT_EQ(masked(msg), want.readAll());
        }

        // Python's email package
        const QJsonObject py = readWithPython(path);
        // Python's parser must report no defects; they are printed if any are found.
        EXPECT_EQ(py.value(u"defects"_s).toArray().size(), 0)
            << QJsonDocument(py.value(u"defects"_s).toArray()).toJson().toStdString();
        const QJsonObject headers = py.value(u"headers"_s).toObject();
        EXPECT_EQ(headers.value(u"Subject"_s).toString(), g.subject);
        QStringList pyTo;
        for (const QJsonValue &v : py.value(u"to_addresses"_s).toArray())
            pyTo.append(v.toString());
        EXPECT_EQ(pyTo, g.toAddresses);
        // Compares the structure, containers included, which the leaf lists leave out.
        EXPECT_EQ(shape(py.value(u"tree"_s).toObject()), g.shape);
        std::vector<Leaf> pyLeaves;
        flatten(py.value(u"tree"_s).toObject(), pyLeaves);

        // our decoder
        TMimeDecodeEx dec;
        dec.SetMaxParts(20);
        // Skipping blank parts keeps our part list in step with Python's tree, which has no such
        // parts.
        dec.SetSkipBlankParts(true);   // the empty gaps between nested boundaries
        dec.DecodeFileEx(path);
        EXPECT_EQ(dec.SubjectW(), g.subject);
        EXPECT_EQ(dec.SubjectW(), headers.value(u"Subject"_s).toString());
        // Substring checks, so the exact form of our recipient list is not fixed.
        for (const QString &a : g.toAddresses)
            EXPECT_TRUE(dec.DestW().contains(a)) << dec.DestW().toStdString();
        std::vector<Leaf> ours;
        // Our leaves in part order, multipart entries skipped to line up with flatten; a part with
        // no stream counts as empty bytes.
        for (int i = 0; i < dec.DecParts(); ++i) {
            const TPartInfo &p = dec.PartInfos[std::size_t(i)];
            if (p.PContentType.startsWith("multipart/"))
                continue;
            ours.push_back({QString::fromLatin1(p.PContentType), p.PFileName,
                            p.PartStream ? p.PartStream->data() : QByteArray()});
        }
        // Fatal because the loop below indexes both lists by the same i.
        ASSERT_EQ(ours.size(), pyLeaves.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ours[i].type, pyLeaves[i].type);
            EXPECT_EQ(ours[i].filename, pyLeaves[i].filename);
            // text parts may differ only in the line end after the last line
            QByteArray a = ours[i].data, b = pyLeaves[i].data;
            // Example: "abc\r\n\r\n" and "abc" both become "abc".
            while (a.endsWith("\r\n"))
                a.chop(2);
            while (b.endsWith("\r\n"))
                b.chop(2);
            EXPECT_EQ(a, b);
        }
    }
}
