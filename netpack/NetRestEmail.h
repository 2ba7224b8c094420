// NetRestEmail: the OAuth2 token client that gets access tokens for POP3 and SMTP logins to the
// Google and Microsoft mail services.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <utility>

class QNetworkAccessManager;
class QTcpServer;
class QTcpSocket;

// Where one provider's login and token services live, and the scope asked for. "{tenant}" in a
// URL is replaced by the Microsoft user authority.
struct TRestEmailEndpoints {
    QString AuthUrl;
    QString TokenUrl;
    QString Scope;
};

// Waits on 127.0.0.1 for the browser to come back from the provider's login page with the
// authorisation response (RFC 8252 §7.3); answers every request with a short page.
class TOAuthLoopbackListener : public QObject {
    Q_OBJECT
public:
    explicit TOAuthLoopbackListener(QObject *parent = nullptr);
    ~TOAuthLoopbackListener() override;

    // Listens on a free port of 127.0.0.1 only. False when no port could be had.
    [[nodiscard]] bool Listen();
    [[nodiscard]] QString RedirectUri() const;   // "http://127.0.0.1:<port>/"
    void Close();

    // The state of the login under way. Only an answer that carries it (a grant or a refusal)
    // ends the wait; any other request gets an error page and the listener goes on waiting, so a
    // stray or forged request can neither take the real one's place nor cancel the login.
    QString ExpectedState;

    // The query items of the redirect (form-decoded: "+" is a blank), once Received has fired.
    [[nodiscard]] const QList<std::pair<QString, QString>> &Query() const { return m_query; }

Q_SIGNALS:
    void Received();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *sock);
    void reply(QTcpSocket *sock, int status, const QString &text);

    QTcpServer *m_server = nullptr;
    QList<std::pair<QString, QString>> m_query;
    bool m_done = false;
};

// OAuth2 token client for the mail logins: one instance per account may live beside others.
// GetNewToken hands out the current access token while it is valid, else gets one with the refresh
// token, else runs an authorisation code login (RFC 6749 §4.1 with PKCE, RFC 7636) in the
// system browser with a loopback redirect (RFC 8252). Tokens, refresh tokens, authorisation codes
// and the client secret never appear in progress lines or in LastError, nor does a control
// character of the provider's.
class TNetRestEmail : public QObject {
    Q_OBJECT
public:
    enum TRestEmailType { RestEmailGoogle, RestEmailMSSmtp };
    // OAuthTypeEmbed asked for a login window of the client's own; there is none here, so it logs
    // in through the system browser just as OAuthTypeWeb does.
    enum TOAuthType { OAuthTypeWeb, OAuthTypeEmbed };
    // DebugNone: progress lines for each step and failure; DebugConn: also URLs and HTTP results.
    enum TDebugLevel { DebugNone, DebugConn };
    // What kind of line OnEmailProg delivers.
    enum TLogOption { LogProgress, LogError };

    // LastErrCode values; a token service that refused a request gives its HTTP status instead.
    static constexpr int ErrSettings = 20001;       // client id missing, bad user authority, bad URL
    static constexpr int ErrNotInteractive = 20002; // a login is needed but was not allowed
    static constexpr int ErrNoBrowser = 20003;      // no OpenUrlHook, or it could not open the URL
    static constexpr int ErrListen = 20004;         // no loopback port for the redirect
    static constexpr int ErrDenied = 20005;         // the login page answered with an error
    static constexpr int ErrState = 20006;          // redirect without our state (RFC 6749 §10.12)
    static constexpr int ErrTimeout = 20007;        // nothing within LoginTimeout seconds
    static constexpr int ErrNetwork = 20008;        // the token service could not be reached
    static constexpr int ErrBadReply = 20009;       // the token service's answer made no sense
    static constexpr int ErrBusy = 20010;           // GetNewToken called while it runs
    static constexpr int ErrCancelled = 20011;      // CancelWait ended the wait

    // Seconds before its expiry at which an access token no longer counts as usable.
    static constexpr int ExpiryMarginSecs = 30;

    explicit TNetRestEmail(QObject *parent = nullptr);
    ~TNetRestEmail() override;
    TNetRestEmail(const TNetRestEmail &) = delete;
    TNetRestEmail &operator=(const TNetRestEmail &) = delete;

