// FakeMessageBoxes: records the questions put to the user and answers them from a script.
#pragma once

#include "MessageBoxes.h"

#include <QStringList>

class FakeMessageBoxes : public IMessageBoxes {
public:
    QStringList texts;
    QList<MsgButton> answers;   // taken in order; None when used up
    int beeps = 0;

    MsgButton Ask(const QString &, const QString &text, MsgIcon, const QList<MsgButton> &) override
    {
        texts.append(text);
        return answers.isEmpty() ? MsgButton::None : answers.takeFirst();
    }
    void Beep() override { ++beeps; }
};
