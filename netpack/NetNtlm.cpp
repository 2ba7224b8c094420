/*
 * Builds and parses the three NTLM messages and computes the NTLMv2 and LMv2 responses. The NT
 * hash uses MD4 from a lazily created OpenSSL library context, and HMAC-MD5 comes from Qt.
 * Messages 1 and 3 are fixed-size little-endian headers followed by payloads that security buffers
 * point to. Message 2 is read through bounds-checked buffers into TNTLM_Msg2_Info, which message 3
 * then consumes.
 */
#include "NetNtlm.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// MD4 lives in OpenSSL's legacy provider. It is loaded into a library context of our own, so
// nothing else of the program can pick a weak algorithm by accident.
class LegacyContext {
public:
    static LegacyContext &get()
    {
        static LegacyContext ctx;
        return ctx;
    }
    EVP_MD *md4() const { return m_md4; }

private:
    // Any failed step leaves m_md4 null, which Available and md4 report as having no MD4; MD4 is
    // only fetched when both providers loaded.
    LegacyContext()
    {
        m_ctx = OSSL_LIB_CTX_new();
        if (!m_ctx)
            return;
        m_legacy = OSSL_PROVIDER_load(m_ctx, "legacy");
        m_default = OSSL_PROVIDER_load(m_ctx, "default");
        if (m_legacy && m_default)
            m_md4 = EVP_MD_fetch(m_ctx, "MD4", nullptr);
    }
    ~LegacyContext()
    {
        EVP_MD_free(m_md4);
        if (m_legacy)
            OSSL_PROVIDER_unload(m_legacy);
        if (m_default)
            OSSL_PROVIDER_unload(m_default);
        OSSL_LIB_CTX_free(m_ctx);
    }
    OSSL_LIB_CTX *m_ctx = nullptr;
    OSSL_PROVIDER *m_legacy = nullptr;
    OSSL_PROVIDER *m_default = nullptr;
    EVP_MD *m_md4 = nullptr;
};

// Two bytes per UTF-16 code unit, low byte first; a character outside the BMP goes out as its two
// surrogates.
QByteArray utf16le(const QString &s)
{
    QByteArray out;
    out.reserve(s.size() * 2);
    for (const QChar c : s) {
        out += char(c.unicode() & 0xff);
        out += char(c.unicode() >> 8);
    }
    return out;
}

QString fromUtf16le(QByteArrayView b)
{
    QString s;
    for (qsizetype i = 0; i + 1 < b.size(); i += 2)
        s += QChar(quint16(quint8(b[i]) | (quint8(b[i + 1]) << 8)));
    return s;
}

// Empty when MD4 is not available or the digest fails.
QByteArray md4(const QByteArray &data)
{
    const EVP_MD *md = LegacyContext::get().md4();
    if (!md)
        return {};
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(data.constData(), size_t(data.size()), out, &len, md, nullptr))
        return {};
    return QByteArray(reinterpret_cast<const char *>(out), int(len));
}

QByteArray hmacMd5(const QByteArray &key, const QByteArray &data)
{
    return QMessageAuthenticationCode::hash(data, key, QCryptographicHash::Md5);
}

void put16(QByteArray &b, qsizetype at, quint16 v) { qToLittleEndian(v, b.data() + at); }
void put32(QByteArray &b, qsizetype at, quint32 v) { qToLittleEndian(v, b.data() + at); }
quint16 get16(QByteArrayView b, qsizetype at) { return qFromLittleEndian<quint16>(b.data() + at); }
quint32 get32(QByteArrayView b, qsizetype at) { return qFromLittleEndian<quint32>(b.data() + at); }

// A security buffer (length, maximum length, offset) whose bytes lie inside the message.
bool secBuf(QByteArrayView msg, qsizetype at, QByteArrayView &out)
{
    // Needs the eight-byte header: length at +0, maximum length at +2 (not read), offset at +4.
    if (at + 8 > msg.size())
        return false;
    const quint16 len = get16(msg, at);
    const quint32 off = get32(msg, at + 4);
    // Compared without adding offset and length, so a huge offset cannot wrap; in a 40-byte
    // message, offset 38 with length 4 fails because only 2 bytes remain.
    if (off > quint32(msg.size()) || len > msg.size() - qsizetype(off))
        return false;
    out = msg.sliced(qsizetype(off), len);
    return true;
}

