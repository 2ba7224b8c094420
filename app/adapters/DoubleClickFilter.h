// DoubleClickFilter: a double click on a widget turned into a call.
#pragma once

#include <QObject>

#include <functional>

// A double click on the message text closes the message, as on the header list it reads one.
class TDoubleClickFilter : public QObject {
public:
    TDoubleClickFilter(QObject *parent, std::function<void()> onDoubleClick)
        : QObject(parent), m_onDoubleClick(std::move(onDoubleClick)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_onDoubleClick;
};
