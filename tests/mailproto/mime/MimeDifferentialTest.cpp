// Differential test of the MIME decoder: every sample message is decoded by TMimeDecodeEx and by
// Python's email package (mime_parts.py beside this file, run with /usr/bin/python3), and the two
// leaf-part lists are compared: count, content type, charset, file name, name and decoded bytes.
//
// Conventions where the two differ by design (the only place they are written down):
//  1. Line ends: text that is not base64 is compared with CR LF and LF taken as the same line end,
//     and without the line ends at its very end (we end a single body's last line with CR LF).
//  2. Charset: when Python names none, ours is empty or "us-ascii" (RFC 2045 5.2 default);
//     charset names compare without regard to case.
//  3. Empty parts: we leave out parts without data (SkipBlankParts), so Python's empty leaves
//     are dropped before comparing; so are the epilogues, which Python does not list as parts.
//  4. message/rfc822 and message/delivery-status are one part of ours, kept whole as the message
//     carries them; Python parses them further. Only their type is compared.
//  5. Parts of a multipart type are not compared: ours are the text a nested multipart carries
//     before its first boundary (its preamble), which Python drops; Python's are multiparts whose
//     boundary never comes, which we show raw (our only part is the preamble, left out by 3).
//  6. A file name that only a Content-Description gives is ours alone (the program reads it
//     there); Python reads none.
//  7. Inline uuencoded or yEnc sections of an untyped text part are taken out of its text and
//     handed on as files of their own; the data of such a part is not compared.
// Any other difference fails with the message name and the field, unless kKnown lists it: there
// each remaining difference is explained, either as Python's mistake or as our design.
#include "MimeDec.h"
#include "mime/MimeTestSupport.h"
#include "SampleMail.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>

#include <map>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kPython = u"/usr/bin/python3"_s;

struct Part {
    QString type;
    QString charset;       // null when none was given
    QString fileName;
    QString name;
    QString encoding;      // Content-Transfer-Encoding, lower case
    QByteArray data;
    bool whole = false;    // data not compared (conventions 4 and 7)
};

// The differences that remain, each with its reason: message (relative to the corpus folder),
// field as reported, and whether Python is wrong or the two designs differ.
enum class Verdict { PythonWrong, ByDesign };
struct KnownDifference {
    const char *file;
    const char *field;
    Verdict verdict;
    const char *why;
};
const KnownDifference kKnown[] = {
    {"mime/rfc2231.eml", "part 2 filename", Verdict::PythonWrong,
     "a plain and an RFC 2231 form of one parameter: the RFC 2231 form is the one written for "
     "readers that know it (as RFC 6266 4.3 says for HTTP); Python keeps the plain one"},
    {"enmime/low-quality/bad-header-wrap.raw", "part 1 data", Verdict::PythonWrong,
     "a parameter continued without indentation ends Python's part header; the rest of the "
     "header is decoded as base64 garbage. We skip the broken line and decode the attachment"},
    {"enmime/mail/mime-bad-content-type.raw", "part 1 type", Verdict::PythonWrong,
     "\"application/pdf name=...\" (no \";\"): Python keeps the whole text as the type"},
    {"enmime/mail/mime-blank-media-name.raw", "part 1 type", Verdict::PythonWrong,
     "\"application/pdf name=\"\"\" (no \";\"): Python keeps the whole text as the type"},
    {"enmime/mail/mime-unquoted-tspecials-param.raw", "part 1 name", Verdict::PythonWrong,
     "an unquoted name with parentheses: Python cuts it at the \"(\", losing the name"},
    {"enmime/parts/extra-base64-character.raw", "part 0 data", Verdict::PythonWrong,
     "base64 with one character too many: Python gives up and returns the encoded text"},
    {"enmime/parts/extra-base64-character.raw", "part 1 data", Verdict::PythonWrong,
     "base64 with one character too many: Python gives up and returns the encoded text"},
    {"mime4j/mimetools-testmsgs/twopart.msg", "part 1 data", Verdict::PythonWrong,
     "a JPEG in base64 with a stray character: Python returns the encoded text, we the image"},
    {"mime4j/testmsgs/obsolete.msg", "part 0 data", Verdict::PythonWrong,
     "\"Subject :\" (blanks before the colon, RFC 5322 4.5 obsolete syntax) ends Python's header"},
    {"mime4j/testmsgs/multipartemptypart.msg", "part count", Verdict::PythonWrong,
     "an empty part closed at once (\"--b\" then \"--b--\"): Python gives it the epilogue as text"},
    // A header block ends at its empty line; a line without a colon inside it is skipped as a
    // broken header line (only a first line that is no header field means there is no header).
    // Python ends the header at the first such line and starts the body there.
    {"mime4j/mimetools-testmsgs/hdr-fakeout.msg", "part count", Verdict::ByDesign,
     "the empty line holds a blank, so it folds; the header never ends and there is no body"},
    {"mime4j/testmsgs/basic-plain-with-bad-header-separator.msg", "part 0 data", Verdict::ByDesign,
     "the separating line holds a blank, so it folds: the body starts at the next empty line"},
    {"mime4j/testmsgs/malformedHeader-nocrlfcrlf.msg", "part 0 data", Verdict::ByDesign,
     "a line without a colon inside the header is skipped"},
    {"mime4j/testmsgs/malformedHeaderStartsBody-nocrlfcrlf.msg", "part 0 data", Verdict::ByDesign,
     "a line without a colon inside the header is skipped"},
    {"enmime/mail/qp-utf8-header-no-break.raw", "part 0 data", Verdict::ByDesign,
     "no empty line after the header: the first part's header lines are read as the message's"},
    {"mime4j/mimetools-testmsgs/multi-2evil.msg", "part 1 filename", Verdict::ByDesign,
     "a quoted file name is taken as it stands, backslashes kept and encoded words decoded, as "
     "mail programs write them; Python applies RFC 5322 quoted pairs and leaves the words"},
    {"enmime/mail/epilogue-sample.raw", "part 1 data", Verdict::ByDesign,
     "base64 decoding goes on after a padded group (concatenated base64 bodies); Python stops "
     "there. Here the closing boundary is broken and what follows it is decoded too"},
    {"enmime/mail/mime-bad-content-transfer-encoding.raw", "part 0 data", Verdict::ByDesign,
     "plain text declared as base64: we decode it as declared; Python's base64 fails and it "
     "returns the text as it stands"},
    {"mime4j/mimetools-testmsgs/multi-bad.msg", "part count", Verdict::ByDesign,
     "two Content-Type fields: the boundary of the first makes the body multipart, the later "
     "text/plain names the preamble, which is then kept; Python takes the first field alone"},
};

