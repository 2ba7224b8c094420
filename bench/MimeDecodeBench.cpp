// Decoding of whole multipart messages (header words, a quoted-printable text part and a base64
// attachment) with TMimeDecodeEx, timed against Python's email package on the same corpus in the
// same run. Only the decoding is timed on both sides: every message is read into memory first.
// A round times each side for at least two seconds of CPU time, the corpus decoded again as often
// as needed, in 32 slices that alternate between the sides (so both meet the same load of the
// machine: with eight slices of a quarter second the load of a shared machine changed within a
// slice and the rounds' ratios spread 13-14 %); five rounds (TV_BENCH_RUNS), and the median of the rounds' ratios is printed with
// their spread. The ratio compares CPU time: on a machine shared with other work, wall time
// measures the other work as much as ours (both are printed).
#include "MimeDec.h"
#include "NetCharset.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <random>

#include <time.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::uint32_t Seed = 20261212;
constexpr int DefaultRounds = 5;
constexpr double MinRoundSecs = 2.0;
constexpr int Slices = 32;
constexpr int SampleSize = 20;
constexpr double MinRatio = 10.0;
constexpr double MaxSpread = 0.10;

// Reads the corpus, then answers commands on standard input: "run secs" decodes messages, going
// on through the corpus where the last run stopped, until it has used that much CPU time, and
// prints "cpu-seconds wall-seconds bytes"; "sample i j ..." prints one line per message:
// "index<TAB>leaf parts<TAB>md5 of each non-text leaf, comma separated<TAB>decoded subject".
const char *kPython = R"(
import email, email.policy, email.header, hashlib, os, sys, time
folder = sys.argv[1]
names = sorted(os.listdir(folder))
corpus = []
for n in names:
    with open(os.path.join(folder, n), 'rb') as f:
        corpus.append(f.read())
def subject(m):
    return str(email.header.make_header(email.header.decode_header(m['Subject'])))
def sender(m):
    return str(email.header.make_header(email.header.decode_header(m['From'])))
next_index = 0
for command in sys.stdin:
    words = command.split()
    if words and words[0] == 'run':
        secs = float(words[1])
        done = 0
        t = time.perf_counter()
        c = time.process_time()
        while done == 0 or time.process_time() - c < secs:
            data = corpus[next_index]
            next_index = (next_index + 1) % len(corpus)
            m = email.message_from_bytes(data, policy=email.policy.compat32)
            for part in m.walk():
                if not part.is_multipart():
                    part.get_payload(decode=True)
            subject(m)
            sender(m)
            done += len(data)
        sys.stdout.write('%r %r %d\n' % (time.process_time() - c, time.perf_counter() - t, done))
    elif words and words[0] == 'sample':
        for i in words[1:]:
            m = email.message_from_bytes(corpus[int(i)], policy=email.policy.compat32)
            leaves = [p for p in m.walk() if not p.is_multipart()]
            sums = [hashlib.md5(p.get_payload(decode=True)).hexdigest() for p in leaves
                    if p.get_content_maintype() != 'text']
            s = subject(m).replace('\t', ' ').replace('\n', ' ')
            sys.stdout.buffer.write(('%s\t%d\t%s\t%s\n' % (i, len(leaves), ','.join(sums), s)).encode('utf-8'))
        sys.stdout.write('end\n')
    sys.stdout.flush()
)";

// Deterministic on every platform: only the engine's raw output is used, never a distribution.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : m_engine(seed) {}

    int below(int n) { return int(m_engine() % std::uint32_t(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }

    QByteArray message(int index);

private:
    QString words(int count);
    QByteArray encodedWords(const QString &text);
    QByteArray quotedPrintable(const QByteArray &text);
    QByteArray base64Lines(int size);

    std::mt19937 m_engine;
};

// Words that every charset used here can hold, plus ASCII filler.
const char16_t *const kWords[] = {
    u"caf\u00e9", u"na\u00efve", u"\u00fcber", u"Gr\u00fc\u00dfe", u"se\u00f1or", u"fa\u00e7ade",
    u"r\u00e9sum\u00e9", u"\u00e0 bient\u00f4t", u"K\u00f6ln", u"\u00c5ngstr\u00f6m", u"invoice",
    u"meeting", u"report", u"quarterly", u"update", u"the", u"for", u"and", u"draft", u"photos",
};
const char16_t *const kLatin2Words[] = {u"mi\u0142o\u015b\u0107", u"\u010desk\u00fd", u"\u017c\u00f3\u0142w",
                                         u"\u0161koda", u"pozdrav"};
const char16_t *const kUtf8Words[] = {u"\u65e5\u672c\u8a9e", u"\u0436\u0443\u0440\u043d\u0430\u043b",
                                       u"\u03ba\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1", u"\u20ac 42"};

QString Generator::words(int count)
{
    QString out;
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out += u' ';
        out += QString::fromUtf16(kWords[below(std::size(kWords))]);
    }
    return out;
}

