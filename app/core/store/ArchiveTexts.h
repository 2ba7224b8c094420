// ArchiveTexts: the log and error texts of archiving a mailbox's messages. A text built from parts
// is a function here; the archive session and its tests both take them from this one place.
#pragma once

#include <QString>
#include <QStringView>

namespace archivetext {

// The archive's index of saved headers.
inline constexpr QStringView kIndexReadFailed = u"Failed to Read Archive Headers";
inline constexpr QStringView kIndexSaveFailed = u"Failed to Save Mailbox Archive Headers";
inline constexpr QStringView kIndexSaved = u"Saved Mailbox Archive Headers";

// Why an archived message is not read from its file: records under its number hold other
// messages, or several records under it were written before records carried tags and none tells
// them apart.
inline constexpr QStringView kOtherMessage = u"Can Not Find Mail Body in File - Its Number Holds Another Message";
inline constexpr QStringView kSeveralRecords = u"Can Not Find Mail Body in File - Several Records Hold Its Number";

// Why a message could not be written.
inline constexpr QStringView kNoFolder = u"No Archive Directory Set";
inline constexpr QStringView kNoSequence = u"No Sequence Number";

[[nodiscard]] QString IndexReading(const QString &file);
[[nodiscard]] QString IndexSaving(const QString &file);
[[nodiscard]] QString ArchivingSpam(const QString &path);
[[nodiscard]] QString BodySaved(const QString &path);
[[nodiscard]] QString WriteFailed(const QString &error);
// What the session's failed writes come to: their count and the last one's error.
[[nodiscard]] QString WriteProblem(int failed, const QString &lastError);

} // namespace archivetext
