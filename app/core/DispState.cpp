/*
 * Maps each display state to its status text by indexing a table kept in the enum's declared
 * order.
 */
#include "DispState.h"

#include <array>

using namespace Qt::Literals::StringLiterals;

QString LitDState(TDispState state)
{
    static constexpr std::array<QStringView, 11> kTexts = {
        u"Closed",      u"Dialling",   u"Opening",  u"Opened",          u"Get Headers",  u"Show Headers",
        u"Get Body",    u"Show Body",  u"Closing",  u"Archive Headers", u"Archive Body",
    };
    const auto i = static_cast<std::size_t>(state);
    // A value cast from outside the eleven enumerators gives an empty string instead of reading
    // past the table.
    return i < kTexts.size() ? kTexts[i].toString() : QString();
}
