// NTLM hashes and responses against the published protocol examples (user "User", domain
// "Domain", password "Password", server challenge 0123456789abcdef, client challenge aa..aa).
#include "NetNtlm.h"
#include "NtlmAnswer.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }
const QByteArray kServerChallenge = QByteArray::fromHex("0123456789abcdef");
const QByteArray kClientChallenge(8, '\xaa');
}

TEST(Ntlm, Version2KnownAnswers)
{
    ASSERT_TRUE(Ntlm::Available());
    EXPECT_EQ(Ntlm::NtHash(u"Password"_s).toHex(), "a4f49c406510bdcab6824ee7c30fd852");
    const QByteArray v2 = Ntlm::NtV2Hash(u"Password"_s, u"User"_s, u"Domain"_s);
    EXPECT_EQ(v2.toHex(), "0c868a403bfd7a93a3001ef22ef02e3f");
    EXPECT_EQ(Ntlm::LmV2Response(v2, kServerChallenge, kClientChallenge).toHex(),
              "86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa");
    const QByteArray targetInfo = hex("02000c0044006f006d00610069006e00" "01000c00530065007200760065007200"
                                      "00000000");
    const QByteArray nt = Ntlm::NtV2Response(v2, kServerChallenge, kClientChallenge, 0, targetInfo);
    EXPECT_EQ(nt.left(16).toHex(), "68cd0ab851e51c96aabc927bebef6a1c");
}

TEST(Ntlm, MessagesParseAndRefuseGarbage)
{
    const QByteArray m1 = QByteArray::fromBase64(NtlmGetMessage1({}, {}, 0));
    EXPECT_TRUE(m1.startsWith(QByteArray("NTLMSSP\0\x01\0\0\0", 12)));

    // A challenge message with a target name and target information.
    const QByteArray m2 = QByteArray("NTLMSSP\0", 8) + hex("02000000" "0c000c0030000000" "01020000")
                          + kServerChallenge + QByteArray(8, '\0') + hex("240024003c000000")
                          + hex("44006f006d00610069006e00")
                          + hex("02000c0044006f006d00610069006e00" "01000c00530065007200760065007200"
                                "00000000");
    const TNTLM_Msg2_Info info = NtlmGetMessage2(m2.toBase64());
    ASSERT_TRUE(info.Valid);
    EXPECT_EQ(info.Challenge, kServerChallenge);
    EXPECT_EQ(info.Domain, u"Domain"_s);
    EXPECT_EQ(info.Server, u"Server"_s);

    const QByteArray m3 = QByteArray::fromBase64(NtlmGetMessage3({}, {}, "User", "Password", info, 0, 3));
    EXPECT_TRUE(m3.startsWith(QByteArray("NTLMSSP\0\x03\0\0\0", 12)));

    const QByteArray overrun = QByteArray("NTLMSSP\0", 8) + hex("02000000" "ff00ff00ffffff00")
                               + QByteArray(30, '\0');
    for (const QByteArray &bad : {QByteArray(), "TlRMTVNTUAACAAAA"_ba, m2.left(20).toBase64(),
                                  overrun.toBase64()})
        EXPECT_FALSE(NtlmGetMessage2(bad).Valid);
}

// The LM and NTLMv1 answers let whoever sees the exchange attack the password offline: whatever
// level a caller names, the answer is NTLMv2.
TEST(Ntlm, AnswersWithNtlmV2AtEveryLevel)
{
    const TNTLM_Msg2_Info info = NtlmGetMessage2(ntlmChallengeMessage());
    ASSERT_TRUE(info.Valid);
    for (const quint32 level : {0u, 1u, 2u, 3u, 5u}) {
        SCOPED_TRACE(level);
        EXPECT_TRUE(isNtlmV2Answer(NtlmGetMessage3({}, {}, "User", "Password", info, 0, level), u"Password"_s));
    }
    TNTLM_Msg2_Info unreadable = info;
    unreadable.Valid = false;
    EXPECT_TRUE(NtlmGetMessage3({}, {}, "User", "Password", unreadable, 0, 3).isEmpty());
}

// Each field of the answer has a 16-bit length: a field that does not fit fails the answer at
// once instead of going out with a wrapped length. The NTLMv2 response is the target information
// and 48 bytes; an OEM target name is re-encoded as UTF-8, where each byte that is no UTF-8 grows
// to three.
TEST(Ntlm, FieldsPastTheirSixteenBitLengthFailTheAnswer)
{
    const QByteArray user = "User";
    const struct {
        const char *name;
        QByteArray targetInfo, targetName;
        quint32 flags;
        QByteArray user;
        bool fits;
    } rows[] = {
        {"target information that just fits", QByteArray(65535 - 48, 'i'), {}, kNtlmUnicodeFlags, user, true},
        {"target information one byte too large", QByteArray(65535 - 47, 'i'), {}, kNtlmUnicodeFlags, user, false},
        {"largest target information", QByteArray(65535, 'i'), {}, kNtlmUnicodeFlags, user, false},
        {"OEM target name that just fits", {}, QByteArray(21845, '\xff'), kNtlmOemFlags, user, true},
        {"OEM target name that grows past the field", {}, QByteArray(21846, '\xff'), kNtlmOemFlags, user, false},
        {"user name past the field in UTF-16", {}, {}, kNtlmUnicodeFlags, QByteArray(32768, 'u'), false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const TNTLM_Msg2_Info info = NtlmGetMessage2(ntlmChallengeMessage(r.targetInfo, r.targetName, r.flags));
        ASSERT_TRUE(info.Valid);
        const QByteArray answer = NtlmGetMessage3({}, {}, r.user, "Password", info, 0, 3);
        if (!r.fits) {
            EXPECT_TRUE(answer.isEmpty()) << "a field's length wrapped";
            continue;
        }
        EXPECT_TRUE(isNtlmV2Answer(answer, u"Password"_s));
    }
    EXPECT_TRUE(NtlmGetMessage1(QString(65536, u'h'), {}, 3).isEmpty());
}
