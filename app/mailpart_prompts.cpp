// WidgetPartFormPrompts: the attachments dialog's save dialog and help.
#include "mailpart.h"

#include "HelpFile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

QString WidgetPartFormPrompts::ChooseSaveFile(QWidget *parent, const QString &caption,
                                              const QString &proposed)
{
    // QFileDialog asks before replacing a file and only returns paths in existing folders.
    return QFileDialog::getSaveFileName(parent, caption, proposed);
}

void WidgetPartFormPrompts::Help(QWidget *parent, int context)
{
    // The one help file of the program, "tarvolin.html" beside the executable.
    const QString help = HelpFileFor(QCoreApplication::applicationFilePath());
    if (QFileInfo::exists(help))
        QDesktopServices::openUrl(HelpUrl(help, context));
    else
        QMessageBox::information(parent, QCoreApplication::applicationName(),
                                 u"Help File Not Found: "_s + help);
}
