// WSocketProxy: the proxy handshakes the socket runs between the TCP connect and the session:
// SOCKS4/4A, SOCKS5 (RFC 1928, login by RFC 1929) and the HTTP tunnel (CONNECT, RFC 9110 9.3.6).
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

enum TSocksAuthentication { socksNoAuthentication, socksAuthenticateUsercode };
// How the HTTP tunnel logs in when a user code is set: Basic, sent only once the proxy asks for it
// (a 407 offering Basic; on a new connection when the proxy closes this one), or NTLM (MS-NLMP)
// over the one connection.
enum THttpTunnelAuthType { htatBasic, htatNtlm };

// SOCKS errors (20000-20017).
inline constexpr int socksProtocolError = 20000;         // the proxy's answer makes no sense, or it closed
inline constexpr int socksVersionError = 20001;
inline constexpr int socksAuthMethodError = 20002;       // no login method both sides know
inline constexpr int socksGeneralFailure = 20003;        // SOCKS5 reply 1 ... 8: 20003 ... 20010
inline constexpr int socksUnassignedError = 20011;       // SOCKS5 reply code outside RFC 1928
inline constexpr int socksRequestRejected = 20012;       // SOCKS4 reply 91 ... 93: 20012 ... 20014
inline constexpr int socksAuthenticationFailed = 20015;
inline constexpr int socksTimeout = 20016;
inline constexpr int socksBadAddress = 20017;            // a target the proxy kind cannot carry
// HTTP tunnel errors: 21000 + the proxy's status (21100-21599), and our own below 21100.
inline constexpr int httpTunnelBase = 21000;
inline constexpr int httpTunnelProtocolError = 21001;    // a reply that is no HTTP, or too long
inline constexpr int httpTunnelTimeout = 21002;
inline constexpr int httpTunnelClosed = 21003;           // the proxy closed before it answered
inline constexpr int httpTunnelAuthError = 21004;        // login asked, none possible

// True for the codes above.
[[nodiscard]] bool IsProxyErrorCode(int code);

// One proxy handshake over bytes: what to send, what the proxy answered, and the outcome.
class TProxyHandshake {
public:
    enum class Kind { Socks4, Socks4A, Socks5, Http };
    struct Settings {
        Kind kind = Kind::Socks5;
        QString targetHost;   // a name, or an IPv4/IPv6 address
        quint16 targetPort = 0;
        bool login = false;   // SOCKS: log in by user code; HTTP: log in when a user code is set
        QString userCode;
        QString password;
        THttpTunnelAuthType httpAuth = htatBasic;
    };

    explicit TProxyHandshake(Settings settings);

    // The first bytes to send; empty with Failed() set when the target cannot be carried. Called
    // again on a new connection to the proxy after WantsReconnect().
    [[nodiscard]] QByteArray Start();
    // Takes bytes from the proxy and returns what to send next (often nothing).
    [[nodiscard]] QByteArray Feed(QByteArrayView bytes);
    // The proxy closed the connection or stopped answering before the handshake ended.
    void Closed();
    void TimedOut();

    // The HTTP proxy asked for credentials and ends this connection: the owner connects to the
    // proxy again and calls Start, whose CONNECT carries them.
    [[nodiscard]] bool WantsReconnect() const { return m_step == Step::Reconnect; }
    [[nodiscard]] bool IsSocks() const { return m_s.kind != Kind::Http; }
    [[nodiscard]] bool Done() const { return m_done; }
    [[nodiscard]] bool Failed() const { return m_error != 0; }
    [[nodiscard]] int Error() const { return m_error; }
    [[nodiscard]] const QString &ErrorText() const { return m_errorText; }
    // Bytes that came after the proxy's last answer: the first bytes of the session.
    [[nodiscard]] QByteArray TakeLeftover() { return std::exchange(m_buf, {}); }

private:
    enum class Step { Idle, Socks4Reply, Socks5Method, Socks5Login, Socks5Reply, HttpReply, Reconnect, Finished };

    QByteArray socks4Request();
    QByteArray socks5Request();
    QByteArray httpConnect(const QByteArray &authorization);
    QByteArray onSocks4Reply();
    QByteArray onSocks5Method();
    QByteArray onSocks5Login();
    QByteArray onSocks5Reply();
    QByteArray onHttpReply();
    [[nodiscard]] bool canSendBasic() const;
    QByteArray basicConnect();
    void dropReply(qsizetype headerEnd, qint64 bodyLength);
    void fail(int code, const QString &text);
    void succeed(qsizetype used);

    Settings m_s;
    Step m_step = Step::Idle;
    QByteArray m_buf;
    bool m_done = false;
    int m_error = 0;
    QString m_errorText;
    bool m_ntlmSent = false;      // the NTLM negotiate message went with the last CONNECT
    bool m_basicAsked = false;    // the proxy answered 407 offering Basic: credentials go from now on
    bool m_basicSent = false;     // Basic credentials went with the last CONNECT
    qsizetype m_skipBody = 0;     // bytes of a refusal's body still to drop before the next reply
};
