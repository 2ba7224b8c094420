/*
 * Verifies a certificate chain with OpenSSL against a trust store kept between calls and expresses
 * the outcome as CERT_TRUST bits. VerifyCert sets up a store context with the server purpose, the
 * security level and the expected host or IP, then runs the verification with a callback that
 * records every error instead of stopping. It rebuilds the chain with each depth's errors and,
 * when asked, adds OCSP results from checkRevocation, which shares one time budget across the
 * chain. Free functions turn errors into bits, bits into text, and bits into a single refusal
 * reason.
 */
#include "MsCertChainEngine.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMap>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Deleter so the store context is freed on every return path of VerifyCert.
struct StoreCtxFree {
    void operator()(X509_STORE_CTX *c) const { X509_STORE_CTX_free(c); }
};

// What the verify callback collects while OpenSSL walks the chain.
struct VerifyState {
    // The OR of the mapped bits of every error seen; errorsAtDepth holds the error codes per chain
    // depth (0 is the leaf) in the order they were reported.
    quint32 bits = 0;
    QMap<int, QList<int>> errorsAtDepth;
};

// Without app data nothing is recorded, but verification still goes on.
int verifyCallback(int ok, X509_STORE_CTX *ctx)
{
    if (!ok) {
        auto *state = static_cast<VerifyState *>(X509_STORE_CTX_get_app_data(ctx));
        const int err = X509_STORE_CTX_get_error(ctx);
        if (state) {
            state->bits |= MsChainStatusFromX509Error(err);
            state->errorsAtDepth[X509_STORE_CTX_get_error_depth(ctx)] << err;
        }
    }
    return 1;   // go on, so every fault of the chain is seen and reported
}

// Whether the time fault of a certificate and its chain is one of validity not yet begun: told
// by the verify errors recorded for them and by their dates; an expired certificate outweighs one
// not yet valid.
bool notYetValid(const TX509Base *cert, const TX509List *chain)
{
    // The certificate and every chain entry are weighed together, so one expired intermediate
    // outweighs a leaf that is not yet valid.
    QList<const TX509Base *> all;
    if (cert)
        all << cert;
    if (chain)
        for (const TX509Base &c : *chain)
            all << &c;
    bool early = false;
    bool expired = false;
    for (const TX509Base *c : std::as_const(all)) {
        // The recorded errors and the entry's own VerifyResult are both checked.
        for (const int e : c->VerifyErrors + QList<int>{c->VerifyResult}) {
            early = early || e == X509_V_ERR_CERT_NOT_YET_VALID;
            expired = expired || e == X509_V_ERR_CERT_HAS_EXPIRED;
        }
        // Dates are checked too, for entries whose recorded errors do not name the time fault;
        // X509_cmp_current_time is negative for a past time and positive for a future one, so a
        // notAfter in the past means expired. Example: leaf notBefore tomorrow, intermediate
        // notAfter yesterday gives early and expired, hence false and "Certificate Expired".
        if (X509 *x = c->X509Handle()) {
            expired = expired || X509_cmp_current_time(X509_get0_notAfter(x)) < 0;
            early = early || X509_cmp_current_time(X509_get0_notBefore(x)) > 0;
        }
    }
    return early && !expired;
}

} // namespace

quint32 MsChainStatusFromX509Error(int err)
{
    // Several errors share one bit, so the bits alone cannot tell them apart; X509_V_OK maps to no
    // bit.
    switch (err) {
    case X509_V_OK:
        return CERT_TRUST_NO_ERROR;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_REVOKED:
        return CERT_TRUST_IS_REVOKED;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
        return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_CERT_REJECTED:
        return CERT_TRUST_IS_EXPLICIT_DISTRUST;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_INVALID_NON_CA:
        return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
        return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_NO_EXPLICIT_POLICY:
        return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
        return CERT_TRUST_HOST_NAME_MISMATCH;
    default:
        return CERT_TRUST_INVALID_EXTENSION;   // anything else: a fault in the certificate
    }
}

