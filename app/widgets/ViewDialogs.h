// ViewDialogs: the print, save and font dialogs of the message view, behind an interface so tests
// answer them without a modal loop.
#pragma once

#include <QFont>
#include <QString>

#include <optional>

class QPrinter;
class QWidget;

struct TSaveChoice {
    QString Path;
    int FilterIndex = 0;   // 0: "Text (*.txt)", 1: "Any (*.*)"
};

class IViewDialogs {
public:
    virtual ~IViewDialogs() = default;
    // The print dialog on `printer`; true when confirmed.
    [[nodiscard]] virtual bool Print(QPrinter &printer, QWidget *parent) = 0;
    // "Save Message As", starting in `folder` with `name` proposed: the chosen name and filter,
    // none when cancelled.
    [[nodiscard]] virtual std::optional<TSaveChoice> SaveMessageAs(QWidget *parent, const QString &folder,
                                                                   const QString &name) = 0;
    // The font dialog starting from `start`; none when cancelled.
    [[nodiscard]] virtual std::optional<QFont> Font(QWidget *parent, const QFont &start) = 0;
};

// The desktop's dialogs.
class TQtViewDialogs : public IViewDialogs {
public:
    bool Print(QPrinter &printer, QWidget *parent) override;
    std::optional<TSaveChoice> SaveMessageAs(QWidget *parent, const QString &folder, const QString &name) override;
    std::optional<QFont> Font(QWidget *parent, const QFont &start) override;
};
