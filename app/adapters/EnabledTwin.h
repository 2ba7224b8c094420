// EnabledTwin: a command button and its menu item kept enabled alike.
#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QWidget;

// The close button's enabled state is also its menu twin's: one command, one state.
class EnabledTwin final : public QObject {
public:
    EnabledTwin(QWidget *button, QAction *twin);
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    QWidget *m_button;
    QPointer<QAction> m_twin;
};
