// The message view's print, save and font dialogs answered without a modal loop: printing goes to
// a PDF file whose text pdftotext reads back.
#pragma once

#include "ViewDialogs.h"

#include <QFont>
#include <QPrinter>
#include <QProcess>
#include <QString>

#include <optional>

namespace tvtest {

inline QString pdfText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(20000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

class FakeViewDialogs : public IViewDialogs {
public:
    QString pdf;
    std::optional<TSaveChoice> save;
    int prints = 0;
    bool Print(QPrinter &printer, QWidget *) override
    {
        ++prints;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    }
    QString proposed;   // the name the last Save As proposed
    std::optional<TSaveChoice> SaveMessageAs(QWidget *, const QString &, const QString &name) override
    {
        proposed = name;
        return save;
    }
    std::optional<QFont> font;
    std::optional<QFont> Font(QWidget *, const QFont &) override { return font; }
};

} // namespace tvtest
