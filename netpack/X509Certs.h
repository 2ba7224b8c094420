// Certificates of a TLS peer and its chain: RAII over OpenSSL's X509, with the fields
// the certificate checks read (fingerprint, names, verify results, a printable report).
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

#include <openssl/x509.h>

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

// Multi-valued names (several common names, alternative names) come as one text with the
// values separated by CR LF; this puts them on one line separated by ", ".
QString NetUnwrapNames(const QString &names);

// One certificate with the verify results recorded for it; copies share the X509 object.
class TX509Base {
public:
    TX509Base() = default;
    explicit TX509Base(X509 *cert);             // takes its own reference; nullptr: empty
    TX509Base(const TX509Base &other);
    TX509Base &operator=(const TX509Base &other);
    TX509Base(TX509Base &&) noexcept = default;
    TX509Base &operator=(TX509Base &&) noexcept = default;
    ~TX509Base() = default;

    // Loading replaces the certificate and clears the verify results; false (and nothing
    // loaded) for input that is not exactly one readable certificate.
    bool LoadFromPem(const QByteArray &pem);
    bool LoadFromDer(const QByteArray &der);
    bool LoadFromFile(const QString &fileName);  // PEM or DER
    void SetX509(X509 *cert);                   // takes its own reference
    void Clear();

    [[nodiscard]] bool IsCertLoaded() const { return m_x509 != nullptr; }
    [[nodiscard]] X509 *X509Handle() const { return m_x509.get(); }
    [[nodiscard]] QByteArray SaveToDer() const;
    [[nodiscard]] QByteArray SaveToPem() const;

    [[nodiscard]] QString Sha1Hex() const;      // upper-case hex, no separators
    [[nodiscard]] QString SubjectCName() const; // CR LF between several
    [[nodiscard]] QString SubjectOName() const;
    [[nodiscard]] QString IssuerCName() const;
    [[nodiscard]] QString IssuerOName() const;
    [[nodiscard]] QString SubAltNameDNS() const; // CR LF between names
    [[nodiscard]] QString SubAltNameIP() const;
    [[nodiscard]] QString SerialNumHex() const;
    [[nodiscard]] QDateTime ValidNotBefore() const; // UTC; invalid when not loaded
    [[nodiscard]] QDateTime ValidNotAfter() const;
    [[nodiscard]] bool SelfSigned() const;      // issued by itself and signature checks out
    [[nodiscard]] QString OcspUrl() const;      // first OCSP responder of the AIA extension

    // Verify results, recorded by whoever verified the chain: the final one and the first
    // error met for this certificate (0 when none), as OpenSSL X509_V_* codes.
    [[nodiscard]] int VerifyResult() const { return m_verifyResult; }
    [[nodiscard]] int FirstVerifyResult() const { return m_firstVerifyResult; }
    [[nodiscard]] QString VerifyErrorMsg() const;
    [[nodiscard]] QString FirstVerifyErrorMsg() const;
    void SetVerifyResult(int result) { m_verifyResult = result; }
    void RecordVerifyError(int error);           // keeps the first non-zero one
    void ClearVerifyResults();

    // Lines describing the certificate: subject and issuer; addInfo adds the validity,
    // fingerprint and alternative names, verifyInfo the verify results.
    [[nodiscard]] QString CertInfo(bool addInfo, bool verifyInfo) const;

private:
    std::unique_ptr<X509, X509Free> m_x509;
    int m_verifyResult = 0;
    int m_firstVerifyResult = 0;
};

// An ordered list of certificates: a peer's chain (leaf first) or a bundle.
class TX509List {
public:
    [[nodiscard]] int Count() const { return int(m_certs.size()); }
    [[nodiscard]] bool IsEmpty() const { return m_certs.isEmpty(); }
    [[nodiscard]] const TX509Base &operator[](int i) const { return m_certs.at(i); }
    [[nodiscard]] TX509Base &operator[](int i) { return m_certs[i]; }
    [[nodiscard]] const TX509Base &Items(int i) const { return m_certs.at(i); }

    void Clear() { m_certs.clear(); }
    void Add(const TX509Base &cert);
    void Add(X509 *cert);                       // takes its own reference
    void LoadFromStack(const STACK_OF(X509) *stack); // replaces the list
    int LoadAllFromPem(const QByteArray &pem);  // appends; returns how many were read
    int LoadAllFromFile(const QString &fileName);
    [[nodiscard]] X509StackPtr ToStack() const; // a new stack holding its own references
    [[nodiscard]] int IndexOfSha1(const QString &sha1Hex) const;

    // Report of every certificate (CertInfo), numbered, blank line between them.
    [[nodiscard]] QString AllCertInfo(bool addInfo, bool verifyInfo) const;

private:
    QList<TX509Base> m_certs;
};
