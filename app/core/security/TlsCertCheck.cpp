/*
 * Turns the handshake facts and JudgeServerCert's verdict into what the POP3 session acts on: the
 * status lines, the chain report, the host entry to remember and whether to disconnect.
 */
#include "security/TlsCertCheck.h"

using namespace Qt::Literals::StringLiterals;

TlsCheckResult CheckServerCert(const TlsHandshakeFacts &facts, const TlsCheckOptions &opts,
                               const QStringList &acceptableHosts, ICertChainChecker *chainChecker,
                               ICertRevocationChecker *revocation)
{
    TlsCheckResult res;
    const QString &s = facts.ServerName;
    // A failed handshake or a disconnect already set ends the check before any certificate is
    // judged.
    if (facts.ErrCode != 0 || facts.DisconnectSet) {
        res.Lines << s + u" SSL Handshake Failed - "_s + facts.RespMsg;
        res.Disconnect = true;
        return res;
    }
    res.Lines << s + u" - "_s + facts.RespMsg;

    const CertVerdict v = JudgeServerCert(facts, opts.Mode, opts.RevokeCheck, acceptableHosts, chainChecker, revocation);
    // VerifiedMode stays -1 unless the verdict is clean.
    if (v.Clean)
        res.VerifiedMode = opts.Mode;
    switch (v.Outcome) {
    case CertOutcome::Skipped:
    case CertOutcome::ResumedVerified:
    case CertOutcome::Remembered:
        // These outcomes add no line of their own and no chain report.
        return res;
    case CertOutcome::NoCertificate:
        res.Lines << s + u" SSL No Certificate Set"_s;
        res.Disconnect = true;
        res.Refusal = v.Refusal;
        return res;
    case CertOutcome::Passed:
        if (v.RevocationUnknown) {
            res.Lines << s + u" "_s + v.Reason;   // what the revocation look-up met
            res.Lines << s + u" SSL Chain Verification Succeeded, Revocation Status Unknown"_s;
        } else {
            res.Lines << s + u" SSL Chain Verification Succeeded"_s;
        }
        // The server name is followed directly by the verdict's hash, with no separator between
        // them.
        res.Accepted = s + v.Hash;
        break;
    case CertOutcome::Failed:
        res.Lines << s + u" "_s + v.Reason + u", Domain: "_s + (facts.PeerCert ? CertDomains(*facts.PeerCert) : QString());
        res.Disconnect = true;
        res.Refusal = v.Refusal;
        break;
    }
    // Only a passed or failed verdict reaches here, so only those get a chain report, and only
    // when the chain is not empty.
    if (opts.ReportChain && v.Chain.Count() > 0)
        res.ChainReport = s + u" "_s + QString::number(v.Chain.Count()) + u" SSL Certificates in the verify chain:\r\n"_s
            + v.Chain.AllCertInfo(true, true) + u"\r\n"_s;
    return res;
}
