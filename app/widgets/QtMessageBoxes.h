// QtMessageBoxes: the user's questions as modal Qt message boxes.
#pragma once

#include "MessageBoxes.h"

class QMessageBox;
class QWidget;

class QtMessageBoxes : public IMessageBoxes {
public:
    explicit QtMessageBoxes(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

    MsgButton Ask(const QString &caption, const QString &text, MsgIcon icon,
                  const QList<MsgButton> &buttons) override;
    void Beep() override;

    // Room a title bar takes beside its title: the window's icon and buttons.
    static constexpr int kTitleBarButtons = 150;
    // Widens a box so that the window manager shows its whole title.
    static void FitTitle(QMessageBox &box);

private:
    QWidget *m_parent = nullptr;
};
