// OcspChecker: the OCSP client as the TLS check sees it (ITlsRevocationChecker).
#pragma once

#include "OcspHttp.h"
#include "security/TlsCertCheck.h"

#include <functional>

// Shown while a revocation look-up may keep the window waiting.
using WaitNotice = std::function<void()>;

class OcspChecker : public ITlsRevocationChecker {
public:
    OcspChecker(TOcspHttp &ocsp, X509_STORE *store, bool debug, WaitNotice notice)
        : m_ocsp(ocsp), m_store(store), m_debug(debug), m_notice(std::move(notice))
    {
    }
    TOcspCertStatus CheckRevoked(const TX509Base &cert, TX509List &chain, const QByteArray &staple,
                                 QString &reason) override;

private:
    TOcspHttp &m_ocsp;
    X509_STORE *m_store;
    bool m_debug;
    WaitNotice m_notice;
};
