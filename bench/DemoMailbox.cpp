// A demonstration mailbox: starts a private Dovecot on loopback with a few hundred generated
// messages (ordinary, spam-like, non-Latin subjects, broken headers, attachments, HTML), writes
// the settings files "tvgen.ini" and "tvserv.ini" for it into a folder, and optionally runs the
// program with those files until it ends.
//
//   demo_mailbox [--keep] <settings folder> [count] [-- program args...]
//
// Without a program it keeps the server running until standard input ends (Ctrl+D). At the end it
// prints what the demo did: the messages left on the server and each mail the SMTP server
// received. With --keep the servers' folders (mailbox, received mail) stay where they were.
#include "CommaText.h"
#include "DovecotServer.h"
#include "SmtpServer.h"
#include "IniStore.h"
#include "settings/MailboxSettings.h"
#include "MimeDec.h"
#include "NetCharset.h"
#include "settings/Preferences.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>
#include <iostream>
#include <string>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

QByteArray rfcDate(const QDateTime &dt)
{
    return QLocale::c().toString(dt, u"ddd, d MMM yyyy hh:mm:ss"_s).toLatin1() + " +0000";
}

QByteArray b64Word(const QString &text)
{
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// Text in a charset of its own script, as such mail usually arrives.
QByteArray encoded(const QString &text, const QByteArray &charset)
{
    uint cp = CP_UTF8;
    return MimeCharsetToCodePage(charset, cp) ? NetUnicodeToBuffer(text, cp) : text.toUtf8();
}

QByteArray b64Word(const QString &text, const QByteArray &charset)
{
    return "=?" + charset + "?B?" + encoded(text, charset).toBase64() + "?=";
}

// A small striped PNG as base64 lines: the inline logo of the HTML newsletters.
QByteArray demoLogo()
{
    QImage image(160, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, (x / 16 + y / 16) % 2 ? qRgb(30, 90, 170) : qRgb(250, 180, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QByteArray b64 = bytes.toBase64();
    QByteArray lines;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        lines += b64.mid(i, 76) + "\n";
    return lines;
}

// Message n of the demo mailbox; the kind cycles so every screenful shows a mix.
QByteArray demoMessage(int n, QRandomGenerator &rnd)
{
    const QDateTime date = QDateTime::currentDateTimeUtc().addSecs(-qint64(rnd.bounded(60 * 24 * 3600)));
    const QByteArray num = QByteArray::number(n);
    const QByteArray id = "Message-ID: <demo." + num + "@example.org>\n";
    static const char *const people[] = {"Alice Baker <alice@example.org>", "Bob Carter <bob@example.net>",
                                         "Chloe Dunn <chloe@example.com>", "Dev Team <dev@lists.example.org>"};
    const QByteArray from = people[n % 4];
    switch (n % 7) {
    case 1:
        return "From: \"Prize Office\" <winner" + num + "@cheap-deals.example>\n"
               "To: undisclosed-recipients:;\n"
               "Subject: !!! You have WON $1,000,000 - claim now " + num + " !!!\n"
               "Date: " + rfcDate(date) + "\n" + id +
               "Content-Type: text/html; charset=us-ascii\n\n"
               "<html><body><h1>CLICK HERE</h1><img src=\"http://tracker.example/p.gif\"></body></html>\n";
    case 2: {
        static const QString subjects[] = {u"Привет, как дела? Отчёт %1"_s, u"会議の議事録 %1"_s,
                                           u"Ελληνικό θέμα %1"_s, u"שלום עולם %1"_s};
        static const QByteArray charsets[] = {"koi8-r", "iso-2022-jp", "iso-8859-7", "windows-1255"};
        const int lang = (n / 7) % 4;
        const QString s = subjects[lang].arg(n);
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
        return broken[(n / 7) % 4] + id + "\nBody of a message with broken headers.\n";
    }
    case 4: {
        QByteArray data(3000 + rnd.bounded(20000), '\0');
        for (char &c : data)
            c = char(rnd.bounded(256));
        return "From: " + from + "\nTo: demo@example.org\nSubject: Report with attachment " + num + "\n"
               "Date: " + rfcDate(date) + "\n" + id +
               "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b-" + num + "\"\n\n"
               "--b-" + num + "\nContent-Type: text/plain; charset=us-ascii\n\nSee the attached file.\n"
               "--b-" + num + "\nContent-Type: application/octet-stream; name=\"report" + num + ".bin\"\n"
               "Content-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"report" + num + ".bin\"\n\n"
               + data.toBase64(QByteArray::Base64Encoding) + "\n--b-" + num + "--\n";
    }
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
               "<p><a href=\"mailto:news@example.org?subject=Unsubscribe\">Unsubscribe</a></p></body></html>\n"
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

bool writeSettings(const QString &folder, const DovecotServer &server, const SmtpServer &smtp)
{
    QDir().mkpath(folder + u"/headers"_s);
    IniStore gen(folder + u"/tvgen.ini"_s);
    PrefSettings pref;
    pref.PrefDirHdr = folder + u"/headers"_s;
    pref.PrefDirSave = folder;
    pref.PrefDebugSome = true;
    pref.PrefVerifyCertMode = kVerifyCertNone;
    // Relayed and sent mail goes to the demo's own SMTP server.
    pref.PrefSmtpAddr = SmtpServer::host();
    pref.PrefSmtpPort = smtp.port();
    pref.PrefSmtpFamily = 1;
    if (!ProcIniPref(gen, true, pref, folder))
        return false;
    // The spam filters of the demo: the prize mail by its subject and sender, and every header in
    // a non-Latin character set.
    gen.WriteString(u"Prefs"_s, u"SpamList"_s, CommaTextJoin({u"Subject: claim now"_s, u"From: cheap-deals.example"_s}));
    gen.WriteString(u"Prefs"_s, u"PrefNonLatin_Checked"_s, u"True"_s);
    if (!gen.UpdateFile())
        return false;
    IniStore serv(folder + u"/tvserv.ini"_s);
    ServSettings s;
    s.ServTitle = u"Demo Mailbox"_s;
    s.ServAddr = DovecotServer::host();
    s.ServPort = server.pop3Port();
    s.ServUser = u"demo"_s;
    s.ServPass = u"demo"_s;
    s.ServPop3Family = 1;   // IPv4 only: the server listens on 127.0.0.1
    s.ServDelSpam = true;
    s.ServSmtpAddr = SmtpServer::host();
    s.ServSmtpPort = smtp.port();
    s.ServSmtpFamily = 1;
    s.ServMailFrom = u"demo@example.org"_s;
    s.RelayTo = u"relay@example.org"_s;
    return ProcIniServ(serv, true, 1, s);
}

// The decoded Subject of a stored message ("(no subject)" when it has none).
QString subjectOf(const QByteArray &message)
{
    const qsizetype end = message.indexOf("\r\n\r\n");
    const QByteArrayList lines = message.first(end < 0 ? message.size() : end).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith("Subject:") && !lines[i].startsWith("subject:"))
            continue;
        QByteArray value = lines[i].mid(8);
        while (i + 1 < lines.size() && (lines[i + 1].startsWith(' ') || lines[i + 1].startsWith('\t')))
            value += "\r\n" + lines[++i];   // folded: unfolded below
        return DecodeMimeInlineValue(UnfoldHdrValue(value.trimmed())).trimmed();
    }
    return u"(no subject)"_s;
}

void printSummary(const DovecotServer &server, int count, const SmtpServer &smtp, bool keep)
{
    const QList<SmtpReceived> received = smtp.messages();
    std::printf("\nDemo summary\n  Messages left on the server: %lld of %d\n"
                "  Mails the SMTP server received: %lld\n",
                qlonglong(server.messages(u"demo"_s).size()), count, qlonglong(received.size()));
    for (const SmtpReceived &m : received)
        std::printf("    %s\n", qPrintable(subjectOf(m.content)));
    if (keep)
        std::printf("  Mailbox kept in %s\n  Received mail kept in %s\n", qPrintable(server.maildir(u"demo"_s)),
                    qPrintable(smtp.folder()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const qsizetype sep = args.indexOf(u"--"_s);
    const QStringList program = sep >= 0 ? args.mid(sep + 1) : QStringList();
    if (sep >= 0)
        args = args.mid(0, sep);
    const bool keep = args.removeAll(u"--keep"_s) > 0;
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: demo_mailbox [--keep] <settings folder> [count] [-- program args...]\n");
        return 2;
    }
    const QString folder = QDir(args[0]).absolutePath();
    const int count = args.size() > 1 ? qBound(1, args[1].toInt(), 100000) : 300;
    if (!DovecotServer::available()) {
        std::fprintf(stderr, "Dovecot is not installed (%s)\n", qPrintable(DovecotServer::binary()));
        return 1;
    }
    DovecotServer server;
    if (keep)
        server.keepFolder();
    server.addUser(u"demo"_s, u"demo"_s);
    QRandomGenerator rnd(20261212);
    for (int n = 1; n <= count; ++n)
        if (!server.addMessage(u"demo"_s, demoMessage(n, rnd))) {
            std::fprintf(stderr, "could not add message %d\n", n);
            return 1;
        }
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "Dovecot did not start: %s\n", qPrintable(error));
        return 1;
    }
    SmtpServer smtp;
    if (keep)
        smtp.keepFolder();
    if (!SmtpServer::available() || !smtp.start(&error)) {
        std::fprintf(stderr, "aiosmtpd did not start: %s\n", qPrintable(error));
        return 1;
    }
    if (!writeSettings(folder, server, smtp)) {
        std::fprintf(stderr, "could not write the settings files in %s\n", qPrintable(folder));
        return 1;
    }
    std::printf("Demo mailbox: %d messages, POP3 on %s:%u, user demo, password demo\n"
                "SMTP (relaying and sending) on %s:%u, mail stored in %s\n"
                "Settings files: %s/tvgen.ini and tvserv.ini\n",
                count, qPrintable(DovecotServer::host()), unsigned(server.pop3Port()),
                qPrintable(SmtpServer::host()), unsigned(smtp.port()), qPrintable(smtp.folder()),
                qPrintable(folder));
    std::fflush(stdout);
    if (!program.isEmpty()) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.setInputChannelMode(QProcess::ForwardedInputChannel);
        p.start(program[0], program.mid(1) + QStringList{u"-inifiles"_s, folder});
        if (!p.waitForStarted()) {
            std::fprintf(stderr, "could not start %s\n", qPrintable(program[0]));
            return 1;
        }
        p.waitForFinished(-1);
        printSummary(server, count, smtp, keep);
        return p.exitCode();
    }
    std::printf("Press Ctrl+D to stop the server.\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    printSummary(server, count, smtp, keep);
    return 0;
}
