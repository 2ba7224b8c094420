// TSslHttpCli against a local HTTP server: a body, an error status, redirects (followed, too many,
// to another scheme), the size cap, and Abort.
#include "EventPump.h"
#include "HttpImageServer.h"
#include "SslHttpCli.h"

#include <gtest/gtest.h>

#include <optional>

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
    EXPECT_TRUE(pumpUntil([&] { return r.error.has_value(); }, 10000));
    pumpFor(50);
    EXPECT_EQ(r.completions, 1);
    return r;
}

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
    ASSERT_TRUE(pumpUntil([&] { return server.pending() == 1; }, 5000));
    cli.Abort();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(error, httperrAborted);
    EXPECT_FALSE(cli.Busy());
    pumpFor(100);
    EXPECT_EQ(done, 1);
}
