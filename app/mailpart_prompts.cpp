// WidgetPartFormPrompts: the attachments dialog's save dialog and help.
#include "mailpart.h"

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

void WidgetPartFormPrompts::Help(QWidget *parent, int)
{
    // The help file is the program's own path with the extension ".hlp".
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    const QString help = exe.absolutePath() + u'/' + exe.completeBaseName() + u".hlp"_s;
    if (QFileInfo::exists(help))
        QDesktopServices::openUrl(QUrl::fromLocalFile(help));
    else
        QMessageBox::information(parent, QCoreApplication::applicationName(),
                                 u"Help File Not Found: "_s + help);
}
