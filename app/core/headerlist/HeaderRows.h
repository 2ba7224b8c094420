// HeaderRows: the texts a header list row shows, column by column.
#pragma once

#include "MailItem.h"

#include <QString>

// A date-time (days since 1899-12-30) in the user's locale short date and time format.
[[nodiscard]] QString LocaleDateTimeText(double dt);

// A relay or notify date column: empty for an empty text, "None" when its packed date decodes
// to 10 or less, else the date and time in the user's locale format.
[[nodiscard]] QString PackedDateColumnText(const QString &packed);

// The text of a header column of `kind` (1 to 18; any other kind is empty). A message in state
// MStateDeleted shows "Deleted" in the State column and nothing in any other.
[[nodiscard]] QString HeaderCellText(const TMailItem &item, int kind);

// The "Item" column: the message number with thousands separators.
[[nodiscard]] QString ItemColumnText(const TMailItem &item);
