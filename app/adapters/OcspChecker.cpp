/*
 * Runs one OCSP revocation check on a shared client and returns its status. The client's earlier
 * result is cleared first. The reason text and the chain the client ends with go back through the
 * out-parameters.
 */
#include "adapters/OcspChecker.h"


using namespace Qt::Literals::StringLiterals;

TOcspCertStatus OcspChecker::CheckRevoked(const TX509Base &cert, TX509List &chain, const QByteArray &staple,
                                          QString &reason)
{
    m_notice();
    m_ocsp.ClearOcsp();
    m_ocsp.DebugLevel = m_debug ? TOcspHttp::DebugConn : TOcspHttp::DebugNone;
    m_ocsp.OcspCert = cert;
    m_ocsp.OcspInters = chain;
    m_ocsp.OcspRespRaw = staple;
    (void)m_ocsp.CheckOcspRevoked(m_store, 0);
    reason = m_ocsp.OcspLastResp();
    chain = m_ocsp.OcspInters;
    return m_ocsp.OcspLastStatus();
}
