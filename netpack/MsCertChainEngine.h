// MsCertChainEngine: the system-store chain check. Builds and verifies a server's chain against
// the system's trusted roots (or a given CA file), optionally asks OCSP about each certificate,
// and reports the outcome as the Windows chain trust-status bits the certificate checks test.
#pragma once

#include "OcspHttp.h"
#include "SslX509.h"

#include <QFlags>
#include <QString>

#include <functional>
#include <utility>

// Chain trust-status bits (the Windows CERT_TRUST_* values). A result is accepted by the
// callers when it is 0, or only REVOCATION_STATUS_UNKNOWN and/or IS_OFFLINE_REVOCATION.
inline constexpr quint32 CERT_TRUST_NO_ERROR = 0x00000000;
inline constexpr quint32 CERT_TRUST_IS_NOT_TIME_VALID = 0x00000001;
inline constexpr quint32 CERT_TRUST_IS_REVOKED = 0x00000004;
inline constexpr quint32 CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x00000008;
inline constexpr quint32 CERT_TRUST_IS_NOT_VALID_FOR_USAGE = 0x00000010;
inline constexpr quint32 CERT_TRUST_IS_UNTRUSTED_ROOT = 0x00000020;
inline constexpr quint32 CERT_TRUST_REVOCATION_STATUS_UNKNOWN = 0x00000040;
inline constexpr quint32 CERT_TRUST_INVALID_EXTENSION = 0x00000100;
inline constexpr quint32 CERT_TRUST_INVALID_POLICY_CONSTRAINTS = 0x00000200;
inline constexpr quint32 CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 0x00000400;
inline constexpr quint32 CERT_TRUST_INVALID_NAME_CONSTRAINTS = 0x00000800;
inline constexpr quint32 CERT_TRUST_IS_PARTIAL_CHAIN = 0x00010000;
inline constexpr quint32 CERT_TRUST_IS_OFFLINE_REVOCATION = 0x01000000;
inline constexpr quint32 CERT_TRUST_IS_EXPLICIT_DISTRUST = 0x04000000;
// Not a Windows chain bit (Windows reports a wrong host through its separate policy check):
// our own, in a bit Windows leaves unused, for a certificate not valid for the expected host.
inline constexpr quint32 CERT_TRUST_HOST_NAME_MISMATCH = 0x80000000;

enum TMsVerifyOption {
    mvoRevocationCheckChainExcludeRoot = 0x1,   // OCSP for every certificate but the root
};
Q_DECLARE_FLAGS(TMsVerifyOptions, TMsVerifyOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMsVerifyOptions)

// The trust-status bits an OpenSSL verify error maps onto.
[[nodiscard]] quint32 MsChainStatusFromX509Error(int x509Error);
// Text of a chain result: each set bit's text, joined by ", "; "No Errors" for 0.
[[nodiscard]] QString MsChainVerifyErrorToStr(quint32 status);
// The one reason a certificate with these faults is refused for, as the status line and the
// queue's last response give it ("Certificate Revoked", "Host Name Mismatch", ...): the weightiest
// fault first; cert and chain, when given, tell an expired certificate (any of them) from one not
// yet valid. Empty for 0.
[[nodiscard]] QString CertRefusalReason(quint32 status, const TX509Base *cert = nullptr,
                                        const TX509List *chain = nullptr);

// Chain verifier over a trust store loaded on first use and kept.
class TMsCertChainEngine {
public:
    TMsCertChainEngine();
    ~TMsCertChainEngine();
    TMsCertChainEngine(const TMsCertChainEngine &) = delete;
    TMsCertChainEngine &operator=(const TMsCertChainEngine &) = delete;

    TMsVerifyOptions VerifyOptions;
    int UrlRetrievalTimeoutMsec = 15000;       // limit for all revocation answers of one VerifyCert
    QString CAFile;                            // trusted roots (PEM); empty: the system's store
    int SecurityLevel = -1;                    // what the chain must meet (the connection's TLS
                                               // security level: signatures, key sizes); -1: nothing

    // Verifies cert with the chain the server sent (leaf first or not, may hold the leaf).
    // result: the trust-status bits; with updateChain the chain becomes the one built, leaf
    // first, each entry with its verify results. host, when given, must match the certificate.
    // False when nothing could be checked (no certificate, store not loadable): result then
    // holds CERT_TRUST_IS_PARTIAL_CHAIN and LastError says why.
    bool VerifyCert(const TX509Base &cert, TX509List &chain, quint32 &result, bool updateChain,
                    const QString &host = {});

    [[nodiscard]] QString LastError() const { return m_lastError; }
    // The revocation look-ups: asked while an answer is awaited (true ends the wait), and ended now.
    void SetLookupCancelled(std::function<bool()> cancelled) { m_ocsp.Cancelled = std::move(cancelled); }
    void CancelWait() { m_ocsp.CancelWait(); }
    [[nodiscard]] X509_STORE *Store();          // the trusted roots; nullptr when not loadable

private:
    quint32 checkRevocation(const TX509List &built, X509_STORE *store);

    X509StorePtr m_store;
    QString m_storeFrom;
    QString m_lastError;
    TOcspHttp m_ocsp;                          // keeps answers in memory between checks
};
