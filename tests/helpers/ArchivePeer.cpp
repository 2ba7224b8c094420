// A program archiving new mail into a mailbox's archive folder, as a mailbox session does, for the
// tests of two programs sharing one folder and of a program killed while it writes:
//   archive_peer <folder> <sequence file> <day|item> <tag> <count> <message bytes>
// archives <count> messages of about <message bytes> each (sequence number from the sequence file,
// one record each), printing "A <sequence number> <file>" after each one written and
// "F <sequence number>" for each that failed. Every line of message n reads "<tag> <n> ...", so a
// reader can tell whose message a record holds. Its failure lines go to standard error.
#include "store/ArchiveSession.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: archive_peer <folder> <sequence file> <day|item> <tag> <count> <bytes>\n");
        return 2;
    }
    const QString tag = args[4];
    const int count = args[5].toInt();
    const qsizetype bytes = args[6].toLongLong();
    const LogFn log = [&tag](const QString &text) {
        if (text.startsWith(u"Failed"_s))
            std::fprintf(stderr, "[%s] %s\n", qPrintable(tag), qPrintable(text));
    };
    SequenceFile sequence(args[2], log, [](int ms) { QThread::msleep(ulong(ms)); });
    ArchiveSession session({u"joe"_s, args[1], args[3] == u"item"_s ? MailArchItem : MailArchDay,
                            args[1] + u"/joe.idx"_s, u"pop"_s},
                           sequence, log);
    for (int n = 1; n <= count; ++n) {
        const QByteArray line = tag.toUtf8() + ' ' + QByteArray::number(n)
                              + " the quick brown fox jumps over the lazy dog\r\n";
        QByteArray message = "Subject: "_ba + line + "\r\n"_ba;
        message.reserve(bytes + line.size());
        while (message.size() < bytes)
            message += line;
        TMailItem item;
        item.Uidl = tag + u'-' + QString::number(n);
        item.HdrDate = u"20241231-120000"_s;
        item.HdrSize = qint32(message.size());
        session.AssignSequence(item);
        session.ArchiveMessage(item, message);
        if (item.BodyFName.isEmpty())
            std::printf("F %d\n", item.Sequential);
        else
            std::printf("A %d %s\n", item.Sequential, qPrintable(item.BodyFName));
        std::fflush(stdout);
    }
    return 0;
}
