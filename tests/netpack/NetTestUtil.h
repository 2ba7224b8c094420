// Helpers of the socket tests: waiting on a condition while pumping events, and a loopback peer.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// Pumps events until cond() holds or the deadline passes; returns cond().
inline bool waitUntil(const std::function<bool()> &cond, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Pumps events for a while (to see that nothing more arrives).
inline void settle(int ms = 100)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

// A plain TCP peer on 127.0.0.1, on a free port; keeps the first accepted connection.
class LoopbackPeer {
public:
    LoopbackPeer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            QTcpSocket *s = server.nextPendingConnection();
            if (!conn) {
                conn = s;
                QObject::connect(s, &QTcpSocket::readyRead, [this] { received += conn->readAll(); });
            }
        });
    }
    [[nodiscard]] QString port() const { return QString::number(server.serverPort()); }
    bool waitConnected() { return waitUntil([this] { return !conn.isNull(); }); }
    void send(const QByteArray &bytes)
    {
        conn->write(bytes);
        conn->flush();
    }
    bool waitReceived(const QByteArray &bytes)
    {
        return waitUntil([&] { return received.contains(bytes); });
    }

    QTcpServer server;
    QPointer<QTcpSocket> conn;
    QByteArray received;
};
