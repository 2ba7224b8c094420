// MessageBoxes: the questions and notices the program puts to the user, behind an interface so
// tests answer them without a modal loop.
#pragma once

#include <QList>
#include <QString>

enum class MsgIcon { Information, Warning, Error, Question };
enum class MsgButton { None, Ok, Cancel, Abort, Retry, Ignore, Yes, No };

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // Shows `text` with the buttons in order and returns the one chosen (None when the box was
    // closed without a choice).
    virtual MsgButton Ask(const QString &caption, const QString &text, MsgIcon icon,
                          const QList<MsgButton> &buttons) = 0;
    // The error sound.
    virtual void Beep() = 0;
};
