// TX509Base/TX509List: loading from PEM and DER, the printable report, and the helpers the
// certificate checks share.
#include "SslX509.h"
#include "TextControls.h"

#include <QDateTime>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A certificate file is small; a bundle of every public root is about 250 KB.
constexpr qint64 kMaxCertFileSize = 8 * 1024 * 1024;

// Lets BioPtr release the memory BIO when it leaves scope.
struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The BIO reads the QByteArray's buffer in place without copying it, so it must not outlive the
// data it was made from.
BioPtr memBio(const QByteArray &data)
{
    return BioPtr(BIO_new_mem_buf(data.constData(), int(data.size())));
}

QString asn1Text(const ASN1_STRING *s)
{
    unsigned char *utf8 = nullptr;
    const int len = ASN1_STRING_to_UTF8(&utf8, s);
    if (len < 0)
        return {};
    QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), len);
    OPENSSL_free(utf8);
    return BlankControls(std::move(text));   // names come from the peer: they never break a report line
}

// Unlike a single lookup, every entry with the NID is collected, each search starting after the
// previous hit; a subject with two CN entries gives "a, b".
QString nameEntries(const X509_NAME *name, int nid)
{
    QStringList values;
    int pos = -1;
    while (name && (pos = X509_NAME_get_index_by_NID(name, nid, pos)) >= 0)
        values << asn1Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, pos)));
    return values.join(u", "_s);
}

// struct tm counts years from 1900 and months from 0, hence the offsets (tm_mon 0 becomes month
// 1); a missing or unreadable time gives empty text.
QString asn1TimeText(const ASN1_TIME *t)
{
    struct tm tm {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return {};
    return QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                     QTime(tm.tm_hour, tm.tm_min, tm.tm_sec), Qt::UTC)
        .toString(Qt::ISODate);
}

// Only IP entries are printed: 4 bytes as dotted decimal, 16 bytes as eight hex groups without
// zero compression; any other length is skipped.
QString ipAltNames(X509 *x)
{
    auto *names = static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
    if (!names)
        return {};
    QStringList out;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME *gn = sk_GENERAL_NAME_value(names, i);
        if (gn->type != GEN_IPADD)
            continue;
        const QByteArray raw(reinterpret_cast<const char *>(ASN1_STRING_get0_data(gn->d.iPAddress)),
                             ASN1_STRING_length(gn->d.iPAddress));
        QStringList parts;
        if (raw.size() == 4) {
            // The cast to quint8 keeps bytes above 0x7F positive: 0xC0 prints as 192, not -64.
            for (const char b : raw)
                parts << QString::number(quint8(b));
            out << parts.join(u'.');
        } else if (raw.size() == 16) {
            for (int g = 0; g < 8; ++g)
                parts << QString::number((quint8(raw[2 * g]) << 8) | quint8(raw[2 * g + 1]), 16);
            out << parts.join(u':');
        }
    }
    GENERAL_NAMES_free(names);
    return out.join(u", "_s);
}

// BN_bn2hex output is freed with OPENSSL_free; if either conversion fails the serial is empty, and
// the frees accept null.
QString serialHex(X509 *x)
{
    BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
    char *hex = bn ? BN_bn2hex(bn) : nullptr;
    const QString out = hex ? QString::fromLatin1(hex) : QString();
    OPENSSL_free(hex);
    BN_free(bn);
    return out;
}

} // namespace

QString NetUnwrapNames(const QString &names)
{
    QString out = names.trimmed();
    // CR LF pairs are replaced before lone LF, so "a\r\nb" becomes "a, b" rather than "a\r, b".
    out.replace(u"\r\n"_s, u", "_s);
    out.replace(u'\n', u", "_s);
    out.replace(u'\r', u' ');
    return out;
}

// Each certificate pushed carries its own reference, which the stack's deleter releases; entries
// without a certificate or whose up-ref fails are skipped, so the stack can be shorter than the
// list. A failed allocation returns a null pointer.
X509StackPtr X509ListToStack(const TX509List &list)
{
    X509StackPtr stack(sk_X509_new_null());
    if (!stack)
        return stack;
    for (const TX509Base &c : list) {
        X509 *x = c.X509Handle();
        // If the push fails, the reference just taken is released so it does not leak.
        if (x && X509_up_ref(x) == 1 && sk_X509_push(stack.get(), x) <= 0)
            X509_free(x);
    }
    return stack;
}

// Assigning a default object first drops the old certificate, key and verify results, so a failed
// load leaves the object empty. Only the first PEM certificate block is read.
bool TX509Base::LoadFromPem(const QByteArray &pem)
{
    *this = TX509Base();
    const BioPtr bio = memBio(pem);
    m_x509 = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    // Clears the queue so a parse failure here is not reported by a later OpenSSL call.
    ERR_clear_error();
    return IsCertLoaded();
}

