// MailQuTexts: the queue worker's log lines and the failure texts it stores with an item. A text
// built from parts is a function here; the worker and its tests both take them from this one place.
#pragma once

#include <QString>
#include <QStringView>

namespace mailqutext {

// The spool file and its envelope.
inline constexpr QStringView kNoReceivers = u"No X-Receiver Headers Found";

// Why a call failed, when neither the certificate nor the client says.
inline constexpr QStringView kStopping = u"Mail Queue Stopping";
inline constexpr QStringView kClosedWhileSending = u"Connection Closed by Server While Sending the Message";
inline constexpr QStringView kClosed = u"Connection Closed by Server";

// The OAuth2 token of a server.
inline constexpr QStringView kGettingToken = u"Geting New OAuth2 Access Token";
inline constexpr QStringView kTokenNotAllowed = u"Unable to Get New OAuth2 Access Token, Not Allowed";
inline constexpr QStringView kNoNewToken = u"No New OAuth2 Access Token Found";
inline constexpr QStringView kGotToken = u"Got New OAuth2 Access Token OK";

// Settling a failed item (the first ends its log entry).
inline constexpr QStringView kExceededDeleted = u"Failed Mail Exceeded Attempts, Now Deleted\r\n";
inline constexpr QStringView kExceeded = u"Failed Mail Exceeded Attempts";
// Before the path a settled spool file could not be moved to.
inline constexpr QStringView kArchiveSentFailed = u"Failed to Archive Sent Mail to: ";
inline constexpr QStringView kMoveFailedFailed = u"Failed to Move Failed Mail to: ";

// The spool file.
[[nodiscard]] QString SpoolNotFound(const QString &file);
[[nodiscard]] QString SpoolLoadFailed(const QString &file, const QString &error);
[[nodiscard]] QString SpoolTooShort(const QString &file);

// The call. `peer` is " (address)", or empty when the call never connected.
[[nodiscard]] QString StartingSend(int itemNr, const QString &to, const QString &subject, const QString &from);
[[nodiscard]] QString SendException(int itemNr, const QString &error);
[[nodiscard]] QString ClosedAfter(const QString &command);
[[nodiscard]] QString OpenFailed(const QString &server, const QString &port, const QString &peer,
                                 const QString &reply);
[[nodiscard]] QString Connected(const QString &server, const QString &port, const QString &peer);
[[nodiscard]] QString TooLarge(qint64 size, qint64 limit);
// These two end their log entry.
[[nodiscard]] QString SendFailed(int itemNr, const QString &reply);
[[nodiscard]] QString SentOk(int itemNr, const QString &reply);

// The server's certificate.
[[nodiscard]] QString CheckingRevocation(const QString &server);
[[nodiscard]] QString ChainFailed(const QString &server, const QString &refusal);
[[nodiscard]] QString RevocationUnknown(const QString &server);

// The OAuth2 token of a server.
[[nodiscard]] QString TokenWrongAccount(const QString &expected, const QString &got);

// Settling the item and the queue's index.
[[nodiscard]] QString DirFailed(const QString &dir, const QString &why);
// Ends its log entry; `when` is the next attempt's time as the queue writes it.
[[nodiscard]] QString Requeued(int attempt, const QString &when);
[[nodiscard]] QString NoQueueRecord(int itemNr);
[[nodiscard]] QString UpdateException(const QString &error);

} // namespace mailqutext
