// The HTML view on its own: no local file is ever read, image requests are answered without
// running events, downloaded images replace their placeholders; and the download slots.
#include "EventPump.h"
#include "message/HtmlImages.h"
#include "HtmlViewer.h"
#include "HttpImageServer.h"
#include "zepsubs1.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// Draws a w by h image filled with one colour and encodes it as PNG bytes in memory, so tests can
// serve or write real image data without any files.
QByteArray png(int w, int h, QRgb rgb)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(rgb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Scans every pixel and compares only the low 24 bits, so alpha is ignored; an empty image has no
// pixels and gives false.
bool hasColour(const QImage &image, QRgb rgb)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF))
                return true;
    return false;
}

} // namespace

// A red PNG and a stylesheet that would paint the page red sit in a folder the viewer may search,
// and the page reaches them by file URL, absolute path and relative name, so any red in the grab
// means a local file was read.
TEST(HtmlViewer, NeverReadsLocalFilesNorRunsEventsInARequest)
{
    QTemporaryDir dir;
    const QString red = dir.filePath(u"red.png"_s);
    {
        QFile f(red);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png(40, 40, qRgb(255, 0, 0)));
        QFile css(dir.filePath(u"evil.css"_s));
        ASSERT_TRUE(css.open(QIODevice::WriteOnly));
        css.write("body { background-color: #ff0000; }");
    }
    THtmlViewer viewer;
    viewer.resize(400, 300);
    viewer.setSearchPaths({dir.path()});
    QStringList asked;
    bool eventsRan = false;
    bool ranInsideRequest = false;
    // Records each source asked for; ranInsideRequest turns true only if the zero-delay timer had
    // already fired when a request came, which would mean the request ran events.
    viewer.OnImageRequest = [&](const QString &src) -> std::optional<QImage> {
        asked << src;
        ranInsideRequest = ranInsideRequest || eventsRan;
        return std::nullopt;
    };
    // A zero-delay timer fires only once events are processed, so eventsRan marks that point.
    QTimer::singleShot(0, &viewer, [&] { eventsRan = true; });
    const QString html = u"<html><head><link rel=\"stylesheet\" href=\"file://%1/evil.css\">"
                         "<link rel=\"stylesheet\" href=\"evil.css\"></head><body>"
                         "<img src=\"file://%2\"><img src=\"%2\"><img src=\"red.png\"></body></html>"_s
                             .arg(dir.path(), red);
    viewer.LoadHtml(html);
    EXPECT_FALSE(ranInsideRequest) << "an image request must not run the event loop";
    // One request per img tag, three in all; the stylesheet links never reach this callback.
    EXPECT_EQ(asked.size(), 3);
    viewer.show();
    const QImage shot = viewer.grab().toImage();
    EXPECT_FALSE(hasColour(shot, qRgb(255, 0, 0))) << "a local file reached the view";
    // The callback returned nothing, so the relative source keeps its placeholder and stays
    // waiting.
    EXPECT_TRUE(viewer.Waiting(u"red.png"_s));

    // A download for a waiting source takes the placeholder's place.
    viewer.InsertImage(u"red.png"_s, png(40, 40, qRgb(0, 0, 255)));
    EXPECT_FALSE(viewer.Waiting(u"red.png"_s));
    EXPECT_TRUE(hasColour(viewer.grab().toImage(), qRgb(0, 0, 255)));
    // Bytes that do not decode as an image throw rather than being dropped.
    EXPECT_THROW(viewer.InsertImage(u"x.png"_s, "not an image"_ba), std::runtime_error);
}

class HtmlImagesTest : public ::testing::Test {
protected:
    // The host collects log lines and the last status text; its image callback decodes like the
    // viewer, throwing on bad bytes and recording the source only when decoding works.
    HtmlImagesTest()
        : images(THtmlImages::Host{
              [this](const QString &line) { log << line; },
              [this](const QString &text) { status = text; },
              [] { return true; },
              [this](const QString &src, const QByteArray &bytes) {
                  QImage image;
                  if (!image.loadFromData(bytes))
                      throw std::runtime_error("Not a Known Image Format");
                  shown << src;
              },
              [] { return nullptr; }})
    {
        // The five hanging routes never answer, so their downloads hold their slots until stopped;
        // ok.png answers at once with a small green PNG.
        HttpImageServer::Route hang;
        hang.hang = true;
        for (const char *p : {"/h1.png", "/h2.png", "/h3.png", "/h4.png", "/h5.png"})
            server.route(p, hang);
        server.route("/ok.png", HttpImageServer::Route::Ok(png(4, 4, qRgb(0, 255, 0))));
    }

