#include "CertVerdict.h"

#include "MsCertChainEngine.h"
#include "SslHostName.h"

#include <openssl/x509_vfy.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A certificate for another host proves nothing about this one, whatever its chain: checked on
// the certificate itself, since the handshake's VerifyResult holds only its last error and the
// name error is recorded only when the socket was told the host.
int nameErrorOf(const TX509Base &cert, const QString &server)
{
    if (const int e = SslCertHostMismatch(cert, server); e != 0)
        return e;
    for (const int e : cert.VerifyErrors + QList<int>{cert.VerifyResult})
        if (e == X509_V_ERR_HOSTNAME_MISMATCH || e == X509_V_ERR_IP_ADDRESS_MISMATCH)
            return e;
    return 0;
}

} // namespace

bool CertChainResultAccepted(quint32 result)
{
    return result == CERT_TRUST_NO_ERROR || result == CERT_TRUST_REVOCATION_STATUS_UNKNOWN
        || result == CERT_TRUST_IS_OFFLINE_REVOCATION
        || result == (CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_REVOCATION_STATUS_UNKNOWN);
}

QString CertDomains(const TX509Base &cert)
{
    const QString dns = cert.SubAltNameDNS();
    return NetUnwrapNames(dns.isEmpty() ? cert.SubjectCName() : dns);
}

TOcspCertStatus OcspRevocationChecker::CheckRevoked(const TX509Base &cert, TX509List &chain, const QByteArray &staple,
                                                    QString &reason)
{
    if (m_notice)
        m_notice();
    m_ocsp.ClearOcsp();
    m_ocsp.DebugLevel = m_debug ? TOcspHttp::DebugConn : TOcspHttp::DebugNone;
    m_ocsp.OcspCert = cert;
    m_ocsp.OcspInters = chain;
    m_ocsp.OcspRespRaw = staple;
    (void)m_ocsp.CheckOcspRevoked(m_store, 0);
    reason = m_ocsp.OcspLastResp();
    chain = m_ocsp.OcspInters;
    m_ocsp.OcspInters.Clear();   // the checker keeps no certificate of this connection
    return m_ocsp.OcspLastStatus();
}

CertVerdict JudgeServerCert(const CertCheckFacts &facts, int mode, bool revocationCheck,
                            const QStringList &acceptableHosts, ICertChainChecker *chainChecker,
                            ICertRevocationChecker *revocation)
{
    CertVerdict v;
    const QString &s = facts.ServerName;
    if ((mode != CertCheckBundle && mode != CertCheckStore) || !facts.VerifyPeer)
        return v;
    const TX509Base *cert = facts.PeerCert;
    if (facts.Reused) {
        // Nothing is verified on resumption: only what was verified cleanly under this very mode
        // may go on without a check.
        if (facts.ResumedVerifiedMode == mode) {
            v.Outcome = CertOutcome::ResumedVerified;
            v.Clean = true;
        } else {
            v.Outcome = CertOutcome::Failed;
            v.Reason = v.Refusal = u"Resumed SSL Session Not Verified"_s;
        }
        if (cert)
            v.Hash = cert->Sha1Hex();
        return v;
    }
    if (!cert || !cert->IsCertLoaded()) {
        // Nothing to check is no reason to trust: refused whenever a check is on.
        v.Outcome = CertOutcome::NoCertificate;
        v.Reason = v.Refusal = u"No Server Certificate"_s;
        return v;
    }
    v.Hash = cert->Sha1Hex();
    if (acceptableHosts.contains(s + v.Hash)) {
        v.Outcome = CertOutcome::Remembered;
        return v;
    }

    const int nameError = nameErrorOf(*cert, s);
    v.Chain = facts.Chain;
    bool ok = false;
    quint32 faults = 0;   // the chain trust-status bits of what failed
    if (mode == CertCheckStore) {
        if (chainChecker) {
            const quint32 result =
                chainChecker->VerifyCert(*cert, v.Chain, revocationCheck, s, facts.SecurityLevel, v.Reason);
            ok = CertChainResultAccepted(result);
            faults = result;
            v.RevocationUnknown = ok && result != CERT_TRUST_NO_ERROR;
        } else {
            v.Reason = u"No Certificate Chain Engine"_s;
        }
    } else {
        v.Reason = cert->FirstVerifyErrorMsg();
        for (const int e : cert->VerifyErrors + QList<int>{cert->VerifyResult})
            faults |= MsChainStatusFromX509Error(e);
        // VerifyResult is only the last error of the handshake: any error recorded fails
        ok = cert->VerifyResult == 0 && cert->VerifyErrors.isEmpty();
        if (ok && nameError == 0 && revocationCheck && revocation && v.Chain.Count() > 0) {
            const bool stapleUsable = facts.StapleRaw.size() > kMinStapleBytes && facts.StapleStatus == 0;
            const TOcspCertStatus status = revocation->CheckRevoked(
                *cert, v.Chain, stapleUsable ? facts.StapleRaw : QByteArray(), v.RevocationText);
            v.RevocationChecked = true;
            v.Reason = v.RevocationText;
            ok = status != OcspStatusRevoked;
            if (!ok)
                faults |= CERT_TRUST_IS_REVOKED;
            v.RevocationUnknown = ok && status != OcspStatusGood;
        }
    }
    if (nameError != 0) {
        v.Reason = X509VerifyErrorText(nameError);
        faults |= CERT_TRUST_HOST_NAME_MISMATCH;
        ok = false;
        v.RevocationUnknown = false;
    }
    if (ok) {
        v.Outcome = CertOutcome::Passed;
        v.Clean = !v.RevocationUnknown;
        return v;
    }
    v.Outcome = CertOutcome::Failed;
    v.Refusal = CertRefusalReason(faults, cert, &v.Chain);
    if (v.Refusal.isEmpty())
        v.Refusal = v.Reason;
    return v;
}
