// The SMTP client against a real aiosmtpd on loopback: plain, STARTTLS and implicit TLS, with
// the PLAIN and LOGIN logins, sending a stored message through OnGetData as the queue does.
#include "smtp/SmtpTlsPeer.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// A message as the spool holds it: header, body with lines that need dot doubling, 8-bit text.
const QList<QByteArray> kMessage = {
    "From: Ann <ann@example.org>",
    "To: bob@example.org",
    "Subject: interop",
    "",
    "first line",
    ".",
    "..two dots",
    ".leading dot",
    "",
    "caf\xc3\xa9 8-bit",
    "last line",
};

// Puts CRLF after every line, the last one too, which gives the byte form the server should report
// once it has undone the dot doubling.
QByteArray wireOf(const QList<QByteArray> &lines)
{
    QByteArray all;
    for (const QByteArray &l : lines)
        all += l + "\r\n";
    return all;
}

struct Case {
    const char *name;
    TSmtpSslType ssl;
    TSmtpAuthType auth;
};

// Each parameter gets a fresh server that accepts user ann with a password holding a non-ASCII
// character, and the client logs in with the same pair.
class SmtpAiosmtpd : public ::testing::TestWithParam<Case>, protected SmtpTlsPeer {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ca.isValid());
        SmtpServerOptions o;
        o.user = u"ann"_s;
        o.password = u"s3cr\u00e9t"_s;
        server = std::make_unique<SmtpServer>(tlsOptions(o));
        TV_REQUIRE_SMTP_SERVER(*server);
        attach(cli);
        cli.Host = SmtpServer::host();
        cli.Timeout = 10;
        cli.Username = u"ann"_s;
        cli.Password = u"s3cr\u00e9t"_s;
        cli.FromName = u"Ann <ann@example.org>"_s;
        cli.RcptName = QStringList{u"bob@example.org"_s, u"\"Carl\" <carl@example.org>"_s};
        cli.OwnHeaders = true;
        cli.OnGetData = [](TCustomSmtpClient *, int lineNum, QByteArray &line, int, bool &more) {
            more = lineNum <= kMessage.size();
            if (more)
                line = kMessage.at(lineNum - 1);
        };
    }

    TSslSmtpCli cli;
};

} // namespace

TEST_P(SmtpAiosmtpd, SendsTheStoredMessageUnchanged)
{
    const Case c = GetParam();
    cli.SslType = c.ssl;
    cli.AuthType = c.auth;
    // Implicit TLS connects to the server's separate TLS port, while plain and STARTTLS sessions
    // both use the plain port.
    cli.Port = QString::number(c.ssl == smtpTlsImplicit ? server->tlsPort() : server->port());

    ASSERT_TRUE(cli.OpenSync()) << cli.ErrorMessage().toStdString();
    // STARTTLS and implicit TLS must each make exactly one handshake, and a plain session must
    // make none.
    EXPECT_EQ(handshakes, c.ssl == smtpTlsNone ? 0 : 1);
    EXPECT_TRUE(cli.AuthTypesSupported().contains(u"PLAIN"_s));
    ASSERT_TRUE(cli.MailSync()) << cli.ErrorMessage().toStdString();
    ASSERT_TRUE(cli.QuitSync()) << cli.ErrorMessage().toStdString();
    EXPECT_FALSE(cli.Connected());

    ASSERT_TRUE(server->waitForMessages(1)) << server->output().toStdString();
    const SmtpReceived got = server->messages().at(0);
    EXPECT_EQ(got.content, wireOf(kMessage));   // dot doubling undone by the server
    EXPECT_EQ(got.mailFrom, "ann@example.org");
    // Only the bare addresses reach the envelope, so the display name and angle brackets of the
    // second recipient are stripped.
    EXPECT_EQ(got.rcptTos, (QList<QByteArray>{"bob@example.org", "carl@example.org"}));
    EXPECT_EQ(got.authUser, "ann");
}

// The Case name becomes the test's suffix, for example
// Sessions/SmtpAiosmtpd.SendsTheStoredMessageUnchanged/StartTlsLogin.
INSTANTIATE_TEST_SUITE_P(Sessions, SmtpAiosmtpd,
                         ::testing::Values(Case{"PlainPlain", smtpTlsNone, smtpAuthPlain},
                                           Case{"PlainLogin", smtpTlsNone, smtpAuthLogin},
                                           Case{"StartTlsPlain", smtpTlsExplicit, smtpAuthPlain},
                                           Case{"StartTlsLogin", smtpTlsExplicit, smtpAuthLogin},
                                           Case{"ImplicitPlain", smtpTlsImplicit, smtpAuthPlain},
                                           Case{"ImplicitAutoSelect", smtpTlsImplicit, smtpAuthAutoSelect}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The fixture's refusals, as the queue's retry tests use them.
TEST(SmtpAiosmtpdRefusals, TemporaryAndPermanentRefusals)
{
    SmtpServerOptions o;
    // With failFirst 1 and failCode 451, the first mail attempt is refused as temporary and the
    // next one on the same connection goes through.
    o.failFirst = 1;
    o.failCode = 451;
    o.refuseRcpt = QStringList{u"nobody@example.org"_s};
    SmtpServer server(o);
    TV_REQUIRE_SMTP_SERVER(server);
    TSyncSmtpCli cli;
    cli.Host = SmtpServer::host();
    cli.Port = QString::number(server.port());
    cli.FromName = u"ann@example.org"_s;
    cli.RcptName = QStringList{u"bob@example.org"_s};
    cli.OwnHeaders = true;
    cli.OnGetData = [](TCustomSmtpClient *, int lineNum, QByteArray &line, int, bool &more) {
        more = lineNum <= kMessage.size();
        if (more)
            line = kMessage.at(lineNum - 1);
    };
    ASSERT_TRUE(cli.OpenSync()) << cli.ErrorMessage().toStdString();
    EXPECT_FALSE(cli.MailSync());
    EXPECT_EQ(cli.StatusCode(), 451);
    // RSET clears the refused transaction so the retry can start over on the open connection.
    ASSERT_TRUE(cli.RsetSync());
    EXPECT_TRUE(cli.MailSync()) << cli.ErrorMessage().toStdString();
    // With the only recipient refused, the mail fails with 550 and stores nothing, so exactly one
    // message reaches the server.
    cli.RcptName = QStringList{u"nobody@example.org"_s};
    EXPECT_FALSE(cli.MailSync());
    EXPECT_EQ(cli.StatusCode(), 550);
    EXPECT_TRUE(cli.QuitSync());
    ASSERT_TRUE(server.waitForMessages(1));
    EXPECT_EQ(server.messages().size(), 1);

    SmtpServerOptions big;
    // dataCode 552 makes the second server refuse the message at the data stage, so the client
    // sees 552 and the server stores nothing.
    big.dataCode = 552;
    SmtpServer full(big);
    TV_REQUIRE_SMTP_SERVER(full);
    // The same client, already closed by QUIT, opens a new connection to the second server and
    // keeps its sender and message callback.
    cli.Port = QString::number(full.port());
    cli.RcptName = QStringList{u"bob@example.org"_s};
    ASSERT_TRUE(cli.OpenSync());
    EXPECT_FALSE(cli.MailSync());
    EXPECT_EQ(cli.StatusCode(), 552);
    EXPECT_TRUE(full.messages().isEmpty());
}
