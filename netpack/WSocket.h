// WSocket: the asynchronous TCP client socket of the mail clients, with line mode and name lookup.
#pragma once

#include "NetWndControl.h"
#include "WSocketProxy.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

class QHostInfo;
class QSocketNotifier;

// Socket error numbers as the program tests them (the Winsock numbering).
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_DATA = 11004;

enum TSocketState { wsClosed, wsDnsLookup, wsConnecting, wsConnected };
enum TSocketFamily { sfAny, sfAnyIPv4, sfAnyIPv6, sfIPv4, sfIPv6 };
// Style of the socket's error texts: the technical name or a sentence for people.
enum TSocketErrs { wsErrTech, wsErrFriendly };

// Raised by the socket for misuse and for failures found before anything is sent.
class ESocketException : public std::runtime_error {
public:
    ESocketException(const QString &msg, int errorCode = 0)
        : std::runtime_error(msg.toStdString()), ErrorCode(errorCode)
    {
    }
    const int ErrorCode;
};

// The class name of an exception raised by the pack, for error texts ("ESocketException").
[[nodiscard]] QString NetExceptionClassName(const std::exception &e);

// Text of a socket error code, technical style ("Connection refused").
[[nodiscard]] QString WSocketErrorDesc(int code);
[[nodiscard]] QString WSocketErrorDescEx(int code, TSocketErrs style);
// A Linux errno value as its socket error number.
[[nodiscard]] int WSocketErrorFromErrno(int err);

class TWSocket : public TNetWndControl {
    Q_OBJECT
public:
    using TSessionEvent = std::function<void(QObject *sender, quint16 error)>;

    explicit TWSocket(QObject *owner = nullptr);
    ~TWSocket() override;

    // Where to connect. Addr is a host name or an address (read back for log lines); Port a
    // number or a service name ("pop3"). LocalAddr/LocalAddr6 are bound when not the defaults.
    QString Addr;
    QString Port;
    QString Proto = QStringLiteral("tcp");
    QString LocalAddr = QStringLiteral("0.0.0.0");
    QString LocalAddr6 = QStringLiteral("::");
    QString LocalPort = QStringLiteral("0");
    TSocketFamily SocketFamily = sfAny;
    TSocketErrs SocketErrs = wsErrTech;
    // Seconds from Connect (name look-up included) to an established session; 0: the system's.
    static constexpr int DefaultConnectTimeout = 30;
    int ConnectTimeout = DefaultConnectTimeout;

    // Line mode: each OnDataAvailable gives one line, its LF terminator included. A line of more
    // than LineLimit bytes before its LF is given in pieces of LineLimit bytes, so a peer that
    // never ends its line cannot make the buffer grow without bound.
    bool LineMode = false;
    qsizetype LineLimit = 1024 * 1024;

    // A proxy between us and Addr:Port, set before Connect. SocksServer set: through that SOCKS
    // proxy (SocksLevel "4", "4A" or "5"; port 1080 when SocksPort is empty), logging in with
    // SocksUsercode/SocksPassword under socksAuthenticateUsercode. Else HttpTunnelServer set:
    // through that HTTP proxy's CONNECT tunnel (port 8080 when empty; Basic credentials only once
    // the proxy asks, over a new connection when it closes the first). The handshake runs
    // under TLS and inside ConnectTimeout; a failure ends the connect with its code (20000-20017,
    // 21000-21599), its text given to OnSocksError or OnHttpTunnelError just before.
    QString SocksServer;
    QString SocksPort;
    QString SocksLevel = QStringLiteral("5");
    TSocksAuthentication SocksAuthentication = socksNoAuthentication;
    QString SocksUsercode;
    QString SocksPassword;
    QString HttpTunnelServer;
    QString HttpTunnelPort;
    THttpTunnelAuthType HttpTunnelAuthType = htatBasic;
    QString HttpTunnelUsercode;
    QString HttpTunnelPassword;
    using TProxyErrorEvent = std::function<void(QObject *sender, int error, const QString &msg)>;
    TProxyErrorEvent OnSocksError;
    TProxyErrorEvent OnHttpTunnelError;

    TSessionEvent OnSessionConnected;
    TSessionEvent OnSessionClosed;
    TSessionEvent OnDataAvailable;
    TSessionEvent OnDataSent;
    TSessionEvent OnDnsLookupDone;

    [[nodiscard]] TSocketState State() const { return m_state; }
    [[nodiscard]] int LastError() const { return m_lastError; }

    // Starts a session; ends in OnSessionConnected. Raises on misuse or a bad port.
    virtual void Connect();
    // Ends the session politely / at once. Both fire OnSessionClosed before returning when a
    // session existed (connecting or connected).
    virtual void Close();
    virtual void Abort();

    // Name look-up, ending in OnDnsLookupDone; CancelDnsLookup reports 10004 before returning.
    void DnsLookup(const QString &host);
    void CancelDnsLookup();
    [[nodiscard]] QString DnsResult() const { return m_dnsResult; }

    // Queues bytes for sending; raises when there is no session.
    qsizetype Send(QByteArrayView data);
    qsizetype SendStr(QByteArrayView data) { return Send(data); }
    qsizetype SendStr(const QByteArray &data) { return Send(data); }
    qsizetype SendStr(const char *data) { return Send(QByteArrayView(data)); }
    qsizetype SendStr(const QString &text) { return Send(text.toUtf8()); }
    [[nodiscard]] qsizetype BufferedByteCount() const { return m_sndBuf.size(); }

