// MailQueueSetup: the mail queue set up from the preferences when it starts. Free of widgets.
#pragma once

#include "sending/MailSending.h"
#include "settings/Preferences.h"

#include <QString>

#include <optional>

class TNetMailQueue;

// What setting the queue up made of the preferences.
struct MailQueueSetup {
    QString Failure;                                 // not empty: the queue stays stopped, the status says this
    std::optional<QueueServerEntry> DefaultServer;   // none without a default SMTP server
    bool SslSecurityDefaulted = false;               // its TLS level of 0 or less became kDefaultSslSecurity
};

// Sets the queue's folder ("mailqu" in the headers folder, made private), retry list, start
// delay, flags and certificate options from the preferences, and makes the default server's
// entry for its server list. `sslRootFile` is the trusted roots bundle beside the program, if any.
[[nodiscard]] MailQueueSetup SetUpMailQueue(TNetMailQueue &q, const PrefSettings &pref, const QString &sslRootFile);
