/*
 * Wraps OpenSSL certificates for reading and reporting: TX509Base holds one reference-counted X509
 * together with the verify codes recorded by whoever checked the chain, and TX509List keeps an
 * ordered set of them. Certificates come in from PEM, DER, files or OpenSSL stacks through
 * OpenSSL's parsers. The accessors pull names, alternative names, serial, validity, fingerprint
 * and OCSP responder out of the held certificate, returning empty values when none is loaded.
 * Multi-valued fields come back joined by CR LF, and CertInfo and AllCertInfo turn them into
 * one-line report entries through NetUnwrapNames.
 */
#include "X509Certs.h"

#include <QFile>
#include <QTimeZone>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A certificate file is small; a bundle of every public root is about 250 KB.
constexpr qint64 kMaxCertFileSize = 8 * 1024 * 1024;

// Separator between the values of a multi-valued field; NetUnwrapNames splits on it, so every
// joined field must use exactly this.
const QString kCrLf = u"\r\n"_s;

struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct GenNamesFree {
    void operator()(GENERAL_NAMES *n) const { GENERAL_NAMES_free(n); }
};

// BIO_new_mem_buf reads the array's bytes in place without copying, so the array must stay alive
// and unchanged while the BIO is used; every caller here keeps it in scope for the BIO's whole
// life.
BioPtr memBio(const QByteArray &data)
{
    return BioPtr(BIO_new_mem_buf(data.constData(), int(data.size())));
}

// Converts any ASN.1 string type to UTF-8 and returns empty when OpenSSL cannot convert it;
// control characters become blanks, e.g. "a\r\nb" turns into "a  b", so a CR LF inside one name
// never looks like the separator between two values.
QString asn1String(const ASN1_STRING *s)
{
    unsigned char *utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, s);
    if (len < 0)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), len);
    OPENSSL_free(utf8);
    // names come from the peer: keep them on one line
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    return text;
}

// X509_NAME_get_index_by_NID returns the next matching entry after pos and a negative value when
// none is left, so starting at -1 visits every entry; two common names "a" and "b" give "a\r\nb".
QString nameEntries(const X509_NAME *name, int nid)
{
    if (!name)
        return {};
    QStringList values;
    int pos = -1;
    while ((pos = X509_NAME_get_index_by_NID(name, nid, pos)) >= 0)
        values << asn1String(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, pos)));
    return values.join(kCrLf);
}

// struct tm counts years from 1900 and months from 0, hence the two offsets; an absent or
// unparsable time yields an invalid QDateTime.
QDateTime asn1Time(const ASN1_TIME *t)
{
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC);
}

// Decodes the subject alternative name extension, keeps only entries of the asked type, and frees
// the decoded list through the deleter on every return path. A 4-byte IP prints as dotted decimal;
// a 16-byte one as eight hex groups with leading zeros dropped and no "::" shortening, e.g. bytes
// 00 01 give group "1". Other lengths are skipped.
QString altNames(X509 *x, int type)
{
    if (!x)
        return {};
    std::unique_ptr<GENERAL_NAMES, GenNamesFree> names(static_cast<GENERAL_NAMES *>(
        X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr)));
    if (!names)
        return {};
    QStringList out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME *gn = sk_GENERAL_NAME_value(names.get(), i);
        if (gn->type != type)
            continue;
        if (type == GEN_DNS) {
            out << asn1String(gn->d.dNSName);
        } else if (type == GEN_IPADD) {
            const ASN1_OCTET_STRING *ip = gn->d.iPAddress;
            const QByteArray raw(reinterpret_cast<const char *>(ASN1_STRING_get0_data(ip)),
                                 ASN1_STRING_length(ip));
            if (raw.size() == 4) {
                out << u"%1.%2.%3.%4"_s.arg(quint8(raw[0])).arg(quint8(raw[1]))
                           .arg(quint8(raw[2])).arg(quint8(raw[3]));
            } else if (raw.size() == 16) {
                QStringList groups;
                for (int g = 0; g < 8; ++g)
                    groups << QString::number((quint8(raw[2 * g]) << 8) | quint8(raw[2 * g + 1]), 16);
                out << groups.join(u':');
            }
        }
    }
    return out.join(kCrLf);
}