    // In line mode: the current line (once); otherwise everything received so far.
    [[nodiscard]] QByteArray ReceiveStrA();
    [[nodiscard]] QString ReceiveStr() { return QString::fromUtf8(ReceiveStrA()); }
    [[nodiscard]] qsizetype RcvdCount() const;
    // Positions in the data received over the socket's life: how much has arrived so far (handed
    // out, dropped or waiting), and where the line OnDataAvailable gives began. A line that began
    // before a command went out was sent before the peer could have seen that command.
    [[nodiscard]] qint64 ReceivedBytes() const { return m_rcvTaken + m_rcvBuf.size(); }
    [[nodiscard]] qint64 LineOffset() const { return m_lineStart; }

    [[nodiscard]] QString PeerAddr() const;
    [[nodiscard]] QString PeerPort() const;
    [[nodiscard]] QString GetXAddr() const;   // local address of the session

    // The text of an error code in this socket's style (SocketErrs).
    [[nodiscard]] QString SocketErrorDesc(int code) const { return WSocketErrorDescEx(code, SocketErrs); }

protected:
    void AbortComponent(const std::exception &e) override;

    // Transport hooks for a TLS layer. Bytes read from the wire; default: they are the data.
    virtual void TransportData(QByteArrayView bytes);
    // Called in the delivery loop before data is handed out: a layer moves what it holds
    // into the receive buffer. False while no data may be delivered yet.
    virtual bool PumpPending() { return true; }
    // Data from the user; default: straight to the wire.
    virtual void SendData(QByteArrayView data) { RawSend(data); }
    // The session is about to end; polite: a goodbye may still be sent with RawSend.
    virtual void BeforeClose(bool polite) {}
    // Fires OnSessionConnected; a layer may take over the report.
    virtual void TransportConnected();
    // The peer ended the session (error 0: an orderly end); called once all data is handed out,
    // before OnSessionClosed.
    virtual void PeerClosing(int error) {}
    // Bytes a layer holds that are not in the receive buffer yet (they count against the cap).
    [[nodiscard]] virtual qsizetype TransportBacklog() const { return 0; }
    // A layer found the end of the data stream (error 0: orderly).
    void MarkPeerEnd(int error);

    void RawSend(QByteArrayView bytes);
    // Hands buffered data out; never re-entrant for one socket; closes after EOF once drained.
    void DeliverData();
    // Fires an event: exceptions go to HandleBackGroundException. False when this socket was
    // destroyed inside the handler.
    bool Fire(const TSessionEvent &ev, quint16 error, const char *source);

    [[nodiscard]] bool HasDeliverable() const;

    QByteArray m_rcvBuf;   // data not yet handed out
    // Empties the receive buffer, counting what it held as received (ReceivedBytes).
    void dropReceived();

private:
    void startTcpConnect(const QHostAddress &addr);
    [[nodiscard]] std::unique_ptr<TProxyHandshake> makeProxy(QString &host, quint16 &port) const;
    void armReadNotifier();
    void startProxy();
    void fromWire(QByteArrayView bytes);
    void proxyProgress();
    void proxyFailed();
    void onConnectDone(int error);
    void onReadable();
    void onWritable();
    void readFromFd();
    void flushSend();
    void updateNotifiers();
    void releaseFd(bool reset);   // closeFd and the end of the connect deadline
    void closeFd(bool reset);
    void reconnectProxy();
    void endSession(int error, bool polite, bool reset);
    void onConnectTimeout();
    void onLookupResult(const QHostInfo &info, bool forConnect);
    [[nodiscard]] int pickAddresses(const QList<QHostAddress> &all, QList<QHostAddress> &out) const;
    [[nodiscard]] static quint16 resolvePort(const QString &port);
    [[nodiscard]] std::pair<QString, QString> endpoint(bool peer) const;
    void postCall(std::function<void()> fn);

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_rdNotifier;
    std::unique_ptr<QSocketNotifier> m_wrNotifier;
    QTimer m_connectTimer;
    TSocketState m_state = wsClosed;
    int m_lastError = 0;
    QByteArray m_sndBuf;
    QByteArray m_line;
    bool m_lineValid = false;
    qint64 m_rcvTaken = 0;    // received bytes no longer in m_rcvBuf
    qint64 m_lineStart = 0;   // where m_line began among them
    bool m_inDelivery = false;
    bool m_deliverAgain = false;
    bool m_eof = false;
    bool m_rcvDrained = false;   // the last read found the system's receive buffer empty
    int m_rcvError = 0;
    bool m_wantDataSent = false;
    quint16 m_connectPort = 0;
    QHostAddress m_connectAddr;   // the address being connected to (the proxy's, with a proxy)
    std::unique_ptr<TProxyHandshake> m_proxy;   // the proxy of this session, if any
    bool m_proxyActive = false;                 // its handshake runs: the wire belongs to it
    int m_dnsId = -1;          // explicit look-up running
    int m_connectDnsId = -1;   // look-up started by Connect
    int m_dnsSerial = 0;       // answers of cancelled look-ups are dropped
    quint64 m_serial = 0;      // bumps on every close: posted calls of an old session are dropped
    QString m_dnsResult;
};
