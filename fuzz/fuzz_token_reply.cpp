// The token service's answers: the token client asks a loopback service for a token with a
// refresh token and gets the input as the answer's body, with a status of the input's choosing;
// or the input is the payload of the id_token in an otherwise good answer. Whatever the answer,
// no line the client writes (progress, LastError) and no account it names holds a control
// character, an account is an address, and a refusal is never a token.
#include "FuzzInput.h"
#include "NetRestEmail.h"
#include "TextControls.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

using fuzz::check;
using namespace Qt::Literals::StringLiterals;

namespace {

// Answers every request, once its head and body are in, with the status and body of the input.
class TokenService : public QObject {
public:
    TokenService()
    {
        check(m_server.listen(QHostAddress(u"127.0.0.1"_s)));
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onRead(s); });
            }
        });
    }
    [[nodiscard]] QString url() const { return u"http://127.0.0.1:"_s + QString::number(m_server.serverPort()) + u"/token"_s; }
    int status = 200;
    QByteArray body;

private:
    void onRead(QTcpSocket *s)
    {
        QByteArray buf = s->property("buf").toByteArray() + s->readAll();
        s->setProperty("buf", buf);
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : buf.left(end).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buf.size() < end + 4 + length)
            return;
        s->write("HTTP/1.1 "_ba + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n"
                 "Connection: close\r\nContent-Length: "_ba + QByteArray::number(body.size()) + "\r\n\r\n"_ba + body);
        s->disconnectFromHost();
    }

    QTcpServer m_server;
};

TokenService *service = nullptr;
TNetRestEmail *client = nullptr;
QStringList lines;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    service = new TokenService;
    client = new TNetRestEmail;   // one for the run, as the window keeps one
    client->ClientId = u"client-1"_s;
    client->DebugLevel = TNetRestEmail::DebugConn;
    client->LoginTimeout = 5;
    client->GoogleEndpoints = {u"http://127.0.0.1:1/auth"_s, service->url(), u"openid email"_s};
    client->OnEmailProg = [](QObject *, TNetRestEmail::TLogOption, const QString &line) { lines << line; };
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const uchar flags = in.byte();
    const uchar statusPick = in.byte();
    if (flags & 1) {
        // The input is the id_token's payload in a good answer.
        const QByteArray payload = in.rest().toByteArray().toBase64(QByteArray::Base64UrlEncoding
                                                                      | QByteArray::OmitTrailingEquals);
        service->status = 200;
        service->body = R"({"access_token":"AT-1","expires_in":3600,"id_token":"e30.)"_ba + payload + R"(.sig"})"_ba;
    } else {
        static constexpr int statuses[] = {200, 200, 400, 401, 500, 302};
        service->status = statuses[statusPick % std::size(statuses)];
        service->body = in.rest().toByteArray();
    }
    lines.clear();
    client->Clear();
    client->RefrToken = u"RT-STORED-SECRET"_s;
    const bool ok = client->GetNewToken(false, nullptr);

    check(!ok || (service->status == 200 && !client->AccToken().isEmpty()));
    check(ok || client->LastErrCode() != 0);
    for (const QString &line : lines + QStringList{client->LastError(), client->NewAccEmail()})
        check(!HasControls(line) && !line.contains(u"RT-STORED-SECRET"_s));
    const QString account = client->NewAccEmail();
    check(account.isEmpty() || (account.contains(u'@') && !account.contains(u' ')));
    return 0;
}
