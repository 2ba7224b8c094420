// The memory of showing one large message (100 MB by default; the argument sets MB) in the
// message view's formats: the peak resident size while the display is built, with the message
// held as the body stream, against the message's size. Each format runs in a process of its own
// (a process's peak only grows), started by this program.
#include "message/MessageDisplay.h"

#include <QCoreApplication>
#include <QProcess>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double MaxRawTimes = 3.0;

double peakRssBytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) * 1024.0;
}

// A message with a short text part and a base64 attachment, `bytes` long in all; built in place
// so that building it never holds more than the message.
QByteArray message(qint64 bytes)
{
    QByteArray m;
    m.reserve(bytes);
    m += "From: Ann <ann@example.org>\r\nTo: joe@example.net\r\nSubject: the photos\r\n"
         "Date: Sat, 12 Dec 2026 14:10:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; charset=utf-8; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nHere they are.\r\n"
         "--b1\r\nContent-Type: application/octet-stream; name=\"photos.zip\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray closing = "\r\n--b1--\r\n";
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    quint32 seed = 1;
    while (m.size() + 78 + closing.size() <= bytes) {
        char line[78];
        for (int i = 0; i < 76; ++i) {
            seed = seed * 1664525u + 1013904223u;
            line[i] = alphabet[seed >> 26];
        }
        line[76] = '\r';
        line[77] = '\n';
        m.append(line, sizeof line);
    }
    m += closing;
    return m;
}

// The child: builds the display once and prints "peak-growth-bytes message-bytes text-chars".
int measure(const QString &format, qint64 bytes)
{
    const QByteArray body = message(bytes);
    const TShowFormat f = format == u"raw" ? TShowFormat::Raw
                        : format == u"simple" ? TShowFormat::Simple
                                              : TShowFormat::Decoded;
    TMimeDecodeEx decoder;
    TMessageDisplay display(decoder, {});
    const double before = peakRssBytes();
    const TDisplayResult r = display.Build(body, f, -1, false);
    const double peak = peakRssBytes();
    std::printf("%.0f %lld %lld\n", peak - before, static_cast<long long>(body.size()),
                static_cast<long long>(r.Text.size()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 3 && std::strcmp(argv[1], "--one") == 0)
        return measure(QString::fromLocal8Bit(argv[2]), std::atoll(argv[3]));
    const qint64 megabytes = argc > 1 ? std::max(1LL, std::atoll(argv[1])) : 100;
    const qint64 bytes = megabytes * 1024 * 1024;
    std::printf("message of %lld MB (a base64 attachment); peak memory while its display is built, the message "
                "itself included\n",
                static_cast<long long>(megabytes));
    bool met = true;
    for (const QString &format : {u"raw"_s, u"simple"_s, u"decoded"_s}) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {u"--one"_s, format, QString::number(bytes)});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            std::fprintf(stderr, "the %s run failed\n", qPrintable(format));
            return 1;
        }
        const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
        const double growth = out.value(0).toDouble(), size = out.value(1).toDouble();
        const double times = (growth + size) / size;
        std::printf("  %-8s peak %7.1f MB = %.2f x the message (display %.2f x on top of the held message)%s\n",
                    qPrintable(format), (growth + size) / 1e6, times, growth / size,
                    format == u"raw" ? (times <= MaxRawTimes ? "  goal <= 3 x: met" : "  goal <= 3 x: NOT met") : "");
        if (format == u"raw")
            met = times <= MaxRawTimes;
    }
    return met ? 0 : 2;
}
