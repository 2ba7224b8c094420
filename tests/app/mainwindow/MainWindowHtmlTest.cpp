// The HTML view in the main window: a message with a "cid:" image, a name-matched image and three
// remote images (slow, missing, redirected) from a local HTTP server, rendered offscreen; links,
// Reply, printing to PDF in both views, Save As, and the timer's stop of a slow download.
#include "DovecotServer.h"
#include "HeapHeld.h"
#include "IniStore.h"
#include "store/ArchiveFiles.h"
#include "store/SavedHeaders.h"
#include "EventPump.h"
#include "FakeMessageBoxes.h"
#include "message/HtmlBounds.h"
#include "message/HtmlImages.h"
#include "HttpImageServer.h"
#include "FakeViewDialogs.h"
#include "mainwindow/WindowHarness.h"
#include "mailhdrlist.h"
#include "mailsend.h"
#include "zepsubs1.h"
#include "TextControls.h"
#include "debugwin.h"
#include "settings/SettingsStores.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMouseEvent>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QScrollBar>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace tvtest;

namespace {

// Encodes a square of one solid colour as PNG bytes in memory. The QBuffer writes straight into
// `bytes`, which is returned once the save is done. The default side of 40 pixels keeps inline
// parts small; bigPictures passes 5,600 to make each picture huge.
QByteArray png(QRgb rgb, int side = 40)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(rgb);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Splits the base64 text into lines of at most 76 characters, each ending in CRLF, the line length
// MIME allows for base64 bodies. For example, 200 base64 characters become lines of 76, 76 and 48.
// The last line also ends in CRLF, so the next "--rel" or "--b1" boundary starts on a line of its
// own.
QByteArray base64Lines(const QByteArray &bytes)
{
    const QByteArray b64 = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

// Scans every pixel until the first match. Only the low 24 bits are compared, so alpha is ignored.
// The match must be exact, so it finds the solid inside of a picture rather than any blended edge.
bool hasColour(const QImage &image, QRgb rgb)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF))
                return true;
    return false;
}

// Four colours far apart, so each picture in a grab can be identified by an exact pixel match and
// none is mistaken for another.
constexpr QRgb kRed = qRgb(230, 20, 20), kBlue = qRgb(20, 20, 230), kGreen = qRgb(20, 200, 20),
               kYellow = qRgb(240, 220, 10);

} // namespace

