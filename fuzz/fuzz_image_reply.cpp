// Replies of a remote image server: the image downloads of the HTML view fetch one image from a
// loopback server that answers with the input, whatever it holds (status line, reason phrase,
// headers, redirects, body). Every line logged and every status shown is free of control
// characters, and the download ends.
#include "FuzzInput.h"
#include "TextControls.h"
#include "message/HtmlImages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

using fuzz::check;
using namespace Qt::Literals::StringLiterals;

namespace {

// Answers each request, once its head is in, with the reply bytes and closes.
class ImageServer : public QObject {
public:
    ImageServer()
    {
        check(m_server.listen(QHostAddress(u"127.0.0.1"_s)));
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
            }
        });
    }
    [[nodiscard]] QString url() const { return u"http://127.0.0.1:"_s + QString::number(m_server.serverPort()) + u"/a.png"_s; }
    QByteArray reply;

private:
    void onRead(QTcpSocket *s)
    {
        const QByteArray buf = s->property("buf").toByteArray() + s->readAll();
        s->setProperty("buf", buf);
        if (!buf.contains("\r\n\r\n") || s->property("answered").toBool())
            return;
        s->setProperty("answered", true);
        s->write(reply);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
};

ImageServer *server = nullptr;
QStringList shown;   // log lines and status texts of the run

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    server = new ImageServer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    server->reply = fuzz::bytes(data, size).toByteArray();
    shown.clear();
    THtmlImages images(THtmlImages::Host{
        [](const QString &line) { shown << line; },
        [](const QString &text) { shown << text; },
        [] { return true; },
        [](const QString &, const QByteArray &) {},
        [] { return nullptr; }});
    images.Queue(server->url(), u"Html Image Queued for Download: "_s);
    images.StartQueued();
    const QDeadlineTimer deadline(5000);
    while (images.DoneImages() < 1 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const bool ended = images.DoneImages() == 1;
    images.HttpStopSessions();
    QCoreApplication::processEvents();
    check(ended);
    for (const QString &line : shown)
        check(!HasControls(line));
    return 0;
}
