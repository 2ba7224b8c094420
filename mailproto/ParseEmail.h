// ParseEmail: the address and display name of one address text, which the SMTP client, the mail
// queue and the header filters share.
#pragma once

#include <QString>

// The bare address of an address text, and its display name in `FriendlyName` (both empty for
// an empty text). '"Ann Smith" <ann@example.org>' gives "ann@example.org" and "Ann Smith"; a
// bare address gives itself and an empty name; a text of two words gives the second word as the
// address, and a single word without "@" an empty address with the word as the name.
[[nodiscard]] QString ParseEmail(const QString &FriendlyEmail, QString &FriendlyName);
