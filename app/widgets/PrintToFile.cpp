#include "PrintToFile.h"

#include "SecureFiles.h"

#include <QFile>
#include <QPrinter>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 kMaxPrintFileBytes = qint64(1) << 30;   // far above any printed message

} // namespace

QString PrintSafely(QPrinter &printer, const std::function<void(QPrinter &)> &print)
{
    const QString target = printer.outputFileName();
    if (target.isEmpty()) {
        print(printer);
        return {};
    }
    const QTemporaryDir work;   // mode 0700: nobody else can reach the draft
    if (!work.isValid())
        return u"Can Not Create Temporary Directory - "_s + work.errorString();
    // A file printer on Linux makes PDF; the draft's name keeps that format.
    const QString draft = work.filePath(u"print.pdf"_s);
    const QPrinter::OutputFormat format = printer.outputFormat();
    printer.setOutputFileName(draft);
    printer.setOutputFormat(format);
    print(printer);
    printer.setOutputFileName(target);
    printer.setOutputFormat(format);
    QFile f;
    QString why;
    if (!OpenRegularFile(f, draft, QIODevice::ReadOnly, &why))
        return why + u": "_s + draft;
    if (f.size() > kMaxPrintFileBytes)
        return u"Printed File Too Large: "_s + draft;
    const SaveResult saved = SaveFileAtomically(target, f.readAll(), FileAccess::Shared);
    return saved.ok ? QString() : saved.error;
}
