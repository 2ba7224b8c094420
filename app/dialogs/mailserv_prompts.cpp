// WidgetServFormPrompts: the mailbox dialog's questions as message boxes.
#include "mailserv.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

void WidgetServFormPrompts::ShowError(QWidget *parent, const QString &text, bool okCancel)
{
    // okCancel only adds a Cancel button. The button pressed is not returned, so callers cannot
    // tell OK from Cancel.
    QMessageBox::critical(parent, QCoreApplication::applicationName(), text,
                          okCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
}

IServFormPrompts::Answer WidgetServFormPrompts::AskYesNoCancel(QWidget *parent, const QString &text)
{
    switch (QMessageBox::question(parent, QCoreApplication::applicationName(), text,
                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    // Any result other than Yes or No, including a box dismissed without a choice, is treated as
    // Cancel.
    default:
        return Answer::Cancel;
    }
}

QString WidgetServFormPrompts::ChooseDirectory(QWidget *parent, const QString &caption, const QString &start)
{
    // getExistingDirectory returns an empty string on cancel, which matches the interface's
    // promise.
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
}

void WidgetServFormPrompts::Beep()
{
    QApplication::beep();
}
