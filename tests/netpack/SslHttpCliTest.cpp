// TSslHttpCli against a local HTTP server: a body, an error status, redirects (followed, too many,
// to another scheme), the size cap, and Abort.
#include "EventPump.h"
#include "HttpImageServer.h"
#include "SslHttpCli.h"

#include <QFile>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

struct GetRun {
    std::optional<quint16> error;
    QStringList redirects;
    int completions = 0;
};

GetRun get(TSslHttpCli &cli, const QString &url)
{
    GetRun r;
    cli.URL = url;
    cli.OnRequestDone = [&r](TSslHttpCli &, THttpRequest, quint16 error) {
        r.error = error;
        ++r.completions;
    };
    cli.OnLocationChange = [&r](TSslHttpCli &, const QString &to) { r.redirects << to; };
    cli.GetASync();
    EXPECT_TRUE(pumpUntil([&] { return r.error.has_value(); }));
    pumpFor(50);
    EXPECT_EQ(r.completions, 1);
    return r;
}

// A hostile image server on its own threads: every GET is answered with a chunked body that
// never ends, written as fast as the client takes it (up to `limit` bytes per answer).
class FloodServer {
public:
    explicit FloodServer(qint64 limit) : m_limit(limit)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(m_fd, 8);
        socklen_t len = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        m_accept = std::thread([this] { acceptLoop(); });
    }
    ~FloodServer()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_accept.join();
        {
            const std::lock_guard lock(m_lock);
            for (int c : m_conns)
                ::shutdown(c, SHUT_RDWR);   // a send blocked on a client that stopped reading ends
        }
        for (std::thread &t : m_answers)
            t.join();
        ::close(m_fd);
        for (int c : m_conns)
            ::close(c);
    }
    [[nodiscard]] QString url(int n) const
    {
        return u"http://127.0.0.1:%1/img%2.png"_s.arg(m_port).arg(n);
    }

private:
    void acceptLoop()
    {
        while (!m_stop) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            {
                const std::lock_guard lock(m_lock);
                m_conns.push_back(c);
            }
            m_answers.emplace_back([this, c] { answer(c); });
        }
    }
    void answer(int c)
    {
        QByteArray request;
        char buf[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            request.append(buf, n);
        }
        const QByteArray chunk = QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, 'x') + "\r\n";
        QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (qint64 sent = 0; sent < m_limit && !m_stop; sent += 64 * 1024) {
            out += chunk;
            if (::send(c, out.constData(), size_t(out.size()), MSG_NOSIGNAL) != out.size())
                break;   // the client gave up (a short write on a dropped connection ends it too)
            out.clear();
        }
        ::shutdown(c, SHUT_WR);
    }

    const qint64 m_limit;
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_accept;
    std::vector<std::thread> m_answers;
    std::mutex m_lock;
    std::vector<int> m_conns;   // closed with the server
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Memory in use by this process, sampled by a thread of its own until stopped; the highest value
// seen above the level at the start. Resident memory; under AddressSanitizer, whose quarantine
// keeps freed blocks resident, and ThreadSanitizer, whose shadow grows with every page touched,
// the bytes allocated and not freed.
class PeakMemory {
public:
    PeakMemory() : m_base(used()), m_sampler([this] {
        while (!m_stop) {
            m_peak = std::max(m_peak.load(), used());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }) {}
    ~PeakMemory() { stop(); }
    qint64 stop()
    {
        m_stop = true;
        if (m_sampler.joinable())
            m_sampler.join();
        return std::max<qint64>(0, m_peak - m_base);
    }

private:
    static qint64 used()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        return qint64(__sanitizer_get_current_allocated_bytes());
#else
        return rss();
#endif
    }
    static qint64 rss()
    {
        QFile f(u"/proc/self/statm"_s);
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = f.readAll().split(' ');
        return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
    }
    const qint64 m_base;
    std::atomic<qint64> m_peak{0};
    std::atomic<bool> m_stop{false};
    std::thread m_sampler;
};

} // namespace