// One or two encoded words (B or Q) in one of the charsets, from a text of the charset.
QByteArray Generator::encodedWords(const QString &base)
{
    static const struct { const char *name; uint codePage; } charsets[] = {
        {"UTF-8", CP_UTF8}, {"utf-8", CP_UTF8}, {"ISO-8859-1", 28591}, {"iso-8859-2", 28592},
        {"ISO-8859-15", 28605}};
    const auto &cs = charsets[below(std::size(charsets))];
    QString text = base;
    if (cs.codePage == 28592)
        text += u' ' + QString::fromUtf16(kLatin2Words[below(std::size(kLatin2Words))]);
    else if (cs.codePage == 28605)
        text += u" \u20ac"_s;
    else if (cs.codePage == CP_UTF8)
        text += u' ' + QString::fromUtf16(kUtf8Words[below(std::size(kUtf8Words))]);
    const QByteArray bytes = NetUnicodeToBuffer(text, cs.codePage);
    const bool b = below(2) == 0;
    // Two words when the text is long, split on a byte boundary that keeps UTF-8 characters whole.
    QList<QByteArray> pieces;
    qsizetype cut = bytes.size() > 24 ? bytes.size() / 2 : bytes.size();
    while (cut < bytes.size() && (uchar(bytes[cut]) & 0xC0) == 0x80)
        ++cut;
    pieces << bytes.first(cut);
    if (cut < bytes.size())
        pieces << bytes.sliced(cut);
    QByteArray out;
    for (const QByteArray &piece : std::as_const(pieces)) {
        if (!out.isEmpty())
            out += "\r\n ";   // folded between the two words
        out += "=?"_ba + cs.name + (b ? "?B?" : "?Q?");
        if (b) {
            out += piece.toBase64();
        } else {
            for (const char c : piece) {
                const uchar u = uchar(c);
                if (u == ' ')
                    out += '_';
                else if (u < 0x80 && u > 0x20 && u != '=' && u != '?' && u != '_')
                    out += c;
                else
                    out += '=' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
            }
        }
        out += "?=";
    }
    return out;
}

// RFC 2045 6.7, with soft breaks so that no line passes 76 characters.
QByteArray Generator::quotedPrintable(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size() * 5 / 4);
    int column = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uchar u = uchar(text[i]);
        if (u == '\n') {
            out += "\r\n";
            column = 0;
            continue;
        }
        const bool lastOnLine = i + 1 == text.size() || text[i + 1] == '\n';
        QByteArray piece;
        if ((u >= 33 && u <= 126 && u != '=') || (u == ' ' && !lastOnLine))
            piece = QByteArray(1, char(u));
        else
            piece = '=' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += int(piece.size());
    }
    return out;
}

