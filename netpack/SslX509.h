// SslX509: a certificate as the TLS socket hands it out, with the verify results recorded for it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <openssl/types.h>
#include <openssl/x509.h>

#include <memory>

// One certificate (shared reference to the OpenSSL object) and, when it came from a handshake,
// the verify errors recorded for it. Copies share the certificate.
class TX509Base {
public:
    TX509Base() = default;
    // Takes a reference of its own (the caller keeps its reference).
    explicit TX509Base(X509 *cert);
    TX509Base(const TX509Base &other);
    TX509Base &operator=(const TX509Base &other);
    ~TX509Base();

    [[nodiscard]] bool IsCertLoaded() const { return m_x509 != nullptr; }
    [[nodiscard]] X509 *X509Handle() const { return m_x509; }

    [[nodiscard]] QString Sha1Hex() const;        // fingerprint, upper-case hex without separators
    [[nodiscard]] QString SubjectCName() const;
    [[nodiscard]] QString IssuerCName() const;
    [[nodiscard]] QString SubAltNameDNS() const;  // DNS alternative names, one a line (CR LF)
    [[nodiscard]] bool SelfSigned() const;

    // Loading replaces the certificate and clears the verify results; false (and nothing
    // loaded) for input that is not exactly one readable certificate.
    bool LoadFromPem(const QByteArray &pem);
    bool LoadFromDer(const QByteArray &der);
    bool LoadFromFile(const QString &fileName);   // PEM or DER
    [[nodiscard]] QString OcspUrl() const;        // first OCSP responder named in the AIA extension
    // Lines describing the certificate: subject and issuer; addInfo adds the validity, names
    // and fingerprint, verifyInfo the verify results.
    [[nodiscard]] QString CertInfo(bool addInfo, bool verifyInfo) const;

    // The session's verify result (the peer certificate) or the first error of this certificate.
    int VerifyResult = 0;
    int VerifyDepth = -1;
    QList<int> VerifyErrors;   // every error the verification recorded for this certificate
    [[nodiscard]] int FirstVerifyResult() const { return VerifyErrors.isEmpty() ? 0 : VerifyErrors.first(); }
    [[nodiscard]] QString FirstVerifyErrorMsg() const;

    // A client certificate's key, for OnSslCliCertRequest; takes a reference of its own.
    void SetPrivateKey(EVP_PKEY *key);
    [[nodiscard]] EVP_PKEY *PrivateKey() const { return m_key; }

private:
    X509 *m_x509 = nullptr;
    EVP_PKEY *m_key = nullptr;
};

// A certificate chain, peer certificate first.
class TX509List {
public:
    [[nodiscard]] int Count() const { return static_cast<int>(m_items.size()); }
    [[nodiscard]] const TX509Base &operator[](int i) const { return m_items.at(i); }
    void Add(const TX509Base &cert) { m_items.append(cert); }
    void Clear() { m_items.clear(); }
    [[nodiscard]] auto begin() const { return m_items.begin(); }
    [[nodiscard]] auto end() const { return m_items.end(); }

    int LoadAllFromPem(const QByteArray &pem);    // appends; returns how many were read
    // Report of every certificate (CertInfo), numbered, a blank line between them.
    [[nodiscard]] QString AllCertInfo(bool addInfo, bool verifyInfo) const;

private:
    QList<TX509Base> m_items;
};

// Text of an OpenSSL verify result ("self-signed certificate", "hostname mismatch").
[[nodiscard]] QString X509VerifyErrorText(int code);

// Multi-valued names (several alternative names) come as one text with the values separated
// by CR LF; this puts them on one line separated by ", ".
[[nodiscard]] QString NetUnwrapNames(const QString &names);

struct X509Free {
    void operator()(X509 *x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct X509StackFree {
    void operator()(STACK_OF(X509) *s) const { sk_X509_pop_free(s, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;
struct X509StoreFree {
    void operator()(X509_STORE *s) const { X509_STORE_free(s); }
};
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreFree>;

// A new stack holding its own references to the list's certificates, in order.
[[nodiscard]] X509StackPtr X509ListToStack(const TX509List &list);