QString MsChainVerifyErrorToStr(quint32 status)
{
    // The table's order, not the bit order, is the order of the texts in the joined result.
    static constexpr struct {
        quint32 bit;
        const char16_t *text;
    } kTexts[] = {
        {CERT_TRUST_IS_NOT_TIME_VALID, u"Certificate Expired or Not Yet Valid"},
        {CERT_TRUST_IS_REVOKED, u"Certificate Revoked"},
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, u"Certificate Signature Not Valid"},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, u"Certificate Not Valid for Usage"},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, u"Untrusted Root Certificate"},
        {CERT_TRUST_REVOCATION_STATUS_UNKNOWN, u"Revocation Status Unknown"},
        {CERT_TRUST_INVALID_EXTENSION, u"Invalid Certificate Extension"},
        {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, u"Invalid Policy Constraints"},
        {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, u"Invalid Basic Constraints"},
        {CERT_TRUST_INVALID_NAME_CONSTRAINTS, u"Invalid Name Constraints"},
        {CERT_TRUST_IS_PARTIAL_CHAIN, u"Incomplete Certificate Chain"},
        {CERT_TRUST_IS_OFFLINE_REVOCATION, u"Revocation Server Offline"},
        {CERT_TRUST_IS_EXPLICIT_DISTRUST, u"Certificate Explicitly Distrusted"},
        {CERT_TRUST_HOST_NAME_MISMATCH, u"Certificate Not Valid for Host Name"},
    };
    if (status == CERT_TRUST_NO_ERROR)
        return u"No Errors"_s;
    QStringList texts;
    // known collects every listed bit, so any other bit is shown in hex: status 0x21 gives
    // "Certificate Expired or Not Yet Valid, Untrusted Root Certificate", and 0x2 gives "Unknown
    // Chain Error $2".
    quint32 known = 0;
    for (const auto &t : kTexts) {
        known |= t.bit;
        if (status & t.bit)
            texts << QString::fromUtf16(t.text);
    }
    if (status & ~known)
        texts << u"Unknown Chain Error $"_s + QString::number(status & ~known, 16).toUpper();
    return texts.join(u", "_s);
}

QString CertRefusalReason(quint32 status, const TX509Base *cert, const TX509List *chain)
{
    // What a person can act on first: a revoked or misnamed certificate is refused whatever else
    // is wrong with its chain.
    static constexpr quint32 kWeight[] = {
        CERT_TRUST_IS_REVOKED, CERT_TRUST_HOST_NAME_MISMATCH, CERT_TRUST_IS_NOT_TIME_VALID,
        CERT_TRUST_IS_EXPLICIT_DISTRUST, CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_TRUST_IS_PARTIAL_CHAIN,
        CERT_TRUST_IS_NOT_SIGNATURE_VALID, CERT_TRUST_IS_NOT_VALID_FOR_USAGE,
        CERT_TRUST_INVALID_BASIC_CONSTRAINTS, CERT_TRUST_INVALID_NAME_CONSTRAINTS,
        CERT_TRUST_INVALID_POLICY_CONSTRAINTS, CERT_TRUST_INVALID_EXTENSION,
        CERT_TRUST_REVOCATION_STATUS_UNKNOWN, CERT_TRUST_IS_OFFLINE_REVOCATION,
    };
    // The first kWeight bit set in status decides. Example: a partial chain with an untrusted root
    // (0x10020) yields "Untrusted Root Certificate", since that bit comes earlier in the list.
    for (const quint32 bit : kWeight) {
        if (!(status & bit))
            continue;
        if (bit == CERT_TRUST_HOST_NAME_MISMATCH)
            return u"Host Name Mismatch"_s;
        // An offline responder is reported like any unknown revocation status.
        if (bit == CERT_TRUST_IS_OFFLINE_REVOCATION)
            return MsChainVerifyErrorToStr(CERT_TRUST_REVOCATION_STATUS_UNKNOWN);
        if (bit == CERT_TRUST_IS_NOT_TIME_VALID)
            return notYetValid(cert, chain) ? u"Certificate Not Yet Valid"_s : u"Certificate Expired"_s;
        return MsChainVerifyErrorToStr(bit);
    }
    // Only bits outside kWeight reach here; they are shown as the joined text with their hex
    // value.
    return status ? MsChainVerifyErrorToStr(status) : QString();
}

TMsCertChainEngine::TMsCertChainEngine() = default;
TMsCertChainEngine::~TMsCertChainEngine() = default;

// The store is kept per CAFile value: changing CAFile reloads it on the next call.
X509_STORE *TMsCertChainEngine::Store()
{
    if (m_store && m_storeFrom == CAFile)
        return m_store.get();
    m_store.reset(X509_STORE_new());
    m_storeFrom = CAFile;
    // Allocation failure returns nullptr without setting a last error.
    if (!m_store)
        return nullptr;
    const int ok = CAFile.isEmpty() ? X509_STORE_set_default_paths(m_store.get())
                                    : X509_STORE_load_file(m_store.get(), CAFile.toLocal8Bit().constData());
    // A failed load drops the store, so every later call retries the load; the OpenSSL error queue
    // is emptied so later checks do not pick up this failure.
    if (ok != 1) {
        m_lastError = u"Can Not Load Trusted Certificates: "_s + (CAFile.isEmpty() ? u"system store"_s : CAFile);
        m_store.reset();
        ERR_clear_error();
    }
    return m_store.get();
}

