// An aiosmtpd with STARTTLS and implicit TLS under a test CA, and a TLS client wired to trust
// that CA and to refuse a certificate that fails its check.
#pragma once

#include "SmtpProt.h"
#include "SmtpServer.h"
#include "SslContext.h"
#include "TestCa.h"

#include <QTemporaryDir>

#include <memory>

namespace tvtest {

struct SmtpTlsPeer {
    // The server's options with this CA's certificate and key added.
    [[nodiscard]] SmtpServerOptions tlsOptions(SmtpServerOptions o = {}) const
    {
        o.certFile = ca.serverCertFile();
        o.keyFile = ca.serverKeyFile();
        return o;
    }

    void attach(TSslSmtpCli &cli)
    {
        ctx.SslCAFile = ca.caFile();
        cli.SslSocket().SslContext = &ctx;
        cli.OnSslHandshakeDone = [this](QObject *, quint16 err, TX509Base *cert, bool &disconnect) {
            ++handshakes;
            disconnect = err != 0 || !cert || cert->VerifyResult != 0;
        };
    }

    QTemporaryDir tmp;
    TestCa ca{tmp.path()};
    std::unique_ptr<SmtpServer> server;
    TSslContext ctx;
    int handshakes = 0;
};

} // namespace tvtest
