// TextControls: the one rule for control characters in text that came from mail, servers, files
// or a dialog field: before such text reaches a line, a header, a log, a list or a title its
// control characters become blanks (or go). A control character is one of Unicode's: C0
// (U+0000..U+001F), DEL and C1 (U+0080..U+009F). The named variants are for the places that
// truly need another set.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

enum class ControlSet {
    Controls,          // C0, DEL and C1: the rule
    ControlsButTab,    // the same but TAB, a blank of its own inside an outgoing header value
    ControlsAndLineSeparators,   // also U+2028 and U+2029, line breaks to some readers: text that
                                 // becomes a header of an outgoing message
};

[[nodiscard]] constexpr bool IsControlChar(char16_t u)
{
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

[[nodiscard]] constexpr bool IsControlChar(char16_t u, ControlSet set)
{
    switch (set) {
    case ControlSet::Controls: return IsControlChar(u);
    case ControlSet::ControlsButTab: return u != u'\t' && IsControlChar(u);
    case ControlSet::ControlsAndLineSeparators: return IsControlChar(u) || u == 0x2028 || u == 0x2029;
    }
    return true;
}

// The text with every control character of `set` as a blank; a text without any is not copied.
[[nodiscard]] QString BlankControls(QString text, ControlSet set = ControlSet::Controls);

// The text without the control characters of `set`.
[[nodiscard]] QString StripControls(QStringView text, ControlSet set = ControlSet::Controls);

// Header bytes of no declared charset (names, types, identifiers) as text, control characters
// blanked.
[[nodiscard]] QString UndeclaredText(QByteArrayView bytes);

[[nodiscard]] bool HasControls(QStringView text, ControlSet set = ControlSet::Controls);
