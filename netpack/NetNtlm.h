// NetNtlm: NTLM negotiate, challenge and authenticate messages for AUTH NTLM (MS-NLMP).
#pragma once

#include <QByteArray>
#include <QString>

// What the server's challenge message tells.
struct TNTLM_Msg2_Info {
    bool Valid = false;
    quint32 Flags = 0;
    QByteArray Challenge;     // 8 bytes
    QString Domain;           // target name
    QString Server;           // NetBIOS computer name from the target information
    QByteArray TargetInfo;    // raw AV pairs, for NTLMv2
    bool Unicode = false;
};

// Every compatibility level answers with NTLMv2 (and LMv2) only: the LM and NTLMv1 answers of the
// lower levels let whoever sees the exchange attack the password's hashes offline, so they are
// never built. The level is kept for the callers that name one.

// The negotiate message, in Base64. `domain` and `host` may be empty; empty when one of them is
// longer than a message field can say (65,535 bytes).
[[nodiscard]] QByteArray NtlmGetMessage1(const QString &host, const QString &domain, quint32 lmCompatLevel);

// Parses the challenge message given in Base64; Valid is false for anything malformed.
[[nodiscard]] TNTLM_Msg2_Info NtlmGetMessage2(const QByteArray &base64);

// The authenticate message, in Base64. A user name "DOMAIN\user" names its domain. `codePage` 0
// means the system's (UTF-8) for OEM strings. Empty when `info` is not Valid or a field would be
// longer than a message field can say (65,535 bytes: a huge target information from the server,
// a target name that grew when re-encoded): the caller fails the login.
[[nodiscard]] QByteArray NtlmGetMessage3(const QString &domain, const QString &host, const QByteArray &user,
                                         const QByteArray &password, const TNTLM_Msg2_Info &info,
                                         uint codePage, quint32 lmCompatLevel);

// The hashes and responses themselves, for known-answer tests. `timeStamp` is a FILETIME and
// `clientChallenge` 8 bytes; both are random/now in the message builders.
namespace Ntlm {
[[nodiscard]] QByteArray NtHash(const QString &password);
[[nodiscard]] QByteArray NtV2Hash(const QString &password, const QString &user, const QString &domain);
[[nodiscard]] QByteArray NtV2Response(const QByteArray &v2Hash, const QByteArray &serverChallenge,
                                      const QByteArray &clientChallenge, quint64 timeStamp,
                                      const QByteArray &targetInfo);
[[nodiscard]] QByteArray LmV2Response(const QByteArray &v2Hash, const QByteArray &serverChallenge,
                                      const QByteArray &clientChallenge);
// True when MD4 could be had (from a private library context with the legacy provider).
[[nodiscard]] bool Available();
} // namespace Ntlm