TEST(SslHttpCli, StatusBodyAndRedirects)
{
    HttpImageServer server;
    server.route("/a.png", HttpImageServer::Route::Ok("IMAGE-BYTES"));
    HttpImageServer::Route to;
    to.status = 302;
    to.reason = "Found";
    to.location = "/a.png";
    server.route("/r1", to);
    to.location = "/r1";
    server.route("/r2", to);
    to.location = "file:///etc/passwd";
    server.route("/tofile", to);
    to.location = "/loop";
    server.route("/loop", to);

    TSslHttpCli cli;
    GetRun r = get(cli, server.url("/a.png"));
    EXPECT_EQ(*r.error, httperrNoError);
    EXPECT_EQ(cli.StatusCode(), 200);
    EXPECT_EQ(cli.RcvdData(), "IMAGE-BYTES"_ba);

    r = get(cli, server.url("/missing.png"));
    EXPECT_EQ(*r.error, httperrNoError);
    EXPECT_EQ(cli.StatusCode(), 404);
    EXPECT_EQ(cli.ReasonPhrase(), u"Not Found"_s);

    r = get(cli, server.url("/r2"));
    EXPECT_EQ(*r.error, httperrNoError);
    EXPECT_EQ(cli.RcvdData(), "IMAGE-BYTES"_ba);
    EXPECT_EQ(r.redirects, (QStringList{server.url("/r1"), server.url("/a.png")}));

    r = get(cli, server.url("/tofile"));
    EXPECT_EQ(*r.error, httperrFailed) << "a redirect may only lead to http or https";
    EXPECT_TRUE(cli.ReasonPhrase().startsWith(u"Redirect Not Allowed"_s));

    r = get(cli, server.url("/loop"));
    EXPECT_EQ(*r.error, httperrFailed);
    EXPECT_EQ(cli.ReasonPhrase(), u"Too Many Redirects"_s);
    EXPECT_EQ(r.redirects.size(), 5);

    for (const QString &bad : {u"file:///etc/passwd"_s, u"ftp://127.0.0.1/x.png"_s, u"httpx://x/y.png"_s, u"x.png"_s}) {
        cli.URL = bad;
        EXPECT_THROW(cli.GetASync(), EHttpException) << bad.toStdString();
    }
}

// The reason phrase is the server's text and goes into the log: its control characters (C0, DEL,
// and C1 such as the byte 0x85, which the status line carries as Latin-1) come out as blanks.
TEST(SslHttpCli, ReasonPhraseComesWithoutControlCharacters)
{
    struct Case {
        const char *name;
        QByteArray reason;
        QString shown;
    };
    const Case cases[] = {
        {"escape sequence", "Gone\x1b[2J\x1b]0;owned\x07", u"Gone [2J ]0;owned "_s},
        {"carriage return", "Gone\rFAKE LOG LINE", u"Gone FAKE LOG LINE"_s},
        {"next line (0x85)", "Gone\x85" "FAKE", u"Gone FAKE"_s},
        {"delete", "Gone\x7f", u"Gone "_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HttpImageServer server;
        HttpImageServer::Route gone;
        gone.status = 410;
        gone.reason = c.reason;
        server.route("/x.png", gone);
        TSslHttpCli cli;
        const GetRun r = get(cli, server.url("/x.png"));
        EXPECT_EQ(*r.error, httperrNoError);
        EXPECT_EQ(cli.StatusCode(), 410);
        EXPECT_EQ(cli.ReasonPhrase(), c.shown) << cli.ReasonPhrase().toStdString();
    }
}

TEST(SslHttpCli, SizeCapAndAbort)
{
    HttpImageServer server;
    server.route("/big.png", HttpImageServer::Route::Ok(QByteArray(64 * 1024, 'x')));
    HttpImageServer::Route hang;
    hang.hang = true;
    server.route("/slow.png", hang);

    TSslHttpCli cli;
    cli.MaxBodySize = 16 * 1024;
    GetRun r = get(cli, server.url("/big.png"));
    EXPECT_EQ(*r.error, httperrFailed);
    EXPECT_LE(cli.RcvdCount(), 16 * 1024);

    // Abort reports before it returns, and nothing of the request follows.
    int done = 0;
    quint16 error = 0;
    cli.OnRequestDone = [&](TSslHttpCli &, THttpRequest, quint16 e) {
        ++done;
        error = e;
    };
    cli.URL = server.url("/slow.png");
    cli.GetASync();
    ASSERT_TRUE(pumpUntil([&] { return server.pending() == 1; }));
    cli.Abort();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(error, httperrAborted);
    EXPECT_FALSE(cli.Busy());
    pumpFor(100);
    EXPECT_EQ(done, 1);
}

// Four endless chunked images while the window is busy: what the client buffers stays bounded
// and each download ends as failed soon after the cap is passed.
TEST(SslHttpCli, HostileEndlessImagesKeepMemoryBounded)
{
    FloodServer server(512LL * 1024 * 1024);
    std::vector<std::unique_ptr<TSslHttpCli>> clis;
    int failed = 0, done = 0;
    PeakMemory peak;
    for (int i = 0; i < 4; ++i) {
        auto cli = std::make_unique<TSslHttpCli>();
        cli->URL = server.url(i);
        cli->OnRequestDone = [&](TSslHttpCli &, THttpRequest, quint16 e) {
            ++done;
            failed += e == httperrFailed;
        };
        cli->GetASync();
        clis.push_back(std::move(cli));
    }
    pumpFor(50);   // the requests go out
    std::this_thread::sleep_for(std::chrono::milliseconds(700));   // the window is busy meanwhile
    ASSERT_TRUE(pumpUntil([&] { return done == 4; }, 20000));
    const qint64 grown = peak.stop();
    std::printf("peak memory growth with four endless images: %lld KB\n", grown / 1024);
    EXPECT_EQ(failed, 4);
    for (const auto &cli : clis)
        EXPECT_LE(cli->RcvdCount(), cli->MaxBodySize);
    EXPECT_LT(grown, 64LL * 1024 * 1024);
}
