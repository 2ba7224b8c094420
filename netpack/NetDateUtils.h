// NetDateUtils: reading RFC 5322 message dates into the day-count date form.
#pragma once

#include <QDateTime>
#include <QStringView>
#include <QTimeZone>

// A date-time as days since 1899-12-30 with the time of day as the fraction.
[[nodiscard]] double NetDateTimeToDays(const QDateTime &dt);

// Reads "Sun, 05 Nov 2024 10:00:00 +0100" (RFC 5322 §3.3): a three-letter weekday and a comma,
// a one- or two-digit day, the English month name, a four-digit year, hours and minutes with
// optional seconds, and a zone. The zone is a sign and four digits or one of the obsolete names
// of RFC 5322 §4.3 ("GMT", "EST", ...); a missing or unknown zone counts as +0000. With
// `toLocal` the result is converted from its zone to `local`, otherwise it is the time as
// written. 0 when the text is not such a date.
[[nodiscard]] double RFC1123_StrToDate(QStringView text, bool toLocal,
                                       const QTimeZone &local = QTimeZone::systemTimeZone());