constexpr quint32 kUnicode = 0x00000001;
constexpr quint32 kOem = 0x00000002;
constexpr quint32 kRequestTarget = 0x00000004;
constexpr quint32 kNtlm = 0x00000200;
constexpr quint32 kAlwaysSign = 0x00008000;
constexpr quint32 kExtendedSecurity = 0x00080000;
constexpr qsizetype kMaxField = 0xffff;   // the 16-bit length of a security buffer

const QByteArray kSignature("NTLMSSP\0", 8);

} // namespace

namespace Ntlm {

bool Available() { return LegacyContext::get().md4() != nullptr; }

QByteArray NtHash(const QString &password) { return md4(utf16le(password)); }

// The user name is upper-cased and the domain is not; both go in as UTF-16LE, as the HMAC data
// keyed by the NT hash.
QByteArray NtV2Hash(const QString &password, const QString &user, const QString &domain)
{
    return hmacMd5(NtHash(password), utf16le(user.toUpper() + domain));
}

QByteArray NtV2Response(const QByteArray &v2Hash, const QByteArray &serverChallenge,
                        const QByteArray &clientChallenge, quint64 timeStamp, const QByteArray &targetInfo)
{
    // Blob layout: bytes 0 and 1 are version 1, bytes 2-7 are zero, and bytes 8-15 hold the
    // timestamp. Then come the client challenge, four zero bytes, the target information and four
    // more zero bytes.
    QByteArray blob(16, '\0');
    blob[0] = 1;
    blob[1] = 1;
    qToLittleEndian(timeStamp, blob.data() + 8);
    blob += clientChallenge;
    blob += QByteArray(4, '\0');
    blob += targetInfo;
    blob += QByteArray(4, '\0');
    // The 16-byte HMAC over the server challenge plus the blob, followed by the blob itself.
    return hmacMd5(v2Hash, serverChallenge + blob) + blob;
}

QByteArray LmV2Response(const QByteArray &v2Hash, const QByteArray &serverChallenge,
                        const QByteArray &clientChallenge)
{
    // A 16-byte HMAC followed by the 8-byte client challenge: 24 bytes.
    return hmacMd5(v2Hash, serverChallenge + clientChallenge) + clientChallenge;
}

} // namespace Ntlm

QByteArray NtlmGetMessage1(const QString &host, const QString &domain, quint32 lmCompatLevel)
{
    Q_UNUSED(lmCompatLevel);   // every level answers with NTLMv2 (NetNtlm.h)
    const QByteArray d = domain.toUtf8();
    const QByteArray h = host.toUtf8();
    if (d.size() > kMaxField || h.size() > kMaxField)
        return {};
    // 32-byte header: the signature, the type at 8, flags at 12, the domain buffer at 16 and the
    // workstation buffer at 24; the payloads follow it.
    QByteArray m = kSignature + QByteArray(24, '\0');
    put32(m, 8, 1);
    quint32 flags = kUnicode | kOem | kRequestTarget | kNtlm | kAlwaysSign | kExtendedSecurity;
    if (!d.isEmpty())
        flags |= 0x00001000;   // domain supplied
    if (!h.isEmpty())
        flags |= 0x00002000;   // workstation supplied
    put32(m, 12, flags);
    put16(m, 16, quint16(d.size()));
    put16(m, 18, quint16(d.size()));
    // The offset is the size before appending, which is where the field lands: 32 for the domain,
    // 32 plus its length for the host.
    put32(m, 20, quint32(m.size()));
    m += d;
    put16(m, 24, quint16(h.size()));
    put16(m, 26, quint16(h.size()));
    put32(m, 28, quint32(m.size()));
    m += h;
    return m.toBase64();
}

