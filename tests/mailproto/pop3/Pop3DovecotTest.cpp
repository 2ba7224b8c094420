// The POP3 client against a real Dovecot on loopback.
#include "DovecotServer.h"
#include "Pop3Prot.h"

#include <QSet>
#include <gtest/gtest.h>

#include <numeric>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

class Pop3Dovecot : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The user and ten seeded messages exist before TV_REQUIRE_DOVECOT runs; both tests count
        // on exactly ten from STAT, and the first reads subjects numbered 1 to 10.
        server.addUser(u"ann"_s, u"s3cret"_s);
        server.seedMessages(u"ann"_s, 10);
        TV_REQUIRE_DOVECOT(server);
        cli.Host = DovecotServer::host();
        cli.Port = QString::number(server.pop3Port());
        cli.UserName = u"ann"_s;
        cli.PassWord = u"s3cret"_s;
        // Every message line of TOP and RETR lands in lines, so a test clears it just before the
        // command whose output it compares.
        cli.OnMessageLine = [this](TCustomPop3Cli *c) { lines << c->LastResponse(); };
    }

    // Built at construction with PLAIN, LOGIN, CRAM-MD5 and APOP enabled, so LoginMechanisms can
    // try each sign-in against one server.
    DovecotServer server{[] {
        DovecotOptions o;
        o.authMechanisms = QStringList{u"plain"_s, u"login"_s, u"cram-md5"_s, u"apop"_s};
        return o;
    }()};
    TSyncPop3Cli cli;
    QList<QByteArray> lines;
};

} // namespace

TEST_F(Pop3Dovecot, ReadsListsAndDeletes)
{
    ASSERT_TRUE(cli.OpenExSync()) << cli.ErrorMessage().toStdString();
    QStringList capa;
    cli.OnCapaLine = [&](TCustomPop3Cli *c) { capa << QString::fromUtf8(c->LastResponse()); };
    ASSERT_TRUE(cli.CapaSync());
    EXPECT_TRUE(capa.contains(u"UIDL"_s));
    EXPECT_TRUE(capa.contains(u"TOP"_s));

    ASSERT_TRUE(cli.StatSync());
    EXPECT_EQ(cli.MsgCount(), 10);

    QList<qint64> sizes;
    cli.OnListLine = [&](TCustomPop3Cli *c) { sizes << c->MsgSize(); };
    // MsgNum 0 asks LIST for the whole mailbox, with one OnListLine call per message.
    cli.MsgNum = 0;
    ASSERT_TRUE(cli.ListSync());
    EXPECT_EQ(sizes.size(), 10);
    // STAT runs again because each listed line overwrote MsgSize; afterwards it holds the mailbox
    // total that the ten sizes must add up to.
    ASSERT_TRUE(cli.StatSync());
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), qint64(0)), cli.MsgSize());   // STAT's octets

    QSet<QByteArray> uidls;
    cli.OnUidlLine = [&](TCustomPop3Cli *c) { uidls.insert(c->MsgUidl()); };
    cli.MsgNum = 0;
    ASSERT_TRUE(cli.UidlSync());
    EXPECT_EQ(uidls.size(), 10);

    // Newest first, headers only, as a mailbox session reads them.
    for (int n = 10; n >= 1; --n) {
        cli.MsgNum = n;
        // MsgLines 0 asks TOP for headers only, which is enough for HeaderSubject.
        cli.MsgLines = 0;
        ASSERT_TRUE(cli.TopSync()) << n;
        EXPECT_EQ(cli.HeaderSubject(), "Test message " + QByteArray::number(n));
    }

    lines.clear();
    cli.MsgNum = 3;
    cli.MsgLines = 100;
    ASSERT_TRUE(cli.TopSync());
    // Message 3 is index 2 of the stored list. Splitting leaves an empty piece after the final
    // newline, which no reported line matches, so it is dropped.
    const QByteArrayList whole = server.messages(u"ann"_s).value(2).split('\n');
    QList<QByteArray> expected(whole.begin(), whole.end());
    if (!expected.isEmpty() && expected.last().isEmpty())
        expected.removeLast();
    EXPECT_EQ(lines, expected);   // dot-stuffed lines come back as stored

    lines.clear();
    // RETR reuses MsgNum 3; since TOP with 100 lines already returned the whole message, both must
    // give the same lines.
    ASSERT_TRUE(cli.RetrSync());
    EXPECT_EQ(lines, expected);

    for (int n : {2, 5, 9}) {
        cli.MsgNum = n;
        ASSERT_TRUE(cli.DeleSync()) << n;
    }
    // Deletions take effect only at QUIT, so the test waits for the server's log of three
    // deletions out of ten before reading the mailbox back.
    ASSERT_TRUE(cli.QuitSync());
    ASSERT_TRUE(server.waitForLog("del=3/10"));

    QSet<QByteArray> left;
    for (const QByteArray &m : server.messages(u"ann"_s))
        for (const QByteArray &l : m.split('\n'))
            if (l.startsWith("Subject: "))
                left.insert(l.mid(9));
    EXPECT_EQ(left.size(), 7);
    for (int n : {2, 5, 9})
        EXPECT_FALSE(left.contains("Test message " + QByteArray::number(n))) << n;
}

TEST_F(Pop3Dovecot, LoginMechanisms)
{
    const struct { const char *name; TPop3AuthType type; } rows[] = {
        {"USER/PASS or APOP by the greeting", popAuthNone},
        {"AUTH LOGIN", popAuthLogin},
        {"AUTH CRAM-MD5", popAuthCramMD5},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        cli.AuthType = r.type;
        ASSERT_TRUE(cli.OpenExSync()) << cli.ErrorMessage().toStdString();
        EXPECT_EQ(cli.ProtocolState(), pop3Transaction);
        ASSERT_TRUE(cli.StatSync());
        EXPECT_EQ(cli.MsgCount(), 10);
        ASSERT_TRUE(cli.QuitSync());
        // Abort after QUIT leaves the client closed, so the next row's OpenExSync starts a new
        // session.
        cli.Abort();
    }

    cli.AuthType = popAuthNone;
    cli.PassWord = u"wrong"_s;
    // A wrong password fails the open with error 500 and puts the server's -ERR reply in
    // ErrorMessage.
    EXPECT_FALSE(cli.OpenExSync());
    EXPECT_EQ(cli.LastError(), 500);
    EXPECT_TRUE(cli.ErrorMessage().startsWith(u"-ERR"_s)) << cli.ErrorMessage().toStdString();
}
