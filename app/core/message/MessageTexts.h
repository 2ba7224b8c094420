// MessageTexts: the status, log and error texts of reading and showing a message. A text built
// from parts is a function here; the message view and its tests both take them from this one place.
#pragma once

#include <QString>
#include <QStringView>

#include <string>

namespace messagetext {

// Reading.
inline constexpr QStringView kMailboxNotOpen = u"Can Only Read Messages if Mailbox is Open";
inline constexpr QStringView kArchivedNotFound = u"Can Not Find Archived Message";
inline constexpr QStringView kArchivedIncomplete = u"Archived Copy Missing or Incomplete, Reading from Server";
inline constexpr QStringView kAlreadyDownloaded = u"Body Already Downloaded";
inline constexpr QStringView kReading = u"Reading Mail Item";

// Showing.
inline constexpr QStringView kReadOk = u"Mail Item Read OK";
inline constexpr QStringView kPartialReadOk = u"Partial Mail Item Read OK";

// Attachments.
inline constexpr QStringView kBadPartName = u"!! Failed to Save Attachment: Invalid File Name";
inline constexpr QStringView kLaunchableRefused = u"!! Attachment Not Opened: Programs, Scripts and Launchers Are Never Opened";

// The fixed heads of texts built from parts below, for those who look for any of them.
inline constexpr QStringView kReadError = u"Error Reading Message - ";
inline constexpr QStringView kDisplayError = u"Error Reading or Displaying Email - ";

// Reading.
[[nodiscard]] QString StartedReadBody(int messNr);
[[nodiscard]] QString ReadError(const QString &error);

// Showing.
// The exception text of an item number that names no header.
[[nodiscard]] std::string InvalidItem(int item);
[[nodiscard]] QString BodySize(qint64 bytes);
// A message cut at the session's cap, of which `shown` bytes are shown.
[[nodiscard]] QString TooLargeReadOk(qint64 shown);
[[nodiscard]] QString DisplayError(const QString &error);

// Attachments.
[[nodiscard]] QString NotOpened(const QString &path);
[[nodiscard]] QString SavingPart(const QString &path);
[[nodiscard]] QString SaveFailed(const QString &error);
[[nodiscard]] QString Launching(const QString &path);

} // namespace messagetext
