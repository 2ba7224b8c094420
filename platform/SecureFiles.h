// SecureFiles: private folders and atomic whole-file writes for settings, headers and caches.
#pragma once

#include <QByteArray>
#include <QString>

struct SaveResult {
    bool ok = false;
    QString error;
};

// Creates the folder (and its parents) when missing; new folders get mode 0700.
[[nodiscard]] bool EnsurePrivateDir(const QString &dir);

// Who may read a file saved whole.
enum class FileAccess {
    Private,   // mode 0600: settings, headers, archives, logs
    Shared,    // a file the user chose (a saved part), in a folder that exists: the old file's
               // mode, else 0666 less umask
};

// Writes a temporary file beside `fileName`, checking every write, syncs it to disk and only
// then renames it over the old one: a crash leaves either the old or the new file, never a mix,
// and a save that fails (a full disk) keeps the old file and says why. The folder is synced after
// the rename: a folder that cannot be opened or synced fails the save too. A new folder gets 0700.
[[nodiscard]] SaveResult SaveFileAtomically(const QString &fileName, const QByteArray &data,
                                            FileAccess access = FileAccess::Private);
