// Stringhl: TStringHolder, a non-visual component that keeps a list of text lines for its form.
#pragma once

#include <QObject>
#include <QStringList>

class TStringHolder : public QObject {
    Q_OBJECT
public:
    explicit TStringHolder(QObject *parent = nullptr) : QObject(parent) {}

    [[nodiscard]] const QStringList &Strings() const { return FStrings; }
    [[nodiscard]] QStringList &Strings() { return FStrings; }
    // Copies the lines: the holder never shares the caller's list.
    void SetStrings(const QStringList &value);

private:
    QStringList FStrings;
};
