// The mailbox the POP3 benchmarks read: user "bench" (password "bench") on a private Dovecot.
#pragma once

#include "DovecotServer.h"

#include <cstdio>

// Adds the user with `messages` generated messages and starts the server; false, with the
// reason on stderr, when Dovecot does not start.
inline bool StartBenchMailbox(tvtest::DovecotServer &server, int messages)
{
    using namespace Qt::Literals::StringLiterals;
    server.addUser(u"bench"_s, u"bench"_s);
    server.seedMessages(u"bench"_s, messages);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "Dovecot did not start: %s\n", qPrintable(error));
        return false;
    }
    return true;
}
