#include "QtMessageBoxes.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

#include <map>

namespace {

// The window that asks: the box belongs to it, so it stays in front of that window and the
// keyboard goes back there when the box closes. Without one, the program's main window.
QWidget *askingWindow(QWidget *mainWindow)
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    QWidget *active = QApplication::activeWindow();
    return active && active->windowType() != Qt::Popup ? active : mainWindow;
}

} // namespace

MsgButton QtMessageBoxes::Ask(const QString &caption, const QString &text, MsgIcon icon,
                              const QList<MsgButton> &buttons)
{
    QWidget *const asker = askingWindow(m_parent);
    QMessageBox box(asker);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (icon) {
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    const std::map<MsgButton, QMessageBox::StandardButton> kStd = {
        {MsgButton::Ok, QMessageBox::Ok},       {MsgButton::Cancel, QMessageBox::Cancel},
        {MsgButton::Abort, QMessageBox::Abort}, {MsgButton::Retry, QMessageBox::Retry},
        {MsgButton::Ignore, QMessageBox::Ignore}, {MsgButton::Yes, QMessageBox::Yes},
        {MsgButton::No, QMessageBox::No},
    };
    std::map<QAbstractButton *, MsgButton> chosen;
    for (const MsgButton b : buttons) {
        const auto it = kStd.find(b);
        if (it != kStd.end())
            chosen[box.addButton(it->second)] = b;
    }
    FitTitle(box);
    box.exec();
    if (asker)
        asker->activateWindow();   // the keyboard goes back where the question came from
    const auto it = chosen.find(box.clickedButton());
    return it == chosen.end() ? MsgButton::None : it->second;
}

void QtMessageBoxes::FitTitle(QMessageBox &box)
{
    // A message box is as wide as its text, and the window manager cuts a longer title
    // ("Tarvolin - PO... aintenance"): the box is made wide enough for the whole title and the
    // title bar's buttons.
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid)
        return;
    const int width = box.fontMetrics().horizontalAdvance(box.windowTitle()) + kTitleBarButtons;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

void QtMessageBoxes::Beep()
{
    QApplication::beep();
}
