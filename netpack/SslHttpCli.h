// SslHttpCli: the asynchronous HTTP(S) client TSslHttpCli, over QNetworkAccessManager: one GET at a
// time, http and https only (redirects included), a redirect limit, a cap on the body, the trusted
// roots of a TSslContext.
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <stdexcept>

class QNetworkAccessManager;

class TSslContext;

class EHttpException : public std::runtime_error {
public:
    explicit EHttpException(const QString &msg) : std::runtime_error(msg.toStdString()) {}
};

enum THttpRequest { httpGET };

// OnRequestDone error codes: 0 the reply arrived (look at StatusCode); httperrAborted for Abort;
// httperrFailed for anything else, with the reason in ReasonPhrase. Texts of the server
// (ReasonPhrase, a new location) come with their control characters blanked.
inline constexpr quint16 httperrNoError = 0;
inline constexpr quint16 httperrFailed = 1;
inline constexpr quint16 httperrAborted = 3;

class TSslHttpCli : public QObject {
public:
    explicit TSslHttpCli(QObject *parent = nullptr);
    ~TSslHttpCli() override;

    // Settings of the next request.
    QString URL;
    int Tag = 0;
    TSslContext *SslContext = nullptr;     // its trusted roots and verify setting; none: the system's
    int MaxRedirects = 5;
    qint64 MaxBodySize = 5 * 1024 * 1024;  // a larger body ends the request as failed
    int TimeoutSecs = 0;                    // 0: none (the owner stops slow requests)
    // What the network thread may hold of a body before this thread reads it.
    static constexpr qint64 ReadBufferSize = 64 * 1024;

    // Starts a GET; raises EHttpException when the address is not an http or https URL or a
    // request is still running. The end is always one OnRequestDone, posted.
    void GetASync();
    // Stops the running request; its OnRequestDone (httperrAborted) runs before Abort returns.
    void Abort();
    // Drops the connection (nothing runs afterwards); OnSessionClosed when one was open.
    void Close();

    [[nodiscard]] bool Busy() const { return m_reply != nullptr; }
    [[nodiscard]] int StatusCode() const { return m_status; }
    [[nodiscard]] const QString &ReasonPhrase() const { return m_reason; }
    [[nodiscard]] const QByteArray &RcvdData() const { return m_data; }
    [[nodiscard]] qint64 RcvdCount() const { return m_data.size(); }
    // The host of the current address; an IPv6 address in brackets.
    [[nodiscard]] QString Host() const;
    [[nodiscard]] const QUrl &Location() const { return m_location; }

    std::function<void(TSslHttpCli &)> OnSessionConnected;
    std::function<void(TSslHttpCli &)> OnSessionClosed;
    std::function<void(TSslHttpCli &, const QString &newLocation)> OnLocationChange;
    std::function<void(TSslHttpCli &, THttpRequest, quint16 error)> OnRequestDone;

    [[nodiscard]] static bool AllowedScheme(const QUrl &url);

private:
    void start(const QUrl &url);
    void readBody();
    void checkAnnounced();
    [[nodiscard]] bool redirecting() const;
    void tooLarge();
    void finished();
    void fail(const QString &reason);
    void done(quint16 error);
    void dropReply();

    std::unique_ptr<QNetworkAccessManager> m_nam;
    QPointer<QNetworkReply> m_reply;
    QUrl m_location;
    QByteArray m_data;
    QString m_reason;
    int m_status = 0;
    int m_redirects = 0;
    bool m_connected = false;
    quint64 m_requestSerial = 0;   // a posted completion of an older request is dropped
};
