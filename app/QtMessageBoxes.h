// QtMessageBoxes: the user's questions as modal Qt message boxes.
#pragma once

#include "MessageBoxes.h"

class QWidget;

class QtMessageBoxes : public IMessageBoxes {
public:
    // The parent may be null and can be given later through setParent.
    explicit QtMessageBoxes(QWidget *parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget *parent) { m_parent = parent; }

    MsgButton Ask(const QString &caption, const QString &text, MsgIcon icon,
                  const QList<MsgButton> &buttons) override;
    void Beep() override;

private:
    // Not owned: the default destructor leaves the widget alone.
    QWidget *m_parent = nullptr;
};
