// ForwardFontChooser: the font command's chooser, forwarded to the one the window holds (IFontChooser).
#pragma once

#include "mailhdrlist.h"

#include <optional>

// The font command asks whichever chooser the window holds when it runs.
struct ForwardFontChooser final : IFontChooser {
    IFontChooser *const *Target = nullptr;
    std::optional<QFont> ChooseFont(QWidget *parent, const QFont &initial) override;
};
