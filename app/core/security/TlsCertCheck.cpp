#include "security/TlsCertCheck.h"

#include "MsCertChainEngine.h"
#include "settings/Preferences.h"
#include "SslHostName.h"

#include <openssl/x509_vfy.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A stapled answer shorter than this cannot be a signed OCSP response.
constexpr qsizetype kMinStapleBytes = 50;

QString CertDomains(const TX509Base &cert)
{
    const QString dns = cert.SubAltNameDNS();
    return NetUnwrapNames(dns.isEmpty() ? cert.SubjectCName() : dns);
}

} // namespace

bool TlsChainResultAccepted(quint32 result)
{
    return result == CERT_TRUST_NO_ERROR || result == CERT_TRUST_REVOCATION_STATUS_UNKNOWN
        || result == CERT_TRUST_IS_OFFLINE_REVOCATION
        || result == (CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_REVOCATION_STATUS_UNKNOWN);
}

TlsCheckResult CheckServerCert(const TlsHandshakeFacts &facts, const TlsCheckOptions &opts,
                               const QStringList &acceptableHosts, ITlsChainChecker *chainChecker,
                               ITlsRevocationChecker *revocation)
{
    TlsCheckResult res;
    const QString &s = facts.ServerName;
    if (facts.ErrCode != 0 || facts.DisconnectSet) {
        res.Lines << s + u" SSL Handshake Failed - "_s + facts.RespMsg;
        res.Disconnect = true;
        return res;
    }
    res.Lines << s + u" - "_s + facts.RespMsg;
    if (facts.Reused || opts.Mode == kVerifyCertNone)
        return res;
    const TX509Base *cert = facts.PeerCert;
    if (!cert || !cert->IsCertLoaded()) {
        res.Lines << s + u" SSL No Certificate Set"_s;
        return res;
    }
    const QString hash = cert->Sha1Hex();
    if (acceptableHosts.contains(s + hash))
        return res;

    // A certificate for another host proves nothing about this one, whatever its chain: checked
    // here on the certificate itself, since the handshake's VerifyResult holds only its last
    // error and the name error is recorded only when the socket was told the host.
    int nameError = SslCertHostMismatch(*cert, s);
    for (const int e : cert->VerifyErrors + QList<int>{cert->VerifyResult})
        if (nameError == 0 && (e == X509_V_ERR_HOSTNAME_MISMATCH || e == X509_V_ERR_IP_ADDRESS_MISMATCH))
            nameError = e;

    TX509List chain = facts.Chain;
    bool ok = false;
    bool revocationUnknown = false;
    quint32 faults = 0;   // the chain trust-status bits of what failed
    QString reason;
    if (opts.Mode == kVerifyCertStore) {
        if (chainChecker) {
            quint32 result = CERT_TRUST_IS_PARTIAL_CHAIN;
            chainChecker->VerifyCert(*cert, chain, opts.RevokeCheck, result);
            ok = TlsChainResultAccepted(result);
            reason = chainChecker->ResultText(result);
            faults = result;
            revocationUnknown = ok && result != CERT_TRUST_NO_ERROR;
        } else {
            reason = u"No Certificate Chain Engine"_s;
        }
    } else if (opts.Mode == kVerifyCertBundle) {
        reason = cert->FirstVerifyErrorMsg();
        for (const int e : cert->VerifyErrors + QList<int>{cert->VerifyResult})
            faults |= MsChainStatusFromX509Error(e);
        // VerifyResult is only the last error of the handshake: any error recorded fails
        ok = cert->VerifyResult == 0 && cert->VerifyErrors.isEmpty();
        if (ok && nameError == 0 && opts.RevokeCheck && revocation && chain.Count() > 0) {
            const bool stapleUsable = facts.StapleRaw.size() > kMinStapleBytes && facts.StapleStatus == 0;
            const TOcspCertStatus status =
                revocation->CheckRevoked(*cert, chain, stapleUsable ? facts.StapleRaw : QByteArray(), reason);
            ok = status != OcspStatusRevoked;
            if (!ok)
                faults |= CERT_TRUST_IS_REVOKED;
            revocationUnknown = ok && status != OcspStatusGood;
        }
    } else {
        return res;
    }
    if (nameError != 0) {
        reason = X509VerifyErrorText(nameError);
        faults |= CERT_TRUST_HOST_NAME_MISMATCH;
        ok = false;
    }

    if (ok && revocationUnknown) {
        res.Lines << s + u" "_s + reason;   // what the revocation look-up met
        res.Lines << s + u" SSL Chain Verification Succeeded, Revocation Status Unknown"_s;
        res.Accepted = s + hash;
    } else if (ok) {
        res.Lines << s + u" SSL Chain Verification Succeeded"_s;
        res.Accepted = s + hash;
    } else {
        res.Lines << s + u" "_s + reason + u", Domain: "_s + CertDomains(*cert);
        res.Disconnect = true;
        res.Refusal = CertRefusalReason(faults, cert);
        if (res.Refusal.isEmpty())
            res.Refusal = reason;
    }
    if (opts.ReportChain && chain.Count() > 0)
        res.ChainReport = s + u" "_s + QString::number(chain.Count()) + u" SSL Certificates in the verify chain:\r\n"_s
            + chain.AllCertInfo(true, true) + u"\r\n"_s;
    return res;
}
