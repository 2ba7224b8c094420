// Setting the mail queue up from the preferences, without a window.
#include "sending/MailQueueSetup.h"

#include "MailQueue.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// Each test gets a fresh temporary headers folder and a queue no set-up has touched; prefs()
// points the headers folder there and sets a retry list, so a test changes only the field it
// checks.
class MailQueueSetupTest : public ::testing::Test {
protected:
    QTemporaryDir m_tmp;
    TNetMailQueue m_queue;

    PrefSettings prefs() const
    {
        PrefSettings p;
        p.PrefDirHdr = m_tmp.path();
        p.PrefSmtpQuAttempts = u"5,10,30"_s;
        return p;
    }
};

// A blank folder and a missing folder both fail before the queue is written: its folder stays
// empty and its start delay keeps the 3 it had.
TEST_F(MailQueueSetupTest, MissingFolderLeavesTheQueueAsItWas)
{
    const struct {
        QString dir;
        QString failure;
    } cases[] = {
        {QString(), u"Failed to Start Mail Queue, Need to Specify Headers Directory in Preferences"_s},
        {m_tmp.filePath(u"gone"_s), u"Failed to Start Mail Queue, Can Not Find Directory: "_s + m_tmp.filePath(u"gone"_s)},
    };
    for (const auto &c : cases) {
        PrefSettings p = prefs();
        p.PrefDirHdr = c.dir;
        p.PrefSmtpAddr = u"smtp.example.test"_s;
        const MailQueueSetup setup = SetUpMailQueue(m_queue, p, QString());
        EXPECT_EQ(setup.Failure, c.failure);
        EXPECT_FALSE(setup.DefaultServer);
        EXPECT_TRUE(m_queue.MailQuDir.isEmpty());
        EXPECT_EQ(m_queue.QuStartDelay, 3);
    }
}

TEST_F(MailQueueSetupTest, FolderThatCanNotBeMadeIsTheFailure)
{
    PrefSettings p = prefs();
    p.PrefDirHdr = u"/proc"_s;   // there, but no folder can be made in it
    p.PrefSmtpAddr = u"smtp.example.test"_s;
    const MailQueueSetup setup = SetUpMailQueue(m_queue, p, QString());
    // The failure names the full folder it tried to make: the headers folder with "mailqu/" added.
    EXPECT_EQ(setup.Failure, u"Failed to Start Mail Queue, Can Not Create Directory: /proc/mailqu/"_s);
    EXPECT_FALSE(setup.DefaultServer);
    EXPECT_EQ(m_queue.SmtpMethod, MailSmtpRelay);   // the set-up stopped before the server part
}

TEST_F(MailQueueSetupTest, SetsTheQueueFromThePreferences)
{
    PrefSettings p = prefs();
    p.PrefDebugSome = true;
    p.PrefVerifyCertMode = kVerifyCertStore;
    p.PrefRevokeCheck = true;
    p.PrefReportChain = true;
    const MailQueueSetup setup = SetUpMailQueue(m_queue, p, u"/opt/roots.pem"_s);

    EXPECT_TRUE(setup.Failure.isEmpty());
    EXPECT_FALSE(setup.DefaultServer);   // no default SMTP server: the mailbox's comes later
    EXPECT_EQ(m_queue.MailQuDir, m_tmp.path() + u"/mailqu/"_s);
    EXPECT_TRUE(QFileInfo(m_queue.MailQuDir).isDir());
    EXPECT_EQ(m_queue.RetryList, u"5,10,30"_s);
    // After a successful set-up the start delay is 2, against the 3 a failed one leaves.
    EXPECT_EQ(m_queue.QuStartDelay, 2);
    EXPECT_FALSE(m_queue.ArchiveSent);
    EXPECT_TRUE(m_queue.DeleteFailed);
    EXPECT_TRUE(m_queue.Debug);
    EXPECT_FALSE(m_queue.BodyDebug);
    // Store verify mode becomes the Windows store method, and the root file comes from the third
    // argument, not from the preferences.
    EXPECT_EQ(m_queue.SslVerMethod, MailSslVerWinStore);
    EXPECT_TRUE(m_queue.SslRevocation);
    EXPECT_TRUE(m_queue.SslReportChain);
    EXPECT_EQ(m_queue.SslRootFile, u"/opt/roots.pem"_s);
    EXPECT_EQ(m_queue.SmtpMethod, MailSmtpSpecific);
    // Setting the queue up does not start it.
    EXPECT_FALSE(m_queue.Active());
}

TEST_F(MailQueueSetupTest, DefaultServerTakesTheDefaultLevelForNone)
{
    const struct {
        int level;
        int used;
        bool defaulted;
    } cases[] = {{-1, kDefaultSslSecurity, true}, {0, kDefaultSslSecurity, true}, {3, 3, false}};
    // The same queue is set up again in each case, so each set-up must work on a queue a previous
    // one already filled.
    for (const auto &c : cases) {
        PrefSettings p = prefs();
        p.PrefSmtpAddr = u"smtp.example.test"_s;
        p.PrefSmtpPort = 587;
        p.PrefSmtpUser = u"ann"_s;
        p.PrefSmtpPass = u"pw"_s;
        p.PrefSmtpFamily = 2;
        p.PrefSslSecurity = c.level;
        const MailQueueSetup setup = SetUpMailQueue(m_queue, p, QString());
        ASSERT_TRUE(setup.DefaultServer) << c.level;
        EXPECT_EQ(setup.SslSecurityDefaulted, c.defaulted) << c.level;
        // The expected entry is built by DefaultServerEntry with only its security level changed,
        // so this compares the level chosen, not each copied field.
        QueueServerEntry want = DefaultServerEntry(p);
        want.SslCliSecurity = c.used;
        EXPECT_EQ(*setup.DefaultServer, want) << c.level;
    }
}

} // namespace