QString verifyErrorText(int err)
{
    return QString::fromUtf8(X509_verify_cert_error_string(err));
}

} // namespace

// Trims first, then turns CR LF pairs into ", " before lone LFs, so a pair never yields two
// separators: "a\r\nb\nc" becomes "a, b, c"; a lone CR becomes a blank.
QString NetUnwrapNames(const QString &names)
{
    QString out = names.trimmed();
    out.replace(u"\r\n"_s, u", "_s);
    out.replace(u'\n', u", "_s);
    out.replace(u'\r', u' ');
    return out;
}

// ---------------------------------------------------------------- TX509Base

TX509Base::TX509Base(X509 *cert)
{
    SetX509(cert);
}

// Copies share the X509 by raising its reference count, so each holder's unique_ptr frees exactly
// one reference; if X509_up_ref fails, the copy is empty but still carries the verify results.
TX509Base::TX509Base(const TX509Base &other)
    : m_verifyResult(other.m_verifyResult), m_firstVerifyResult(other.m_firstVerifyResult)
{
    if (other.m_x509 && X509_up_ref(other.m_x509.get()) == 1)
        m_x509.reset(other.m_x509.get());
}

// Copy into a temporary, then move-assign, so the old certificate's reference is released by the
// move and self-assignment is a no-op.
TX509Base &TX509Base::operator=(const TX509Base &other)
{
    if (this != &other) {
        TX509Base copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Verify results are cleared even for nullptr; the object takes its own reference, so the caller
// keeps and must still free its own.
void TX509Base::SetX509(X509 *cert)
{
    ClearVerifyResults();
    m_x509.reset();
    if (cert && X509_up_ref(cert) == 1)
        m_x509.reset(cert);
}

void TX509Base::Clear()
{
    m_x509.reset();
    ClearVerifyResults();
}

// Clear runs first so a failed parse leaves nothing loaded; only the first certificate block in
// the data is read.
bool TX509Base::LoadFromPem(const QByteArray &pem)
{
    Clear();
    const BioPtr bio = memBio(pem);
    if (!bio)
        return false;
    m_x509.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    return IsCertLoaded();
}

// d2i_X509 advances p past the bytes it parsed, which is how the trailing-byte check below tells
// where parsing stopped.
bool TX509Base::LoadFromDer(const QByteArray &der)
{
    Clear();
    const auto *p = reinterpret_cast<const unsigned char *>(der.constData());
    m_x509.reset(d2i_X509(nullptr, &p, long(der.size())));
    // trailing bytes mean this was not one certificate
    if (m_x509 && p != reinterpret_cast<const unsigned char *>(der.constData()) + der.size())
        m_x509.reset();
    return IsCertLoaded();
}

// Files over the size cap are refused before reading; any "-----BEGIN" marker selects PEM,
// anything else is tried as DER.
bool TX509Base::LoadFromFile(const QString &fileName)
{
    Clear();
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxCertFileSize)
        return false;
    const QByteArray data = f.readAll();
    if (data.contains("-----BEGIN"))
        return LoadFromPem(data);
    return LoadFromDer(data);
}

// The first i2d_X509 call with a null output only measures the length; the second writes into the
// sized buffer.
QByteArray TX509Base::SaveToDer() const
{
    if (!m_x509)
        return {};
    const int len = i2d_X509(m_x509.get(), nullptr);
    if (len <= 0)
        return {};
    QByteArray der(len, Qt::Uninitialized);
    auto *p = reinterpret_cast<unsigned char *>(der.data());
    i2d_X509(m_x509.get(), &p);
    return der;
}

// BIO_get_mem_data points into the BIO's own memory, so the bytes are copied into the QByteArray
// before the BIO is freed on return.
QByteArray TX509Base::SaveToPem() const
{
    if (!m_x509)
        return {};
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), m_x509.get()) != 1)
        return {};
    char *data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, len);
}

