// NTLM challenges from a server or proxy: the challenge is parsed and answered as the POP3, SMTP
// and HTTP proxy logins do. An answer is refused (empty) or an authenticate message whose fields
// lie end to end inside it, each with its true 16-bit length, and whose NT response is NTLMv2.
#include "FuzzInput.h"
#include "NetNtlm.h"

#include <QtEndian>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const uchar flags = in.byte();
    const QByteArray user = in.piece('\0').toByteArray();   // "DOMAIN\user" names a domain
    // The challenge as it came: Base64 text as the server sent it (flag 1), or the message itself.
    const QByteArray challenge = flags & 1 ? in.rest().toByteArray() : in.rest().toByteArray().toBase64();
    const TNTLM_Msg2_Info info = NtlmGetMessage2(challenge);
    const QByteArray answer = NtlmGetMessage3({}, {}, user, "s3cret", info, 0, flags >> 1);
    if (answer.isEmpty())
        return 0;
    check(info.Valid);

    const QByteArray m = QByteArray::fromBase64(answer);
    check(m.size() >= 64 && m.startsWith(QByteArray("NTLMSSP\0\x03\0\0\0", 12)));
    quint32 next = 64;
    for (int i = 0; i < 6; ++i) {
        const char *field = m.constData() + 12 + 8 * i;
        const quint16 len = qFromLittleEndian<quint16>(field);
        const quint32 off = qFromLittleEndian<quint32>(field + 4);
        check(qFromLittleEndian<quint16>(field + 2) == len && off == next && off + len <= quint32(m.size()));
        if (i == 1)
            check(len > 24);   // the NTLMv2 response: the proof and the blob
        next = off + len;
    }
    check(next == quint32(m.size()));
    return 0;
}
