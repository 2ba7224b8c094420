// MimeUtils: content types of files and extensions, and the two-way MIME type table.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// Content type for an attachment, from a short fixed list; "application/octet-stream" otherwise.
[[nodiscard]] QString FilenameToContentType(const QString &fileName);
// The system's preferred extension (with its dot, lower case) for a content type; the class
// identifier is always empty here. Empty results for "application/octet-stream" and unknown types.
[[nodiscard]] QString ContentTypeGetExtn(const QString &contentType, QString &clsid);
// The system's content type (lower case) for an extension with its leading dot; empty when the
// extension has no dot or is unknown.
[[nodiscard]] QString ContentTypeFromExtn(const QString &extension);

enum class TMimeTypeSrc { MTypeList, MTypeOS, MTypeMimeFile, MTypeKeyFile, MTypeRes };

// Two-way table of extensions (".ext") and content types, loaded from one of several sources.
class TMimeTypesList {
public:
    TMimeTypesList();

    void Clear();
    [[nodiscard]] int CountExtn() const { return int(m_extensions.size()); }
    [[nodiscard]] int CountContent() const { return int(m_contents.size()); }
    bool AddContentType(const QString &extension, const QString &contentType, bool IgnoreDup);
    void AddContentTypes(const QStringList &list, bool IgnoreDup);
    void LoadContentTypes(const QStringList &list);
    void GetContentTypes(QStringList &list) const;
    bool LoadFromList();
    bool LoadWinReg();
    bool LoadFromOS();
    bool LoadMimeFile(const QString &fileName);
    bool LoadFromFile(const QString &fileName);
    bool LoadFromResource(const QString &name);
    bool SaveToFile(const QString &fileName) const;
    bool LoadTypeList();
    [[nodiscard]] QString TypeFromExtn(const QString &extension);
    [[nodiscard]] QString TypeFromFile(const QString &fileName);
    [[nodiscard]] QString TypeGetExtn(const QString &contentType);

    [[nodiscard]] const QStringList &DefaultTypes() const { return FDefaultTypes; }
    void SetDefaultTypes(const QStringList &list);
    [[nodiscard]] const QString &UnknownType() const { return FUnknownType; }
    void SetUnknownType(const QString &type) { FUnknownType = type; }
    [[nodiscard]] const QString &MimeTypesFile() const { return FMimeTypesFile; }
    void SetMimeTypesFile(const QString &fileName) { FMimeTypesFile = fileName; }
    [[nodiscard]] bool LoadOSonDemand() const { return FLoadOSonDemand; }
    void SetLoadOSonDemand(bool on) { FLoadOSonDemand = on; }
    [[nodiscard]] TMimeTypeSrc MimeTypeSrc() const { return FMimeTypeSrc; }
    void SetMimeTypeSrc(TMimeTypeSrc src) { FMimeTypeSrc = src; }

private:
    // A list with stable indexes, a case-insensitive key index and one number per entry.
    struct KeyedList {
        QStringList names;
        QList<int> objects;
        QHash<QString, int> index;
        [[nodiscard]] qsizetype size() const { return names.size(); }
        [[nodiscard]] int find(const QString &lowerName) const { return index.value(lowerName, -1); }
        int add(const QString &lowerName, int object);
        void clear();
    };
    void addBuiltIn();
    void ensureLoaded();

    KeyedList m_contents;     // object: index of the type's first extension
    KeyedList m_extensions;   // object: index of the extension's content type
    QStringList FDefaultTypes;
    QStringList FStndTypes;
    QString FUnknownType = QStringLiteral("application/octet-stream");
    QString FMimeTypesFile = QStringLiteral("/etc/apache2/mime.types");
    bool FLoadOSonDemand = true;
    bool FLoaded = false;
    TMimeTypeSrc FMimeTypeSrc = TMimeTypeSrc::MTypeList;
};
