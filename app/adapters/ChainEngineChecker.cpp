#include "adapters/ChainEngineChecker.h"


namespace {

// Revocation data may take this long in system-store mode before the check goes on without it.
constexpr int kChainRevocationTimeoutMsec = 10000;

} // namespace

void ChainEngineChecker::VerifyCert(const TX509Base &cert, TX509List &chain, bool revokeCheck, quint32 &result)
{
    if (revokeCheck)
        m_notice();
    if (!m_engine)
        m_engine = std::make_unique<TMsCertChainEngine>();
    m_engine->SetLookupCancelled(m_cancelled);
    m_engine->VerifyOptions = revokeCheck ? TMsVerifyOptions(mvoRevocationCheckChainExcludeRoot)
                                          : TMsVerifyOptions();
    m_engine->UrlRetrievalTimeoutMsec = kChainRevocationTimeoutMsec;
    if (!m_engine->VerifyCert(cert, chain, result, false))
        m_why = m_engine->LastError();
}

QString ChainEngineChecker::ResultText(quint32 result) const
{
    return m_why.isEmpty() ? MsChainVerifyErrorToStr(result) : m_why;
}
