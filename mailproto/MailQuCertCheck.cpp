/*
 * Turns what a finished TLS handshake knows into a verdict: lines to log, a server name plus SHA-1
 * to remember, whether to disconnect and why. A failed, resumed or unverified handshake, or the
 * method None, gets the empty verdict. Otherwise the chain is judged by the injected system-store
 * function, or by the recorded OpenSSL results with an optional OCSP check. The host name is then
 * judged separately. A failure still passes when the bare server name is among the acceptable
 * hosts.
 */
#include "MailQuCertCheck.h"

#include "MsCertChainEngine.h"
#include "SslHostName.h"

#include <openssl/x509_vfy.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A stapled OCSP answer of this many bytes or fewer is not handed to the revocation checker.
constexpr qsizetype kMinStapleBytes = 50;

// Passes a clean chain, and one whose only faults are that revocation is unknown or was checked
// offline; any other trust bit refuses.
bool chainAccepted(quint32 result)
{
    return result == CERT_TRUST_NO_ERROR || result == CERT_TRUST_REVOCATION_STATUS_UNKNOWN
        || result == CERT_TRUST_IS_OFFLINE_REVOCATION
        || result == (CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_REVOCATION_STATUS_UNKNOWN);
}

QString certDomains(const TX509Base &cert)
{
    const QString dns = cert.SubAltNameDNS();
    // Prefers the subject-alternative DNS names and falls back to the subject common name when
    // there are none.
    return NetUnwrapNames(dns.isEmpty() ? cert.SubjectCName() : dns);
}

} // namespace

MailCertVerdict MailQuCertCheck(const MailCertFacts &facts, const MailCertOptions &opts,
                                const QStringList &acceptableHosts, const MailChainVerifyFn &chainVerify,
                                const MailRevokedFn &revoked)
{
    MailCertVerdict v;
    const QString &s = facts.ServerName;
    // The default verdict: nothing logged, nothing remembered, no disconnect.
    if (facts.ErrCode != 0 || facts.Disconnect || facts.Reused || opts.Method == MailSslVerNone
        || !facts.VerifyPeer)
        return v;

    const TX509Base *cert = facts.PeerCert;
    if (!cert || !cert->IsCertLoaded()) {
        // Nothing to check is no reason to trust: only a host the user accepted passes.
        v.Lines << s + u" SSL No Certificate Set"_s;
        if (acceptableHosts.contains(s)) {
            v.Lines << s + u" SSL Succeeded with Acceptable Host Name"_s;
        } else {
            v.Disconnect = true;
            v.Refusal = u"No Server Certificate"_s;
        }
        return v;
    }
    const QString hash = cert->Sha1Hex();
    // A certificate already remembered for this server, as name followed by hash, passes with no
    // check and no line.
    if (acceptableHosts.contains(s + hash))
        return v;

    TX509List chain = facts.Chain;
    bool ok = false;
    quint32 faults = 0;   // the chain trust-status bits of what failed
    QString reason;
    if (opts.Method == MailSslVerWinStore) {
        if (chainVerify) {
            QString text;
            const quint32 result = chainVerify(*cert, chain, opts.Revocation, s, text);
            ok = chainAccepted(result);
            reason = text;
            faults = result;
            // Accepted with only revocation bits set: the verdict marks the revocation as unknown.
            v.RevocationUnknown = ok && result != CERT_TRUST_NO_ERROR;
        } else {
            reason = u"No Certificate Chain Engine"_s;
        }
        // A hostname mismatch recorded by the OpenSSL verify refuses, whatever the chain engine
        // returned.
        if (cert->VerifyResult == X509_V_ERR_HOSTNAME_MISMATCH) {
            ok = false;
            reason = cert->FirstVerifyErrorMsg();
        }
    } else {
        reason = cert->FirstVerifyErrorMsg();
        ok = cert->VerifyResult == 0;
        // Every recorded error, the final result included, is mapped into chain trust bits, so
        // CertRefusalReason reads the same kind of bits as on the system-store path.
        for (const int e : cert->VerifyErrors + QList<int>{cert->VerifyResult})
            faults |= MsChainStatusFromX509Error(e);
        if (ok && opts.Revocation && chain.Count() > 0 && revoked) {
            // The staple is used only when it is longer than 50 bytes and its status is 0;
            // otherwise the checker gets an empty one.
            const bool usable = facts.StapleRaw.size() > kMinStapleBytes && facts.StapleStatus == 0;
            const TOcspCertStatus status = revoked(*cert, chain, usable ? facts.StapleRaw : QByteArray(), reason);
            ok = status != OcspStatusRevoked;
            if (!ok)
                faults |= CERT_TRUST_IS_REVOKED;
            // Neither revoked nor good, for example unknown, still accepts but marks revocation as
            // unknown.
            v.RevocationUnknown = ok && status != OcspStatusGood;
            v.Lines << s + u" "_s + reason;
        }
    }
    // The name is checked on its own: a chain that verifies says nothing about whose it is, and
    // the recorded verify result keeps only one of several errors.
    if (const int nameError = SslCertHostMismatch(*cert, s); nameError != 0) {
        ok = false;
        reason = X509VerifyErrorText(nameError);
        faults |= CERT_TRUST_HOST_NAME_MISMATCH;
    }
    if (!ok && chain.Count() > 0 && chain[0].FirstVerifyResult() == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)
        v.Lines << s + u" SSL Self Signed Certificate: "_s + NetUnwrapNames(chain[0].IssuerCName());

    if (ok) {
        v.Lines << s + u" SSL Chain Verification Succeeded, Domain: "_s + s;
        v.Accepted = s + hash;
    } else {
        v.Lines << s + u" SSL Chain Verification Failed: "_s + reason + u", Domain: "_s + certDomains(*cert)
                + u", Expected: "_s + s;
        // Only the bare server name rescues a failure; the remembered value is still name plus
        // hash.
        if (acceptableHosts.contains(s)) {
            v.Accepted = s + hash;
            v.Lines << s + u" SSL Succeeded with Acceptable Host Name"_s;
            ok = true;
        } else {
            v.Refusal = CertRefusalReason(faults, cert);
            // When the trust bits give no text, the chain or name reason is the refusal.
            if (v.Refusal.isEmpty())
                v.Refusal = reason;
        }
    }
    if (opts.ReportChain && chain.Count() > 0)
        v.Lines << s + u" "_s + QString::number(chain.Count()) + u" SSL Certificates in the verify chain:\r\n"_s
                + chain.AllCertInfo(true, true) + u"\r\n"_s;
    v.Disconnect = !ok;
    // Cleared when the verdict is a refusal, for example after the name check turned an accepted
    // chain into a failure.
    v.RevocationUnknown = v.RevocationUnknown && ok;
    return v;
}
