// SessionHeaders: the plug-in point that fills an entry from a fetched header, and a basic
// extractor that uses only the header fields the POP3 client captured itself.
#pragma once

#include "MailItem.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QString>

#include <functional>

class TCustomPop3Cli;

// The header fields the POP3 client captured while a message arrived. The session keeps a copy:
// the next request (which resets the client's copy) goes out before the message is decoded.
struct CapturedHeader {
    QByteArray From, To, Cc, Subject, Date;
};
[[nodiscard]] CapturedHeader CaptureHeader(const TCustomPop3Cli &pop);

// What an extractor needs to know about the session.
struct HeaderContext {
    double HdrSinceDT = 1.0;       // headers older than this (and younger than a year) stop reading
    QDateTime Now;
    QColor NewMailColour;
    std::function<void(const QString &)> Log;   // AddDebugTime
};

class IHeaderExtractor {
public:
    virtual ~IHeaderExtractor() = default;
    // Fills `item` from the message (or header) just received; true when its date asks the
    // header reading to stop.
    virtual bool ExtractHeader(const CapturedHeader &hdr, const QByteArray &message, TMailItem &item,
                               const HeaderContext &ctx) = 0;
};

// From, To, Cc, Subject and Date as the client captured them, undecoded.
class BasicHeaderExtractor : public IHeaderExtractor {
public:
    bool ExtractHeader(const CapturedHeader &hdr, const QByteArray &message, TMailItem &item,
                       const HeaderContext &ctx) override;
};

// A date-time as days since 1899-12-30 (local time), and back.
[[nodiscard]] double DateTimeToDays(const QDateTime &dt);
// The percentage of a body received, 0 to 100 whatever the counts.
[[nodiscard]] int ProgressPercent(qint64 done, qint64 size);