// SHA-1 over the DER encoding: 20 bytes give 40 upper-case hex characters; IndexOfSha1 compares
// ignoring case.
QString TX509Base::Sha1Hex() const
{
    if (!m_x509)
        return {};
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(m_x509.get(), EVP_sha1(), md, &len) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(md), len).toHex().toUpper());
}

QString TX509Base::SubjectCName() const
{
    return m_x509 ? nameEntries(X509_get_subject_name(m_x509.get()), NID_commonName) : QString();
}

QString TX509Base::SubjectOName() const
{
    return m_x509 ? nameEntries(X509_get_subject_name(m_x509.get()), NID_organizationName) : QString();
}

QString TX509Base::IssuerCName() const
{
    return m_x509 ? nameEntries(X509_get_issuer_name(m_x509.get()), NID_commonName) : QString();
}

QString TX509Base::IssuerOName() const
{
    return m_x509 ? nameEntries(X509_get_issuer_name(m_x509.get()), NID_organizationName) : QString();
}

QString TX509Base::SubAltNameDNS() const
{
    return altNames(m_x509.get(), GEN_DNS);
}

QString TX509Base::SubAltNameIP() const
{
    return altNames(m_x509.get(), GEN_IPADD);
}

// Goes through a BIGNUM so serials of any length print as hex; both the BIGNUM and the hex buffer
// are freed before returning.
QString TX509Base::SerialNumHex() const
{
    if (!m_x509)
        return {};
    BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(m_x509.get()), nullptr);
    if (!bn)
        return {};
    char *hex = BN_bn2hex(bn);
    const QString out = hex ? QString::fromLatin1(hex) : QString();
    OPENSSL_free(hex);
    BN_free(bn);
    return out;
}

QDateTime TX509Base::ValidNotBefore() const
{
    return m_x509 ? asn1Time(X509_get0_notBefore(m_x509.get())) : QDateTime();
}

QDateTime TX509Base::ValidNotAfter() const
{
    return m_x509 ? asn1Time(X509_get0_notAfter(m_x509.get())) : QDateTime();
}

// With the second argument 1, OpenSSL also checks the signature against the certificate's own key,
// not only that issuer and subject match.
bool TX509Base::SelfSigned() const
{
    return m_x509 && X509_self_signed(m_x509.get(), 1) == 1;
}

// X509_get1_ocsp returns a newly allocated list of every responder URL; only the first is used,
// and the list is freed even when empty.
QString TX509Base::OcspUrl() const
{
    if (!m_x509)
        return {};
    STACK_OF(OPENSSL_STRING) *urls = X509_get1_ocsp(m_x509.get());
    QString url;
    if (urls && sk_OPENSSL_STRING_num(urls) > 0)
        url = QString::fromUtf8(sk_OPENSSL_STRING_value(urls, 0));
    X509_email_free(urls);                       // the matching free for X509_get1_ocsp
    return url;
}

QString TX509Base::VerifyErrorMsg() const
{
    return verifyErrorText(m_verifyResult);
}

QString TX509Base::FirstVerifyErrorMsg() const
{
    return verifyErrorText(m_firstVerifyResult);
}

// X509_V_OK is ignored; the first error stays until ClearVerifyResults, while later errors
// overwrite the final one: errors A then B leave first A and final B.
void TX509Base::RecordVerifyError(int error)
{
    if (error != X509_V_OK && m_firstVerifyResult == X509_V_OK)
        m_firstVerifyResult = error;
    if (error != X509_V_OK)
        m_verifyResult = error;
}

void TX509Base::ClearVerifyResults()
{
    m_verifyResult = X509_V_OK;
    m_firstVerifyResult = X509_V_OK;
}