// The index in kKnown of a difference, or -1.
int knownDifference(const QString &file, const QString &field)
{
    for (int i = 0; i < int(std::size(kKnown)); ++i)
        if (file == QString::fromUtf8(kKnown[i].file) && field == QString::fromUtf8(kKnown[i].field))
            return i;
    return -1;
}

QList<Part> ourParts(const QByteArray &message)
{
    TMimeDecodeEx ex;
    ex.SetMaxParts(100000);
    ex.SetSkipBlankParts(true);
    QSet<int> inlineParts;   // convention 7; the part being collected is entry DecParts()
    ex.DecodeW().OnInlineDecodeBegin = [&](TMimeDecode &, const QByteArray &) { inlineParts.insert(ex.DecParts()); };
    QByteArray copy = message;
    QBuffer stream(&copy);
    stream.open(QIODevice::ReadOnly);
    ex.DecodeStreamEx(stream);
    QList<Part> parts;
    for (int i = 0; i < ex.DecParts(); ++i) {
        const TPartInfo &p = ex.PartInfos[size_t(i)];
        Part part;
        part.type = QString::fromLatin1(p.PContentType).trimmed().toLower();
        if (part.type.startsWith(u"multipart/"))
            continue;   // convention 5
        part.charset = QString::fromLatin1(p.PCharset);
        part.fileName = p.PFileName;
        part.name = p.PName;
        part.encoding = QString::fromLatin1(p.PEncoding).trimmed().toLower();
        part.data = p.PartStream->data();
        part.whole = part.type.startsWith(u"message/") || inlineParts.contains(i);
        parts.append(part);
    }
    return parts;
}

QList<Part> pythonParts(const QJsonArray &array)
{
    QList<Part> parts;
    for (const QJsonValue &v : array) {
        const QJsonObject o = v.toObject();
        Part part;
        part.type = o.value(u"type").toString();
        part.charset = o.value(u"charset").isNull() ? QString() : o.value(u"charset").toString();
        part.fileName = o.value(u"filename").toString();
        part.name = o.value(u"name").toString();
        part.encoding = o.value(u"cte").toString();
        if (part.type.startsWith(u"multipart/"))
            continue;   // convention 5
        part.whole = o.value(u"kind").toString() == u"message";
        part.data = QByteArray::fromBase64(o.value(u"data").toString().toLatin1());
        if (!part.whole && part.data.isEmpty())
            continue;   // convention 3
        parts.append(part);
    }
    return parts;
}

// Convention 1.
QByteArray lineEndsAsLf(QByteArray text)
{
    text.replace("\r\n", "\n");
    while (text.endsWith('\n'))
        text.chop(1);
    return text;
}

QString shown(const QString &s) { return s.isNull() ? u"(none)"_s : u'"' + s + u'"'; }

