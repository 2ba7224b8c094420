// NTLM hashes and responses against the published protocol examples (user "User", domain
// "Domain", password "Password", server challenge 0123456789abcdef, client challenge aa..aa).
#include "NetNtlm.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }
const QByteArray kServerChallenge = QByteArray::fromHex("0123456789abcdef");
const QByteArray kClientChallenge(8, '\xaa');
}

TEST(Ntlm, Version1KnownAnswers)
{
    ASSERT_TRUE(Ntlm::Available());
    EXPECT_EQ(Ntlm::NtHash(u"Password"_s).toHex(), "a4f49c406510bdcab6824ee7c30fd852");
    EXPECT_EQ(Ntlm::LmHash(u"Password"_s).toHex(), "e52cac67419a9a224a3b108f3fa6cb6d");
    EXPECT_EQ(Ntlm::DesLongResponse(Ntlm::NtHash(u"Password"_s), kServerChallenge).toHex(),
              "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
    EXPECT_EQ(Ntlm::DesLongResponse(Ntlm::LmHash(u"Password"_s), kServerChallenge).toHex(),
              "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
}

TEST(Ntlm, Version2KnownAnswers)
{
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
