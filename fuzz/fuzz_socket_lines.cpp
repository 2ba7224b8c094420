// The socket's line mode: data arriving in pieces of any size (split anywhere, lines across
// pieces) with any LineLimit. Every byte comes out once and in order, each piece handed out is a
// whole line (at most LineLimit bytes before its LF) or exactly LineLimit bytes of one, and
// nothing beyond the limit is held back.
#include "FuzzInput.h"
#include "WSocket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

using fuzz::check;

namespace {

// A connected socket whose arriving data the target hands in piece by piece, as a TLS layer
// does, so the line splitting runs exactly as on the wire but without timing.
class PieceSocket : public TWSocket {
public:
    QList<QByteArrayView> pieces;
    QList<QByteArray> lines;

    void feedAll()
    {
        while (!pieces.isEmpty())
            DeliverData();
    }
    QByteArray takeRest() { return std::exchange(m_rcvBuf, {}); }

protected:
    bool PumpPending() override
    {
        if (!HasDeliverable() && !pieces.isEmpty())
            m_rcvBuf.append(pieces.takeFirst());
        return HasDeliverable();
    }
};

struct Session {
    QTcpServer server;
    QPointer<QTcpSocket> peer;
    PieceSocket sock;
};

Session *session = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    session = new Session;   // kept for the whole run: one connection serves every input
    check(session->server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    QObject::connect(&session->server, &QTcpServer::newConnection, [] {
        session->peer = session->server.nextPendingConnection();
    });
    PieceSocket &s = session->sock;
    s.Addr = QStringLiteral("127.0.0.1");
    s.Port = QString::number(session->server.serverPort());
    s.LineMode = true;
    s.OnDataAvailable = [&s](QObject *, quint16) { s.lines << s.ReceiveStrA(); };
    s.Connect();
    const QDeadlineTimer deadline(10000);
    while ((s.State() != wsConnected || !session->peer) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    check(s.State() == wsConnected);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const uchar limit = in.byte();
    const uchar cut = in.byte();
    PieceSocket &s = session->sock;
    s.LineLimit = limit < 128 ? 1 + limit % 32 : 1024 * 1024;
    const QByteArrayView all = in.rest();
    // The pieces: lengths from the data itself, so every split point is reachable.
    for (qsizetype pos = 0, turn = 0; pos < all.size(); ++turn) {
        const qsizetype n = qMin<qsizetype>(all.size() - pos, 1 + (uchar(all[pos]) ^ cut) % (turn % 3 ? 7 : 97));
        s.pieces << all.sliced(pos, n);
        pos += n;
    }
    s.lines.clear();
    s.feedAll();
    check(s.State() == wsConnected);

    QByteArray joined;
    for (const QByteArray &line : std::as_const(s.lines)) {
        // a whole line: at most LineLimit bytes before its LF; else a piece of exactly LineLimit
        const qsizetype lf = line.indexOf('\n');
        check((lf == line.size() - 1 && lf <= s.LineLimit) || (lf < 0 && line.size() == s.LineLimit));
        joined += line;
    }
    const QByteArray rest = s.takeRest();
    check(!rest.contains('\n') && rest.size() <= s.LineLimit);
    check(joined + rest == all);
    return 0;
}
