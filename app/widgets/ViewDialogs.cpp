// ViewDialogs: Qt's print, file and font dialogs.
#include "ViewDialogs.h"

#include <QFileDialog>
#include <QFontDialog>
#include <QPrintDialog>
#include <QPrinter>

using namespace Qt::Literals::StringLiterals;

bool TQtViewDialogs::Print(QPrinter &printer, QWidget *parent)
{
    QPrintDialog dialog(&printer, parent);
    // The dialog writes the chosen settings into `printer`; only Accepted counts as confirmed.
    return dialog.exec() == QDialog::Accepted;
}

std::optional<TSaveChoice> TQtViewDialogs::SaveMessageAs(QWidget *parent, const QString &folder,
                                                         const QString &name)
{
    // This order is the one TSaveChoice::FilterIndex counts in. A selected filter matching neither
    // entry gives -1.
    const QStringList filters = {u"Text (*.txt)"_s, u"Any (*.*)"_s};
    QFileDialog dialog(parent, u"Save Message As"_s, folder);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);   // the folder must exist; overwriting is asked
    dialog.setNameFilters(filters);
    dialog.selectFile(name);
    // A cancelled dialog, or an accepted one that names no file, gives none.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return TSaveChoice{dialog.selectedFiles().first(), int(filters.indexOf(dialog.selectedNameFilter()))};
}

std::optional<QFont> TQtViewDialogs::Font(QWidget *parent, const QFont &start)
{
    bool ok = false;
    // When the dialog is cancelled, `ok` stays false and the returned font is ignored.
    const QFont font = QFontDialog::getFont(&ok, start, parent);
    return ok ? std::optional<QFont>(font) : std::nullopt;
}
