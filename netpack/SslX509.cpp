/*
 * Wraps one OpenSSL certificate and an optional private key in a value type whose copies share
 * both objects through OpenSSL reference counts: constructors given an object, assignment and
 * SetPrivateKey each take a reference of their own, and the destructor releases both. The text
 * readers work straight from the held certificate and give empty results when none is loaded.
 */
#include "SslX509.h"

#include "TextControls.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Only the first entry with that NID is read; a missing name, a missing entry or a string OpenSSL
// cannot convert gives empty text, and the UTF-8 buffer OpenSSL allocates is freed after the copy.
QString nameEntry(const X509_NAME *name, int nid)
{
    if (!name)
        return {};
    const int idx = X509_NAME_get_index_by_NID(name, nid, -1);
    if (idx < 0)
        return {};
    const ASN1_STRING *data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
    unsigned char *utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, data);
    if (len < 0)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), len);
    OPENSSL_free(utf8);
    return BlankControls(std::move(text));   // the peer's names reach status and log lines
}

} // namespace

TX509Base::TX509Base(X509 *cert)
{
    // If the reference cannot be taken the object stays empty rather than holding a pointer it
    // does not own.
    if (cert && X509_up_ref(cert) == 1)
        m_x509 = cert;
}

TX509Base::TX509Base(const TX509Base &other)
    : VerifyResult(other.VerifyResult), VerifyDepth(other.VerifyDepth), VerifyErrors(other.VerifyErrors)
{
    if (other.m_x509 && X509_up_ref(other.m_x509) == 1)
        m_x509 = other.m_x509;
    SetPrivateKey(other.m_key);
}

TX509Base &TX509Base::operator=(const TX509Base &other)
{
    if (this == &other)
        return *this;
    // The new reference is taken before the old one is released, so when both objects share one
    // certificate its count never reaches zero in between.
    X509 *cert = nullptr;
    if (other.m_x509 && X509_up_ref(other.m_x509) == 1)
        cert = other.m_x509;
    X509_free(m_x509);
    m_x509 = cert;
    SetPrivateKey(other.m_key);
    VerifyResult = other.VerifyResult;
    VerifyDepth = other.VerifyDepth;
    VerifyErrors = other.VerifyErrors;
    return *this;
}

TX509Base::~TX509Base()
{
    X509_free(m_x509);
    EVP_PKEY_free(m_key);
}

void TX509Base::SetPrivateKey(EVP_PKEY *key)
{
    // Passing the key already held changes nothing; a failed up-ref leaves no key once the old one
    // is released.
    if (key == m_key)
        return;
    EVP_PKEY *mine = nullptr;
    if (key && EVP_PKEY_up_ref(key) == 1)
        mine = key;
    EVP_PKEY_free(m_key);
    m_key = mine;
}

QString TX509Base::Sha1Hex() const
{
    if (!m_x509)
        return {};
    // SHA-1 gives 20 bytes, so the result is 40 hex digits; bytes 0xAB 0x01 become "AB01".
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(m_x509, EVP_sha1(), md, &len) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(md), len).toHex().toUpper());
}

QString TX509Base::SubjectCName() const
{
    return m_x509 ? nameEntry(X509_get_subject_name(m_x509), NID_commonName) : QString();
}

QString TX509Base::IssuerCName() const
{
    return m_x509 ? nameEntry(X509_get_issuer_name(m_x509), NID_commonName) : QString();
}

QString TX509Base::SubAltNameDNS() const
{
    if (!m_x509)
        return {};
    // The decoded list is a new allocation freed below; entries that are not DNS names are
    // skipped, and each name is read by its length.
    auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(m_x509, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return {};
    QStringList out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME *gn = sk_GENERAL_NAME_value(names, i);
        if (gn->type != GEN_DNS)
            continue;
        const ASN1_IA5STRING *s = gn->d.dNSName;
        // each name blanked on its own: CR LF stays the separator between names
        out.append(BlankControls(QString::fromLatin1(reinterpret_cast<const char *>(ASN1_STRING_get0_data(s)),
                                                     ASN1_STRING_length(s))));
    }
    GENERAL_NAMES_free(names);
    return out.join(u"\r\n"_s);
}

bool TX509Base::SelfSigned() const
{
    return m_x509 && (X509_get_extension_flags(m_x509) & EXFLAG_SS) != 0;
}

QString TX509Base::FirstVerifyErrorMsg() const
{
    // Without per-certificate errors the session result is used, so 0 (X509_V_OK) yields OpenSSL's
    // success text.
    const int code = VerifyErrors.isEmpty() ? VerifyResult : VerifyErrors.first();
    return X509VerifyErrorText(code);
}

QString X509VerifyErrorText(int code)
{
    return QString::fromUtf8(X509_verify_cert_error_string(code));
}
