// AddressFamily: the address family choice of the settings dialogs onto the socket's family.
#pragma once

#include "WSocket.h"

// The index of AddressFamilyNames (either, only IPv4, only IPv6); an index no choice holds is
// either family, the settings' default.
[[nodiscard]] constexpr TSocketFamily SocketFamilyFor(int index)
{
    switch (index) {
    case 1: return sfAnyIPv4;
    case 2: return sfAnyIPv6;
    default: return sfAny;
    }
}
