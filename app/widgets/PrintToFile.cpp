#include "PrintToFile.h"

#include "OwnTemporaries.h"
#include "SecureFiles.h"
#include "message/PrintedPdf.h"

#include <QDir>
#include <QFile>
#include <QPrinter>

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/statvfs.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 kMaxPrintFileBytes = qint64(1) << 30;   // far above any printed message

// Why the printer left its draft cut or empty: the printer says nothing, so what it must have
// met is looked up (a full folder, the process's file size limit).
QString whyCut(const QString &folder, qint64 size)
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) == 0 && fs.f_bavail == 0)
        return QString::fromLocal8Bit(std::strerror(ENOSPC));
    rlimit lim {};
    if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY && rlim_t(size) >= lim.rlim_cur)
        return QString::fromLocal8Bit(std::strerror(EFBIG));
    return u"Not Written to the End"_s;
}

} // namespace

QString PrintSafely(QPrinter &printer, const std::function<void(QPrinter &)> &print)
{
    const QString target = printer.outputFileName();
    if (target.isEmpty()) {
        print(printer);
        return {};
    }
    // Mode 0700: nobody else can reach the draft. The folder of a print killed midway goes here.
    const QString temp = QDir::tempPath();
    const OwnWorkDir work(temp);
    if (!work.isValid())
        return u"Can Not Create Temporary Directory - "_s + work.errorString();
    // A file printer on Linux makes PDF; the draft's name keeps that format.
    const QString draft = work.filePath(u"print.pdf"_s);
    const QPrinter::OutputFormat format = printer.outputFormat();
    printer.setOutputFileName(draft);
    printer.setOutputFormat(format);
    print(printer);
    const bool printerFailed = printer.printerState() == QPrinter::Error;
    printer.setOutputFileName(target);
    printer.setOutputFormat(format);
    QFile f;
    QString why;
    if (!OpenRegularFile(f, draft, QIODevice::ReadOnly, &why))
        return why + u": "_s + draft;
    if (f.size() > kMaxPrintFileBytes)
        return u"Printed File Too Large: "_s + draft;
    const QByteArray pdf = f.readAll();
    // Only a whole file may take the chosen name; an old file of that name stays as it was.
    if (printerFailed || !IsWholePdf(pdf))
        return u"Printed File Incomplete - "_s + whyCut(temp, pdf.size()) + u": "_s + temp;
    const SaveResult saved = SaveFileAtomically(target, pdf, FileAccess::Shared);
    return saved.ok ? QString() : saved.error;
}
