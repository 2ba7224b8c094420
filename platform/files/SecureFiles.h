// SecureFiles: private folders and atomic whole-file writes for settings, headers and caches.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>


class QFile;

struct SaveResult {
    bool ok = false;
    QString error;
};

// Why a folder that holds the program's own files (data, headers, archive, queue) may not be
// used: another user owns it, or group or others may write in it, so files could be planted or
// swapped there; or it is a link another user made (a link is judged itself, not only its
// target). Empty when the folder is the user's own and private to writers.
[[nodiscard]] QString PrivateDirProblem(const QString &dir);

// Creates the folder (and its parents) when missing; new folders get mode 0700. A folder that
// exists must pass PrivateDirProblem; `why` gets the reason when it does not, or when it could not
// be made.
[[nodiscard]] bool EnsurePrivateDir(const QString &dir, QString *why = nullptr);

// A file of the program's folders opened for use: never through a link at its name, only a
// regular file (a FIFO or device put there neither blocks nor is read), close-on-exec. A write
// mode creates a missing file with mode 0600. `fd` is -1 on failure, with the errno and the reason
// (the callers name the file).
struct RegularFile {
    int fd = -1;
    int err = 0;
    QString error;
};
[[nodiscard]] RegularFile OpenRegularFile(const QString &path, int flags);
// The same into a QFile (which then owns the descriptor); `error` says why not. The QFile has
// no file name: use the path in texts.
[[nodiscard]] bool OpenRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode,
                                   QString *error = nullptr);

// Who may read a file saved whole.
enum class FileAccess {
    Private,   // mode 0600: settings, headers, archives, logs
    Shared,    // a file the user chose (a saved part), in a folder that exists: the mode of the
               // user's own file it replaces (without set-ID and sticky bits), else 0666 less umask
};

// Writes a temporary file beside `fileName`, checking every write, syncs it to disk and only
// then renames it over the old one: a crash leaves either the old or the new file, never a mix,
// and a save that fails (a full disk) keeps the old file and says why. The folder is synced after
// the rename: a folder that cannot be opened or synced fails the save too. A new folder gets 0700;
// a private save refuses a folder that fails PrivateDirProblem. A link at the name is replaced by
// the new file: a save never writes through a link. The temporary file is one of the program's
// own (OwnTemporaries: "<name>.tarvolin-tmp-XXXXXX", locked while it is written); a save first
// removes those of its file that a program killed in the middle of a save left, never another
// running program's, and never a file without that mark.
[[nodiscard]] SaveResult SaveFileAtomically(const QString &fileName, const QByteArray &data,
                                            FileAccess access = FileAccess::Private);

// The same for a file that must not replace anything, in a folder that exists: the file (mode
// 0600) takes its name only when written whole, and only while no file has that name; then the
// save fails with *exists set.
[[nodiscard]] SaveResult SaveNewFile(const QString &fileName, const QByteArray &data, bool *exists);