bool TX509Base::LoadFromDer(const QByteArray &der)
{
    *this = TX509Base();
    const auto *begin = reinterpret_cast<const unsigned char *>(der.constData());
    const unsigned char *p = begin;
    // d2i_X509 advances p past the bytes it consumed; empty input fails here.
    m_x509 = d2i_X509(nullptr, &p, long(der.size()));
    if (m_x509 && p != begin + der.size()) {   // trailing bytes: not one certificate
        X509_free(m_x509);
        m_x509 = nullptr;
    }
    ERR_clear_error();
    return IsCertLoaded();
}

bool TX509Base::LoadFromFile(const QString &fileName)
{
    *this = TX509Base();
    QFile f(fileName);
    // The size limit is checked before reading, so an oversized file is never loaded; a failed
    // open still leaves the object emptied.
    if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxCertFileSize)
        return false;
    const QByteArray data = f.readAll();
    // Input with a PEM header anywhere is read as PEM, anything else as DER.
    return data.contains("-----BEGIN") ? LoadFromPem(data) : LoadFromDer(data);
}

QString TX509Base::OcspUrl() const
{
    if (!m_x509)
        return {};
    // Returns a new list (or null) of every OCSP responder; only the first is kept.
    STACK_OF(OPENSSL_STRING) *urls = X509_get1_ocsp(m_x509);
    QString url;
    if (urls && sk_OPENSSL_STRING_num(urls) > 0)
        url = BlankControls(QString::fromUtf8(sk_OPENSSL_STRING_value(urls, 0)));   // reaches log lines
    X509_email_free(urls);   // the matching free for X509_get1_ocsp
    return url;
}

QString TX509Base::CertInfo(bool addInfo, bool verifyInfo) const
{
    if (!m_x509)
        return u"No certificate"_s;
    // Joins all CN values and appends all O values when present, e.g. "host, (O): Org".
    const auto withOrg = [](const X509_NAME *name) {
        const QString org = nameEntries(name, NID_organizationName);
        return nameEntries(name, NID_commonName) + (org.isEmpty() ? QString() : u", (O): "_s + org);
    };
    QStringList lines;
    lines << u"Issued to (CN): "_s + withOrg(X509_get_subject_name(m_x509));
    lines << u"Issuer (CN): "_s + withOrg(X509_get_issuer_name(m_x509));
    if (addInfo) {
        lines << u"Valid from: "_s + asn1TimeText(X509_get0_notBefore(m_x509)) + u", Expires: "_s
                     + asn1TimeText(X509_get0_notAfter(m_x509));
        const QString dns = SubAltNameDNS();
        if (!dns.isEmpty())
            lines << u"Alt Names (DNS): "_s + NetUnwrapNames(dns);
        const QString ip = ipAltNames(m_x509);
        if (!ip.isEmpty())
            lines << u"Alt Names (IP): "_s + ip;
        lines << u"Serial: "_s + serialHex(m_x509) + u", SHA-1 Fingerprint: "_s + Sha1Hex();
        if (SelfSigned())
            lines << u"Self Signed"_s;
    }
    if (verifyInfo) {
        // "ok" only when no error was recorded and the session result is X509_V_OK; otherwise the
        // recorded errors are listed, falling back to the session result when none were recorded.
        if (VerifyErrors.isEmpty() && VerifyResult == X509_V_OK) {
            lines << u"Verified: ok"_s;
        } else {
            QStringList errs;
            for (const int e : VerifyErrors)
                errs << X509VerifyErrorText(e);
            if (errs.isEmpty())
                errs << X509VerifyErrorText(VerifyResult);
            lines << u"Verify Errors: "_s + errs.join(u", "_s);
        }
    }
    return lines.join(u"\r\n"_s);
}

// Existing entries are kept; reading stops at the first block that cannot be parsed or at the end,
// and each temporary reference is released once the list holds its own.
int TX509List::LoadAllFromPem(const QByteArray &pem)
{
    const BioPtr bio = memBio(pem);
    int n = 0;
    while (bio) {
        const X509Ptr x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!x)
            break;
        Add(TX509Base(x.get()));   // takes a reference of its own
        ++n;
    }
    ERR_clear_error();             // the end of the data reads as an error
    return n;
}

// Numbered from 1, e.g. "#1 Issued to (CN): ...", with each report's lines joined by CR LF and
// reports separated by an empty line.
QString TX509List::AllCertInfo(bool addInfo, bool verifyInfo) const
{
    QStringList parts;
    int i = 0;
    for (const TX509Base &c : m_items)
        parts << u"#"_s + QString::number(++i) + u" "_s + c.CertInfo(addInfo, verifyInfo);
    return parts.join(u"\r\n\r\n"_s);
}
