#include "SslContext.h"

#include "NetLogger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;

void TvSslInstallContextCallbacks(SSL_CTX *ctx);   // SslWSocket.cpp: session and client-certificate hooks

namespace {

// Protocol range and OpenSSL security level of each TSslCliSecurity value; 0 for a protocol
// bound leaves the library's, -1 for the level too. A level marked `floor` is raised to the
// library's own default when that is higher: the default choice never accepts what the system's
// TLS set-up refuses (Debian's asks for 112-bit keys, so no RSA-1024).
struct SecurityRow { int minProto, maxProto, level; bool floor; };
constexpr SecurityRow kSecurity[] = {
    /* sslCliSecIgnore   */ {0, 0, -1, false},
    /* sslCliSecNone     */ {0, 0, 0, false},
    /* sslCliSecSsl3     */ {SSL3_VERSION, SSL3_VERSION, 0, false},
    /* sslCliSecTls1     */ {TLS1_VERSION, TLS1_VERSION, 0, false},
    /* sslCliSecTls11    */ {TLS1_1_VERSION, TLS1_1_VERSION, 0, false},
    /* sslCliSecTls12    */ {TLS1_2_VERSION, TLS1_2_VERSION, 2, false},
    /* sslCliSecTls13    */ {TLS1_3_VERSION, TLS1_3_VERSION, 2, false},
    /* sslCliSecDefault  */ {TLS1_2_VERSION, 0, 2, true},
    /* sslCliSecHigh     */ {TLS1_2_VERSION, 0, 2, false},
    /* sslCliSecHigh128  */ {TLS1_2_VERSION, 0, 3, false},
    /* sslCliSecHigh192  */ {TLS1_2_VERSION, 0, 4, false},
    /* sslCliSecBackward */ {TLS1_2_VERSION, 0, 1, false},
};
static_assert(std::size(kSecurity) == sslCliSecBackward + 1);

QString lastSslError()
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e)
        return {};
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return u" - "_s + QString::fromUtf8(buf);
}

} // namespace

TSslContext::~TSslContext()
{
    DeInitContext();
}

namespace {

// What tells one state of a file from another: its modification time and size; empty when absent.
QString fileStamp(const QString &name)
{
    const QFileInfo fi(name);
    if (name.isEmpty() || !fi.exists())
        return {};
    return QString::number(fi.lastModified().toMSecsSinceEpoch()) + u'/' + QString::number(fi.size());
}

} // namespace

bool TSslContext::CAFileChanged() const
{
    return m_ctx && (SslCAFile != m_loadedCAFile || fileStamp(SslCAFile) != m_loadedCAStamp);
}

void TSslContext::DeInitContext()
{
    SSL_CTX_free(m_ctx);
    m_ctx = nullptr;
}

X509_STORE *TSslContext::X509Store() const
{
    return m_ctx ? SSL_CTX_get_cert_store(m_ctx) : nullptr;
}

void TSslContext::fail(const QString &msg) const
{
    if (m_netLogger)
        m_netLogger->DoDebugLog(nullptr, loSslErr, u"SSL context: "_s + msg);
    throw ESslContextException(msg);
}

void TSslContext::InitContext()
{
    DeInitContext();
    ERR_clear_error();
    // The default library context: the legacy provider is never loaded into it.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new_ex(nullptr, nullptr, TLS_client_method()),
                                                           &SSL_CTX_free);
    if (!ctx)
        fail(u"Error creating SSL context"_s + lastSslError());

    const SecurityRow &row = kSecurity[std::clamp<int>(SslCliSecurity, 0, sslCliSecBackward)];
    if (row.level >= 0)
        SSL_CTX_set_security_level(ctx.get(), row.floor ? std::max(row.level, SSL_CTX_get_security_level(ctx.get()))
                                                        : row.level);
    if (SSL_CTX_set_min_proto_version(ctx.get(), row.minProto) != 1
        || SSL_CTX_set_max_proto_version(ctx.get(), row.maxProto) != 1)
        fail(u"Protocol version not supported"_s + lastSslError());
    SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);

    long cacheMode = SSL_SESS_CACHE_OFF;
    if (SslSessionCacheModes & sslSESS_CACHE_CLIENT) cacheMode |= SSL_SESS_CACHE_CLIENT;
    if (SslSessionCacheModes & sslSESS_CACHE_SERVER) cacheMode |= SSL_SESS_CACHE_SERVER;
    if (SslSessionCacheModes & sslSESS_CACHE_NO_AUTO_CLEAR) cacheMode |= SSL_SESS_CACHE_NO_AUTO_CLEAR;
    if (SslSessionCacheModes & sslSESS_CACHE_NO_INTERNAL_LOOKUP) cacheMode |= SSL_SESS_CACHE_NO_INTERNAL_LOOKUP;
    if (SslSessionCacheModes & sslSESS_CACHE_NO_INTERNAL_STORE) cacheMode |= SSL_SESS_CACHE_NO_INTERNAL_STORE;
    SSL_CTX_set_session_cache_mode(ctx.get(), cacheMode);
    TvSslInstallContextCallbacks(ctx.get());

    const QString caStamp = fileStamp(SslCAFile);   // before the read: a write during it shows next time
    if (!SslCAFile.isEmpty()) {
        if (!QFile::exists(SslCAFile))
            fail(u"File not found \""_s + SslCAFile + u"\""_s);
        if (SSL_CTX_load_verify_locations(ctx.get(), QFile::encodeName(SslCAFile).constData(), nullptr) != 1)
            fail(u"Can't load CA file \""_s + SslCAFile + u"\""_s + lastSslError());
    }
    if (!SslCALines.trimmed().isEmpty()) {
        const QByteArray pem = SslCALines.toUtf8();
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())),
                                                      &BIO_free);
        X509_STORE *store = SSL_CTX_get_cert_store(ctx.get());
        int added = 0;
        while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);   // a duplicate is harmless
            X509_free(cert);
            ++added;
        }
        ERR_clear_error();   // the end of the text shows as a "no start line" error
        if (!added)
            fail(u"No certificate found in the CA lines"_s);
    }
    if (SslCAFile.isEmpty() && SslCALines.trimmed().isEmpty()
        && SSL_CTX_set_default_verify_paths(ctx.get()) != 1)
        fail(u"Can't load the system's trusted roots"_s + lastSslError());

    m_ctx = ctx.release();
    m_loadedCAFile = SslCAFile;
    m_loadedCAStamp = caStamp;
}
