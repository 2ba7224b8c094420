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
#include "DemoMessages.h"
#include "DovecotServer.h"
#include "SmtpServer.h"
#include "IniStore.h"
#include "settings/MailboxSettings.h"
#include "MimeDec.h"
#include "settings/Preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>

#include <cstdio>
#include <iostream>
#include <string>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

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
        if (!server.addMessage(u"demo"_s, DemoMessage(n, rnd))) {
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
