// SessionHeaders: the plug-in point that fills an entry from a fetched header.
#pragma once

#include "MailItem.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QString>

#include <functional>

// What an extractor needs to know about the session.
struct HeaderContext {
    double HdrSinceDT = 1.0;       // headers older than this (and younger than a year) stop reading
    QDateTime Now;
    QColor NewMailColour;
    std::function<void(const QString &)> Log;   // AddDebugTime
    int Index = -1;                // the entry's index in the session's list
    // The message is only the first part of a larger one (the session's cap cut it): it fills
    // the entry but is never archived as the message.
    bool MessageCut = false;
};

// Decodes a fetched header into its entry (the window's FilteringHeaderExtractor, which also runs
// the header filters).
class IHeaderExtractor {
public:
    virtual ~IHeaderExtractor() = default;
    // Fills `item` from the message (or header) just received; true when its date asks the
    // header reading to stop.
    virtual bool ExtractHeader(const QByteArray &message, TMailItem &item, const HeaderContext &ctx) = 0;
};

// A date-time as days since 1899-12-30 (local time), and back.
[[nodiscard]] double DateTimeToDays(const QDateTime &dt);
// The percentage of a body received, 0 to 100 whatever the counts.
[[nodiscard]] int ProgressPercent(qint64 done, qint64 size);
