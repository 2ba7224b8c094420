#include "QtMessageBoxes.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>

#include <map>

MsgButton QtMessageBoxes::Ask(const QString &caption, const QString &text, MsgIcon icon,
                              const QList<MsgButton> &buttons)
{
    QMessageBox box(m_parent);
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