    // Settings.
    TRestEmailType RestEmailType = RestEmailGoogle;
    QString ClientId;
    QString ClientSecret;
    QString MsUserAuth;        // Microsoft user authority: "consumers" when empty
    QString AccountHint;       // the account expected, passed to the login page
    QString RefrToken;         // in: a stored refresh token; out: the latest one sent
    TDebugLevel DebugLevel = DebugNone;
    TOAuthType OAAuthType = OAuthTypeWeb;
    int LoginTimeout = 90;     // seconds for the browser login and for each token request

    // The provider services; tests point them at a local fake. Only https, or http to a loopback
    // address, is accepted.
    TRestEmailEndpoints GoogleEndpoints;
    TRestEmailEndpoints MicrosoftEndpoints;
    [[nodiscard]] static TRestEmailEndpoints DefaultEndpoints(TRestEmailType type);

    // Opens a URL in the system browser (set by the application, which may use QtGui). True when
    // the browser was started; must not wait for the login.
    std::function<bool(const QUrl &)> OpenUrlHook;

    // Forgets the access token, its account and the refresh token.
    void Clear();

    // True when a usable access token is there (see the class comment). Waits at most
    // LoginTimeout seconds for each step while the event loop runs. ownerWindow is not used: the
    // login page opens in the system browser.
    [[nodiscard]] bool GetNewToken(bool allowInteractive, QObject *ownerWindow = nullptr);

    // Ends a running GetNewToken now (the owner is closing): its request is aborted, an answer
    // that comes later is dropped, and it fails with ErrCancelled. Nothing when none runs.
    void CancelWait();

    // Results.
    [[nodiscard]] const QString &AccToken() const { return m_accToken; }
    [[nodiscard]] const QDateTime &AccExpireDT() const { return m_accExpireDT; }
    // The account the token was issued to, from the id_token's "email" claim; empty when unknown
    // or not an address (blanks, control characters, no "@").
    // Not verified: it only tells the caller whether the user logged in to the expected account.
    [[nodiscard]] const QString &NewAccEmail() const { return m_newAccEmail; }
    [[nodiscard]] const QString &LastError() const { return m_lastError; }
    [[nodiscard]] int LastErrCode() const { return m_lastErrCode; }

    // Events.
    std::function<void(QObject *sender)> OnEmailNewToken;
    std::function<void(QObject *sender, TLogOption option, const QString &text)> OnEmailProg;

Q_SIGNALS:
    void waitCancelled();   // CancelWait: every wait of the running request ends

private:
    [[nodiscard]] bool tokenUsable() const;
    [[nodiscard]] bool checkSettings(TRestEmailEndpoints &ep);
    [[nodiscard]] bool refreshToken(const TRestEmailEndpoints &ep, bool &refused);
    [[nodiscard]] bool interactiveLogin(const TRestEmailEndpoints &ep);
    // The provider's login page with this login's redirect, PKCE challenge and state.
    [[nodiscard]] QUrl authorizationUrl(const TRestEmailEndpoints &ep, const QString &redirectUri,
                                        const QString &verifier, const QString &state) const;
    // Waits for the browser's answer at `listener`; false (error set, or deleted while waiting:
    // `alive` false) when none came.
    [[nodiscard]] bool waitForBrowser(TOAuthLoopbackListener &listener, const std::shared_ptr<bool> &alive);
    // The authorisation code of the browser's answer; empty (error set) when the answer is not
    // this login's, a refusal or holds no code.
    [[nodiscard]] QString authorizationCode(const QList<std::pair<QString, QString>> &reply, const QString &state);
    [[nodiscard]] bool postToken(const TRestEmailEndpoints &ep,
                                 const QList<std::pair<QString, QString>> &form, bool &refused);
    [[nodiscard]] bool takeTokenReply(const QByteArray &body, const QString &refrUsed);

    void setError(int code, const QString &text);
    void prog(const QString &text, TLogOption option = LogProgress);
    void debug(const QString &text);
    // A line as it may leave us: secrets masked, control characters blanked.
    [[nodiscard]] QString shown(QString text) const;

    QNetworkAccessManager *m_nam = nullptr;
    QString m_accToken;
    QDateTime m_accExpireDT;
    QString m_newAccEmail;
    QString m_lastError;
    int m_lastErrCode = 0;
    // The account of the refresh token we were last given, for refreshes that send no id_token.
    QString m_refrOwnerToken;
    QString m_refrOwnerEmail;
    // Secrets of the running request, masked out of every line we write.
    QStringList m_secrets;
    bool m_busy = false;
    bool m_cancelled = false;   // CancelWait during the running GetNewToken
    std::shared_ptr<bool> m_alive;
};
