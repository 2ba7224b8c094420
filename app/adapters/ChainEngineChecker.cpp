/*
 * Runs a certificate chain check through a chain engine held by reference and made on first use.
 * Each call sets the cancel hook, revocation options, timeout and security level again, so no
 * setting carries over from an earlier call.
 */
#include "adapters/ChainEngineChecker.h"


namespace {

// Revocation data may take this long in system-store mode before the check goes on without it.
constexpr int kChainRevocationTimeoutMsec = 10000;

} // namespace

quint32 ChainEngineChecker::VerifyCert(const TX509Base &cert, TX509List &chain, bool revocation, const QString &,
                                       int securityLevel, QString &text)
{
    if (revocation)
        m_notice();
    if (!m_engine)
        m_engine = std::make_unique<TMsCertChainEngine>();
    m_engine->SetLookupCancelled(m_cancelled);
    m_engine->VerifyOptions = revocation ? TMsVerifyOptions(mvoRevocationCheckChainExcludeRoot)
                                         : TMsVerifyOptions();
    m_engine->UrlRetrievalTimeoutMsec = kChainRevocationTimeoutMsec;
    m_engine->SecurityLevel = securityLevel;
    // Starts as a partial chain, so it keeps that value if the engine leaves the result unset.
    quint32 result = CERT_TRUST_IS_PARTIAL_CHAIN;
    const bool checked = m_engine->VerifyCert(cert, chain, result, false);
    text = checked ? MsChainVerifyErrorToStr(result) : m_engine->LastError();
    return result;
}
