// A small PKI for the certificate tests: root -> intermediate -> server "mail.test", the CAs
// naming an OCSP responder, and a trusted-root file holding only the root.
#pragma once

#include "TestPki.h"
#include "SslX509.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace certtest {

using namespace tvtest::pki;

// Server certificate options: common name "mail.test" plus a second DNS name, pop.mail.test, so a
// test can reach the same certificate under a name other than the one it was judged for. ocspUrl
// is copied as given and may be empty.
inline CertOpts serverOpts(const QString &ocspUrl)
{
    CertOpts s;
    s.cn = QStringLiteral("mail.test");
    s.dns = {QStringLiteral("mail.test"), QStringLiteral("pop.mail.test")};
    s.ocspUrl = ocspUrl;
    return s;
}

// Certificates are made in the order root, intermediate, leaf, because each makeCert call needs
// its issuer already built. Only the root goes into roots.pem in the temporary directory and into
// the X509 store.
struct Pki {
    explicit Pki(const QString &ocspUrl = {})
    {
        CertOpts r;
        r.cn = QStringLiteral("Tarvolin Test Root");
        r.ca = true;
        root = makeCert(r, nullptr);
        CertOpts i;
        i.cn = QStringLiteral("Tarvolin Test Intermediate");
        i.ca = true;
        i.ocspUrl = ocspUrl;
        inter = makeCert(i, &root);
        // The leaf and the intermediate carry the caller's OCSP URL; the root is made with none.
        leaf = makeCert(serverOpts(ocspUrl), &inter);
        EXPECT_TRUE(dir.isValid());
        caFile = dir.filePath(QStringLiteral("roots.pem"));
        EXPECT_TRUE(writeFile(caFile, root.pem()));
        store.reset(X509_STORE_new());
        X509_STORE_add_cert(store.get(), root.get());
    }

    // Issues one more server certificate under the intermediate, with options the caller picks.
    [[nodiscard]] Cert server(const CertOpts &opts) const { return makeCert(opts, &inter); }

    static TX509Base x509(const Cert &c) { return TX509Base(c.get()); }
    // Wraps each Cert pointer in a TX509Base, keeping the order of the initializer list.
    static TX509List list(std::initializer_list<const Cert *> certs)
    {
        TX509List l;
        for (const Cert *c : certs)
            l.Add(TX509Base(c->get()));
        return l;
    }

    QTemporaryDir dir;
    Cert root, inter, leaf;
    QString caFile;
    X509StorePtr store;
};

} // namespace certtest