// The verify line reports the first error, not the last, and says ok only when both recorded
// results are X509_V_OK.
QString TX509Base::CertInfo(bool addInfo, bool verifyInfo) const
{
    if (!m_x509)
        return u"No certificate"_s;
    QStringList lines;
    lines << u"Issued to (CN): "_s + NetUnwrapNames(SubjectCName())
                 + (SubjectOName().isEmpty() ? QString() : u", (O): "_s + NetUnwrapNames(SubjectOName()));
    lines << u"Issuer (CN): "_s + NetUnwrapNames(IssuerCName())
                 + (IssuerOName().isEmpty() ? QString() : u", (O): "_s + NetUnwrapNames(IssuerOName()));
    if (addInfo) {
        lines << u"Valid from: "_s + ValidNotBefore().toString(Qt::ISODate)
                     + u", Expires: "_s + ValidNotAfter().toString(Qt::ISODate);
        const QString dns = SubAltNameDNS();
        if (!dns.isEmpty())
            lines << u"Alt Names (DNS): "_s + NetUnwrapNames(dns);
        const QString ip = SubAltNameIP();
        if (!ip.isEmpty())
            lines << u"Alt Names (IP): "_s + NetUnwrapNames(ip);
        lines << u"Serial: "_s + SerialNumHex() + u", SHA-1 Fingerprint: "_s + Sha1Hex();
        if (SelfSigned())
            lines << u"Self Signed"_s;
    }
    if (verifyInfo) {
        lines << (m_verifyResult == X509_V_OK && m_firstVerifyResult == X509_V_OK
                      ? u"Verified: ok"_s
                      : u"Verify Error: "_s + FirstVerifyErrorMsg());
    }
    return lines.join(kCrLf);
}

// ---------------------------------------------------------------- TX509List

void TX509List::Add(const TX509Base &cert)
{
    // Empty certificates are not added; the stored copy shares the X509 with cert.
    if (cert.IsCertLoaded())
        m_certs.append(cert);
}

void TX509List::Add(X509 *cert)
{
    // The constructed TX509Base takes its own reference, so the caller keeps ownership of cert.
    if (cert)
        m_certs.append(TX509Base(cert));
}

// Replaces the list; each element gets its own reference, so the stack can be freed independently.
void TX509List::LoadFromStack(const STACK_OF(X509) *stack)
{
    m_certs.clear();
    if (!stack)
        return;
    for (int i = 0; i < sk_X509_num(stack); ++i)
        Add(sk_X509_value(stack, i));
}

// Appends without clearing; reading stops at the first block that fails to parse, and n counts
// only certificates read before it.
int TX509List::LoadAllFromPem(const QByteArray &pem)
{
    const BioPtr bio = memBio(pem);
    if (!bio)
        return 0;
    int n = 0;
    while (X509 *x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        m_certs.append(TX509Base(x));
        X509_free(x);                            // the list holds its own reference
        ++n;
    }
    ERR_clear_error();                           // the end of the data reads as an error
    return n;
}

int TX509List::LoadAllFromFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxCertFileSize)
        return 0;
    return LoadAllFromPem(f.readAll());
}

// Each element is up-referenced so the stack's deleter (sk_X509_pop_free) releases references it
// owns; a failed push drops that reference at once. A null stack comes back when allocation fails.
X509StackPtr TX509List::ToStack() const
{
    X509StackPtr stack(sk_X509_new_null());
    if (!stack)
        return stack;
    for (const TX509Base &c : m_certs) {
        X509 *x = c.X509Handle();
        if (x && X509_up_ref(x) == 1 && sk_X509_push(stack.get(), x) <= 0)
            X509_free(x);
    }
    return stack;
}

// Linear search that recomputes each fingerprint; -1 when no certificate matches.
int TX509List::IndexOfSha1(const QString &sha1Hex) const
{
    for (int i = 0; i < m_certs.size(); ++i)
        if (m_certs[i].Sha1Hex().compare(sha1Hex, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Entries are numbered from 1 and separated by a blank line (two CR LFs).
QString TX509List::AllCertInfo(bool addInfo, bool verifyInfo) const
{
    QStringList parts;
    for (int i = 0; i < m_certs.size(); ++i)
        parts << u"#"_s + QString::number(i + 1) + u" "_s + m_certs[i].CertInfo(addInfo, verifyInfo);
    return parts.join(kCrLf + kCrLf);
}
