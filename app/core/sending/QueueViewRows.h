// QueueViewRows: what the mail queue viewer shows: its columns, one row of texts per waiting
// item, and its state texts.
#pragma once

#include "MailQuFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

namespace qutext {
inline constexpr QStringView kCaption = u"View Mail Queue";
inline constexpr QStringView kNotRunning = u"Queue State: Not Running";
inline constexpr QStringView kEmpty = u"Queue State: Empty";
inline constexpr QStringView kRemoved = u"Queue State: Removed Item OK";
inline constexpr QStringView kRemoveFailed = u"Queue State: Failed to Remove Item";
inline constexpr QStringView kCancelItem = u"Cancel Queue Item";
inline constexpr QStringView kHint = u"Double click to delete item from queue!!!";
} // namespace qutext

// One column: its title and the limits of its width in pixels.
struct QueueViewColumn {
    QString Title;
    int MinWidth = 0;
    int MaxWidth = 0;
};

[[nodiscard]] const QList<QueueViewColumn> &QueueViewColumns();
// The texts of an item's row, one per column.
[[nodiscard]] QStringList QueueViewRow(const TMailQuItem &item);
// "Queue State: " + the count + " Waiting Mail Items", or the empty queue's text.
[[nodiscard]] QString QueueStateText(qsizetype waiting);
// The question before an item is removed.
[[nodiscard]] QString QueueDeleteQuestion(const QString &itemNr);
