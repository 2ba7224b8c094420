// DispState: what the main window is doing; it decides which commands are enabled.
#pragma once

#include <QString>

enum TDispState {
    DStateNone,
    DStateDial,
    DStateOpening,
    DStateOpen,
    DStateGetHeaders,
    DStateShowHeaders,
    DStateGetBody,
    DStateShowBody,
    DStateClosing,
    DStateShowArchHdrs,
    DStateShowArchBody,
};

// The display text of a state ("Closed" for DStateNone); empty for a value outside the type.
[[nodiscard]] QString LitDState(TDispState state);
