// AppVersion: the program's title and release texts, shown in the window, the about box and the log.
#pragma once

#include <QStringView>

inline constexpr QStringView kAppTitle = u"Tarvolin - POP3 Mailbox Maintenance";
inline constexpr QStringView kReleaseText = u"Unicode Beta Release 4.2 - 21st November 2022";
