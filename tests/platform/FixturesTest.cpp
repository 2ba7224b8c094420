// Checks of the test fixtures themselves: the scripted fake server, its TLS side with the test
// CA, and the Dovecot launcher.
#include "DovecotServer.h"
#include "EventPump.h"
#include "LineClient.h"
#include "ScriptServer.h"
#include "ScriptTls.h"
#include "TestCa.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace tvtest;
using namespace Qt::Literals::StringLiterals;

namespace {

// Connects the line client to the script server's fixed host and to the port that server listens
// on, and returns whether the connection was made.
bool connectTo(LineClient &client, const ScriptServer &server)
{
    return client.connectTo(ScriptServer::host(), server.port());
}

// A stored message (LF line ends) as POP3 carries it: CR LF, leading dots doubled (RFC 1939 §3).
QByteArray onTheWire(const QByteArray &stored)
{
    // chopped(1) drops the message's final LF so the split yields no empty last line. For example,
    // "a\n.b\n" becomes the lines "a" and ".b", which come out as "a\r\n..b\r\n".
    QByteArray out;
    for (const QByteArray &line : stored.chopped(1).split('\n'))
        out += (line.startsWith('.') ? "." + line : line) + "\r\n";
    return out;
}

qsizetype wireOctets(const QByteArray &stored)
{
    // Each LF becomes CR LF on the wire, which adds one octet per line. For example, "a\nb\n" is 4
    // bytes with 2 LFs, so it counts as 6 octets.
    return stored.size() + stored.count('\n');   // RFC 1939 §5: sizes count CR LF line ends
}

// A TLS client that trusts only the test CA and checks the name "127.0.0.1".
std::unique_ptr<QSslSocket> trustingClient(const TestCa &ca)
{
    auto sock = std::make_unique<QSslSocket>();
    QSslConfiguration conf = sock->sslConfiguration();
    // Setting the CA list replaces the socket's default CAs, so a certificate counts as verified
    // only if it chains to the test CA.
    conf.setCaCertificates(QSslCertificate::fromPath(ca.caFile()));
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    sock->setSslConfiguration(conf);
    return sock;
}

QByteArray readLine(QSslSocket &sock)
{
    // Waits until a whole line is buffered or a wait times out. In the timeout case, readLine
    // returns whatever partial or empty data is there, and the caller's expectation reports it.
    while (!sock.canReadLine() && sock.waitForReadyRead(kPatienceMs)) {
    }
    return sock.readLine();
}

} // namespace

TEST(ScriptServer, PlaysSendExpectSplitAndDrop)
{
    ScriptServer server;
    // The pieces of SendSplit cut the status line inside "20" and between its CR and LF. The
    // client must therefore see exactly those fragments rather than one joined line.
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
    // The rest of the split reply, from the bare LF through the terminating dot line, is collected
    // in one read.
    EXPECT_EQ(client.readUntil("\r\n.\r\n"), "\nbody\r\n.\r\n"_ba);
    EXPECT_EQ(client.command("QUIT"), "+OK bye\r\n"_ba);
    // Starting at true means the following check proves that waitClosed wrote false, rather than
    // the flag keeping its initial value.
    bool reset = true;
    EXPECT_TRUE(client.waitClosed(5000, &reset));
    EXPECT_FALSE(reset) << "Drop closes gracefully";
    EXPECT_TRUE(server.scriptDone());
    EXPECT_EQ(server.received(), "USER ann\r\nQUIT\r\n"_ba);
    // Nothing arrived beyond what the Expect steps consumed.
    EXPECT_TRUE(server.unexpected().isEmpty());
}

TEST(ScriptServer, MismatchFailsTheTestWithBothEscapedLines)
{
    ScriptServer server;
    server.play({Send("+OK ready\r\n"), Expect("USER ann\r\n"), Send("+OK\r\n")});
    LineClient client;
    ASSERT_TRUE(connectTo(client, server));
    ASSERT_EQ(client.readLine(), "+OK ready\r\n"_ba);
    // The server detects the mismatch outside the test's own thread, so only the ALL_THREADS form
    // captures the failure. The expected text shows the tab and CR LF escaped.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            client.send("USER bob\tx\r\n");
            client.waitClosed();       // the server closes once the step has failed
            // The server reports under its lock; taking it orders the report before the check.
            (void)server.scriptDone();
        },
        R"(step 2 (Expect): expected "USER ann\r\n", received "USER bob\tx\r\n")");
    // A script whose step failed never counts as done.
    EXPECT_FALSE(server.scriptDone(0));
    // failure() keeps the received line in the same escaped form as the report.
    EXPECT_TRUE(server.failure().contains(u"USER bob\\tx\\r\\n"_s)) << server.failure().toStdString();
}

