// MailChoices: the choices a mailbox's settings make of the mail clients, one table each: the
// login mechanisms, the kind of TLS and the certificate check. A row's ordinal is the index the
// settings store and the dialogs list; the clients' enums are tied to the rows by static_asserts,
// and an ordinal no row holds never turns into another row's choice.
#pragma once

#include <QByteArrayView>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstddef>

enum TPop3AuthType {
    popAuthNone, popAuthLogin, popAuthCramMD5, popAuthCramSHA1, popAuthNTLM, popAuthXOAuth2,
    popAuthOAuthBearer
};
enum TSmtpAuthType {
    smtpAuthNone, smtpAuthPlain, smtpAuthLogin, smtpAuthCramMD5, smtpAuthCramSha1, smtpAuthNtlm,
    smtpAuthAutoSelect, smtpAuthXOAuth2, smtpAuthOAuthBearer
};
enum TPop3SslType { pop3TlsNone, pop3TlsImplicit, pop3TlsExplicit };
enum TSmtpSslType { smtpTlsNone, smtpTlsImplicit, smtpTlsExplicit };
enum TMailVerifyMethod { MailSslVerNone, MailSslVerBundle, MailSslVerWinStore };

// Login mechanisms -----------------------------------------------------------------------------

struct LoginMech {
    TSmtpAuthType smtp;     // the SMTP ordinal (the row's place in the table)
    int pop3;               // the POP3 ordinal; -1: the POP3 choices do not offer it
    QByteArrayView wire;    // the SASL name after AUTH; empty for no AUTH and the automatic choice
    QStringView smtpText;   // what the SMTP choices show
    QStringView pop3Text;   // what the POP3 choices show (without AUTH POP3 logs in by APOP or USER)
    bool needsToken;        // logs in with an OAuth2 bearer token instead of a password
    int autoRank;           // the automatic choice tries rank 1 first, then 2...; 0: never tried by it
};

inline constexpr LoginMech kLoginMechs[] = {
    {smtpAuthNone, popAuthNone, {}, u"None", u"APop/Clear", false, 0},
    {smtpAuthPlain, -1, "PLAIN", u"Plain", {}, false, 5},
    {smtpAuthLogin, popAuthLogin, "LOGIN", u"Login", u"Login", false, 4},
    {smtpAuthCramMD5, popAuthCramMD5, "CRAM-MD5", u"Cram-Md5", u"Cram-Md5", false, 2},
    {smtpAuthCramSha1, popAuthCramSHA1, "CRAM-SHA1", u"Cram-Sha1", u"Cram-Sha1", false, 3},
    {smtpAuthNtlm, popAuthNTLM, "NTLM", u"NTLM", u"NTLM", false, 1},
    {smtpAuthAutoSelect, -1, {}, u"Auto Select", {}, false, 0},
    {smtpAuthXOAuth2, popAuthXOAuth2, "XOAUTH2", u"XOAuth2", u"XOAuth2", true, 0},
    {smtpAuthOAuthBearer, popAuthOAuthBearer, "OAUTHBEARER", u"OAuthBearer", u"OAuthBearer", true, 0},
};

namespace mailchoices {

[[nodiscard]] constexpr int countIf(auto pred)
{
    int n = 0;
    for (const LoginMech &m : kLoginMechs)
        n += pred(m) ? 1 : 0;
    return n;
}

} // namespace mailchoices

inline constexpr int kSmtpLoginMechCount = int(std::size(kLoginMechs));
inline constexpr int kPop3LoginMechCount = mailchoices::countIf([](const LoginMech &m) { return m.pop3 >= 0; });
inline constexpr int kSmtpAutoMechCount = mailchoices::countIf([](const LoginMech &m) { return m.autoRank > 0; });

// The row of an ordinal, nullptr where no row holds it.
[[nodiscard]] constexpr const LoginMech *SmtpLoginMech(int ordinal)
{
    return ordinal >= 0 && ordinal < kSmtpLoginMechCount ? &kLoginMechs[ordinal] : nullptr;
}
[[nodiscard]] constexpr const LoginMech *Pop3LoginMech(int ordinal)
{
    for (const LoginMech &m : kLoginMechs)
        if (ordinal >= 0 && m.pop3 == ordinal)
            return &m;
    return nullptr;
}

// An ordinal no row holds is no AUTH (the settings' default), never some other mechanism.
[[nodiscard]] constexpr TSmtpAuthType SmtpAuthFor(int ordinal)
{
    const LoginMech *m = SmtpLoginMech(ordinal);
    return m ? m->smtp : smtpAuthNone;
}
[[nodiscard]] constexpr TPop3AuthType Pop3AuthFor(int ordinal)
{
    const LoginMech *m = Pop3LoginMech(ordinal);
    return m ? TPop3AuthType(m->pop3) : popAuthNone;
}
[[nodiscard]] constexpr bool SmtpAuthNeedsToken(int ordinal)
{
    const LoginMech *m = SmtpLoginMech(ordinal);
    return m && m->needsToken;
}
[[nodiscard]] constexpr bool Pop3AuthNeedsToken(int ordinal)
{
    const LoginMech *m = Pop3LoginMech(ordinal);
    return m && m->needsToken;
}

