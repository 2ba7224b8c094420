// WidgetPartFormPrompts: the attachments dialog's save dialog.
#include "mailpart.h"

#include <QFileDialog>

QString WidgetPartFormPrompts::ChooseSaveFile(QWidget *parent, const QString &caption,
                                              const QString &proposed)
{
    // QFileDialog asks before replacing a file and only returns paths in existing folders.
    return QFileDialog::getSaveFileName(parent, caption, proposed);
}