// Reads one multipart/related message from Dovecot with HTML view and remote images on, waits for
// all downloads, and checks the pixels of each picture. It then drives links, mailto and Reply,
// prints to PDF through a symbolic link, runs Save As with the overwrite question, prints from the
// text and raw views, and stops a hanging download with a hand-driven clock.
TEST(MainWindowHtml, RendersPartsAndRemoteImagesFollowsLinksPrintsAndSaves)
{
    // Three routes cover the download cases. The slow one answers after 400 ms, "/redir.png"
    // answers 302 pointing at "/yellow.png", and "/hang.png" never answers. "/missing.png" gets no
    // route, yet the wait below still expects three remote downloads to count as done.
    HttpImageServer http;
    HttpImageServer::Route slow = HttpImageServer::Route::Ok(png(kGreen));
    slow.delayMs = 400;
    http.route("/slow.png", slow);
    HttpImageServer::Route redirect;
    redirect.status = 302;
    redirect.reason = "Found";
    redirect.location = "/yellow.png";
    http.route("/redir.png", redirect);
    http.route("/yellow.png", HttpImageServer::Route::Ok(png(kYellow)));
    HttpImageServer::Route hang;
    hang.hang = true;
    http.route("/hang.png", hang);

    // Five pictures. The first is found by Content-ID. The second names a path and letter case
    // that differ from the part's name "blue.png" and is still expected to show blue. The last
    // three are remote. The mailto link is in upper case.
    const QByteArray html =
        "<html><body><p>Quarterly newsletter for Bob</p>\r\n"
        "<img src=\"cid:logo.1@example.test\"> <img src=\"images/Blue.PNG\">\r\n"
        "<img src=\"" + http.url("/slow.png").toUtf8() + "\"> <img src=\"" + http.url("/missing.png").toUtf8()
        + "\"> <img src=\"" + http.url("/redir.png").toUtf8() + "\">\r\n"
        "<p><a href=\"MAILTO:bob@example.test?subject=Hello\">write</a> <a href=\"http://example.test/\">web</a></p>\r\n"
        "</body></html>\r\n";
    // The logo part has a Content-ID that matches the "cid:" reference. The blue part has only a
    // name, so it can be matched only by that name.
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
    // Save As proposes names in this folder. The folder is created just before the first Save As.
    p.PrefDirSave = folder.path(u"save"_s);
    ServSettings s = WindowFolder::loopback(server.pop3Port());
    // The send form's From field is filled from this address, as the mailto check expects.
    s.ServMailFrom = u"bob@example.test"_s;
    ASSERT_TRUE(folder.writeSettings(p, s));
    FakeMessageBoxes msgs;
    FakeViewDialogs dialogs;
    // The fake print dialog writes its PDF to this path, which is read back with pdfText after
    // each print.
    dialogs.pdf = folder.path(u"out.pdf"_s);
    MainFormEnv env = folder.env(msgs);
    QList<QUrl> opened;
    // Records each URL instead of starting a browser. Returning true reports the URL as opened.
    env.openUrl = [&opened](const QUrl &url) {
        opened << url;
        return true;
    };
    env.viewDialogs = &dialogs;
    WindowUnderTest w(env, msgs);
    TMainForm &form = w.form;
    ASSERT_FALSE(form.Terminated());
    // A large enough window so the laid-out pictures are inside the grabbed viewport.
    form.resize(900, 700);

    auto *showHtml = form.findChild<QAction *>(u"mShowHTML"_s);
    auto *remoteImages = form.findChild<QAction *>(u"mmRemoteImages"_s);
    auto *remoteLinks = form.findChild<QAction *>(u"mmRemoteLinks"_s);
    auto *reply = form.findChild<QAction *>(u"mmMailReply"_s);
    auto *print = form.findChild<QAction *>(u"mmPrint"_s);
    auto *saveAs = form.findChild<QAction *>(u"mmSaveAs"_s);
    ASSERT_TRUE(showHtml && remoteImages && remoteLinks && reply && print && saveAs);
    // Remote images are turned on before opening, so the downloads start as soon as the body is
    // shown. Print stays off until a body is shown.
    showHtml->trigger();
    remoteImages->trigger();
    ASSERT_TRUE(remoteImages->isChecked());
    EXPECT_FALSE(print->isEnabled());

    form.doOpen->click();
    // Waits for headers or for a return to no state, so a failed login ends the wait early. The
    // status text is then printed as the failure reason.
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders || form.DispState == DStateNone; }));
    ASSERT_EQ(form.DispState, DStateShowHeaders) << form.PopStatus->text().toStdString();
    form.MBListv->selectRow(0);
    form.mmHeaderBody->trigger();
    ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowBody; }));
    EXPECT_FALSE(form.HtmlViewer->isHidden());
    EXPECT_TRUE(form.MBRead->isHidden());
    EXPECT_TRUE(print->isEnabled());

    THtmlImages &images = form.HtmlImages();
    EXPECT_EQ(images.TotImages(), 3);
    // Done counts every finished download, including the missing one. Zero open sessions makes
    // sure the redirect's second request has ended as well.
    ASSERT_TRUE(pumpUntil([&] { return images.DoneImages() == 3 && images.CurHttpSess() == 0; }))
        << form.PopStatus->text().toStdString();
    EXPECT_EQ(form.PopStatus->text(), u"Images: Done 3, Waiting 0"_s);
    // Lets the view repaint with the last picture before it is grabbed.
    pumpFor(50);
    const QImage shot = form.HtmlViewer->grab().toImage();
    // The whole window is saved next to the program for inspection; the colour checks use the
    // viewer's own grab.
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
    // Emitting the signal stands in for a click on the link without needing its position on
    // screen.
    Q_EMIT viewer->anchorClicked(QUrl(u"http://example.test/"_s));
    EXPECT_EQ(form.PopStatus->text(), u"External Links Not Enabled"_s);
    EXPECT_TRUE(opened.isEmpty());
    // Once external links are on, the http link is handed to openUrl but the ftp link is not, so
    // only one URL is recorded.
    remoteLinks->trigger();
    Q_EMIT viewer->anchorClicked(QUrl(u"http://example.test/"_s));
    Q_EMIT viewer->anchorClicked(QUrl(u"ftp://example.test/x"_s));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(u"http://example.test/"_s)});
    ASSERT_FALSE(form.HtmlViewer->isHidden()) << "redisplayed in place";
    // Following a link redisplays the message, so the three remote pictures are downloaded again
    // and must all finish before the next step.
    ASSERT_TRUE(pumpUntil([&] { return images.DoneImages() == 3 && images.CurHttpSess() == 0; }))
        << "the images are requested again";

    // The mailto link opens the send form with the address as recipient and the subject taken from
    // the query, in spite of the upper-case scheme.
    Q_EMIT viewer->anchorClicked(QUrl(u"MAILTO:bob@example.test?subject=Hello"_s));
    TSendForm *send = form.SendForm();
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->isVisible());
    EXPECT_EQ(send->SendTo->toPlainText(), u"bob@example.test"_s);
    EXPECT_EQ(send->SendSubject->text(), u"Hello"_s);
    EXPECT_EQ(send->SendFrom->text(), u"bob@example.test"_s);

    // Reply reuses the same send form. The display name is quoted and the body is left empty.
    reply->trigger();
    EXPECT_EQ(send->SendTo->toPlainText(), u"\"Ann Example\" <ann@example.test>"_s);
    EXPECT_EQ(send->SendSubject->text(), u"Re: Newsletter"_s);
    EXPECT_TRUE(send->SendBody->toPlainText().isEmpty());
    send->hide();

    // Print of the HTML view: the page header on page 1, then the message. A link under the file's
    // name is replaced by the printed file, its target never written.
    const QString victim = folder.path(u"victim.pdf"_s);
    {
        // A file with known contents. The print target is made a symbolic link to it, so a print
        // that wrote through the link would change this file.
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's own file");
    }
    ASSERT_TRUE(QFile::link(victim, dialogs.pdf));
    print->trigger();
    EXPECT_EQ(dialogs.prints, 1);
    // The link itself is replaced by a regular PDF, and the file it pointed at still holds its old
    // text.
    EXPECT_FALSE(QFileInfo(dialogs.pdf).isSymLink());
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), "the user's own file");
    }
    // The page header puts the From and Subject fields before the message text.
    QString text = pdfText(dialogs.pdf);
    EXPECT_TRUE(text.contains(u"From:"_s) && text.contains(u"Ann Example"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Subject:"_s) && text.contains(u"Newsletter"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Quarterly newsletter for Bob"_s)) << text.toStdString();

    // Save As while the HTML view is shown writes the HTML part's text, not the empty text view.
    dialogs.save = TSaveChoice{folder.path(u"save-html"_s), 0};
    QDir().mkpath(folder.path(u"save"_s));
    saveAs->trigger();
    EXPECT_EQ(dialogs.proposed, u"Newsletter.txt"_s);   // named after the subject
    QFile saved(folder.path(u"save-html.txt"_s));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(saved.readAll()).contains(u"Quarterly newsletter for Bob"_s));
    saved.close();
    // The dialog asked about "save-html"; the file replaced is "save-html.txt": asked here.
    ASSERT_TRUE(saved.open(QIODevice::WriteOnly | QIODevice::Truncate));
    saved.write("kept");
    saved.close();
    msgs.texts.clear();
    // Answering No leaves the file unchanged; answering Yes below writes the HTML part's text
    // again.
    msgs.answers = {MsgButton::No};
    saveAs->trigger();
    ASSERT_EQ(msgs.texts.size(), 1);
    EXPECT_TRUE(msgs.texts[0].contains(folder.path(u"save-html.txt"_s)));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "kept");
    saved.close();
    msgs.answers = {MsgButton::Yes};
    saveAs->trigger();
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(saved.readAll()).contains(u"Quarterly newsletter for Bob"_s));
    msgs.texts.clear();
    dialogs.save = TSaveChoice{folder.path(u"save-any"_s), 1};
    saveAs->trigger();
    EXPECT_TRUE(QFile::exists(folder.path(u"save-any"_s)));

    // The text view (Show Decoded: the HTML source) prints with the header block.
    form.findChild<QAction *>(u"mShowDecoded"_s)->trigger();
    ASSERT_FALSE(form.MBRead->isHidden());
    // In the text view the header block comes first. The HTML source follows right after the
    // Subject line, as the pattern matches "Subject:", "Newsletter" and "<html>" with only white
    // space between them.
    print->trigger();
    text = pdfText(dialogs.pdf);
    EXPECT_TRUE(text.trimmed().startsWith(u"From: Ann Example <ann@example.test>"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(QRegularExpression(u"Subject:\\s+Newsletter\\s+<html>"_s))) << text.toStdString();
    // Raw format hides the title, and prints no header block.
    form.mShowRaw->trigger();
    print->trigger();
    text = pdfText(dialogs.pdf);
    EXPECT_EQ(text.count(u"From: Ann Example"_s), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Date: Tue, 01 Dec 2026"_s)) << text.toStdString();

    // A download still running 15 seconds after its start is stopped by the timer.
    showHtml->trigger();
    ASSERT_FALSE(form.HtmlViewer->isHidden());
    // The tick source is replaced by `now`, which is moved by hand, and TimerTimer is called
    // directly instead of waiting for the real timer. At 14,000 ms the download is still kept. At
    // 15,000 ms it is freed and its session closed.
    quint32 now = GetTickCountX();
    SetTickSource([&now] { return now; });
    images.QueueSingle(http.url("/hang.png"));
    ASSERT_TRUE(pumpUntil([&] { return images.State(0) == StateRequest; }));
    now += 14000;
    form.TimerTimer();
    EXPECT_EQ(images.State(0), StateRequest);
    now += 1000;
    form.TimerTimer();
    EXPECT_EQ(images.State(0), StateFree);
    EXPECT_EQ(images.CurHttpSess(), 0);
    SetTickSource({});

    // Closing the body hides the HTML view again.
    form.mmBodyClose->trigger();
    EXPECT_TRUE(form.HtmlViewer->isHidden());
}

namespace {

// Moves the pointer over the first point of the view for which `hit` holds.
bool hoverWhere(QTextBrowser *viewer, const std::function<bool(const QPoint &)> &hit)
{
    // Tries points every 3 pixels from (2,2), row by row, and sends one pointer move to the
    // viewport at the first point where `hit` is true. It returns false if no point matches, for
    // example when the view is empty.
    for (int y = 2; y < viewer->viewport()->height(); y += 3) {
        for (int x = 2; x < viewer->viewport()->width(); x += 3) {
            if (!hit(QPoint(x, y)))
                continue;
            QMouseEvent move(QEvent::MouseMove, QPointF(x, y), viewer->viewport()->mapToGlobal(QPointF(x, y)),
                             Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewer->viewport(), &move);
            return true;
        }
    }
    return false;
}

} // namespace

// With remote images off, the picture is fetched only after the pointer is over it and "Remote
// Image" is triggered. The test also checks the status text for a hovered link, word wrap, the
// body and send fonts, and that the checked menu marks are stored and restored by a second window
// over the same folder.
TEST(MainWindowHtml, RemoteImageOnDemandHoverWrapFontsAndStoredMarks)
{
    HttpImageServer http;
    http.route("/pic.png", HttpImageServer::Route::Ok(png(kGreen)));
    const QByteArray message =
        "From: Ann Example <ann@example.test>\r\nTo: bob@example.test\r\nSubject: Pictures\r\n"
        "Date: Tue, 01 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n"
        "<html><body><p><img src=\"" + http.url("/pic.png").toUtf8() + "\" width=\"60\" height=\"60\"></p>\r\n"
        "<p><a href=\"http://example.test/page\">a web link</a></p></body></html>\r\n";

    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.addMessage(u"ann"_s, message);
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    ASSERT_TRUE(folder.writeSettings(folder.prefs(), WindowFolder::loopback(server.pop3Port())));
    FakeMessageBoxes msgs;
    FakeViewDialogs dialogs;
    MainFormEnv env = folder.env(msgs);
    env.viewDialogs = &dialogs;
    {
        WindowUnderTest w(env, msgs);
        TMainForm &form = w.form;
        form.resize(900, 700);
        auto *wrap = form.findChild<QAction *>(u"mmBodyWrap"_s);
        auto *remoteLinks = form.findChild<QAction *>(u"mmRemoteLinks"_s);
        auto *remoteImages = form.findChild<QAction *>(u"mmRemoteImages"_s);
        auto *remoteImage = form.findChild<QAction *>(u"mpRemoteImage"_s);
        ASSERT_TRUE(wrap && remoteLinks && remoteImages && remoteImage);
        EXPECT_FALSE(remoteImages->isChecked());
        // Text starts unwrapped; triggering the wrap item switches it to the widget's width.
        EXPECT_EQ(form.MBRead->lineWrapMode(), QPlainTextEdit::NoWrap);
        wrap->trigger();
        EXPECT_EQ(form.MBRead->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        remoteLinks->trigger();

        form.findChild<QAction *>(u"mShowHTML"_s)->trigger();
        form.doOpen->click();
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders; }));
        form.MBListv->selectRow(0);
        form.mmHeaderBody->trigger();
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowBody; }));
        ASSERT_FALSE(form.HtmlViewer->isHidden());
        pumpFor(300);
        // With remote images off nothing is queued and the HTTP server receives no request.
        EXPECT_EQ(form.HtmlImages().TotImages(), 0) << "remote images are off";
        EXPECT_TRUE(http.requests().isEmpty());

        // The pointer over the link shows it; over the image it arms "Remote Image".
        QTextBrowser *viewer = form.HtmlViewer;
        // The status line shows the hovered link's address, padded with trailing spaces.
        ASSERT_TRUE(hoverWhere(viewer, [&](const QPoint &at) { return !viewer->anchorAt(at).isEmpty(); }));
        EXPECT_EQ(form.PopStatus->text(), u"URL: http://example.test/page     "_s);
        ASSERT_TRUE(hoverWhere(viewer, [&](const QPoint &at) {
            // imageAt works in document coordinates, so the scroll bars' offsets are added to the
            // viewport point.
            const QPointF doc = QPointF(at) + QPointF(viewer->horizontalScrollBar()->value(),
                                                      viewer->verticalScrollBar()->value());
            return !viewer->document()->documentLayout()->imageAt(doc).isEmpty();
        }));
        // Hovering the picture enables the item. Triggering it fetches only that picture, so
        // exactly one request reaches the server.
        EXPECT_TRUE(remoteImage->isEnabled());
        remoteImage->trigger();
        ASSERT_TRUE(pumpUntil([&] { return form.HtmlImages().DoneImages() == 1; }))
            << form.PopStatus->text().toStdString() << " tot " << form.HtmlImages().TotImages() << " req "
            << http.requests().size();
        EXPECT_EQ(http.requests(), QList<QByteArray>{"/pic.png"});
        pumpFor(50);
        EXPECT_TRUE(hasColour(viewer->grab().toImage(), kGreen));

        // Fonts: the HTML view's while it is shown, else the text view's and the title's.
        dialogs.font = QFont(u"DejaVu Sans"_s, 17);
        form.findChild<QAction *>(u"mmBodyFont"_s)->trigger();
        EXPECT_EQ(viewer->document()->defaultFont().pointSize(), 17);
        form.mShowRaw->trigger();
        dialogs.font = QFont(u"DejaVu Sans Mono"_s, 13);
        form.findChild<QAction *>(u"mmBodyFont"_s)->trigger();
        EXPECT_EQ(form.MBRead->font().pointSize(), 13);
        EXPECT_EQ(form.MBTitle->font().pointSize(), 13);
        // The send form's body and subject take the body font chosen last.
        form.findChild<QAction *>(u"mmSendFont"_s)->trigger();
        ASSERT_NE(form.SendForm(), nullptr);
        EXPECT_EQ(form.SendForm()->SendBody->font().pointSize(), 13);
        EXPECT_EQ(form.SendForm()->SendSubject->font().pointSize(), 13);
        form.mmBodyCloseClick();
        form.doExitClick();
    }

    // The marks of the first four Settings items are stored with the window.
    IniStore reg(folder.registry());
    EXPECT_EQ(reg.ReadString(u"Main"_s, u"mmBodyWrap_Checked"_s, QString()), u"True"_s);
    EXPECT_EQ(reg.ReadString(u"Main"_s, u"mmRemoteLinks_Checked"_s, QString()), u"True"_s);
    EXPECT_NE(reg.ReadString(u"Main"_s, u"mmRemoteImages_Checked"_s, QString()), u"True"_s);
    // A new window over the same folder starts with wrap and links checked, tracking images
    // unchecked and the text view wrapped.
    WindowUnderTest again(env, msgs);
    EXPECT_TRUE(again.form.findChild<QAction *>(u"mmBodyWrap"_s)->isChecked());
    EXPECT_TRUE(again.form.findChild<QAction *>(u"mmRemoteLinks"_s)->isChecked());
    EXPECT_FALSE(again.form.findChild<QAction *>(u"mmTrackingImages"_s)->isChecked());
    EXPECT_EQ(again.form.MBRead->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

// Addresses in the mail that carry an override: the hovered link in the status line, and the
// image addresses in the debug window and the daily log, each with the override blanked.
TEST(MainWindowHtml, LinkAndImageAddressesReachStatusAndLogsBlanked)
{
    HttpImageServer http;
    // Both the link's address and the picture's address carry the override bytes inside them. No
    // route is set for "/pic", yet the wait below still expects one picture done.
    const QByteArray message =
        "From: Ann Example <ann@example.test>\r\nTo: bob@example.test\r\nSubject: Addresses\r\n"
        "Date: Tue, 01 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/html; charset=utf-8\r\n\r\n"
        "<html><body><p><a href=\"http://example.test/pay\xE2\x80\xAE" "gpj.exe\">a web link</a></p>\r\n"
        "<p><img src=\"" + http.url("/pic").toUtf8() + "\xE2\x80\xAE" "gnp.png\" width=\"60\" height=\"60\"></p>"
        "</body></html>\r\n";
    DovecotServer server;
    server.addUser(u"ann"_s, u"s3cret"_s);
    server.addMessage(u"ann"_s, message);
    TV_REQUIRE_DOVECOT(server);

    WindowFolder folder;
    PrefSettings p = folder.prefs();
    // Full debug output sends the image request lines to the debug window, and the saved log
    // writes a daily log file under "hdr".
    p.PrefDebugAll = true;
    p.PrefSaveLog = true;
    ASSERT_TRUE(folder.writeSettings(p, WindowFolder::loopback(server.pop3Port())));
    FakeMessageBoxes msgs;
    {
        WindowUnderTest w(folder.env(msgs), msgs);
        TMainForm &form = w.form;
        // A debug window is registered beside the settings forms, so the main window has somewhere
        // to write its debug lines.
        TDebug debug(form.Stores()->WindowStore(kDebugWindowSection), &form);
        form.SetForms({&w.serv, &w.pref, &debug, nullptr});
        form.resize(900, 700);
        form.findChild<QAction *>(u"mmRemoteImages"_s)->trigger();
        form.findChild<QAction *>(u"mmTrackingImages"_s)->trigger();
        form.findChild<QAction *>(u"mShowHTML"_s)->trigger();
        form.doOpen->click();
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowHeaders; }));
        form.MBListv->selectRow(0);
        form.mmHeaderBody->trigger();
        ASSERT_TRUE(pumpUntil([&] { return form.DispState == DStateShowBody; }));
        ASSERT_TRUE(pumpUntil([&] { return form.HtmlImages().DoneImages() == 1; }));

        QTextBrowser *viewer = form.HtmlViewer;
        ASSERT_TRUE(hoverWhere(viewer, [&](const QPoint &at) { return !viewer->anchorAt(at).isEmpty(); }));
        // The status line keeps the address up to the override. HasControls confirms that no
        // control character is left in it.
        EXPECT_TRUE(form.PopStatus->text().startsWith(u"URL: http://example.test/pay"_s))
            << form.PopStatus->text().toStdString();
        EXPECT_FALSE(HasControls(form.PopStatus->text())) << form.PopStatus->text().toStdString();

        // Run once by hand before reading the debug window, which is then expected to hold the
        // request line.
        form.TimerTimer();
        const QString shown = debug.dwindow->toPlainText();
        // The debug line must contain the address up to the override, and no line may keep a
        // control character.
        EXPECT_TRUE(shown.contains(u"Html Image Request: "_s + http.url("/pic"))) << shown.toStdString();
        for (const QString &line : shown.split(u'\n'))
            EXPECT_FALSE(HasControls(line)) << line.toStdString();
        form.mmBodyCloseClick();
        form.doExitClick();
    }
    // Exactly one daily log is written while the window is open. Its lines end in CRLF, hence the
    // split below.
    const QStringList logs = QDir(folder.path(u"hdr"_s)).entryList({u"tarvolin-*.log"_s}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile log(QDir(folder.path(u"hdr"_s)).filePath(logs.first()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(u"Html Image Request: "_s + http.url("/pic"))) << text.toStdString();
    for (const QString &line : text.split(u"\r\n"_s))
        EXPECT_FALSE(HasControls(line)) << line.toStdString();
}

// A huge HTML message (made huge against a lowered limit) is laid out in part, and the view says
// so; the other formats still show it whole. Closing it lets go of its document, its decoded parts
// and, read from the archive, of the message (a server's message is kept for reading it again).
TEST(MainWindowHtml, AHugeMessageIsLaidOutInPartAndClosingLetsGoOfIt)
{
    // A limit of 16 KiB against a message of over 1 MiB, so only the start can be laid out.
    constexpr qsizetype Limit = 16 * 1024;
    QByteArray message = "From: News <news@example.test>\r\nTo: bob@example.test\r\nSubject: Huge\r\n"
                         "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body>\r\n";
    // Paragraphs are added until the message reaches 1 MiB. The last paragraph is added after
    // that, so it always lies far past the limit.
    for (int n = 0; message.size() < 1024 * 1024; ++n)
        message += "<p>Paragraph " + QByteArray::number(n) + " of the newsletter, <b>bold</b> words.</p>\r\n";
    message += "<p>The last paragraph.</p></body></html>\r\n";

    WindowFolder folder;
    // The message is read from the archive, so closing its body must let go of the message as
    // well.
    ASSERT_TRUE(folder.writeArchivedMessage(message, u"Huge"_s));
    FakeMessageBoxes msgs;
    WindowUnderTest w(folder.env(msgs), msgs);
    TMainForm &form = w.form;
    form.HtmlViewMaxChars = Limit;
    auto *showHtml = form.findChild<QAction *>(u"mShowHTML"_s);
    auto *showRaw = form.findChild<QAction *>(u"mShowRaw"_s);
    ASSERT_TRUE(showHtml && showRaw);
    showHtml->trigger();
    ASSERT_TRUE(form.mmOpenArchive->isVisible());
    form.mmOpenArchive->trigger();
    ASSERT_EQ(form.DispState, DStateShowArchHdrs);
    form.MBListv->selectRow(0);

    // Heap use is measured before the body opens. The growth left after closing must stay below
    // half the message's size.
    const qint64 heldBefore = HeapHeldBytes();
    form.mmHeaderBody->trigger();
    ASSERT_EQ(form.DispState, DStateShowArchBody);
    ASSERT_FALSE(form.HtmlViewer->isHidden());
    const QString shown = form.HtmlViewer->toPlainText();
    // The view may exceed the limit only by 1,024 characters of slack, room for the note that says
    // the message is too large.
    EXPECT_LE(form.HtmlViewer->document()->characterCount(), Limit + 1024);
    EXPECT_TRUE(shown.contains(u"too large for the HTML view"_s)) << shown.left(300).toStdString();
    EXPECT_TRUE(shown.contains(u"Paragraph 0 of the newsletter"_s));
    EXPECT_FALSE(shown.contains(u"The last paragraph."_s));

    // The raw format shows all of it (once its view is filled).
    showRaw->trigger();
    // The raw view fills in steps while the updating panel shows, so the text is checked only once
    // the panel is hidden.
    ASSERT_TRUE(pumpUntil([&] { return form.PanelUpdating->isHidden(); }));
    EXPECT_TRUE(form.MBRead->toPlainText().contains(u"The last paragraph."_s));
    showHtml->trigger();
    ASSERT_FALSE(form.HtmlViewer->isHidden());

    form.mmBodyClose->trigger();
    EXPECT_EQ(form.DispState, DStateShowArchHdrs);
    // An empty QTextDocument still counts one character, its closing paragraph separator, so 1
    // means the document was cleared.
    EXPECT_LE(form.HtmlViewer->document()->characterCount(), 1);
    const qint64 kept = HeapHeldBytes() - heldBefore;
    EXPECT_LT(kept, message.size() / 2) << "held after closing: " << kept << " bytes for a message of "
                                            << message.size();
}

namespace {

// The deepest nesting of tables in a laid-out frame.
int tableDepth(const QTextFrame *frame)
{
    // Counts one level for each child frame that is a table, recursing through every child frame.
    // For example, a table inside a table gives 2, and a frame that is not a table adds nothing,
    // although the tables inside it still count.
    int deepest = 0;
    for (const QTextFrame *child : frame->childFrames())
        deepest = std::max(deepest, tableDepth(child) + (qobject_cast<const QTextTable *>(child) ? 1 : 0));
    return deepest;
}

// The decoded pixels of the images the view shows.
qint64 imagePixels(QTextDocument &doc)
{
    // Counts each image name once, so a picture shown twice adds its pixels only once. An image
    // the document could not load is a null QImage and adds 0. The product is taken in qint64.
    qint64 pixels = 0;
    QSet<QString> seen;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isImageFormat() || seen.contains(f.toImageFormat().name()))
                continue;
            seen.insert(f.toImageFormat().name());
            const QImage image = doc.resource(QTextDocument::ImageResource, QUrl(f.toImageFormat().name())).value<QImage>();
            pixels += qint64(image.width()) * image.height();
        }
    return pixels;
}