// The differences of one message, as "field: ours / Python's" lines.
QStringList differences(const QList<Part> &ours, const QList<Part> &theirs)
{
    QStringList out;
    if (ours.size() != theirs.size()) {
        QStringList a, b;
        for (const Part &p : ours)
            a << p.type;
        for (const Part &p : theirs)
            b << p.type;
        out << u"part count: %1 [%2] / %3 [%4]"_s.arg(ours.size()).arg(a.join(u' ')).arg(theirs.size()).arg(b.join(u' '));
        return out;
    }
    for (qsizetype i = 0; i < ours.size(); ++i) {
        const Part &o = ours[i], &t = theirs[i];
        const QString at = u"part %1 "_s.arg(i);
        if (o.type != t.type)
            out << at + u"type: "_s + shown(o.type) + u" / "_s + shown(t.type);
        const bool charsetOk = t.charset.isNull()
            ? (o.charset.isEmpty() || o.charset.compare(u"us-ascii", Qt::CaseInsensitive) == 0)
            : o.charset.compare(t.charset, Qt::CaseInsensitive) == 0;   // convention 2
        if (!charsetOk)
            out << at + u"charset: "_s + shown(o.charset) + u" / "_s + shown(t.charset);
        if (o.fileName != t.fileName && !t.fileName.isEmpty())   // convention 6
            out << at + u"filename: "_s + shown(o.fileName) + u" / "_s + shown(t.fileName);
        if (o.name != t.name)
            out << at + u"name: "_s + shown(o.name) + u" / "_s + shown(t.name);
        if (o.whole || t.whole)
            continue;   // convention 4
        const bool binary = t.encoding == u"base64";
        const bool same = binary ? o.data == t.data : lineEndsAsLf(o.data) == lineEndsAsLf(t.data);
        if (!same) {
            QString detail;
            const QByteArray a = binary ? o.data : lineEndsAsLf(o.data);
            const QByteArray b = binary ? t.data : lineEndsAsLf(t.data);
            qsizetype k = 0;
            while (k < a.size() && k < b.size() && a[k] == b[k])
                ++k;
            out << at + u"data: %1 / %2 bytes, first difference at %3: "_s.arg(a.size()).arg(b.size()).arg(k)
                       + QString::fromLatin1(a.mid(k, 24).toPercentEncoding(" ")) + u" / "_s
                       + QString::fromLatin1(b.mid(k, 24).toPercentEncoding(" "));
        }
    }
    return out;
}

// Python's parts of every file, by path; an error text when Python could not run.
std::map<QString, QJsonObject> runPython(const QStringList &files, QString &error)
{
    std::map<QString, QJsonObject> result;
    QProcess py;
    py.start(kPython, QStringList{QStringLiteral(TV_SOURCE_DIR "/tests/mailproto/mime/mime_parts.py")} + files);
    if (!py.waitForFinished(300000) || py.exitStatus() != QProcess::NormalExit || py.exitCode() != 0) {
        error = u"python failed: "_s + QString::fromUtf8(py.readAllStandardError());
        return result;
    }
    for (const QByteArray &line : py.readAllStandardOutput().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        result[o.value(u"file").toString()] = o;
    }
    return result;
}

QStringList messagesIn(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.endsWith(u"LICENSE"_s) && !path.endsWith(u".md"_s))
            files << path;
    }
    files.sort();
    return files;
}

void compareAll(const QString &root, const QStringList &files)
{
    QString error;
    const std::map<QString, QJsonObject> python = runPython(files, error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    int compared = 0;
    QSet<int> used;
    QStringList labels;
    for (const QString &path : files) {
        const QString label = QDir(root).relativeFilePath(path);
        labels << label;
        const auto found = python.find(path);
        ASSERT_NE(found, python.end()) << "Python gave nothing for " << label.toStdString();
        if (found->second.contains(u"error")) {
            ADD_FAILURE() << label.toStdString() << ": Python could not read it: "
                          << found->second.value(u"error").toString().toStdString();
            continue;
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << label.toStdString();
        const QStringList diffs = differences(ourParts(f.readAll()), pythonParts(found->second.value(u"parts").toArray()));
        for (const QString &d : diffs) {
            const QString field = d.section(u':', 0, 0);
            if (const int k = knownDifference(label, field); k >= 0) {
                used.insert(k);
                continue;
            }
            ADD_FAILURE() << label.toStdString() << ": " << d.toStdString();
        }
        ++compared;
    }
    EXPECT_EQ(compared, files.size());
    for (int i = 0; i < int(std::size(kKnown)); ++i)   // a mended difference leaves the table
        if (labels.contains(QString::fromUtf8(kKnown[i].file)) && !used.contains(i))
            ADD_FAILURE() << kKnown[i].file << ": " << kKnown[i].field << " no longer differs";
}

bool pythonAvailable() { return QFileInfo(kPython).isExecutable(); }

#define TV_REQUIRE_PYTHON()                                                                   \
    if (!pythonAvailable()) {                                                                 \
        if (::tvtest::sampleMailRequiredByCi())                                               \
            FAIL() << "/usr/bin/python3 is missing; CI=true forbids skipping";                \
        GTEST_SKIP() << "/usr/bin/python3 is missing: the differential test needs it";       \
    }

} // namespace

TEST(MimeDifferential, OwnSampleMail)
{
    TV_REQUIRE_PYTHON();
    const QString root = QStringLiteral(TV_SOURCE_DIR "/tests/data");
    const QStringList files = messagesIn(root);
    ASSERT_GT(files.size(), 10);
    compareAll(root, files);
}

TEST(MimeDifferential, SharedCorpora)
{
    TV_REQUIRE_PYTHON();
    TV_REQUIRE_SAMPLE_MAIL(corpora);
    const QStringList files = messagesIn(corpora);
    ASSERT_GT(files.size(), 100);
    compareAll(corpora, files);
}
