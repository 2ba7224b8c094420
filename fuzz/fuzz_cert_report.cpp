// The certificate report: a certificate naming anything (common name, DNS alternative names, OCSP
// responder address) as the status line, the log and the chain report show it. No control
// character of the peer's reaches a line: names, the report's lines and the verdict's texts.
#include "CertVerdict.h"
#include "FuzzInput.h"
#include "TextControls.h"

#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

using fuzz::check;
using namespace Qt::Literals::StringLiterals;

namespace {

ASN1_IA5STRING *ia5(QByteArrayView value)
{
    ASN1_IA5STRING *s = ASN1_IA5STRING_new();
    ASN1_STRING_set(s, value.data(), int(value.size()));
    return s;
}

void addOcspUrl(X509 *x, QByteArrayView url)
{
    AUTHORITY_INFO_ACCESS *aia = sk_ACCESS_DESCRIPTION_new_null();
    ACCESS_DESCRIPTION *ad = ACCESS_DESCRIPTION_new();
    ASN1_OBJECT_free(ad->method);
    ad->method = OBJ_nid2obj(NID_ad_OCSP);
    GENERAL_NAME_set0_value(ad->location, GEN_URI, ia5(url));
    sk_ACCESS_DESCRIPTION_push(aia, ad);
    X509_add1_ext_i2d(x, NID_info_access, aia, 0, 0);
    AUTHORITY_INFO_ACCESS_free(aia);
}

// Every line of a text that may hold several (CR LF between them) is free of control characters.
void checkLines(const QString &text)
{
    for (const QString &line : text.split(u"\r\n"_s))
        check(!HasControls(line));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const uchar flags = in.byte();
    const QByteArrayView cn = in.piece('\n');
    const QByteArrayView url = in.piece('\n');
    const X509Ptr x(X509_new());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(cn.data()), int(cn.size()), -1, 0);
    X509_set_issuer_name(x.get(), X509_get_subject_name(x.get()));
    GENERAL_NAMES *names = sk_GENERAL_NAME_new_null();
    while (!in.atEnd()) {
        GENERAL_NAME *g = GENERAL_NAME_new();
        GENERAL_NAME_set0_value(g, GEN_DNS, ia5(in.piece('\n')));
        sk_GENERAL_NAME_push(names, g);
    }
    if (flags & 1)
        X509_add1_ext_i2d(x.get(), NID_subject_alt_name, names, 0, 0);
    GENERAL_NAMES_free(names);
    if (flags & 2)
        addOcspUrl(x.get(), url);

    TX509Base cert(x.get());
    cert.VerifyResult = (flags & 4) ? X509_V_ERR_CERT_NOT_YET_VALID : X509_V_ERR_HOSTNAME_MISMATCH;
    TX509List chain;
    chain.Add(cert);

    check(!HasControls(cert.SubjectCName()));
    check(!HasControls(cert.IssuerCName()));
    check(!HasControls(cert.OcspUrl()));
    checkLines(cert.SubAltNameDNS());
    check(!HasControls(CertDomains(cert)));
    checkLines(chain.AllCertInfo(true, true));

    CertCheckFacts facts;
    facts.ServerName = u"mail.test"_s;
    facts.PeerCert = &cert;
    facts.Chain = chain;
    const CertVerdict v = JudgeServerCert(facts, CertCheckBundle, false, {}, nullptr, nullptr);
    check(v.Failed());
    check(!HasControls(v.Reason) && !HasControls(v.Refusal));
    return 0;
}