TNTLM_Msg2_Info NtlmGetMessage2(const QByteArray &base64)
{
    TNTLM_Msg2_Info info;
    const QByteArray msg = QByteArray::fromBase64(base64.trimmed());
    // 32 bytes cover the signature, the type, the target name buffer, the flags and the challenge
    // at 24-31; anything shorter, or of another type, leaves Valid false.
    if (msg.size() < 32 || !msg.startsWith(kSignature) || get32(msg, 8) != 2)
        return info;
    info.Flags = get32(msg, 20);
    info.Unicode = (info.Flags & kUnicode) != 0;
    info.Challenge = msg.mid(24, 8);
    QByteArrayView target;
    if (!secBuf(msg, 12, target))
        return info;
    info.Domain = info.Unicode ? fromUtf16le(target) : QString::fromUtf8(target);
    QByteArrayView ti;
    // The target information buffer at 40 exists only in longer messages; without it the message
    // is still Valid and TargetInfo stays empty.
    if (msg.size() >= 48 && secBuf(msg, 40, ti)) {
        info.TargetInfo = ti.toByteArray();
        // AV pairs are id, length and value. Id 0 ends the list, and a pair running past the end
        // stops the walk. Only id 1 is kept, always read as UTF-16LE.
        for (qsizetype p = 0; p + 4 <= ti.size();) {
            const quint16 id = get16(ti, p);
            const quint16 len = get16(ti, p + 2);
            if (id == 0 || p + 4 + len > ti.size())
                break;
            const QString value = fromUtf16le(ti.sliced(p + 4, len));
            if (id == 1)
                info.Server = value;
            p += 4 + len;
        }
    }
    info.Valid = true;
    return info;
}

QByteArray NtlmGetMessage3(const QString &domain, const QString &host, const QByteArray &user,
                           const QByteArray &password, const TNTLM_Msg2_Info &info, uint codePage,
                           quint32 lmCompatLevel)
{
    Q_UNUSED(codePage);        // OEM strings go out as UTF-8, the system code page here
    Q_UNUSED(lmCompatLevel);   // every level answers with NTLMv2 (NetNtlm.h)
    if (!info.Valid)
        return {};
    QString userName = QString::fromUtf8(user);
    QString dom = domain;
    // "CORP\alice" gives domain CORP and user alice, taking precedence over the domain argument.
    if (const qsizetype bs = userName.indexOf(u'\\'); bs >= 0) {
        dom = userName.left(bs);
        userName = userName.mid(bs + 1);
    }
    // With no domain from either source, the server's target name is used.
    if (dom.isEmpty())
        dom = info.Domain;
    const QString pw = QString::fromUtf8(password);
    // A challenge that is not 8 bytes is replaced by zeros, so the responses are still computed.
    const QByteArray challenge = info.Challenge.size() == 8 ? info.Challenge : QByteArray(8, '\0');

    // MS-NLMP 3.3.2: the NTLMv2 and LMv2 responses; the LM and NTLMv1 ones are never built.
    QByteArray cc(8, '\0');
    for (char &c : cc)
        c = char(QRandomGenerator::system()->bounded(256));
    // FILETIME: 100 ns steps since 1601-01-01.
    const quint64 now = quint64(QDateTime::currentMSecsSinceEpoch()) * 10000ULL + 116444736000000000ULL;
    const QByteArray v2 = Ntlm::NtV2Hash(pw, userName, dom);
    const QByteArray ntResp = Ntlm::NtV2Response(v2, challenge, cc, now, info.TargetInfo);
    const QByteArray lmResp = Ntlm::LmV2Response(v2, challenge, cc);

    auto str = [&](const QString &s) { return info.Unicode ? utf16le(s) : s.toUtf8(); };
    // The field order is fixed: LM response, NT response, domain, user, workstation and an empty
    // session key. Each field gets a security buffer at 12, 20, ..., 52.
    const QByteArray fields[] = {lmResp, ntResp, str(dom), str(userName), str(host), QByteArray()};
    // A field's length is 16 bits wide: one that does not fit fails the message, never wraps.
    for (const QByteArray &f : fields) {
        if (f.size() > kMaxField)
            return {};
    }
    // 64-byte header: the signature, the type at 8, six buffers and the flags at 60, so the first
    // payload offset is 64.
    QByteArray m = kSignature + QByteArray(56, '\0');
    put32(m, 8, 3);
    qsizetype at = 12;
    for (const QByteArray &f : fields) {
        put16(m, at, quint16(f.size()));
        put16(m, at + 2, quint16(f.size()));
        put32(m, at + 4, quint32(m.size()));
        m += f;
        at += 8;
    }
    // Extended security is echoed only when the server offered it.
    put32(m, 60, (info.Unicode ? kUnicode : kOem) | kRequestTarget | kNtlm | kAlwaysSign
                     | (info.Flags & kExtendedSecurity));
    return m.toBase64();
}
