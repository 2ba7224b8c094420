// The settings' choices of the mail clients: an ordinal maps onto its own row or onto the
// settings' default, and both protocols name one mechanism alike.
#include "MailChoices.h"

#include <gtest/gtest.h>

TEST(MailChoices, UnknownOrdinalIsTheDefaultNeverAnotherChoice)
{
    // One past the last row used to become the last mechanism (OAUTHBEARER) or explicit TLS.
    for (const int bad : {-1, kSmtpLoginMechCount, 99}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(SmtpAuthFor(bad), smtpAuthNone);
        EXPECT_FALSE(SmtpAuthNeedsToken(bad));
        EXPECT_EQ(TlsKindFor(bad).smtp, smtpTlsNone);
        EXPECT_EQ(CertCheckFor(bad), MailSslVerBundle);
    }
    for (const int bad : {-1, kPop3LoginMechCount, 99}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Pop3AuthFor(bad), popAuthNone);
        EXPECT_FALSE(Pop3AuthNeedsToken(bad));
        EXPECT_EQ(TlsKindFor(bad).pop3, pop3TlsNone);
    }
    EXPECT_EQ(Pop3AuthFor(kPop3LoginMechCount - 1), popAuthOAuthBearer);
    EXPECT_EQ(SmtpAuthFor(kSmtpLoginMechCount - 1), smtpAuthOAuthBearer);
    EXPECT_EQ(CertCheckFor(0), MailSslVerNone);
}

TEST(MailChoices, BothProtocolsNameAMechanismAlike)
{
    struct Case { TPop3AuthType pop3; TSmtpAuthType smtp; QByteArray command; bool token; };
    const Case cases[] = {
        {popAuthLogin, smtpAuthLogin, "AUTH LOGIN", false},
        {popAuthCramMD5, smtpAuthCramMD5, "AUTH CRAM-MD5", false},
        {popAuthCramSHA1, smtpAuthCramSha1, "AUTH CRAM-SHA1", false},
        {popAuthNTLM, smtpAuthNtlm, "AUTH NTLM", false},
        {popAuthXOAuth2, smtpAuthXOAuth2, "AUTH XOAUTH2", true},
        {popAuthOAuthBearer, smtpAuthOAuthBearer, "AUTH OAUTHBEARER", true},
    };
    const QStringList pop3 = Pop3LoginChoices();
    const QStringList smtp = SmtpLoginChoices();
    ASSERT_EQ(pop3.size(), kPop3LoginMechCount);
    ASSERT_EQ(smtp.size(), kSmtpLoginMechCount);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command.constData());
        EXPECT_EQ(AuthCommand(c.pop3), c.command);
        EXPECT_EQ(AuthCommand(c.smtp), c.command);
        EXPECT_EQ(Pop3AuthNeedsToken(c.pop3), c.token);
        EXPECT_EQ(SmtpAuthNeedsToken(c.smtp), c.token);
        // The POP3 list once showed "XOAuth2 " with a trailing blank.
        EXPECT_EQ(pop3[c.pop3], smtp[c.smtp]);
        EXPECT_EQ(pop3[c.pop3], pop3[c.pop3].trimmed());
    }
    EXPECT_EQ(pop3[popAuthNone], u"APop/Clear");
    EXPECT_EQ(smtp[smtpAuthAutoSelect], u"Auto Select");
}

TEST(MailChoices, AutomaticOrderIsStrongestFirstWithoutTokens)
{
    const std::array<TSmtpAuthType, 5> expected{smtpAuthNtlm, smtpAuthCramMD5, smtpAuthCramSha1, smtpAuthLogin,
                                                smtpAuthPlain};
    EXPECT_EQ(kSmtpAutoOrder, expected);
}