TEST(ScriptServer, SilenceResetAndOneScriptPerConnection)
{
    using namespace std::chrono;
    ScriptServer server;
    // Each play queues one script, and each new connection takes the next queued script in order.
    server.play({Send("+OK first\r\n"), Silence(300), Send("+OK late\r\n"), UntilClosed()});
    server.play({Send("+OK second\r\n"), Reset()});
    server.play({Send("+OK third\r\n")});

    LineClient first;
    ASSERT_TRUE(connectTo(first, server));
    EXPECT_EQ(first.readLine(), "+OK first\r\n"_ba);
    const auto t0 = steady_clock::now();
    // A short read during Silence(300) must come back empty.
    EXPECT_TRUE(first.readLine(100).isEmpty()) << "nothing during the silence";
    EXPECT_EQ(first.readLine(), "+OK late\r\n"_ba);
    // The late line may arrive only after most of the scripted silence has passed since the first
    // line.
    EXPECT_GE(steady_clock::now() - t0, milliseconds(250));
    first.close();

    LineClient second;
    ASSERT_TRUE(connectTo(second, server));
    // Starting at false means the check below proves that waitClosed saw an abortive close. This
    // differs from Drop, which the first test shows closing gracefully.
    bool reset = false;
    EXPECT_TRUE(second.waitClosed(5000, &reset));
    EXPECT_TRUE(reset);

    // After its script the connection stays open and records what nobody scripted.
    LineClient third;
    ASSERT_TRUE(connectTo(third, server));
    EXPECT_EQ(third.readLine(), "+OK third\r\n"_ba);
    EXPECT_TRUE(server.scriptDone());
    ASSERT_TRUE(third.send("NOOP\r\n"));
    // The event loop is pumped until the server has recorded the unscripted NOOP.
    EXPECT_TRUE(pumpUntil([&] { return !server.unexpected().isEmpty(); }));
    EXPECT_EQ(server.unexpected(), "NOOP\r\n"_ba);
    // One connection per script: first, second and third.
    EXPECT_EQ(server.connectionCount(), 3);
}

TEST(ScriptServer, StartTlsHandshakesWithTheTestCa)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no Qt TLS backend for the checking client";
    QTemporaryDir tmp;
    const TestCa ca(tmp.path());
    ASSERT_TRUE(ca.isValid());
    ScriptServer server;
    // The TLS side presents the server certificate and key that the test CA issued.
    server.setTlsStarter(tlsServerSide(ca.serverCertFile(), ca.serverKeyFile()));
    server.play({
        Send("+OK ready\r\n"),
        Expect("STLS\r\n"), Send("+OK begin TLS\r\n"), StartTls(),
        Expect("CAPA\r\n"), SendSplit({"+OK\r\nUS", "ER\r\n.\r\n"}), Drop(),
    });
    // The client runs the STLS exchange in plain text and starts encryption only after the
    // server's "+OK begin TLS".
    const auto sock = trustingClient(ca);
    sock->connectToHost(ScriptServer::host(), server.port());
    ASSERT_TRUE(sock->waitForConnected(kPatienceMs));
    EXPECT_EQ(readLine(*sock), "+OK ready\r\n"_ba);
    sock->write("STLS\r\n");
    EXPECT_EQ(readLine(*sock), "+OK begin TLS\r\n"_ba);
    sock->startClientEncryption();
    ASSERT_TRUE(sock->waitForEncrypted(kPatienceMs)) << sock->errorString().toStdString();
    sock->write("CAPA\r\n");
    EXPECT_EQ(readLine(*sock), "+OK\r\n"_ba);
    // The split between "US" and "ER" falls inside a line, so this read only passes if both
    // encrypted pieces are joined.
    EXPECT_EQ(readLine(*sock), "USER\r\n"_ba);
    EXPECT_EQ(readLine(*sock), ".\r\n"_ba);
    EXPECT_TRUE(server.scriptDone());
    // received() holds both the plain-text command and the command sent after the handshake, in
    // order.
    EXPECT_EQ(server.received(), "STLS\r\nCAPA\r\n"_ba);
}

