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

// Writes a temporary file beside `fileName` and renames it over the old one, so a crash leaves
// either the old or the new file, never a mix. The file gets mode 0600, a new folder 0700.
[[nodiscard]] SaveResult SaveFileAtomically(const QString &fileName, const QByteArray &data);
