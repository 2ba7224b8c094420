// DemoMessages: the generated messages of the demonstration mailbox (scripts/demo).
#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// Message n of the demo mailbox, lines ended by LF; the kind cycles with n (seven kinds: ordinary,
// spam-like, non-Latin subjects, broken headers, attachments, newsletters) so every screenful shows
// a mix. `rnd` picks dates and attachment bytes.
[[nodiscard]] QByteArray DemoMessage(int n, QRandomGenerator &rnd);