TEST(ScriptServer, IssuedCertificatesFailTheChecksTheyAreMadeFor)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no Qt TLS backend for the checking client";
    QTemporaryDir tmp;
    TestCa ca(tmp.path());
    ASSERT_TRUE(ca.isValid());
    const struct {
        const char *name;
        QStringList names;
        int notBefore, notAfter;
        bool selfSigned;
        QSslError::SslError error;
    } rows[] = {
        {"wrong host", {u"mail.example.org"_s}, -1, 30, false, QSslError::HostNameMismatch},
        {"expired", {u"127.0.0.1"_s}, -30, -1, false, QSslError::CertificateExpired},
        {"untrusted issuer", {u"127.0.0.1"_s}, -1, 30, true, QSslError::SelfSignedCertificate},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const QString base = QString::fromLatin1(r.name).replace(u' ', u'_');
        // issue writes base.pem and base.key into the temporary folder, where the server side
        // below picks them up.
        ASSERT_TRUE(ca.issue(base, r.names, r.notBefore, r.notAfter, r.selfSigned));
        ScriptServer server;
        server.setReportFailures(false);          // the client gives up during the handshake
        server.setTlsStarter(tlsServerSide(tmp.filePath(base + u".pem"_s), tmp.filePath(base + u".key"_s)));
        server.play({StartTls()});
        const auto sock = trustingClient(ca);
        sock->connectToHostEncrypted(ScriptServer::host(), server.port());
        // Each row's certificate must make the handshake fail.
        EXPECT_FALSE(sock->waitForEncrypted(tvtest::kPatienceMs));
        QList<QSslError::SslError> seen;
        for (const QSslError &e : sock->sslHandshakeErrors())
            seen << e.error();
        // Exactly one handshake error is expected, and it must be the one the row's certificate
        // was issued to provoke.
        EXPECT_EQ(seen, QList<QSslError::SslError>{r.error}) << sock->errorString().toStdString();
    }
}

TEST(ScriptServer, StartTlsWithoutHookFailsTheStep)
{
    ScriptServer server;
    server.setReportFailures(false);
    // No setTlsStarter call is made, so the StartTls step has nothing to run.
    server.play({Expect("STLS\r\n"), Send("+OK begin TLS\r\n"), StartTls()});
    LineClient client;
    ASSERT_TRUE(connectTo(client, server));
    EXPECT_EQ(client.command("STLS"), "+OK begin TLS\r\n"_ba);
    EXPECT_TRUE(client.waitClosed());
    EXPECT_FALSE(server.scriptDone(0));
    // The failure text names the missing TLS side.
    EXPECT_TRUE(server.failure().contains(u"no TLS server side"_s)) << server.failure().toStdString();
}

TEST(DovecotServer, Pop3SessionDeletesFromTheMaildir)
{
    DovecotServer server;
    ASSERT_TRUE(server.addUser(u"ann"_s, u"s3cret"_s));
    ASSERT_TRUE(server.seedMessages(u"ann"_s, 3));
    TV_REQUIRE_DOVECOT(server);
    QByteArrayList stored;
    for (int n = 1; n <= 3; ++n)
        stored << DovecotServer::generatedMessage(n);

    LineClient pop;
    ASSERT_TRUE(pop.connectTo(server.host(), server.pop3Port()));
    EXPECT_TRUE(pop.readLine().startsWith("+OK"));
    EXPECT_EQ(pop.command("USER ann"), "+OK\r\n"_ba);
    EXPECT_TRUE(pop.command("PASS s3cret").startsWith("+OK"));
    // STAT and LIST sizes are computed from the stored LF form plus one octet per line.
    const qsizetype total = wireOctets(stored[0]) + wireOctets(stored[1]) + wireOctets(stored[2]);
    EXPECT_EQ(pop.command("STAT"), "+OK 3 " + QByteArray::number(total) + "\r\n");
    EXPECT_TRUE(pop.command("LIST").startsWith("+OK"));
    QByteArray list;
    for (int n = 1; n <= 3; ++n)
        list += QByteArray::number(n) + ' ' + QByteArray::number(wireOctets(stored[n - 1])) + "\r\n";
    EXPECT_EQ(pop.readUntil("\r\n.\r\n"), list + ".\r\n");
    EXPECT_TRUE(pop.command("UIDL").startsWith("+OK"));
    // Three UIDL lines plus the terminating dot line give four CR LFs.
    EXPECT_EQ(pop.readUntil("\r\n.\r\n").count("\r\n"), 4);
    EXPECT_TRUE(pop.command("TOP 2 0").startsWith("+OK"));
    const QByteArray wire2 = onTheWire(stored[1]);
    // TOP with 0 body lines returns the headers up to and including the blank line, then the
    // terminator. The expected value is wire2 cut just after its first "\r\n\r\n".
    EXPECT_EQ(pop.readUntil("\r\n.\r\n"), wire2.first(wire2.indexOf("\r\n\r\n") + 4) + ".\r\n");
    EXPECT_TRUE(pop.command("RETR 2").startsWith("+OK"));
    EXPECT_EQ(pop.readUntil("\r\n.\r\n"), wire2 + ".\r\n");
    // If generated message 2 had no line starting with a dot, the RETR check would not test
    // dot-stuffing at all.
    EXPECT_TRUE(wire2.contains("\r\n..Body line 2")) << "the sample exercises dot-stuffing";
    EXPECT_TRUE(pop.command("DELE 2").startsWith("+OK"));
    EXPECT_TRUE(pop.command("QUIT").startsWith("+OK"));
    EXPECT_TRUE(pop.waitClosed());

    // After QUIT commits the DELE, only messages 1 and 3 remain, still in their stored LF form.
    EXPECT_EQ(server.messages(u"ann"_s), (QByteArrayList{stored[0], stored[2]}));
    // The session's log line is waited for first, so the two contains checks below read a log that
    // already includes it.
    EXPECT_TRUE(server.waitForLog("top=1/")) << server.log().toStdString();
    EXPECT_TRUE(server.log().contains("retr=1/")) << server.log().toStdString();
    EXPECT_TRUE(server.log().contains("del=1/3")) << server.log().toStdString();
}

