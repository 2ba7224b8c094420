// Opening a mailbox from the window against servers that are not what the mailbox says.
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "SmtpServer.h"
#include "mainwindow/WindowHarness.h"
#include "mainwindow/mailpop3.h"
#include "session/SessionTexts.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

// A mailbox pointed at an SMTP server's port: the status says that no POP3 server answered there,
// and what the server sent, instead of the server's greeting alone.
TEST(MainWindowOpening, AnSmtpPortIsNamedAsNoPop3Server)
{
    SmtpServer server;
    TV_REQUIRE_SMTP_SERVER(server);

    WindowFolder folder;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(server.port())));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    ASSERT_FALSE(form.Terminated());

    form.doOpen->click();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateNone; }));
    const QString status = form.PopStatus->text();
    EXPECT_TRUE(status.startsWith(sessiontext::kNotPop3)) << status.toStdString();
    EXPECT_TRUE(status.contains(u"220 "_s)) << status.toStdString();
    EXPECT_TRUE(form.doOpen->isEnabled());
    form.doExitClick();
}