    HttpImageServer server;
    QStringList log;
    QString status;
    QStringList shown;
    THtmlImages images;
};

TEST_F(HtmlImagesTest, FiveImagesStartFourDownloads)
{
    for (const char *p : {"/h1.png", "/h2.png", "/h3.png", "/h4.png", "/h5.png"})
        images.Queue(server.url(p), u"Html Image Queued for Download: "_s);
    images.StartQueued();
    // Four requests arrive, and pumping 100 ms more brings no fifth, so with five queued only four
    // run at once and the fifth waits.
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 4; }));
    pumpFor(100);
    EXPECT_EQ(server.requests().size(), 4);
    EXPECT_EQ(images.CurHttpSess(), 4);
    EXPECT_EQ(images.QueuedURLs(), QStringList{server.url("/h5.png")});
    EXPECT_EQ(status, u"Images: Done 0, Waiting 5"_s);

    // The timer frees a slow slot: the fifth starts in it.
    images.HttpStopSlot(0);
    // Stopping slot 0 is logged as a timeout failure, and the queued fifth image then takes that
    // slot, so four sessions still run.
    EXPECT_TRUE(log.contains(u"HTTP [0] Completed, Failed - Timeout on Slow Download"_s)) << log.join(u'\n').toStdString();
    ASSERT_TRUE(pumpUntil([&] { return server.requests().size() == 5; }));
    EXPECT_EQ(images.State(0), StateRequest);
    EXPECT_EQ(images.CurHttpSess(), 4);

    // Stopping all sessions frees every slot and empties the queue.
    images.HttpStopSessions();
    EXPECT_EQ(images.CurHttpSess(), 0);
    for (int i = 0; i < kHttpSlots; ++i)
        EXPECT_EQ(images.State(i), StateFree);
    EXPECT_TRUE(images.QueuedURLs().isEmpty());
}

TEST_F(HtmlImagesTest, FailedStartsGiveTheirSlotsBack)
{
    // "http..." but no http address: the start fails. Four of them once blocked every later image.
    for (int i = 0; i < 4; ++i)
        images.Queue(u"httpx://bad/%1.png"_s.arg(i), u"Html Image Queued for Download: "_s);
    // Each of the four bad addresses fails to start and must give its slot back, or ok.png could
    // never start; five done means four failures plus one success.
    images.Queue(server.url("/ok.png"), u"Html Image Queued for Download: "_s);
    images.StartQueued();
    ASSERT_TRUE(pumpUntil([&] { return !shown.isEmpty(); })) << log.join(u'\n').toStdString();
    EXPECT_EQ(shown, QStringList{server.url("/ok.png")});
    ASSERT_TRUE(pumpUntil([&] { return images.CurHttpSess() == 0; }));
    EXPECT_EQ(images.DoneImages(), 5);
    EXPECT_TRUE(images.QueuedURLs().isEmpty());
    EXPECT_EQ(log.filter(u"!! Failed to Start HTTP Download"_s).size(), 4);
}

TEST_F(HtmlImagesTest, TimerStopsADownloadAfterFourteenSeconds)
{
    // A fake tick source lets the test move time forward without waiting.
    quint32 now = 1000000;
    SetTickSource([&] { return now; });
    images.Queue(server.url("/h1.png"), u"Html Image Queued for Download: "_s);
    images.StartQueued();
    ASSERT_TRUE(pumpUntil([&] { return images.State(0) == StateRequest; }));

    HousekeepingInput in;
    // Copies each slot into the housekeeping input and asks which downloads to stop.
    const auto decide = [&] {
        for (int i = 0; i < kHttpSlots; ++i)
            in.slots[std::size_t(i)] = images.Slot(i);
        return DecideHousekeeping(in);
    };
    // After 14000 ms nothing is stopped; one more second, 15000 ms in all, puts slot 0 on the stop
    // list.
    now += 14000;
    EXPECT_TRUE(decide().stopDownloads.isEmpty()) << "14 seconds are allowed";
    now += 1000;
    const HousekeepingActions act = decide();
    EXPECT_EQ(act.stopDownloads, QList<int>{0});
    EXPECT_EQ(act.logLines, QStringList{u"!! Stopping HTTP 0 Image Download"_s});
    images.HttpStopSlot(0);
    EXPECT_EQ(images.State(0), StateFree);
    EXPECT_EQ(images.CurHttpSess(), 0);
    // Clears the fake ticks so later tests use the real clock.
    SetTickSource({});
}
