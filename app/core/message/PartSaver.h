// PartSaver: file names for message parts and the files they are saved to.
#pragma once

#include <QByteArray>
#include <QString>

// A part name from mail made safe for use as a file name in a chosen folder: only the last
// component (after "/" or "\") is kept, ":" becomes "_", leading and trailing dots and blanks
// (of any script, and invisible format characters) go, and the name is cut to 255 bytes keeping
// its extension, never ending in a dot or blank. Empty (refused) for an empty name, "." or "..",
// and a name holding a control character.
[[nodiscard]] QString SafePartFileName(const QString &name);

// True for names and content types that a desktop opener would run rather than show: programs,
// scripts, launchers, installers and archives of code (.desktop, .sh, .jar, .exe, ...).
[[nodiscard]] bool IsLaunchableName(const QString &fileName);
[[nodiscard]] bool IsLaunchableType(const QString &contentType);
// True when a part's bytes show a program, script or launcher whatever its name says.
[[nodiscard]] bool IsLaunchableData(const QByteArray &bytes);

// The file name an application part is saved under before it is opened: the part's file name in
// lower case, else its name, else `fallbackName`; its extension changed to the one the MIME
// database gives for the content type when that differs (`mismatchNote` then holds the debug
// line). Not yet made safe: pass the result through SafePartFileName.
[[nodiscard]] QString ApplicationPartName(const QString &fileName, const QString &name,
                                          const QString &contentType, const QString &fallbackName,
                                          QString *mismatchNote);

// Where a part went when it was saved without a save dialog.
struct TSavedPart {
    QString Path;      // empty on failure
    QString Error;     // failure text
    bool Reused = false;   // an existing file with the same bytes was kept
};

// Saves bytes as `safeName` in `folder` without ever replacing a file: a file of that name with the
// same bytes is reused when it is the user's own regular file (not a link, not another user's),
// otherwise the first free name "base (2).ext", "base (3).ext", ... is taken. The file is created
// for its owner only (mode 0600 from the moment it exists).
[[nodiscard]] TSavedPart SavePartNoOverwrite(const QString &folder, const QString &safeName,
                                             const QByteArray &bytes);

// Writes bytes to a path the person chose (after being asked about replacing it): the empty text,
// or the error text.
[[nodiscard]] QString WritePartFile(const QString &path, const QByteArray &bytes);
