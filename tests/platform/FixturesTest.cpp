// Checks of the test fixtures themselves: the scripted fake server and the Dovecot launcher.
#include "LineClient.h"
#include "ScriptServer.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace tvtest;
using namespace Qt::Literals::StringLiterals;

namespace {

bool connectTo(LineClient &client, const ScriptServer &server)
{
    return client.connectTo(ScriptServer::host(), server.port());
}

} // namespace

TEST(ScriptServer, PlaysSendExpectSplitAndDrop)
{
    ScriptServer server;
    server.play({
        Send("+OK ready\r\n"),
        Expect("USER ann\r\n"),
        SendSplit({"+OK 2", "0 octets\r", "\nbody\r\n.\r\n"}, 150),
        Expect("QUIT\r\n"),
        Send("+OK bye\r\n"),
        Drop(),
    });
    LineClient client;
    ASSERT_TRUE(connectTo(client, server));
    EXPECT_EQ(client.readLine(), "+OK ready\r\n"_ba);
    ASSERT_TRUE(client.send("USER ann\r\n"));
    // Each piece is flushed on its own, so the first receive sees only the first piece.
    EXPECT_EQ(client.readSome(), "+OK 2"_ba);
    EXPECT_EQ(client.readSome(), "0 octets\r"_ba);
    EXPECT_EQ(client.readUntil("\r\n.\r\n"), "\nbody\r\n.\r\n"_ba);
    EXPECT_EQ(client.command("QUIT"), "+OK bye\r\n"_ba);
    bool reset = true;
    EXPECT_TRUE(client.waitClosed(5000, &reset));
    EXPECT_FALSE(reset) << "Drop closes gracefully";
    EXPECT_TRUE(server.scriptDone());
    EXPECT_EQ(server.received(), "USER ann\r\nQUIT\r\n"_ba);
    EXPECT_TRUE(server.unexpected().isEmpty());
}

TEST(ScriptServer, MismatchFailsTheTestWithBothEscapedLines)
{
    ScriptServer server;
    server.play({Send("+OK ready\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n")});
    LineClient client;
    ASSERT_TRUE(connectTo(client, server));
    ASSERT_EQ(client.readLine(), "+OK ready\r\n"_ba);
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            client.send("USER bob\tx\r\n");
            client.waitClosed();       // the server closes once the step has failed
        },
        R"(step 2 (Expect): expected "USER ann\r\n", received "USER bob\tx\r\n")");
    EXPECT_FALSE(server.scriptDone(0));
    EXPECT_TRUE(server.failure().contains(u"USER bob\\tx\\r\\n"_s)) << server.failure().toStdString();
}

TEST(ScriptServer, SilenceResetAndOneScriptPerConnection)
{
    using namespace std::chrono;
    ScriptServer server;
    server.play({Send("+OK first\r\n"), Silence(300), Send("+OK late\r\n"), UntilClosed()});
    server.play({Send("+OK second\r\n"), Reset()});
    server.play({Send("+OK third\r\n")});

    LineClient first;
    ASSERT_TRUE(connectTo(first, server));
    EXPECT_EQ(first.readLine(), "+OK first\r\n"_ba);
    const auto t0 = steady_clock::now();
    EXPECT_TRUE(first.readLine(100).isEmpty()) << "nothing during the silence";
    EXPECT_EQ(first.readLine(), "+OK late\r\n"_ba);
    EXPECT_GE(steady_clock::now() - t0, milliseconds(250));
    first.close();

    LineClient second;
    ASSERT_TRUE(connectTo(second, server));
    bool reset = false;
    EXPECT_TRUE(second.waitClosed(5000, &reset));
    EXPECT_TRUE(reset);

    // After its script the connection stays open and records what nobody scripted.
    LineClient third;
    ASSERT_TRUE(connectTo(third, server));
    EXPECT_EQ(third.readLine(), "+OK third\r\n"_ba);
    EXPECT_TRUE(server.scriptDone());
    ASSERT_TRUE(third.send("NOOP\r\n"));
    const auto deadline = steady_clock::now() + seconds(5);
    while (server.unexpected().isEmpty() && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(server.unexpected(), "NOOP\r\n"_ba);
    EXPECT_EQ(server.connectionCount(), 3);
}

TEST(ScriptServer, StartTlsWithoutHookFailsTheStep)
{
    ScriptServer server;
    server.setReportFailures(false);
    server.play({Expect("STLS\r\n"), Send("+OK begin TLS\r\n"), StartTls()});
    LineClient client;
    ASSERT_TRUE(connectTo(client, server));
    EXPECT_EQ(client.command("STLS"), "+OK begin TLS\r\n"_ba);
    EXPECT_TRUE(client.waitClosed());
    EXPECT_FALSE(server.scriptDone(0));
    EXPECT_TRUE(server.failure().contains(u"no TLS server side"_s)) << server.failure().toStdString();
}
