// CliSecurity: the settings dialogs' 15 TLS security levels onto the TLS context's choices.
#pragma once

#include "SslContext.h"

// The "or better" and cipher-list levels become the nearest floor the context offers: "TLSv1.2 or
// Better" (the default) and anything unknown the context's default, which refuses the keys the
// system's own TLS set-up refuses; the older "TLSv1 or Better", "TLSv1.1 or Better" and "Backward
// Ciphers" the backward floor, which still takes an RSA-1024 key.
[[nodiscard]] TSslCliSecurity CliSecurityFor(int level);
