// Certificate host names: a certificate naming anything (DNS and IP alternative names, common
// name) checked against any host. The verdict is one of three codes, and a plain host name that
// the certificate lists word for word always matches.
#include "FuzzInput.h"
#include "SslHostName.h"

#include <QHostAddress>

#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

using fuzz::check;

namespace {

void addName(GENERAL_NAMES *names, int type, QByteArrayView value)
{
    GENERAL_NAME *g = GENERAL_NAME_new();
    ASN1_STRING *s = type == GEN_IPADD ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new();
    ASN1_STRING_set(s, value.data(), int(value.size()));
    GENERAL_NAME_set0_value(g, type, s);
    sk_GENERAL_NAME_push(names, g);
}

// A host name by RFC 1123 2.1 in lower case, no label that IDNA reserves ("ab--"): labels of 1 to
// 63 letters, digits and inner hyphens.
bool plainHostName(QByteArrayView name)
{
    if (name.isEmpty() || name.size() > 253)
        return false;
    for (const QByteArray &label : name.toByteArray().split('.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith('-') || label.endsWith('-')
            || label.contains("--"))
            return false;
        for (const char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const uchar flags = in.byte();
    const QByteArrayView host = in.piece('\n');
    const QByteArrayView cn = in.piece('\n');
    const X509Ptr x(X509_new());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(cn.data()), int(cn.size()), -1, 0);
    QList<QByteArrayView> dnsNames;
    GENERAL_NAMES *names = sk_GENERAL_NAME_new_null();
    while (!in.atEnd()) {
        const QByteArrayView name = in.piece('\n');
        const bool ip = !name.isEmpty() && (uchar(name[0]) & 0x80);
        addName(names, ip ? GEN_IPADD : GEN_DNS, ip ? name.sliced(1) : name);
        if (!ip)
            dnsNames << name;
    }
    if (flags & 1)
        X509_add1_ext_i2d(x.get(), NID_subject_alt_name, names, 0, 0);
    GENERAL_NAMES_free(names);

    const TX509Base cert(x.get());
    const int verdict = SslCertHostMismatch(cert, QString::fromUtf8(host));
    check(verdict == 0 || verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH);
    if ((flags & 1) && plainHostName(host) && dnsNames.contains(host) && QHostAddress(QString::fromUtf8(host)).isNull())
        check(verdict == 0);
    (void)cert.SubAltNameDNS();
    (void)cert.SubjectCName();
    return 0;
}
