// SslHostName: does a server certificate name the host we meant to reach? One check for every
// client that judges a certificate itself (the POP3 window, the SMTP queue worker), whatever the
// chain verification found.
#pragma once

#include "SslX509.h"

#include <QString>

// 0 when cert names host (a DNS name, matched against the DNS alternative names, or the common
// name when there are none, with a wildcard only as the whole left-most label; or an IPv4/IPv6
// literal, matched against the IP alternative names). Otherwise the OpenSSL verify code that
// says why: X509_V_ERR_HOSTNAME_MISMATCH or X509_V_ERR_IP_ADDRESS_MISMATCH; an empty host, a
// missing certificate or a name OpenSSL cannot compare never matches.
[[nodiscard]] int SslCertHostMismatch(const TX509Base &cert, const QString &host);
