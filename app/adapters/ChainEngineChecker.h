// ChainEngineChecker: the certificate chain engine as the TLS check sees it (ITlsChainChecker).
#pragma once

#include "MsCertChainEngine.h"
#include "security/TlsCertCheck.h"

#include <functional>
#include <memory>

// Shown while a revocation look-up may keep the window waiting.
using WaitNotice = std::function<void()>;

class ChainEngineChecker : public ITlsChainChecker {
public:
    ChainEngineChecker(std::unique_ptr<TMsCertChainEngine> &engine, WaitNotice notice,
                       std::function<bool()> cancelled)
        : m_engine(engine), m_notice(std::move(notice)), m_cancelled(std::move(cancelled))
    {
    }
    void VerifyCert(const TX509Base &cert, TX509List &chain, bool revokeCheck, quint32 &result) override;
    [[nodiscard]] QString ResultText(quint32 result) const override;

private:
    std::unique_ptr<TMsCertChainEngine> &m_engine;
    WaitNotice m_notice;
    std::function<bool()> m_cancelled;
    QString m_why;
};
