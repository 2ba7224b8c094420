/*
 * Builds each message of the demo mailbox as raw bytes with LF line ends. DemoMessage picks the
 * message kind from n % 7 and puts headers and body together by concatenation. The helpers in the
 * anonymous namespace format dates, make encoded words, encode text in a charset, split base64
 * into lines and draw the inline logo. The generator passed in sets only the date and the
 * attachment bytes, so a given n always gets the same kind and structure.
 */
#include "DemoMessages.h"

#include "NetCharset.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QLocale>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray rfcDate(const QDateTime &dt)
{
    // The C locale keeps day and month names English whatever the system locale is, and the zone
    // can be fixed text because the callers pass a UTC time.
    return QLocale::c().toString(dt, u"ddd, d MMM yyyy hh:mm:ss"_s).toLatin1() + " +0000";
}

QByteArray b64Word(const QString &text)
{
    // For example, "Ab" gives "=?UTF-8?B?QWI=?=".
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// Text in a charset of its own script, as such mail usually arrives.
QByteArray encoded(const QString &text, const QByteArray &charset)
{
    uint cp = CP_UTF8;
    // An unrecognised charset name falls back to the UTF-8 bytes.
    return MimeCharsetToCodePage(charset, cp) ? NetUnicodeToBuffer(text, cp) : text.toUtf8();
}

QByteArray b64Word(const QString &text, const QByteArray &charset)
{
    return "=?" + charset + "?B?" + encoded(text, charset).toBase64() + "?=";
}

// RFC 2045 §6.8: base64 in lines of at most 76 characters, each ended by a line break (a mail
// server refuses a line of more than 998, RFC 5322 §2.1.1).
QByteArray base64Lines(const QByteArray &data)
{
    const QByteArray b64 = data.toBase64();
    QByteArray lines;
    // For example, 100 base64 characters become a line of 76 and a line of 24, each ending in
    // "\n". Empty data gives an empty result.
    for (qsizetype i = 0; i < b64.size(); i += 76)
        lines += b64.mid(i, 76) + "\n";
    return lines;
}

// A small striped PNG as base64 lines: the inline logo of the HTML newsletters.
QByteArray demoLogo()
{
    // The image is a checkerboard of 16-pixel squares. At x=20, y=5, (1+0) % 2 is odd, so that
    // pixel takes the first colour.
    QImage image(160, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, (x / 16 + y / 16) % 2 ? qRgb(30, 90, 170) : qRgb(250, 180, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return base64Lines(bytes);
}

} // namespace

QByteArray DemoMessage(int n, QRandomGenerator &rnd)
{
    // The offset is drawn from [0, 5,184,000) seconds, up to 60 days back, for each message, so
    // dates do not follow the order of n.
    const QDateTime date = QDateTime::currentDateTimeUtc().addSecs(-qint64(rnd.bounded(60 * 24 * 3600)));
    const QByteArray num = QByteArray::number(n);
    const QByteArray id = "Message-ID: <demo." + num + "@example.org>\n";
    static const char *const people[] = {"Alice Baker <alice@example.org>", "Bob Carter <bob@example.net>",
                                         "Chloe Dunn <chloe@example.com>", "Dev Team <dev@lists.example.org>"};
    // The sender cycles with n % 4, apart from the kind.
    const QByteArray from = people[n % 4];
    // 1 is spam-like, 2 non-Latin, 3 broken headers, 4 attachment and 5 newsletter. Both 0 and 6
    // fall to the ordinary memo in default.
    switch (n % 7) {
    case 1:
        return "From: \"Prize Office\" <winner" + num + "@cheap-deals.example>\n"
               "To: undisclosed-recipients:;\n"
               "Subject: !!! You have WON $1,000,000 - claim now " + num + " !!!\n"
               "Date: " + rfcDate(date) + "\n" + id +
               "Content-Type: text/html; charset=us-ascii\n\n"
               "<html><body><h1>CLICK HERE</h1>\n<img src=\"http://tracker.example/p.gif\"></body></html>\n";
    case 2: {
        static const QString subjects[] = {u"Привет, как дела? Отчёт %1"_s, u"会議の議事録 %1"_s,
                                           u"Ελληνικό θέμα %1"_s, u"שלום עולם %1"_s};
        static const QByteArray charsets[] = {"koi8-r", "iso-2022-jp", "iso-8859-7", "windows-1255"};
        // Messages of this kind rotate through the four scripts. For example, n=9 gives lang 1,
        // iso-2022-jp.
        const int lang = (n / 7) % 4;
        const QString s = subjects[lang].arg(n);
        // The sender's name is always a UTF-8 word, while the Subject and body use the chosen
        // charset, so one message mixes two charsets.
        return "From: " + b64Word(u"Иван Петров"_s) + " <ivan@example.ru>\n"
               "To: demo@example.org\n"
               "Subject: " + b64Word(s, charsets[lang]) + "\n"
               "Date: " + rfcDate(date) + "\n" + id +
               "MIME-Version: 1.0\nContent-Type: text/plain; charset=" + charsets[lang]
               + "\nContent-Transfer-Encoding: 8bit\n\n" + encoded(s, charsets[lang]) + "\n";
    }
    case 3: {
        // Broken headers: a bad date, a line without a colon, raw 8-bit bytes, a fold at the top.
        static const QByteArray broken[] = {
            "From: \n Folded Nobody <>\nSubject: Broken date " + num + "\nDate: yesterday-ish\n",
            "From broken line without colon\nSubject: No From header " + num + "\n",
            "From: raw\xe9\xff bytes <r@example.org>\nSubject: Raw 8-bit \xc3\x28 subject " + num + "\nDate: 32 Foo 99999\n",
            "Subject: =?utf-8?B?not*base64?= unterminated =?utf-8?Q?" + num + "\nTo: a@b\n",
        };
        // This uses the same (n/7) % 4 rotation. Message-ID is appended after each variant's
        // headers.
        return broken[(n / 7) % 4] + id + "\nBody of a message with broken headers.\n";
    }
    case 4: {
        // The attachment is 3,000 to 22,999 random bytes.
        QByteArray data(3000 + rnd.bounded(20000), '\0');
        for (char &c : data)
            c = char(rnd.bounded(256));
        // The boundary "b-" + num is different for each message. base64Lines ends with a line
        // break, so the closing boundary starts its own line.
        return "From: " + from + "\nTo: demo@example.org\nSubject: Report with attachment " + num + "\n"
               "Date: " + rfcDate(date) + "\n" + id +
               "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b-" + num + "\"\n\n"
               "--b-" + num + "\nContent-Type: text/plain; charset=us-ascii\n\nSee the attached file.\n"
               "--b-" + num + "\nContent-Type: application/octet-stream; name=\"report" + num + ".bin\"\n"
               "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"report" + num + ".bin\"\n\n"
               + base64Lines(data) + "--b-" + num + "--\n";
    }
    // The HTML's "cid:logo-<n>" matches the image part's Content-ID. The logo is drawn and encoded
    // again on every call.
    case 5:
        // A newsletter: plain text, or HTML with its logo inline (multipart/related, "cid:").
        return "From: " + from + "\nTo: demo@example.org\nSubject: Newsletter " + num + "\n"
               "Date: " + rfcDate(date) + "\n" + id +
               "MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"a-" + num + "\"\n\n"
               "--a-" + num + "\nContent-Type: text/plain\n\nPlain part.\n"
               "--a-" + num + "\nContent-Type: multipart/related; boundary=\"r-" + num + "\"\n\n"
               "--r-" + num + "\nContent-Type: text/html; charset=us-ascii\n\n"
               "<html><body><p><img src=\"cid:logo-" + num + "@example.org\" alt=\"logo\"></p>\n"
               "<h2>Newsletter " + num + "</h2><p>HTML <b>part</b> of " + num + " with its logo inline.</p>\n"
               "<p><a href=\"mailto:news@example.org?subject=Unsubscribe\">Unsubscribe</a></p>\n</body></html>\n"
               "--r-" + num + "\nContent-Type: image/png; name=\"logo.png\"\nContent-ID: <logo-" + num + "@example.org>\n"
               "Content-Transfer-Encoding: base64\n\n" + demoLogo() +
               "--r-" + num + "--\n"
               "--a-" + num + "--\n";
    default:
        return "From: " + from + "\nTo: Demo User <demo@example.org>\nCc: team@example.org\n"
               "Subject: Meeting notes " + num + "\nDate: " + rfcDate(date) + "\n" + id +
               "Content-Type: text/plain; charset=us-ascii\n\nHello,\n.here are the notes of meeting " + num + ".\n";
    }
}

