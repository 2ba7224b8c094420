// ExtractEmail: the bare addresses of an address list.
#pragma once

#include <QString>

// The bare address of each comma-separated entry, joined by ","; a display name in double
// quotes may hold commas. Entries without an address are left out.
[[nodiscard]] QString ExtractEmail(const QString &list);
