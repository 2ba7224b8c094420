// BufferedSaveFile: a file written in 64 KB pieces and kept only when commit() says it is whole:
// under a temporary name put in place by the commit, or under a new name of its own.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

class BufferedSaveFile : public QIODevice {
public:
    // Replace: written under a temporary name, which commit() puts over a file of the same name.
    // New: written under its own name, which must be free (an existing file is never touched);
    // a file not committed is removed all the same.
    enum class Place { Replace, New };
    static constexpr qsizetype PieceSize = 64 * 1024;

    // With `sync` the data is on the disk before the file takes its name.
    explicit BufferedSaveFile(const QString &path, Place place = Place::Replace, bool sync = false);
    ~BufferedSaveFile() override;   // without a commit the temporary file is removed

    // Write-only; creates the temporary file.
    bool open(OpenMode mode) override;
    // Writes what is buffered, closes the file and gives it its name; false with errorString().
    bool commit();
    [[nodiscard]] bool isSequential() const override { return true; }
    // The bytes written so far.
    [[nodiscard]] qint64 size() const override { return m_written; }
    [[nodiscard]] const QString &fileName() const { return m_path; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override;

private:
    bool writePiece(const char *data, qsizetype len);
    void discard();

    QString m_path;
    QByteArray m_temp;          // the name written under until the commit, encoded
    Place m_place;
    bool m_sync;
    int m_fd = -1;
    bool m_failed = false;
    qint64 m_written = 0;
    QByteArray m_buf;
};
