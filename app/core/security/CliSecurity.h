// CliSecurity: the settings dialogs' 15 TLS security levels onto the TLS context's choices.
#pragma once

#include "SslContext.h"

// The "or better" and cipher-list levels become the nearest floor the context offers.
[[nodiscard]] TSslCliSecurity CliSecurityFor(int level);
