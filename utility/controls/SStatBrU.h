// SStatBrU: a status bar that holds child controls and reports clicks and size changes.
#pragma once

#include <QStatusBar>

class TSStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TSStatusBar(QWidget *parent = nullptr);

Q_SIGNALS:
    void clicked();   // OnClick: left button pressed and released on the bar
    void resized();   // OnResize

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    bool m_pressed = false;
};
