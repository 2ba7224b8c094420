// MailQuFiles: the queued item and the file forms of the mail queue (header index lines,
// control file, spool names, retry list), shared by the store and its worker.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

enum TMailVerifyMethod { MailSslVerNone, MailSslVerBundle, MailSslVerWinStore };
enum TMailSmtpMethod { MailSmtpRelay, MailSmtpSpecific, MailSmtpMXLookup };
enum TMailLogLevel { MLogLevelInfo, MLogLevelFile, MLogLevelProg, MLogLevelDiag, MLogLevelDelimFile, MLogLevelDelimTot };

// Display names of TMailSmtpMethod, in order.
[[nodiscard]] QStringList MailSmtpMethNames();

inline constexpr int MaxSmtpSrv = 3;         // servers per item
inline constexpr int MaxAttempts = 999;      // AttemptNr of an item finished or given up
inline constexpr int MXWaitSecs = 4;         // wait for one MX answer
inline constexpr int MXRetryAttempts = 4;    // MX questions per look-up

// Columns of a header index line.
enum TMailQuColumn {
    mqItemNr, mqNextAttemptDT, mqAttemptNr, mqFName, mqXReceiver, mqXSender, mqSubject, mqPriority,
    mqQueuedDT, mqLastAttemptDT, mqBodySize, mqLastResp, mqSmtpMeth, mqSmtpSrv1, mqSmtpSrv2, mqSmtpSrv3,
    mqLastField = mqSmtpSrv3
};

// One queued message. A null date-time is the date-time 0 ("none").
struct TMailQuItem {
    int ItemNr = 0;
    QDateTime NextAttemptDT;
    int AttemptNr = 0;
    QString FName;               // full path of the spool file
    QString XReceivers;          // recipients as comma text
    QString XSender;
    QString Subject;
    int Priority = 0;            // TSmtpPriority ordinal
    QDateTime QueuedDT;
    QDateTime LastAttemptDT;
    qint32 BodySize = 0;
    QString LastResp;
    TMailSmtpMethod SmtpMeth = MailSmtpRelay;
    std::array<QString, MaxSmtpSrv> SmtpSrvs;
    int SmtpSrvTot = 0;
};
using PMailQuItem = TMailQuItem *;

// File forms of the queue, shared by the store and the worker.
namespace MailQuFiles {
// Leading blanks skipped, leading decimal digits taken; anything else 0.
[[nodiscard]] qint64 LenientNumber(QStringView text);
// "yyyy-MM-ddThh:mm:ss" in local time; the date-time 0 (null) as 1899-12-30T00:00:00.
[[nodiscard]] QString DateTimeText(const QDateTime &dt);
[[nodiscard]] QDateTime DateTimeFromText(QStringView text);
// The 16 columns of one header index line as comma text.
[[nodiscard]] QString SaveOneHdr(const TMailQuItem &item);
// An item from a header index line; false for fewer than 15 fields.
bool ParseHdrLine(QStringView line, TMailQuItem &item);
// Retry minutes from the comma text (positive values, at most 998; five times 5 when none).
[[nodiscard]] std::vector<int> ParseRetryList(const QString &list);
// "item" + number zero-padded to 8 digits + ".eml".
[[nodiscard]] QString SpoolFileName(int itemNr);
// The control file text for the next number: at least 8 characters with CR LF.
[[nodiscard]] QByteArray ControlText(qint64 next);
} // namespace MailQuFiles