TEST(DovecotServer, MechanismsBadPasswordsAndLateMessages)
{
    DovecotOptions options;
    // APOP is enabled alongside the SASL mechanisms so that the greeting must carry a timestamp.
    options.authMechanisms = {u"plain"_s, u"cram-md5"_s, u"apop"_s};
    DovecotServer server(options);
    ASSERT_TRUE(server.addUser(u"bob"_s, u"pw"_s));
    TV_REQUIRE_DOVECOT(server);

    LineClient pop;
    ASSERT_TRUE(pop.connectTo(server.host(), server.pop3Port()));
    const QByteArray greeting = pop.readLine();
    // An APOP greeting carries its timestamp between angle brackets.
    EXPECT_TRUE(greeting.contains('<') && greeting.contains('>')) << "APOP stamp: " << greeting.data();
    EXPECT_TRUE(pop.command("CAPA").startsWith("+OK"));
    // CAPA lists PLAIN and CRAM-MD5 under SASL, in that order.
    EXPECT_TRUE(pop.readUntil("\r\n.\r\n").contains("SASL PLAIN CRAM-MD5"));
    EXPECT_EQ(pop.command("USER bob"), "+OK\r\n"_ba);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(pop.command("PASS wrong").startsWith("-ERR"));
    // The rejected password must be answered within a second.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << "no failure delay";
    pop.close();

    // A message added while the server runs shows up in the next session.
    ASSERT_TRUE(server.addMessage(u"bob"_s, DovecotServer::generatedMessage(7)));
    ASSERT_TRUE(pop.connectTo(server.host(), server.pop3Port()));
    EXPECT_TRUE(pop.readLine().startsWith("+OK"));
    EXPECT_EQ(pop.command("USER bob"), "+OK\r\n"_ba);
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_TRUE(pop.command("PASS pw").startsWith("+OK"));
    // The earlier failed login must not slow down the next correct one.
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(1)) << "no penalty after a failure";
    // The maildrop holds only the message added above.
    EXPECT_TRUE(pop.command("STAT").startsWith("+OK 1 "));
    EXPECT_TRUE(pop.command("TOP 1 0").startsWith("+OK"));
    EXPECT_TRUE(pop.readUntil("\r\n.\r\n").contains("Subject: Test message 7\r\n"));
    // Neither session may leave an error or fatal line in the server log.
    EXPECT_FALSE(server.log().contains("Error:") || server.log().contains("Fatal:"))
        << server.log().toStdString();
}

TEST(DovecotServer, ImplicitTlsWithTheTestCa)
{
    if (!QSslSocket::supportsSsl())
        GTEST_SKIP() << "no Qt TLS backend for the checking client";
    QTemporaryDir tmp;
    const TestCa ca(tmp.path());
    ASSERT_TRUE(ca.isValid());
    DovecotOptions options;
    options.sslCertFile = ca.serverCertFile();
    options.sslKeyFile = ca.serverKeyFile();
    DovecotServer server(options);
    ASSERT_TRUE(server.addUser(u"ann"_s, u"s3cret"_s));
    TV_REQUIRE_DOVECOT(server);
    // A nonzero port means an implicit-TLS listener was opened for the configured certificate.
    ASSERT_NE(server.pop3sPort(), 0);

    const auto sock = trustingClient(ca);
    sock->connectToHostEncrypted(server.host(), server.pop3sPort());
    ASSERT_TRUE(sock->waitForEncrypted(kPatienceMs)) << sock->errorString().toStdString();
    EXPECT_TRUE(readLine(*sock).startsWith("+OK"));
    // Three commands are sent in one write, and their replies are read back in order.
    sock->write("USER ann\r\nPASS s3cret\r\nSTAT\r\n");
    EXPECT_EQ(readLine(*sock), "+OK\r\n"_ba);
    EXPECT_TRUE(readLine(*sock).startsWith("+OK"));
    // A new user's empty maildrop reports zero messages and zero octets.
    EXPECT_EQ(readLine(*sock), "+OK 0 0\r\n"_ba);
}
