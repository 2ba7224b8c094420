// MailItem: one header of the open mailbox or archive, its state and the window's display state.
#pragma once

#include "DispState.h"

#include <QColor>
#include <QString>

#include <array>

// The ordinal is stored in the saved-headers files: never reorder.
enum TMailState : int {
    MStateNone,
    MStateRead,
    MStatePendRelay,
    MStateRelaying,
    MStateRelayed,
    MStateRelayFail,
    MStateDeleted,
    MStateArchive,
};
inline constexpr int MStateCount = MStateArchive + 1;

inline const std::array<QString, MStateCount> LitMState = {
    QStringLiteral("None"),    QStringLiteral("Read"),       QStringLiteral("Relay Wait"),
    QStringLiteral("Relaying"), QStringLiteral("Relayed"),   QStringLiteral("Relay Fail"),
    QStringLiteral("Deleted"), QStringLiteral("Archived"),
};

// HdrDate of a header not read yet; a leading "[" marks an unread header everywhere.
inline const QString NotYetReadText = QStringLiteral("[Not yet read]");

struct TMailItem {
    qint32 HdMessNr = 0;                 // POP3 message number
    QString HdrDate;                     // packed date-time text
    double HdrDT = 0;                    // 10 or less: no usable date
    qint32 HdrSize = 0;                  // bytes
    QString HdrFrom;
    QString HdrTo;
    QString HdrXTo;
    QString HdrCC;
    QString HdrXFrom;
    QString HdrSubject;
    QString Uidl;
    qint32 ItemNr = 0;
    bool DeleteFlag = false;
    TMailState MState = MStateNone;
    QString RelayDate;
    QString NotifyDate;
    QString BodyFName;                   // archive file, "SPAM", or empty
    qint32 Sequential = 0;               // archive sequence number; 0 when not archived
    QString MailPartBody;                // filter texts, only while one header is filtered
    QString MailAllHeaders;
    QString HdrCharSet;
    qint32 HdrCodePage = 0;
    QColor BackColour;
    std::array<QString, 3> HdrExtra;     // custom headers 1 to 3
};
