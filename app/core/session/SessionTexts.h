// SessionTexts: the mailbox session's status, log and button texts. A text built from parts is a
// function here; the session and its tests both take them from this one place.
#pragma once

#include "Pop3Wire.h"

#include <QString>
#include <QStringView>

namespace sessiontext {

// The close button and its hints; the read button's hint.
inline constexpr QStringView kCloseCaption = u"Close Mailbox";
inline constexpr QStringView kCloseHint = u"Close the mailbox deleting any\rticked messages.  While open,\r"
                                          u"new mail can not be delivered\rnor accessed by other clients";
inline constexpr QStringView kStopCaption = u"Stop Headers";
inline constexpr QStringView kStopHint = u"Stop reading headers, but leave\rmailbox open so messages may\rstill be read";
inline constexpr QStringView kMessageHint = u"Read the full text of the specified\rmessage from the server.  Double\r"
                                            u"clicking on the header line also\rreads a message";

// Opening.
inline constexpr QStringView kOAuthFail = u"Can not use OAuth2 Authentication with this POP3 Server";
inline constexpr QStringView kGettingSaved = u"Getting Saved Headers";
inline constexpr QStringView kNoTls = u"TLS is not available";
inline constexpr QStringView kAlreadyOpen = u"Mailbox Already Open, Now Closing";
inline constexpr QStringView kNoServer = u"Must Define a POP3 Server First";
inline constexpr QStringView kOpening = u"Opening Mailbox";
// Before the reason a mailbox's folder is refused for (not the user's own, or open to others).
inline constexpr QStringView kFolderRefused = u"Failed to Open Mailbox, ";
// Another program (here or on another machine sharing the folder) has this mailbox open.
inline constexpr QStringView kMailboxInUse = u"Mailbox Already Open in Another Program, Close It There First";
inline constexpr QStringView kPop3Exception = u"POP3 Exception: ";
inline constexpr QStringView kSessionClosed = u"POP3 Session Closed";

// The request road.
inline constexpr QStringView kStartedOpen = u"Started Request = Open Mailbox";
inline constexpr QStringView kStartedCapa = u"Started Request = Server Capabilities";
inline constexpr QStringView kStartedStat = u"Started Request = Status, Number of Emails";
inline constexpr QStringView kStartedList = u"Started Request = List Items and Sizes";
inline constexpr QStringView kStartedUidl = u"Started Request = List UIDLs";
inline constexpr QStringView kStartedClose = u"Started Request = Close Mailbox";
inline constexpr QStringView kCheckingStatus = u"Checking Mailbox Status";
inline constexpr QStringView kGettingSizes = u"Starting to Get Mailbox Item and Sizes";
inline constexpr QStringView kGettingIds = u"Starting to Get Mailbox Identifiers";
inline constexpr QStringView kListMemory = u"Not Enough Memory for the Message List";
inline constexpr QStringView kNoUsableItems = u"Mail Server Listed No Usable Items";
inline constexpr QStringView kEmpty = u"Mailbox Empty";
inline constexpr QStringView kHeadersStopped = u"Stopped Reading Headers";
inline constexpr QStringView kHeadersFinished = u"Finished Reading Headers";
inline constexpr QStringView kRereadMemory = u"Not Enough Memory to Download Headers Again";
inline constexpr QStringView kRereading = u"Getting All Mailbox Headers Again";
inline constexpr QStringView kClosedOnError = u"Closed Mailbox Due to Error";
inline constexpr QStringView kQuitFailed = u"QUIT Failed, Aborting Connection";

// Why a session ended other than as asked.
inline constexpr QStringView kServerClosed = u"Mail Server Closed the Connection";
inline constexpr QStringView kServerClosedNotDeleted = u"Mail Server Closed the Connection, Messages Not Deleted";
inline constexpr QStringView kLostNotDeleted = u"Connection Lost, Messages Not Deleted";
inline constexpr QStringView kQuitStillConnected = u"Still connected after QUIT, try ABORT";
inline constexpr QStringView kQuitUnanswered = u"Mail Server Did Not Answer QUIT, Connection Aborted";
inline constexpr QStringView kQuitKeptOpen = u"Mail Server Kept the Connection Open After QUIT, Connection Aborted";
inline constexpr QStringView kStopUnanswered = u"Stopped, Mail Server Did Not End the Request, Connection Aborted";

// Closing.
inline constexpr QStringView kStopPressed = u"Stop Headers Button Pressed";
inline constexpr QStringView kWaitingForRequest = u"Waiting for the Running Request to End";
inline constexpr QStringView kClosing = u"Closing Mailbox";
inline constexpr QStringView kMailboxDone = u"Mailbox Done";
inline constexpr QStringView kClosedOk = u"Mailbox Closed OK";
inline constexpr QStringView kSavingHeaders = u"Saving Mailbox Headers";

// The fixed heads of texts built from parts below, for those who look for any of them.
inline constexpr QStringView kRequestDone = u"Request Done = ";
inline constexpr QStringView kError = u"Error ";
inline constexpr QStringView kGotIndexAndSize = u"Got Index and Size for Item ";
inline constexpr QStringView kGotIdentifier = u"Got Identifier for Item ";
inline constexpr QStringView kCheckingOldHeader = u"Checking Old Header for Item ";
inline constexpr QStringView kGettingNewHeaders = u"Getting New Headers from Mailbox - ";
inline constexpr QStringView kGettingAllHeaders = u"Getting All Headers from Mailbox - ";
inline constexpr QStringView kNotPop3 = u"Mail Server Did Not Greet as a POP3 Server, It Sent: ";
// The most of a foreign greeting that a status shows.
inline constexpr int kForeignGreetingShown = 200;

// Opening.
[[nodiscard]] QString OpeningLog(const QString &title, const QString &server, const QString &user);
[[nodiscard]] QString SavedHeadersFrom(const QString &file);
[[nodiscard]] QString SavedHeadersFailed(const QString &file, const QString &error);
[[nodiscard]] QString NoSavedHeaders(const QString &file);
[[nodiscard]] QString SavedHeadersTotal(int count);
[[nodiscard]] QString TlsFailed(const QString &error);
[[nodiscard]] QString OpenFailed(const QString &error);
[[nodiscard]] QString SessionConnected(const QString &addressAndPort);

// The listing.
[[nodiscard]] QString IgnoredLines(qint64 count, const QString &command);
[[nodiscard]] QString IgnoredFarOff(int count);
// STAT claimed more messages than a listing holds: only the first `listed` numbers are listed.
[[nodiscard]] QString ListCut(qint64 claimed, qint64 listed);
[[nodiscard]] QString ListMemory(int messages);
[[nodiscard]] QString ServerListed(int listed, int stated);
[[nodiscard]] QString GotIndexAndSize(int msgNum);
[[nodiscard]] QString GotIdentifier(int msgNum);
[[nodiscard]] QString ItemsText(int count);
[[nodiscard]] QString SizeText(const QString &size);
[[nodiscard]] QString ItemsSizeLog(const QString &items, const QString &size);
[[nodiscard]] QString PreparingDisplay(int count);

// The headers.
[[nodiscard]] QString CheckingOldHeader(int entry);
[[nodiscard]] QString GettingHeaders(bool all, int done, int total);
[[nodiscard]] QString StartedHeader(qint64 msgNum);       // the first of a pass
[[nodiscard]] QString StartedNextHeader(qint64 msgNum);   // the ones after it
[[nodiscard]] QString BodyRead(qsizetype entry);
// The diagnostics line of a header whose caps cut it.
[[nodiscard]] QString HeaderCutNote(qint64 msgNum, const Pop3Wire::HeaderBudget &budget);
// The diagnostics line of a message cut at the session's cap after `kept` bytes.
[[nodiscard]] QString BodyCutNote(qint64 msgNum, qint64 kept);

// The diagnostics line of a mailbox lock that could not be made (the session goes on without it).
[[nodiscard]] QString MailboxLockFailed(const QString &error);

// The diagnostics line of a UIDL reply whose over-long identifiers were kept in short form.
[[nodiscard]] QString LongUidls(qint64 count, qint64 longest, qsizetype limit);

// The request road and its failures.
[[nodiscard]] QString RequestDone(const QString &request, int error, bool failed, const QString &why);
[[nodiscard]] QString ErrorStatus(const QString &error);
[[nodiscard]] QString ServerNotFound(const QString &host);
[[nodiscard]] QString ConnectTimedOut(const QString &host);
[[nodiscard]] QString RequestFailed(int error);
[[nodiscard]] QString NoDataAbort(int seconds);
// A header reply (TOP) that went on past the session's cap on a message.
[[nodiscard]] QString EndlessHeaderAbort(qint64 msgNum, qint64 cap);
// Another service answered on the mailbox's port: what it sent, control characters blanked and
// cut to kForeignGreetingShown characters.
[[nodiscard]] QString NotPop3(QByteArrayView greeting);

// Closing.
// `notArchived` of them were never archived by a mailbox that archives: said after the question.
[[nodiscard]] QString ConfirmDelete(int count, int notArchived = 0);
[[nodiscard]] QString Deleting(int number, int total);
[[nodiscard]] QString StartedDelete(qint64 msgNum);
// The diagnostics line of a QUIT given longer for the deletions the server must carry out.
[[nodiscard]] QString QuitWaitLog(qint64 deletions, int seconds);
[[nodiscard]] QString CloseFatal(const QString &error);
[[nodiscard]] QString SavedHeadersTo(const QString &file);
[[nodiscard]] QString SaveFailed(const QString &file, const QString &error);

} // namespace sessiontext
