// The HTML view in the main window: a message with a "cid:" image, a name-matched image and three
// remote images (slow, missing, redirected) from a local HTTP server, rendered offscreen; links,
// Reply, printing to PDF in both views, Save As, and the timer's stop of a slow download.
#include "DovecotServer.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "HtmlImages.h"
#include "HttpImageServer.h"
#include "ViewDialogs.h"
#include "WindowHarness.h"
#include "mailhdrlist.h"
#include "mailsend.h"
#include "zepsubs1.h"

#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// A 40x40 PNG of one colour, so each image's source can be told apart in the screenshot by
// hasColour.
QByteArray png(QRgb rgb)
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(rgb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Splits base64 into 76-character lines ending in CRLF as a MIME body has them; 200 characters
// become lines of 76, 76 and 48.
QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray b64 = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

// Only the RGB bits are compared, so the grabbed image's alpha never decides a match.
bool hasColour(const QImage &image, QRgb rgb)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF))
                return true;
    return false;
}

// Runs pdftotext in layout mode writing to stdout; an empty string when it has not finished within
// 20 seconds, which then fails the contains checks.
QString pdfText(const QString &path)
{
    QProcess p;
    p.start(u"pdftotext"_s, {u"-layout"_s, path, u"-"_s});
    if (!p.waitForFinished(20000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Answers the view's dialogs without a modal loop: Print sends the page to the PDF file at pdf and
// reports success, Save As returns whatever the test put in save, Font is always refused.
class FakeViewDialogs : public IViewDialogs {
public:
    QString pdf;
    std::optional<TSaveChoice> save;
    int prints = 0;
    bool Print(QPrinter &printer, QWidget *) override
    {
        ++prints;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    }
    std::optional<TSaveChoice> SaveMessageAs(QWidget *, const QString &) override { return save; }
    std::optional<QFont> Font(QWidget *, const QFont &) override { return std::nullopt; }
};

// Four far-apart colours, one per image source: cid part, name-matched part, slow download,
// redirect.
constexpr QRgb kRed = qRgb(230, 20, 20), kBlue = qRgb(20, 20, 230), kGreen = qRgb(20, 200, 20),
               kYellow = qRgb(240, 220, 10);

} // namespace

TEST(MainWindowHtml, RendersPartsAndRemoteImagesFollowsLinksPrintsAndSaves)
{
    HttpImageServer http;
    // The slow image is answered after 400 ms; the redirect answers 302 to the yellow image; the
    // hang route never answers; the missing image has no route.
    HttpImageServer::Route slow{200, "OK", png(kGreen)};
    slow.delayMs = 400;
    http.route("/slow.png", slow);
    HttpImageServer::Route redirect;
    redirect.status = 302;
    redirect.reason = "Found";
    redirect.location = "/yellow.png";
    http.route("/redir.png", redirect);
    http.route("/yellow.png", {200, "OK", png(kYellow)});
    HttpImageServer::Route hang;
    hang.hang = true;
    http.route("/hang.png", hang);

    // Five images: the cid one matches the logo part by Content-ID, the relative one matches
    // blue.png by name despite its differing case, and the three http ones are downloads. Only
    // those three are counted by TotImages, the missing one included.
    const QByteArray html =
        "<html><body><p>Quarterly newsletter for Bob</p>\r\n"
        "<img src=\"cid:logo.1@example.test\"> <img src=\"images/Blue.PNG\">\r\n"
        "<img src=\"" + http.url("/slow.png").toUtf8() + "\"> <img src=\"" + http.url("/missing.png").toUtf8()
        + "\"> <img src=\"" + http.url("/redir.png").toUtf8() + "\">\r\n"
        "<p><a href=\"MAILTO:bob@example.test?subject=Hello\">write</a> <a href=\"http://example.test/\">web</a></p>\r\n"
        "</body></html>\r\n";
    // multipart/related with the HTML part first, then the logo with a Content-ID, then the blue
    // image with only a name.
    const QByteArray message =
        "From: Ann Example <ann@example.test>\r\n"
        "To: bob@example.test\r\n"
        "Subject: Newsletter\r\n"
        "Date: Tue, 01 Dec 2026 10:00:00 +0000\r\n"
        "Message-ID: <n1@example.test>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"rel\"\r\n"
        "\r\n"
        "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html +
        "--rel\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-ID: <logo.1@example.test>\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" + base64Lines(png(kRed)) +
        "--rel\r\nContent-Type: image/png; name=\"blue.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        + base64Lines(png(kBlue)) + "--rel--\r\n";

    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.addMessage(u"ann"_s, message);
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    PrefSettings p = folder.prefs();
    p.PrefDirSave = folder.path(u"save"_s);
    ServSettings s = WindowFolder::loopback(server.pop3Port());
    s.ServMailFrom = u"bob@example.test"_s;
    ASSERT_TRUE(folder.writeSettings(p, s));
    FakeMessageBoxes msgs;
    FakeViewDialogs dialogs;
    dialogs.pdf = folder.path(u"out.pdf"_s);
    MainFormEnv env = folder.env(msgs);
    QList<QUrl> opened;
    // Records each URL the form would open instead of launching it, so the test sees which links
    // were passed on.
    env.openUrl = [&opened](const QUrl &url) {
        opened << url;
        return true;
    };
    env.viewDialogs = &dialogs;
    WindowUnderTest w(env, msgs);
    TMainForm &form = w.form;
    ASSERT_FALSE(form.Terminated());
    form.resize(900, 700);

    auto *showHtml = form.findChild<QAction *>(u"mShowHTML"_s);
    auto *remoteImages = form.findChild<QAction *>(u"mmRemoteImages"_s);
    auto *remoteLinks = form.findChild<QAction *>(u"mmRemoteLinks"_s);
    auto *reply = form.findChild<QAction *>(u"mmMailReply"_s);
    auto *print = form.findChild<QAction *>(u"mmPrint"_s);
    auto *saveAs = form.findChild<QAction *>(u"mmSaveAs"_s);
    ASSERT_TRUE(showHtml && remoteImages && remoteLinks && reply && print && saveAs);
    // HTML view and remote images are switched on before the message is opened; Print stays
    // disabled while no body is shown.
    showHtml->trigger();
    remoteImages->trigger();
    ASSERT_TRUE(remoteImages->isChecked());
    EXPECT_FALSE(print->isEnabled());

    form.doOpen->click();
    // Waiting for either state lets a failed login end the wait early; the next assert then shows
    // the status text.
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }, 15000));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    form.MBListv->selectRow(0);
    form.mmHeaderBody->trigger();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowBody; }, 10000));
    EXPECT_FALSE(form.HtmlViewer->isHidden());
    EXPECT_TRUE(form.MBRead->isHidden());
    EXPECT_TRUE(print->isEnabled());

    THtmlImages &images = form.HtmlImages();
    EXPECT_EQ(images.TotImages(), 3);
    // Done counts the missing image too, and no HTTP session may still be open.
    ASSERT_TRUE(pumpUntil([&] { return images.DoneImages() == 3 && images.CurHttpSess() == 0; }, 10000))
        << form.PopStatus->text().toStdString();
    EXPECT_EQ(form.PopStatus->text(), u"Images: Done 3, Waiting 0"_s);
    // Lets the viewer repaint with the last images before it is grabbed.
    pumpFor(50);
    const QImage shot = form.HtmlViewer->grab().toImage();
    // The whole window is saved as a screenshot beside the test program, apart from the checks on
    // the viewer's own grab.
    const QString dir = QCoreApplication::applicationDirPath() + u"/../screenshots"_s;
    QDir().mkpath(dir);
    EXPECT_TRUE(form.grab().toImage().save(dir + u"/mainwindow-html.png"_s));
    EXPECT_TRUE(hasColour(shot, kRed)) << "the cid: image";
    EXPECT_TRUE(hasColour(shot, kBlue)) << "the image found by its name";
    EXPECT_TRUE(hasColour(shot, kGreen)) << "the slow download";
    EXPECT_TRUE(hasColour(shot, kYellow)) << "the redirected download";
    EXPECT_TRUE(form.HtmlViewer->toPlainText().contains(u"Quarterly newsletter for Bob"_s));

    // Links: the view never follows one itself.
    QTextBrowser *viewer = form.HtmlViewer;
    // Emitting the signal directly stands for a click on the link.
    Q_EMIT viewer->anchorClicked(QUrl(u"http://example.test/"_s));
    EXPECT_EQ(form.PopStatus->text(), u"External Links Not Enabled"_s);
    EXPECT_TRUE(opened.isEmpty());
    // With links enabled, the http link is passed on and the ftp one is not, so opened ends with
    // the http URL alone.
    remoteLinks->trigger();
    Q_EMIT viewer->anchorClicked(QUrl(u"http://example.test/"_s));
    Q_EMIT viewer->anchorClicked(QUrl(u"ftp://example.test/x"_s));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(u"http://example.test/"_s)});
    ASSERT_FALSE(form.HtmlViewer->isHidden()) << "redisplayed in place";

    // A mailto link opens the send form: To from the address, Subject from the query, From from
    // ServMailFrom.
    Q_EMIT viewer->anchorClicked(QUrl(u"MAILTO:bob@example.test?subject=Hello"_s));
    TSendForm *send = form.SendForm();
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->isVisible());
    EXPECT_EQ(send->SendTo->toPlainText(), u"bob@example.test"_s);
    EXPECT_EQ(send->SendSubject->text(), u"Hello"_s);
    EXPECT_EQ(send->SendFrom->text(), u"bob@example.test"_s);

    // Reply fills the same form again: the sender quoted as To, "Re: " before the subject, an
    // empty body.
    reply->trigger();
    EXPECT_EQ(send->SendTo->toPlainText(), u"\"Ann Example\" <ann@example.test>"_s);
    EXPECT_EQ(send->SendSubject->text(), u"Re: Newsletter"_s);
    EXPECT_TRUE(send->SendBody->toPlainText().isEmpty());
    send->hide();

    // Print of the HTML view: the page header on page 1, then the message.
    print->trigger();
    EXPECT_EQ(dialogs.prints, 1);
    QString text = pdfText(dialogs.pdf);
    EXPECT_TRUE(text.contains(u"From:"_s) && text.contains(u"Ann Example"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Subject:"_s) && text.contains(u"Newsletter"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Quarterly newsletter for Bob"_s)) << text.toStdString();

    // Save As while the HTML view is shown writes the HTML part's text, not the empty text view.
    dialogs.save = TSaveChoice{folder.path(u"save-html"_s), 0};
    // The save folder must exist before Save As writes into it.
    QDir().mkpath(folder.path(u"save"_s));
    saveAs->trigger();
    QFile saved(folder.path(u"save-html.txt"_s));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(saved.readAll()).contains(u"Quarterly newsletter for Bob"_s));
    dialogs.save = TSaveChoice{folder.path(u"save-any"_s), 1};
    saveAs->trigger();
    EXPECT_TRUE(QFile::exists(folder.path(u"save-any"_s)));

    // The text view (Show Decoded: the HTML source) prints with the header block.
    form.findChild<QAction *>(u"mShowDecoded"_s)->trigger();
    ASSERT_FALSE(form.MBRead->isHidden());
    print->trigger();
    text = pdfText(dialogs.pdf);
    EXPECT_TRUE(text.trimmed().startsWith(u"From: Ann Example <ann@example.test>"_s)) << text.toStdString();
    // The header block comes first and the HTML source follows the Subject line.
    EXPECT_TRUE(text.contains(QRegularExpression(u"Subject:\\s+Newsletter\\s+<html>"_s))) << text.toStdString();
    // Raw format hides the title, and prints no header block.
    form.mShowRaw->trigger();
    print->trigger();
    text = pdfText(dialogs.pdf);
    // Exactly once: the raw message's own From line, with no header block added above it.
    EXPECT_EQ(text.count(u"From: Ann Example"_s), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Date: Tue, 01 Dec 2026"_s)) << text.toStdString();

    // A download still running 15 seconds after its start is stopped by the timer.
    showHtml->trigger();
    ASSERT_FALSE(form.HtmlViewer->isHidden());
    // Time comes from a variable the test moves by hand; an empty source at the end puts back the
    // normal tick count for later tests.
    quint32 now = GetTickCountX();
    SetTickSource([&now] { return now; });
    images.QueueSingle(http.url("/hang.png"));
    // Waits until slot 0 has sent its request, so the download's start time is set.
    ASSERT_TRUE(pumpUntil([&] { return images.State(0) == StateRequest; }));
    // 14000 ms after the start the download is kept; at 15000 ms the timer frees the slot and the
    // session count drops to 0.
    now += 14000;
    form.TimerTimer();
    EXPECT_EQ(images.State(0), StateRequest);
    now += 1000;
    form.TimerTimer();
    EXPECT_EQ(images.State(0), StateFree);
    EXPECT_EQ(images.CurHttpSess(), 0);
    SetTickSource({});

    // Closing the body hides the HTML viewer again.
    form.mmBodyClose->trigger();
    EXPECT_TRUE(form.HtmlViewer->isHidden());
}
