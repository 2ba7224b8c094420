// TextControls: the one rule for control characters in text that came from mail, servers, files
// or a dialog field: before such text reaches a line, a header, a log, a list or a title its
// control characters become blanks (or go). A control character is one of Unicode's: C0
// (U+0000..U+001F), DEL and C1 (U+0080..U+009F); and so is every direction format character of
// kInvisibleFormatChars, which reorders the text around it on screen without showing itself (a
// Subject "Pay<U+202E>txt.exe" would read "Payexe.txt"). Letters and marks of any script are not
// among them: Arabic and Hebrew text keeps its own direction without any of these, and the joiners,
// non-joiners, zero-width spaces and word joiners of Persian, Indic and Thai words or of emoji
// sequences only join or part the letters beside them. The named variants are for the places that
// truly need another set.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <iterator>
#include <utility>

// The format characters the rule blanks, all of them in the Basic Multilingual Plane: those that
// reorder the text that follows them. The marks (U+200E, U+200F, U+061C) only give a direction to
// the characters beside them and are kept with the other zero-width characters, which words of
// several scripts need as written.
struct InvisibleFormatRange {
    char16_t first, last;
    const char *what;
};
inline constexpr InvisibleFormatRange kInvisibleFormatChars[] = {
    {0x202A, 0x202E, "bidirectional embeddings, pop and overrides"},
    {0x2066, 0x2069, "bidirectional isolates and their pop"},
};

namespace textcontrols_detail {
// Without branches, so that the loops over a whole field still vectorise.
template <std::size_t... I>
constexpr bool inRanges(char16_t u, std::index_sequence<I...>)
{
    return (0u | ... | unsigned(unsigned(u - kInvisibleFormatChars[I].first)
                                <= unsigned(kInvisibleFormatChars[I].last - kInvisibleFormatChars[I].first)))
        != 0;
}
} // namespace textcontrols_detail

[[nodiscard]] constexpr bool IsInvisibleFormatChar(char16_t u)
{
    return textcontrols_detail::inRanges(u, std::make_index_sequence<std::size(kInvisibleFormatChars)>{});
}

enum class ControlSet {
    Controls,          // C0, DEL, C1 and the invisible format characters: the rule
    ControlsButTab,    // the same but TAB, a blank of its own inside an outgoing header value
    ControlsAndLineSeparators,   // also U+2028 and U+2029, line breaks to some readers: text that
                                 // becomes a header of an outgoing message
    ControlsButFormat, // C0, DEL and C1 alone: what breaks a line of the program's own files, where
                       // an identifier from a server must read back as it was written
};

[[nodiscard]] constexpr bool IsControlChar(char16_t u)
{
    const bool c0 = u < 0x20, delC1 = unsigned(u - 0x7F) <= 0x9Fu - 0x7Fu, format = IsInvisibleFormatChar(u);
    return (unsigned(c0) | unsigned(delC1) | unsigned(format)) != 0;
}

[[nodiscard]] constexpr bool IsControlChar(char16_t u, ControlSet set)
{
    switch (set) {
    case ControlSet::Controls: return IsControlChar(u);
    case ControlSet::ControlsButTab: return u != u'\t' && IsControlChar(u);
    case ControlSet::ControlsAndLineSeparators: return IsControlChar(u) || u == 0x2028 || u == 0x2029;
    case ControlSet::ControlsButFormat: return IsControlChar(u) && !IsInvisibleFormatChar(u);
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
