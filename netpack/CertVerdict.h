// CertVerdict: the one verdict on a server's certificate after a TLS handshake, for every client
// that checks one (the POP3 session and the mail queue's worker each word it in their own lines).
// The chain engine and the OCSP checker plug in behind small interfaces, so the decisions are
// tested without a network.
#pragma once

#include "OcspHttp.h"
#include "SslX509.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

// How a certificate is checked: the preference's item index and the queue's method by ordinal.
enum TCertCheckMode { CertCheckNone = 0, CertCheckBundle = 1, CertCheckStore = 2 };

// A stapled answer shorter than this cannot be a signed OCSP response.
inline constexpr qsizetype kMinStapleBytes = 50;

// What the connection knows of the certificate once its handshake is over.
struct CertCheckFacts {
    QString ServerName;                    // the name the certificate must match
    const TX509Base *PeerCert = nullptr;   // null: the server sent none
    TX509List Chain;                       // SslCertChain
    QByteArray StapleRaw;                  // OcspStapleRaw
    int StapleStatus = -1;                 // OcspStapleStatus
    bool VerifyPeer = true;                // the context verifies peers
    bool Reused = false;                   // the session was resumed
    int ResumedVerifiedMode = -1;          // SslResumedVerifiedMode
    int SecurityLevel = -1;                // the connection's TLS security level; -1: none
};

// The system-store chain check (TMsCertChainEngine): returns the chain trust-status bits; text:
// their description; chain may become the chain built. The certificates must meet securityLevel.
class ICertChainChecker {
public:
    virtual ~ICertChainChecker() = default;
    virtual quint32 VerifyCert(const TX509Base &cert, TX509List &chain, bool revocation, const QString &host,
                               int securityLevel, QString &text) = 0;
};

// The OCSP check of the bundle mode: what it found out; reason: the checker's last answer text;
// chain: the chain as the checker holds it afterwards.
class ICertRevocationChecker {
public:
    virtual ~ICertRevocationChecker() = default;
    virtual TOcspCertStatus CheckRevoked(const TX509Base &cert, TX509List &chain, const QByteArray &staple,
                                         QString &reason) = 0;
};

// The OCSP checker (TOcspHttp) as the verdict asks it; notice runs before each look-up (the
// caller's "checking" line, since an answer may take seconds).
class OcspRevocationChecker : public ICertRevocationChecker {
public:
    OcspRevocationChecker(TOcspHttp &ocsp, X509_STORE *store, bool debug, std::function<void()> notice)
        : m_ocsp(ocsp), m_store(store), m_debug(debug), m_notice(std::move(notice))
    {
    }
    TOcspCertStatus CheckRevoked(const TX509Base &cert, TX509List &chain, const QByteArray &staple,
                                 QString &reason) override;

private:
    TOcspHttp &m_ocsp;
    X509_STORE *m_store;
    bool m_debug;
    std::function<void()> m_notice;
};

enum class CertOutcome {
    Skipped,           // nothing to check: no check mode, or a context that does not verify peers
    ResumedVerified,   // a resumed session verified with a result of 0 under this mode
    NoCertificate,     // the server sent none: refused (Failed), told apart for its own line
    Remembered,        // server name + fingerprint among the acceptable hosts
    Passed,
    Failed,
};

struct CertVerdict {
    CertOutcome Outcome = CertOutcome::Skipped;
    QString Hash;                  // the certificate's SHA-1 fingerprint
    QString Reason;                // the text of the check's result (the failure when failed)
    QString Refusal;               // one short reason when failed (CertRefusalReason; "No Server Certificate")
    bool RevocationChecked = false;   // the bundle mode's OCSP check ran
    QString RevocationText;        // its last answer
    bool RevocationUnknown = false;   // passed without learning whether it was revoked
    bool Clean = false;            // passed with a result of 0: a session of it may be resumed
    TX509List Chain;               // the chain as the checks left it

    [[nodiscard]] bool Failed() const { return Outcome == CertOutcome::Failed || Outcome == CertOutcome::NoCertificate; }
};

// The chain results the system-store check accepts: no error, revocation status unknown,
// revocation check offline, or both of the latter (no network to the revocation servers).
[[nodiscard]] bool CertChainResultAccepted(quint32 result);

// The verdict under `mode`. A server that sent no certificate fails whenever the mode checks one.
// chainChecker is used in the store mode, revocation in the bundle mode
// when `revocationCheck` is on; either may be null when that cannot be met (the store mode then
// fails the certificate). In both modes a certificate that does not name the server fails,
// whatever else its checks found. A resumed session passes only when the session it resumes was
// verified with a result of 0 under the same mode; any other resumed session fails.
[[nodiscard]] CertVerdict JudgeServerCert(const CertCheckFacts &facts, int mode, bool revocationCheck,
                                          const QStringList &acceptableHosts, ICertChainChecker *chainChecker,
                                          ICertRevocationChecker *revocation);

// The certificate's DNS alternative names on one line, or its common name when it has none.
[[nodiscard]] QString CertDomains(const TX509Base &cert);
