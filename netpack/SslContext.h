// SslContext: the TLS settings shared by client sockets (trusted roots, verify and protocol levels).
#pragma once

#include <QString>

#include <openssl/types.h>

#include <stdexcept>

class TNetLogger;

class ESslContextException : public std::runtime_error {
public:
    explicit ESslContextException(const QString &msg) : std::runtime_error(msg.toStdString()) {}
};

// How strict a client is about protocol versions and key sizes (one row each in the table of
// SslContext.cpp: lowest and highest protocol, OpenSSL security level).
enum TSslCliSecurity {
    sslCliSecIgnore,    // the library's defaults
    sslCliSecNone,      // anything the library can still speak
    sslCliSecSsl3,
    sslCliSecTls1,
    sslCliSecTls11,
    sslCliSecTls12,
    sslCliSecTls13,
    sslCliSecDefault,   // TLS 1.2 or later, 112-bit keys (never less than the library's own default)
    sslCliSecHigh,      // TLS 1.2 or later, 112-bit keys
    sslCliSecHigh128,   // TLS 1.2 or later, 128-bit keys
    sslCliSecHigh192,   // TLS 1.2 or later, 192-bit keys
    sslCliSecBackward,  // TLS 1.2 or later, 80-bit keys (RSA from 1024 bits): for old servers only
};

enum TSslVerifyPeerMode { SslVerifyMode_PEER = 1 };
enum TSslSessCacheMode { sslSESS_CACHE_CLIENT = 1, sslSESS_CACHE_SERVER = 2, sslSESS_CACHE_NO_AUTO_CLEAR = 4,
                         sslSESS_CACHE_NO_INTERNAL_LOOKUP = 8, sslSESS_CACHE_NO_INTERNAL_STORE = 16 };

class TSslContext {
public:
    TSslContext() = default;
    ~TSslContext();
    TSslContext(const TSslContext &) = delete;
    TSslContext &operator=(const TSslContext &) = delete;

    // Trusted roots: a PEM bundle file, or PEM text; with neither, the system's default paths.
    QString SslCAFile;
    QString SslCALines;
    // Whether the peer's certificate is verified; the verdict belongs to the handshake-done
    // handler, so a failed verification never stops the handshake by itself.
    bool SslVerifyPeer = true;
    int SslVerifyPeerModes = SslVerifyMode_PEER;   // TSslVerifyPeerMode bits
    TSslCliSecurity SslCliSecurity = sslCliSecDefault;
    int SslSessionCacheModes = sslSESS_CACHE_CLIENT | sslSESS_CACHE_NO_INTERNAL_STORE;   // TSslSessCacheMode bits

    [[nodiscard]] bool IsCtxInitialized() const { return m_ctx != nullptr; }
    // Builds the OpenSSL context from the settings; raises ESslContextException on failure.
    void InitContext();
    // Frees it, so changed settings apply at the next InitContext (sockets keep their own
    // reference while their session runs).
    void DeInitContext();
    // The context was built from another CA file than SslCAFile names now, or that file was
    // written since (a bundle replaced while the program runs): a new context would trust other
    // roots. False before InitContext.
    [[nodiscard]] bool CAFileChanged() const;
    // The trusted roots, for revocation checks; nullptr before InitContext.
    [[nodiscard]] X509_STORE *X509Store() const;
    [[nodiscard]] SSL_CTX *SslCtx() const { return m_ctx; }

    // Where the context reports its TLS errors (loSslErr); not owned, none by default.
    void SetNetLogger(TNetLogger *logger) { m_netLogger = logger; }
    [[nodiscard]] TNetLogger *NetLogger() const { return m_netLogger; }

private:
    // Reports msg to the logger, then raises it.
    [[noreturn]] void fail(const QString &msg) const;

    SSL_CTX *m_ctx = nullptr;
    TNetLogger *m_netLogger = nullptr;
    QString m_loadedCAFile;      // SslCAFile as InitContext read it
    QString m_loadedCAStamp;     // its modification time and size then
};
