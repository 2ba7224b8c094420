// MailQuFiles: the queued item and the file forms of the mail queue (header index lines,
// control file, spool names, retry list parser), shared by the store and its worker.
#pragma once

#include "MailChoices.h"
#include "MailQuTimings.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <ctime>
#include <vector>

enum TMailSmtpMethod { MailSmtpRelay, MailSmtpSpecific, MailSmtpMXLookup };
enum TMailLogLevel { MLogLevelInfo, MLogLevelFile, MLogLevelProg, MLogLevelDiag, MLogLevelDelimFile, MLogLevelDelimTot };

// Display names of TMailSmtpMethod, in order.
[[nodiscard]] QStringList MailSmtpMethNames();

inline constexpr int MaxSmtpSrv = 3;         // servers per item
inline constexpr int MaxLastResp = 512;      // characters of a failure text kept for an item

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
// Local date-times of the queue's files without a time-zone look-up for every value: the zone's
// changes of offset are taken from the C library once per run of years and kept, and a time
// close to a change (in a gap or an overlap) is left to QDateTime, so every result is
// QDateTime's own. A date-time read here carries its offset from UTC.
class LocalTimeTable {
public:
    LocalTimeTable();
    // The date-time of "yyyy-MM-ddTHH:mm:ss"; null for no usable date (as DateTimeFromText).
    [[nodiscard]] QDateTime FromText(QStringView text);
    // DateTimeText's form of any date-time.
    [[nodiscard]] QString Text(const QDateTime &dt);

private:
    struct Change {
        qint64 utc;          // first second of the new offset
        int before;
        int after;
    };
    // The offset in force at a local time; false near a change of offset.
    bool offsetForLocal(qint64 localSecs, int year, int &offset);
    int offsetAtUtc(qint64 utcSecs, int year);
    void cover(int year);
    // The changes of offset in [start, end), the offset at start being `offset`.
    [[nodiscard]] static std::vector<Change> changesIn(qint64 start, qint64 end, int offset);

    std::vector<Change> m_changes;
    int m_firstOffset = 0;   // before the first change
    int m_from = 0;          // years covered, m_from..m_to
    int m_to = -1;
};

// A failure text as an item keeps it: controls blanked, at most MaxLastResp characters.
[[nodiscard]] QString StoredReply(const QString &text);
// "item" + decimal digits + ".eml": the only names of spool files.
[[nodiscard]] bool IsSpoolFileName(QStringView name);
// Leading blanks skipped, leading decimal digits taken; anything else 0.
[[nodiscard]] qint64 LenientNumber(QStringView text);
// "yyyy-MM-ddThh:mm:ss" in local time; the date-time 0 (null) as 1899-12-30T00:00:00.
[[nodiscard]] QString DateTimeText(const QDateTime &dt);
[[nodiscard]] QDateTime DateTimeFromText(QStringView text);
// The 16 columns of one header index line as comma text (dates through the table when given).
[[nodiscard]] QString SaveOneHdr(const TMailQuItem &item, LocalTimeTable *zone = nullptr);
// An item from a header index line; false for fewer than 15 fields. Texts read back have their
// controls blanked and a failure text is cut to MaxLastResp.
bool ParseHdrLine(QStringView line, TMailQuItem &item, LocalTimeTable *zone = nullptr);
// Retry minutes from the comma text (positive values, at most 998; five times 5 when none).
[[nodiscard]] std::vector<int> ParseRetryList(const QString &list);
// The minutes of the wait a listed time asks for: a longer one than MaxRetryMins waits
// MaxRetryMins, one below 1 DefaultRetryMins.
[[nodiscard]] int RetryWaitMins(int listed);
// "item" + number zero-padded to 8 digits + ".eml".
[[nodiscard]] QString SpoolFileName(int itemNr);
// The control file text for the next number: at least 8 characters with CR LF.
[[nodiscard]] QByteArray ControlText(qint64 next);
} // namespace MailQuFiles