// "AUTH " and the mechanism's wire name: the command that starts a login by it.
[[nodiscard]] QByteArray AuthCommand(TSmtpAuthType t);
[[nodiscard]] QByteArray AuthCommand(TPop3AuthType t);

// The automatic choice's order, strongest first: the rows with a rank, by rank.
inline constexpr std::array<TSmtpAuthType, kSmtpAutoMechCount> kSmtpAutoOrder = [] {
    std::array<TSmtpAuthType, kSmtpAutoMechCount> order{};
    for (const LoginMech &m : kLoginMechs)
        if (m.autoRank > 0)
            order[m.autoRank - 1] = m.smtp;
    return order;
}();

// The choices in ordinal order, as the dialogs list them.
[[nodiscard]] QStringList SmtpLoginChoices();
[[nodiscard]] QStringList Pop3LoginChoices();

namespace mailchoices {

[[nodiscard]] constexpr bool loginRowsInOrder()
{
    int pop3 = 0;
    for (int i = 0; i < kSmtpLoginMechCount; ++i) {
        const LoginMech &m = kLoginMechs[i];
        if (m.smtp != i || (m.pop3 >= 0 && m.pop3 != pop3++) || (m.pop3 < 0) != m.pop3Text.isEmpty())
            return false;
    }
    return true;
}

[[nodiscard]] constexpr bool autoRanksDense()
{
    for (int rank = 1; rank <= kSmtpAutoMechCount; ++rank)
        if (countIf([rank](const LoginMech &m) { return m.autoRank == rank; }) != 1)
            return false;
    return true;
}

} // namespace mailchoices

static_assert(mailchoices::loginRowsInOrder(), "rows in SMTP ordinal order, POP3 ordinals counted up");
static_assert(kSmtpLoginMechCount == smtpAuthOAuthBearer + 1, "one row per TSmtpAuthType");
static_assert(kPop3LoginMechCount == popAuthOAuthBearer + 1, "one POP3 row per TPop3AuthType");
static_assert(mailchoices::autoRanksDense(), "the automatic order ranks 1, 2, ... once each");
static_assert(mailchoices::countIf([](const LoginMech &m) {
                  return (m.needsToken || m.autoRank > 0) && m.wire.isEmpty();
              }) == 0,
              "a mechanism the client sends has a wire name");
static_assert(mailchoices::countIf([](const LoginMech &m) { return m.needsToken && m.autoRank > 0; }) == 0,
              "the automatic choice has no token to log in with");

// TLS kinds ------------------------------------------------------------------------------------

struct TlsKind {
    TPop3SslType pop3;
    TSmtpSslType smtp;
    QStringView text;   // what the security choices show
};

inline constexpr TlsKind kTlsKinds[] = {
    {pop3TlsNone, smtpTlsNone, u"Not Secured"},
    {pop3TlsImplicit, smtpTlsImplicit, u"SSL/TLS Connection"},
    {pop3TlsExplicit, smtpTlsExplicit, u"SSL/TLS Authentication"},
};
inline constexpr int kTlsKindCount = int(std::size(kTlsKinds));

// An ordinal no row holds is not secured (the settings' default), as a damaged settings file reads.
[[nodiscard]] constexpr const TlsKind &TlsKindFor(int ordinal)
{
    return kTlsKinds[ordinal >= 0 && ordinal < kTlsKindCount ? ordinal : 0];
}
[[nodiscard]] QStringList TlsKindChoices();

namespace mailchoices {
[[nodiscard]] constexpr bool tlsRowsInOrder()
{
    for (int i = 0; i < kTlsKindCount; ++i)
        if (kTlsKinds[i].pop3 != i || kTlsKinds[i].smtp != i)
            return false;
    return true;
}
} // namespace mailchoices

static_assert(mailchoices::tlsRowsInOrder(), "rows in ordinal order of both clients' enums");
static_assert(kTlsKindCount == pop3TlsExplicit + 1 && kTlsKindCount == smtpTlsExplicit + 1,
              "one row per TLS kind");

// Certificate checks ---------------------------------------------------------------------------

struct CertCheck {
    TMailVerifyMethod method;
    QStringView text;   // what the verify mode choices show
};

inline constexpr CertCheck kCertChecks[] = {
    {MailSslVerNone, u"None"},
    {MailSslVerBundle, u"PEM Bundle File"},
    {MailSslVerWinStore, u"System Cert Store"},
};
inline constexpr int kCertCheckCount = int(std::size(kCertChecks));
inline constexpr TMailVerifyMethod kDefaultCertCheck = MailSslVerBundle;

// An ordinal no row holds checks against the bundle file (the settings' default).
[[nodiscard]] constexpr TMailVerifyMethod CertCheckFor(int ordinal)
{
    return ordinal >= 0 && ordinal < kCertCheckCount ? kCertChecks[ordinal].method : kDefaultCertCheck;
}
[[nodiscard]] QStringList CertCheckChoices();

namespace mailchoices {
[[nodiscard]] constexpr bool certRowsInOrder()
{
    for (int i = 0; i < kCertCheckCount; ++i)
        if (kCertChecks[i].method != i)
            return false;
    return true;
}
} // namespace mailchoices

static_assert(mailchoices::certRowsInOrder() && kCertCheckCount == MailSslVerWinStore + 1,
              "one row per TMailVerifyMethod, in ordinal order");
