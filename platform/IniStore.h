// IniStore: the settings store that stands in for the registry and for in-memory INI files.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Whole-file INI store with raw string values (commas, quotes and ";" are kept as written),
// case-insensitive section and key names that keep their first spelling and order, UTF-8 text,
// and an atomic rewrite of the whole file with owner-only permissions. Names follow one rule in
// memory and on disk: line breaks become blanks, byte-order marks and surrounding blanks go; a
// key never starts with "[" nor holds "=" (such a key is not stored), so what is written reads
// back as it was held.
class IniStore {
public:
    explicit IniStore(QString fileName);

    // Reads the file again; an absent file is an empty store. False when it exists but
    // cannot be read (the store is then empty and `readError()` says why).
    bool Reload();
    [[nodiscard]] const QString &readError() const { return m_readError; }

    [[nodiscard]] QString ReadString(QStringView section, QStringView key, const QString &def) const;
    [[nodiscard]] int ReadInteger(QStringView section, QStringView key, int def) const;
    [[nodiscard]] bool ReadBool(QStringView section, QStringView key, bool def) const;
    void WriteString(QStringView section, QStringView key, const QString &value);
    void WriteInteger(QStringView section, QStringView key, int value);
    void WriteBool(QStringView section, QStringView key, bool value);

    [[nodiscard]] bool SectionExists(QStringView section) const;
    [[nodiscard]] bool ValueExists(QStringView section, QStringView key) const;
    [[nodiscard]] QStringList ReadSection(QStringView section) const;   // key names, in order
    [[nodiscard]] QStringList ReadSections() const;
    void EraseSection(QStringView section);
    void Clear();

    // Writes the whole store (temporary file + rename, mode 0600, folder 0700).
    // False when it could not be written; `writeError()` says why. The old file is then intact.
    [[nodiscard]] bool UpdateFile();
    [[nodiscard]] const QString &writeError() const { return m_writeError; }
    [[nodiscard]] bool Modified() const { return m_modified; }
    [[nodiscard]] const QString &FileName() const { return m_fileName; }

    // The text the file would hold; used by UpdateFile and by tests.
    [[nodiscard]] QByteArray serialize() const;
    void parse(const QByteArray &data);

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        QList<Entry> entries;
        QHash<QString, qsizetype> index;   // folded key -> position in entries
    };

    [[nodiscard]] const Section *findSection(QStringView name) const;
    Section &sectionFor(QStringView name);
    void rebuildIndex();

    QString m_fileName;
    QList<Section> m_sections;
    QHash<QString, qsizetype> m_sectionIndex;   // folded name -> position in m_sections
    QString m_readError;
    QString m_writeError;
    bool m_modified = false;
};
