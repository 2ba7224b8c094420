// SMTP replies and EHLO lines: a client runs a whole delivery (connect, EHLO, STARTTLS offer,
// AUTH, MAIL, RCPT, DATA, QUIT) against a loopback server that answers every command with the
// next reply block of the input, whatever it holds. A delivery reported as sent must have been
// accepted by a well-formed positive reply; no control character of a reply reaches the trace
// or an error text.
#include "FuzzInput.h"
#include "SmtpProt.h"
#include "TextControls.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cctype>

using fuzz::check;
using namespace Qt::Literals::StringLiterals;

namespace {

// A reply code that is not three digits never reads as a success.
constexpr bool kReplyCodesChecked = true;

// Answers each command line (or the message, once its final "." came) with the next block; a
// client that waits for more of a reply gets the next block after a short silence; no blocks
// left: the connection is closed.
class ReplyServer : public QObject {
public:
    ReplyServer()
    {
        check(m_server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        m_idle.setSingleShot(true);
        m_idle.setInterval(2);   // a few ms: the client on loopback has answered by then
        QObject::connect(&m_idle, &QTimer::timeout, this, [this] { answer(); });
    }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    void start(QList<QByteArray> blocks) { m_blocks = std::move(blocks); }

private:
    void accept()
    {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            if (m_peer)
                m_peer->deleteLater();
            m_peer = s;
            m_inData = false;
            m_pending.clear();
            QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
            answer();   // the greeting
        }
    }
    void onData(QTcpSocket *s)
    {
        if (s != m_peer)
            return;
        m_pending += s->readAll();
        for (qsizetype lf; (lf = m_pending.indexOf('\n')) >= 0;) {
            const QByteArray line = m_pending.left(lf + 1);
            m_pending.remove(0, lf + 1);
            if (m_inData) {
                if (line == ".\r\n") {
                    m_inData = false;
                    answer();
                }
                continue;
            }
            const bool data = line.toUpper() == "DATA\r\n";
            answer();
            m_inData = data && m_lastSent.startsWith('3');
        }
    }
    void answer()
    {
        m_idle.stop();
        if (!m_peer)
            return;
        if (m_blocks.isEmpty()) {
            m_peer->disconnectFromHost();
            return;
        }
        m_lastSent = m_blocks.takeFirst();
        m_peer->write(m_lastSent + "\r\n");
        m_idle.start();
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_peer;
    QList<QByteArray> m_blocks;
    QByteArray m_pending;
    QByteArray m_lastSent;
    bool m_inData = false;
    QTimer m_idle;
};

ReplyServer *server = nullptr;

// A reply line with a code of exactly three digits that starts with `code` (blanks before the
// code are skipped and the text may follow it without a blank, as the client reads numbers).
bool wellFormed(QByteArrayView line, QByteArrayView code)
{
    while (!line.isEmpty() && (line[0] == ' ' || line[0] == '\t' || line[0] == '\r' || line[0] == '\n'))
        line = line.sliced(1);
    return line.size() >= 3 && line.startsWith(code) && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1]))
        && std::isdigit(uchar(line[2])) && (line.size() == 3 || !std::isdigit(uchar(line[3])));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    server = new ReplyServer;   // one listener for the whole run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Reader in(fuzz::bytes(data, size));
    const uchar flags = in.byte();
    QList<QByteArray> blocks;
    while (!in.atEnd() && blocks.size() < 24) {
        QByteArray block = in.piece('\0').toByteArray();
        blocks << block.replace("\n", "\r\n");
    }
    server->start(blocks);

    TSslSmtpCli cli;
    cli.Host = QStringLiteral("127.0.0.1");
    cli.Port = QString::number(server->port());
    cli.Timeout = 5;
    static constexpr TSmtpAuthType kAuth[] = {smtpAuthNone, smtpAuthPlain, smtpAuthLogin, smtpAuthCramMD5,
                                              smtpAuthAutoSelect, smtpAuthNtlm};
    cli.AuthType = kAuth[flags % std::size(kAuth)];
    cli.Username = QStringLiteral("ann");
    cli.Password = QStringLiteral("s3cret");
    cli.FromName = QStringLiteral("ann@example.test");
    cli.RcptName = {QStringLiteral("bob@example.test"), QStringLiteral("cy@example.test")};
    cli.OnGetData = [](TCustomSmtpClient *, int lineNum, QByteArray &line, int, bool &more) {
        more = lineNum <= 2;
        if (more)
            line = lineNum == 1 ? "Subject: fuzz"_ba : "."_ba;
    };
    cli.OnDisplay = [](TCustomSmtpClient *, const QString &line) { check(!HasControls(line)); };
    if (cli.OpenSync()) {
        if (kReplyCodesChecked)
            check(wellFormed(blocks.value(0), "220"));   // the greeting that let the session on
        (void)cli.AuthTypesSupported();
        const bool sent = cli.MailSync();
        if (kReplyCodesChecked && sent)
            check(wellFormed(cli.LastResponse(), "2"));
    }
    check(!HasControls(cli.ErrorMessage()));
    (void)cli.QuitSync();
    return 0;
}
