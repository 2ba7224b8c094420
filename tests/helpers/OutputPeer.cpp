// Another program writing what a person views or prints, for the tests of what a kill in the
// middle leaves behind:
//   output_peer view <folder> <name> <bytes>   saves a part of <bytes> bytes for viewing as the
//                                              attachments do, removes it, and again, until killed
//   output_peer print <file>                   prints a page to <file> and stops in the middle of
//                                              the print, until killed
// Each prints "READY" once it has begun.
#include "PrintToFile.h"
#include "message/PartSaver.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

void ready()
{
    std::printf("READY\n");
    std::fflush(stdout);
}

int view(const QString &folder, const QString &name, qsizetype bytes)
{
    const QByteArray data(bytes, 'p');
    ready();
    for (;;) {
        const TSavedPart saved = SavePartNoOverwrite(folder, name, data);
        if (saved.Path.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(saved.Error));
            return 1;
        }
        QFile::remove(saved.Path);
    }
}

int print(int argc, char **argv, const QString &file)
{
    QGuiApplication app(argc, argv);
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    (void)PrintSafely(printer, [](QPrinter &to) {
        QPainter painter(&to);
        painter.drawText(100, 100, QStringLiteral("a page"));
        ready();
        for (;;)
            ::pause();
    });
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "view") == 0)
        return view(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoll(argv[4]));
    if (argc == 3 && std::strcmp(argv[1], "print") == 0)
        return print(argc, argv, QString::fromLocal8Bit(argv[2]));
    std::fprintf(stderr, "usage: output_peer view <folder> <name> <bytes> | print <file>\n");
    return 2;
}
