// ChainEngineChecker: the certificate chain engine as the certificate verdict sees it (ICertChainChecker).
#pragma once

#include "CertVerdict.h"
#include "MsCertChainEngine.h"

#include <functional>
#include <memory>

// Shown while a revocation look-up may keep the window waiting.
using WaitNotice = std::function<void()>;

class ChainEngineChecker : public ICertChainChecker {
public:
    ChainEngineChecker(std::unique_ptr<TMsCertChainEngine> &engine, WaitNotice notice,
                       std::function<bool()> cancelled)
        : m_engine(engine), m_notice(std::move(notice)), m_cancelled(std::move(cancelled))
    {
    }
    quint32 VerifyCert(const TX509Base &cert, TX509List &chain, bool revocation, const QString &host,
                       int securityLevel, QString &text) override;

private:
    std::unique_ptr<TMsCertChainEngine> &m_engine;
    WaitNotice m_notice;
    std::function<bool()> m_cancelled;
};