QByteArray Generator::base64Lines(int size)
{
    QByteArray raw(size, Qt::Uninitialized);
    for (char &c : raw)
        c = char(m_engine() >> 24);
    const QByteArray b64 = raw.toBase64();
    QByteArray out;
    out.reserve(b64.size() + b64.size() / 38 + 2);
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

QByteArray Generator::message(int index)
{
    const QByteArray boundary = "=_part_"_ba + QByteArray::number(m_engine(), 16) + "_" + QByteArray::number(index);
    QString body;
    const int paragraphs = between(3, 12);
    for (int p = 0; p < paragraphs; ++p) {
        body += words(between(20, 80));
        body += p % 3 == 2 ? u" \u2014 \u65e5\u672c \u00e9t\u00e9\n\n"_s : u".\n\n"_s;
    }
    const int size = between(1024, 60 * 1024);
    QByteArray m;
    m += "Return-Path: <sender" + QByteArray::number(index) + "@example.org>\r\n";
    m += "From: " + encodedWords(words(2)) + " <sender" + QByteArray::number(index) + "@example.org>\r\n";
    m += "To: joe@example.net\r\n";
    m += "Subject: " + encodedWords(words(between(2, 6))) + "\r\n";
    m += "Date: Sat, 12 Dec 2026 14:" + QByteArray::number(10 + index % 50) + ":00 +0000\r\n";
    m += "Message-ID: <" + QByteArray::number(index) + ".bench@example.org>\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + "\"\r\n\r\n";
    m += "This is a multi-part message in MIME format.\r\n\r\n";
    m += "--" + boundary + "\r\n";
    m += "Content-Type: text/plain; charset=utf-8\r\n";
    m += "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
    m += quotedPrintable(body.toUtf8());
    m += "\r\n--" + boundary + "\r\n";
    m += "Content-Type: application/octet-stream; name=\"data-" + QByteArray::number(index) + ".bin\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "Content-Disposition: attachment; filename=\"data-" + QByteArray::number(index) + ".bin\"\r\n\r\n";
    m += base64Lines(size);
    m += "\r\n--" + boundary + "--\r\n";
    return m;
}

// A checksum of what was decoded, so that nothing can be optimised away.
quint64 decodeOne(TMimeDecodeEx &decoder, const QByteArray &data)
{
    QBuffer in;
    in.setData(data);
    in.open(QIODevice::ReadOnly);
    decoder.DecodeStreamEx(in);
    quint64 sum = quint64(decoder.SubjectW().size()) + quint64(decoder.FromW().size());
    for (int i = 0; i < decoder.DecParts(); ++i)
        sum += quint64(decoder.PartInfos[std::size_t(i)].PSize);
    return sum;
}

double threadCpuSecs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Sample {
    int leaves = 0;
    QByteArray sums;
    QString subject;
};

Sample oursSample(TMimeDecodeEx &decoder, const QByteArray &data)
{
    decodeOne(decoder, data);
    Sample s;
    QList<QByteArray> sums;
    for (int i = 0; i < decoder.DecParts(); ++i) {
        const TPartInfo &p = decoder.PartInfos[std::size_t(i)];
        if (p.PContentType.toLower().startsWith("multipart"))
            continue;   // the body before the first boundary, not a leaf part
        ++s.leaves;
        if (!p.PContentType.toLower().startsWith("text"))
            sums << QCryptographicHash::hash(p.PartStream->data(), QCryptographicHash::Md5).toHex();
    }
    s.sums = sums.join(',');
    s.subject = decoder.SubjectW();
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 targetBytes = (argc > 1 ? std::atoll(argv[1]) : 26) * 1024 * 1024;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    Generator gen(Seed);
    qint64 total = 0;
    int count = 0;
    while (total < targetBytes) {
        const QByteArray m = gen.message(count);
        QFile f(dir.filePath(u"msg%1.eml"_s.arg(count, 6, 10, QChar(u'0'))));
        if (!f.open(QIODevice::WriteOnly) || f.write(m) != m.size()) {
            std::fprintf(stderr, "cannot write the corpus\n");
            return 1;
        }
        total += m.size();
        ++count;
    }

    // Read back as Python does, in name order; not timed.
    QList<QByteArray> corpus;
    const QStringList names = QDir(dir.path()).entryList({u"*.eml"_s}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return 1;
        corpus << f.readAll();
    }

    TMimeDecodeEx decoder;
    decoder.SetMaxParts(INT_MAX);   // every part kept

    QProcess py;
    py.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kPython), dir.path()});
    if (!py.waitForStarted(30000)) {
        std::fprintf(stderr, "python did not start\n");
        return 1;
    }
    // One answer line of Python's; empty when it failed.
    const auto answer = [&py]() -> QByteArray {
        while (!py.canReadLine()) {
            if (py.state() != QProcess::Running || !py.waitForReadyRead(1800000)) {
                std::fprintf(stderr, "python failed: %s\n", py.readAllStandardError().constData());
                return {};
            }
        }
        return py.readLine().trimmed();
    };

    const int rounds = qMax(1, qEnvironmentVariableIntValue("TV_BENCH_RUNS") ?: DefaultRounds);
    const double mb = double(total) / 1e6;
    QList<double> oursRates, theirRates, ratios, wallRatios;
    quint64 check = 0;
    qsizetype next = 0;   // our place in the corpus, kept from slice to slice as Python's is
    const QByteArray slice = "run " + QByteArray::number(MinRoundSecs / Slices) + '\n';
    for (int r = 0; r < rounds; ++r) {
        double oursCpu = 0, oursWall = 0, oursBytes = 0, theirCpu = 0, theirWall = 0, theirBytes = 0;
        for (int k = 0; k < Slices; ++k) {
            QElapsedTimer t;
            t.start();
            const double cpu0 = threadCpuSecs();
            do {
                const QByteArray &data = corpus[next];
                next = (next + 1) % corpus.size();
                check += decodeOne(decoder, data);
                oursBytes += double(data.size());
            } while (threadCpuSecs() - cpu0 < MinRoundSecs / Slices);
            oursCpu += threadCpuSecs() - cpu0;
            oursWall += double(t.nsecsElapsed()) / 1e9;

            py.write(slice);
            const QList<QByteArray> reply = answer().split(' ');
            if (reply.size() != 3 || reply[0].toDouble() <= 0 || reply[1].toDouble() <= 0 || reply[2].toDouble() <= 0) {
                std::fprintf(stderr, "python gave no times\n");
                return 1;
            }
            theirCpu += reply[0].toDouble();
            theirWall += reply[1].toDouble();
            theirBytes += reply[2].toDouble();
        }
        oursRates << oursBytes / 1e6 / oursCpu;
        theirRates << theirBytes / 1e6 / theirCpu;
        ratios << oursRates.back() / theirRates.back();
        wallRatios << (oursBytes / oursWall) / (theirBytes / theirWall);
        std::printf("round %d: ours %.3f s CPU (%.3f s wall), %.1f MB/s; python %.3f s CPU (%.3f s wall), %.1f MB/s; "
                    "ratio %.2f (wall %.2f)\n",
                    r + 1, oursCpu, oursWall, oursRates.back(), theirCpu, theirWall, theirRates.back(), ratios.back(),
                    wallRatios.back());
    }

    QList<int> sample;
    QByteArray command = "sample";
    for (int i = 0; i < SampleSize; ++i) {
        sample << int(qint64(i) * count / SampleSize);
        command += ' ' + QByteArray::number(sample.back());
    }
    py.write(command + '\n');
    int agree = 0;
    for (QByteArray line = answer(); !line.isEmpty() && line != "end"; line = answer()) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 4)
            continue;
        const int index = f[0].toInt();
        const Sample s = oursSample(decoder, corpus.value(index));
        const QString subject = QString::fromUtf8(f[3]);
        const bool same = s.leaves == f[1].toInt() && s.sums == f[2] && s.subject == subject;
        if (same)
            ++agree;
        else
            std::fprintf(stderr, "message %d differs: leaves %d/%s, subject \"%s\" / \"%s\"\n", index, s.leaves,
                         f[1].constData(), qPrintable(s.subject), qPrintable(subject));
    }
    py.closeWriteChannel();
    py.waitForFinished(30000);

    const double ratio = median(ratios);
    const double spread = (*std::max_element(ratios.begin(), ratios.end())
                           - *std::min_element(ratios.begin(), ratios.end())) / ratio;
    std::printf("corpus:          %d messages, %.1f MB (checksum %llu)\n", count, mb,
                static_cast<unsigned long long>(check));
    std::printf("Tarvolin:        %.1f MB/s of CPU time (median of %d rounds of at least %.0f s a side)\n",
                median(oursRates), rounds, MinRoundSecs);
    std::printf("Python email:    %.1f MB/s of CPU time\n", median(theirRates));
    std::printf("wall-time ratio: %.2f (a shared machine's load skews it)\n", median(wallRatios));
    std::printf("spread of the rounds' ratios: %.1f %% (goal < %.0f %%)\n", 100.0 * spread, 100.0 * MaxSpread);
    std::printf("agree: %d/%d\n", agree, SampleSize);
    std::printf("ratio (ours / python): %.2f (goal >= %.0f)\n", ratio, MinRatio);
    return agree == SampleSize ? 0 : 2;
}
