// OwnTemporaries: the temporary files and folders the program writes before a file takes its
// name. They carry a mark of their own in the name ("<name>.tarvolin-tmp-XXXXXX",
// "tarvolin-work-XXXXXX") and stay locked (flock) for as long as the program that made them runs.
// One with the mark that nobody holds, a regular file or folder of the user's own, was left by a
// program killed midway and is removed by the next one that writes there; anything without the
// mark, of another user, or still held by a running program stays.
#pragma once

#include <QByteArray>
#include <QString>

// The mark in the name of a temporary file of ours, between the name it is for and six random
// letters or digits. A name from outside (a part's file name) never carries it as it stands.
inline constexpr char kOwnTempMark[] = ".tarvolin-tmp-";

// A new temporary file for `baseName` in the folder `dirFd` (mode 0600, close-on-exec), locked
// until it is taken or destroyed; the destructor removes it unless taken. What killed programs
// left for that name goes first. A very long base name is cut in the temporary name, so that the
// whole name stays within the file system's limit.
class OwnTempFile {
public:
    OwnTempFile(int dirFd, const QByteArray &baseName);
    ~OwnTempFile();
    OwnTempFile(const OwnTempFile &) = delete;
    OwnTempFile &operator=(const OwnTempFile &) = delete;

    // The errno when it could not be made; 0 when it was.
    [[nodiscard]] int error() const { return m_err; }
    // The descriptor to write through; -1 once closed.
    [[nodiscard]] int fd() const { return m_fd; }
    // Its name in the folder.
    [[nodiscard]] const QByteArray &name() const { return m_name; }
    // Closes the write descriptor and returns the errno of the close (0 when fine); the lock is
    // kept in a second descriptor, so the file stays held until taken.
    [[nodiscard]] int closeWrite();
    // The file has been renamed to its own name: it is no longer removed, and its lock goes.
    void taken();

private:
    int m_dirFd;   // its own descriptor of the folder
    int m_fd = -1;
    int m_lockFd = -1;
    int m_err = 0;
    QByteArray m_name;
};

// A private folder (mode 0700) in `parent` for work files such as a print's draft, locked while
// it exists; the destructor removes it with the files in it. What killed programs left in
// `parent` goes first.
class OwnWorkDir {
public:
    explicit OwnWorkDir(const QString &parent);
    ~OwnWorkDir();
    OwnWorkDir(const OwnWorkDir &) = delete;
    OwnWorkDir &operator=(const OwnWorkDir &) = delete;

    [[nodiscard]] bool isValid() const { return m_fd >= 0; }
    // Why it could not be made.
    [[nodiscard]] const QString &errorString() const { return m_error; }
    [[nodiscard]] QString filePath(const QString &name) const;

private:
    QString m_path;
    QString m_error;
    QByteArray m_name;
    int m_parentFd = -1;
    int m_fd = -1;
};
