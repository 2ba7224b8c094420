/*
 * Turns the shared certificate verdict from JudgeServerCert into what the mail queue worker acts
 * on: diagnostic lines, a name-plus-hash to remember, a refusal reason and whether to drop the
 * connection. A handshake that already failed or disconnected gets an empty verdict and no check.
 * Skipped, resumed and remembered outcomes return without lines. Missing certificates and failed
 * chains are refused unless the server name is in acceptableHosts.
 */
#include "MailQuCertCheck.h"

#include <openssl/x509_vfy.h>

using namespace Qt::Literals::StringLiterals;

MailCertVerdict MailQuCertCheck(const MailCertFacts &facts, const MailCertOptions &opts,
                                const QStringList &acceptableHosts, ICertChainChecker *chainChecker,
                                ICertRevocationChecker *revocation)
{
    MailCertVerdict v;
    const QString &s = facts.ServerName;
    // An earlier error or disconnect returns the default verdict: no lines, nothing accepted,
    // Disconnect false and VerifiedMode -1.
    if (facts.ErrCode != 0 || facts.Disconnect)
        return v;
    const CertVerdict j = JudgeServerCert(facts, int(opts.Method), opts.Revocation, acceptableHosts, chainChecker, revocation);
    // VerifiedMode records the mode only for a clean verdict; an acceptable-host pass below leaves
    // it at -1.
    if (j.Clean)
        v.VerifiedMode = int(opts.Method);
    switch (j.Outcome) {
    case CertOutcome::Skipped:
    case CertOutcome::ResumedVerified:
    case CertOutcome::Remembered:
        return v;
    case CertOutcome::NoCertificate:
        // Refused as any failed check is: only a host the user accepted passes.
        v.Lines << s + u" SSL No Certificate Set"_s;
        if (acceptableHosts.contains(s)) {
            v.Lines << s + u" SSL Succeeded with Acceptable Host Name"_s;
        } else {
            v.Disconnect = true;
            v.Refusal = j.Refusal;
        }
        return v;
    case CertOutcome::Passed:
    case CertOutcome::Failed:
        break;
    }
    if (j.RevocationChecked)
        v.Lines << s + u" "_s + j.RevocationText;
    bool ok = j.Outcome == CertOutcome::Passed;
    // The self-signed line is added only on failure, and only from the first chain entry's first
    // verify result.
    if (!ok && j.Chain.Count() > 0 && j.Chain[0].FirstVerifyResult() == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN)
        v.Lines << s + u" SSL Self Signed Certificate: "_s + NetUnwrapNames(j.Chain[0].IssuerCName());
    if (ok) {
        v.Lines << s + u" SSL Chain Verification Succeeded, Domain: "_s + s;
        // Accepted is the server name followed directly by the hash, with no separator.
        v.Accepted = s + j.Hash;
        v.RevocationUnknown = j.RevocationUnknown;
    } else {
        v.Lines << s + u" SSL Chain Verification Failed: "_s + j.Reason + u", Domain: "_s
                + (facts.PeerCert ? CertDomains(*facts.PeerCert) : QString()) + u", Expected: "_s + s;
        // An acceptable host overrides the failed chain: ok becomes true, so Disconnect below
        // stays false and no Refusal is set.
        if (acceptableHosts.contains(s)) {
            v.Accepted = s + j.Hash;
            v.Lines << s + u" SSL Succeeded with Acceptable Host Name"_s;
            ok = true;
        } else {
            v.Refusal = j.Refusal;
        }
    }
    // The chain report is added after the pass or fail lines, whichever way the check went.
    if (opts.ReportChain && j.Chain.Count() > 0)
        v.Lines << s + u" "_s + QString::number(j.Chain.Count()) + u" SSL Certificates in the verify chain:\r\n"_s
                + j.Chain.AllCertInfo(true, true) + u"\r\n"_s;
    // Disconnect follows ok after any acceptable-host override.
    v.Disconnect = !ok;
    return v;
}

// The int(opts.Method) casts above pass the queue's method as the check mode, which holds only
// while these ordinals match.
static_assert(int(MailSslVerNone) == CertCheckNone && int(MailSslVerBundle) == CertCheckBundle
                  && int(MailSslVerWinStore) == CertCheckStore,
              "the queue's methods are the verdict's check modes by ordinal");