bool TMsCertChainEngine::VerifyCert(const TX509Base &cert, TX509List &chain, quint32 &result,
                                    bool updateChain, const QString &host)
{
    // Preset so every early false return leaves the partial-chain bit in result.
    result = CERT_TRUST_IS_PARTIAL_CHAIN;
    m_lastError.clear();
    if (!cert.IsCertLoaded()) {
        m_lastError = u"No Certificate to Verify"_s;
        return false;
    }
    X509_STORE *store = Store();
    if (!store)
        return false;
    const std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    // The chain the server sent is passed as untrusted material: it helps build the path but
    // trusts nothing.
    const X509StackPtr untrusted = X509ListToStack(chain);
    if (!ctx || !untrusted
        || X509_STORE_CTX_init(ctx.get(), store, cert.X509Handle(), untrusted.get()) != 1) {
        m_lastError = u"Can Not Start Chain Verification"_s;
        ERR_clear_error();
        return false;
    }
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx.get());
    // What the connection's security level refuses (weak signatures, short keys), refused here too.
    if (SecurityLevel >= 0)
        X509_VERIFY_PARAM_set_auth_level(param, SecurityLevel);
    if (!host.isEmpty()) {
        const QByteArray name = host.toUtf8();
        if (QHostAddress(host).isNull())
            X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size()));
        else
            X509_VERIFY_PARAM_set1_ip_asc(param, name.constData());
    }
    // The state lives on the stack; the context is freed at the end of this function, so the
    // pointer it holds never outlives the state.
    VerifyState state;
    X509_STORE_CTX_set_app_data(ctx.get(), &state);
    X509_STORE_CTX_set_verify_cb(ctx.get(), verifyCallback);
    // Because the callback accepts every error, a negative result means only that verification
    // could not run; chain faults reach the caller through state.bits alone.
    if (X509_verify_cert(ctx.get()) < 0) {
        m_lastError = u"Chain Verification Failed to Run"_s;
        ERR_clear_error();
        return false;
    }
    ERR_clear_error();

    TX509List built;
    const STACK_OF(X509) *got = X509_STORE_CTX_get0_chain(ctx.get());
    // The chain OpenSSL built is copied entry by entry, leaf first, each entry given the errors
    // recorded at its depth.
    for (int depth = 0; depth < sk_X509_num(got); ++depth) {
        TX509Base entry(sk_X509_value(got, depth));
        entry.VerifyDepth = depth;
        entry.VerifyErrors = state.errorsAtDepth.value(depth);
        entry.VerifyResult = entry.FirstVerifyResult();
        built.Add(entry);
    }

    // Revocation bits are only added to the chain bits; they never clear them.
    result = state.bits;
    if (VerifyOptions.testFlag(mvoRevocationCheckChainExcludeRoot))
        result |= checkRevocation(built, store);
    // Without updateChain the caller's chain is left as it was passed.
    if (updateChain)
        chain = built;
    return true;
}

// Asks OCSP about each non-root certificate in turn and ORs the outcomes.
quint32 TMsCertChainEngine::checkRevocation(const TX509List &built, X509_STORE *store)
{
    quint32 bits = 0;
    // One limit for the whole chain, not one per certificate: the connection waits for the
    // verdict, and its protocol time-out must not be outlived by silent responders. Once it is
    // spent, only stapled or cached answers count.
    const QDeadlineTimer budget(qMax(UrlRetrievalTimeoutMsec, 1));
    // the last entry is the root (or the end of a partial chain): it has no issuer to ask
    for (int i = 0; i + 1 < built.Count(); ++i) {
        // Each certificate starts from a cleared checker and gets the whole built chain as
        // intermediates so its issuer can be found; the time it gets is what remains of the
        // budget, at least 1 ms. Example: with 15000 ms and a first answer taking 9000 ms, the
        // second certificate gets about 6000 ms.
        m_ocsp.ClearOcsp();
        m_ocsp.OcspCert = built[i];
        m_ocsp.OcspInters = built;
        (void)m_ocsp.CheckOcspRevokedMs(store, int(qMax<qint64>(budget.remainingTime(), 1)));
        switch (m_ocsp.OcspLastStatus()) {
        case OcspStatusGood:
            break;
        case OcspStatusRevoked:
            bits |= CERT_TRUST_IS_REVOKED;
            break;
        // An offline responder sets both revocation bits; any other status that is neither good
        // nor revoked sets only the unknown bit.
        case OcspStatusOffline:
            bits |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
            break;
        default:
            bits |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
            break;
        }
        // VerifyCert cleared the last error before the check, so it ends up holding the response
        // of the first certificate that did not come back good.
        if (m_lastError.isEmpty() && m_ocsp.OcspLastStatus() != OcspStatusGood)
            m_lastError = m_ocsp.OcspLastResp();
    }
    m_ocsp.ClearOcsp();
    return bits;
}