QByteArray nestedTables(int levels)
{
    // Opens `levels` tables, puts "innermost" in the deepest cell, then closes them all. For
    // example, 2 levels give table, row, cell, table, row, cell, "innermost", and then both tables
    // closed.
    QByteArray html = "<html><body>";
    for (int i = 0; i < levels; ++i)
        html += "<table border=\"1\"><tr><td>";
    html += "innermost";
    for (int i = 0; i < levels; ++i)
        html += "</td></tr></table>";
    return html + "</body></html>\r\n";
}

QByteArray htmlMessage(const QByteArray &html)
{
    // The headers of a single-part HTML message; the body is the given HTML.
    return "From: x@example.test\r\nTo: bob@example.test\r\nSubject: Nested\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n" + html;
}

// Forty inline pictures of 5,600 x 5,600 pixels, each under the toolkit's own cap.
QByteArray bigPictures()
{
    // One PNG part is encoded once and reused for all forty parts. Each "cid:pN" reference has a
    // part with the Content-ID "<pN>".
    const QByteArray part = base64Lines(png(kGreen, 5600));
    QByteArray m = "From: x@example.test\r\nTo: bob@example.test\r\nSubject: Pictures\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n"
                   "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>Pictures</p>";
    for (int i = 0; i < 40; ++i)
        m += "<img src=\"cid:p" + QByteArray::number(i) + "\">";
    m += "</body></html>\r\n";
    for (int i = 0; i < 40; ++i)
        m += "--b1\r\nContent-Type: image/png\r\nContent-ID: <p" + QByteArray::number(i)
             + ">\r\nContent-Transfer-Encoding: base64\r\n\r\n" + part;
    return m + "--b1--\r\n";
}

} // namespace

// What a sender can make the HTML view lay out is bounded: 22 nested tables (each level doubles
// the layout's time), 3,000 (the layout's recursion overflowed the stack) and forty huge inline
// pictures (each under the toolkit's cap, not their number). Each is shown promptly, within the
// bounds, with a note saying what was flattened or left out, and its text still there.
TEST(MainWindowHtml, DeepTablesAndHugeImagesAreBoundedWithANote)
{
    // Each case has the note the view must show and a piece of the message text that must still be
    // there.
    struct Case {
        const char *name;
        QByteArray message;
        QString note;
        QString text;
    };
    // Both table depths get the same note. With the forty pictures only one fits within the pixel
    // bound, so the note says 39 are left out.
    const std::vector<Case> cases = {
        {"3000 tables", htmlMessage(nestedTables(3000)), u"nested too deeply for the HTML view"_s, u"innermost"_s},
        {"22 tables", htmlMessage(nestedTables(22)), u"nested too deeply for the HTML view"_s, u"innermost"_s},
        {"40 pictures", bigPictures(), u"39 images are left out"_s, u"Pictures"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WindowFolder folder;
        ASSERT_TRUE(folder.writeArchivedMessage(c.message, u"Bounded"_s));
        FakeMessageBoxes msgs;
        WindowUnderTest w(folder.env(msgs), msgs);
        TMainForm &form = w.form;
        form.findChild<QAction *>(u"mShowHTML"_s)->trigger();
        form.mmOpenArchive->trigger();
        ASSERT_EQ(form.DispState, DStateShowArchHdrs);
        form.MBListv->selectRow(0);

        const qint64 heldBefore = HeapHeldBytes();
        // The timer measures how long the synchronous trigger blocks the window, layout included.
        // The heap growth is read at the same moment.
        QElapsedTimer blocked;
        blocked.start();
        form.mmHeaderBody->trigger();
        const qint64 ms = blocked.elapsed();
        const qint64 held = HeapHeldBytes() - heldBefore;
        ASSERT_EQ(form.DispState, DStateShowArchBody);
        ASSERT_FALSE(form.HtmlViewer->isHidden());
        QTextDocument &doc = *form.HtmlViewer->document();
        const QString shown = doc.toPlainText();
        EXPECT_LT(ms, 5000) << "the window was blocked for " << ms << " ms";
        // Both bounds are the program's own constants, applied to what was actually laid out, not
        // to what the message asked for.
        EXPECT_LE(tableDepth(doc.rootFrame()), kHtmlMaxTableDepth);
        EXPECT_LE(imagePixels(doc), kHtmlImageMaxPixels);
        // Heap growth while the message is shown is capped at 400 MiB.
        EXPECT_LT(held, qint64(400) * 1024 * 1024) << "held while shown: " << held;
        EXPECT_TRUE(shown.contains(c.note)) << shown.left(400).toStdString();
        EXPECT_TRUE(shown.contains(c.text));
    }
}
