// MimeUtils: content types from file names and the system's MIME database.
#include "MimeUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

using namespace Qt::Literals::StringLiterals;

namespace {

// The catch-all type. FilenameToContentType returns it for any extension outside its short list,
// and ContentTypeGetExtn gives it no extension at all.
const QString kOctetStream = u"application/octet-stream"_s;

// Where the desktop database differs from the answer mail users expect, the expected one wins.
struct Override { const char16_t *extension, *type; };
// osTypeOfExtension checks these before the database. LoadWinReg adds them first without IgnoreDup
// and adds the database suffixes with IgnoreDup, so each extension listed here keeps this type. A
// type listed twice keeps its first extension: text/html keeps ".htm".
const Override kOverrides[] = {
    {u".ics", u"text/calendar"},  {u".eml", u"message/rfc822"}, {u".txt", u"text/plain"},
    {u".htm", u"text/html"},      {u".html", u"text/html"},     {u".jpg", u"image/jpeg"},
    {u".jpeg", u"image/jpeg"},    {u".gif", u"image/gif"},      {u".png", u"image/png"},
    {u".bmp", u"image/bmp"},      {u".pdf", u"application/pdf"}, {u".xml", u"text/xml"},
};
// The extension a content type is saved with, where the database's first choice is unusual.
const Override kPreferredExtension[] = {
    {u".txt", u"text/plain"}, {u".htm", u"text/html"}, {u".jpg", u"image/jpeg"},
    {u".ics", u"text/calendar"}, {u".eml", u"message/rfc822"}, {u".xml", u"text/xml"},
    {u".xml", u"application/xml"}, {u".tif", u"image/tiff"},
};

// These are extension=type lines in the format AddContentTypes parses. addBuiltIn merges them with
// IgnoreDup after a load, so they only add extensions that the loaded source left unmapped.
const char16_t *const kStndTypes[] = {
    u".htm=text/html", u".html=text/html", u".gif=image/gif", u".bmp=image/bmp", u".jpg=image/jpeg",
    u".jpeg=image/jpeg", u".tif=image/tiff", u".tiff=image/tiff", u".txt=text/plain", u".css=text/css",
    u".wav=audio/x-wav", u".ico=image/x-icon", u".wml=text/vnd.wap.wml", u".wbmp=image/vnd.wap.wbmp",
    u".wmlc=application/vnd.wap.wmlc", u".wmlscript=text/vnd.wap.wmlscript",
    u".wmlscriptc=application/vnd.wap.wmlscriptc", u".pdf=application/pdf", u".png=image/png",
    u".xml=application/xml", u".xhtml=application/xhtml+xml", u".zip=application/zip",
    u".exe=application/x-msdownload", u".msi=application/x-msdownload", u".bin=application/octet-stream",
    u".iso=application/octet-stream", u".js=application/javascript", u".json=application/json",
};

// lowerExtension carries its dot, e.g. ".pdf". The database matches the name "x.pdf"; when several
// types match, the first one wins, in lower case.
QString osTypeOfExtension(const QString &lowerExtension)
{
    for (const Override &o : kOverrides)
        if (lowerExtension == QStringView(o.extension))
            return QString::fromUtf16(o.type);
    const QMimeDatabase db;
    const QList<QMimeType> types = db.mimeTypesForFileName(u"x"_s + lowerExtension);
    return types.isEmpty() ? QString() : types.first().name().toLower();
}

// Only the last dot of the file-name part counts, so a dot in a directory is ignored: "/a.b/c"
// gives "" and "x.tar.GZ" gives ".gz".
QString extensionOf(const QString &fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.sliced(dot).toLower();
}

// Lines are appended to `lines`, not replacing it. A read error after some lines leaves those
// lines in place but returns false.
bool readLines(const QString &fileName, QStringList &lines)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    while (!in.atEnd())
        lines.append(in.readLine());
    return file.error() == QFileDevice::NoError;
}

} // namespace

QString FilenameToContentType(const QString &fileName)
{
    QString ext = extensionOf(fileName);
    // The dot is dropped so the tests below compare the bare extension; a dotless name compares as
    // "" and ends at octet-stream.
    if (!ext.isEmpty())
        ext.remove(0, 1);
    if (ext == u"htm" || ext == u"html")
        return u"text/html"_s;
    if (ext == u"gif")
        return u"image/gif"_s;
    if (ext == u"bmp")
        return u"image/bmp"_s;
    if (ext == u"jpg" || ext == u"jpeg")
        return u"image/jpeg"_s;
    if (ext == u"txt")
        return u"text/plain"_s;
    return kOctetStream;
}

QString ContentTypeGetExtn(const QString &contentType, QString &clsid)
{
    clsid.clear();
    const QString type = contentType.toLower();
    if (type == kOctetStream)
        return {};
    // The table is searched in order, so for a type listed twice the first entry wins;
    // "application/xml" reaches ".xml" through its own entry.
    for (const Override &o : kPreferredExtension)
        if (type == QStringView(o.type))
            return QString::fromUtf16(o.extension);
    const QMimeDatabase db;
    const QMimeType mime = db.mimeTypeForName(type);
    // A known type without any suffix yields "", the same as an unknown type.
    if (!mime.isValid() || mime.preferredSuffix().isEmpty())
        return {};
    return u"."_s + mime.preferredSuffix().toLower();
}

QString ContentTypeFromExtn(const QString &extension)
{
    // A lone "." or a name without a leading dot is rejected before any lookup.
    if (!extension.startsWith(u'.') || extension.size() < 2)
        return {};
    return osTypeOfExtension(extension.toLower());
}

// Appends without looking for the key. AddContentType calls find first, so each key is added once.
// Returns the new entry's index.
int TMimeTypesList::KeyedList::add(const QString &lowerName, int object)
{
    const int at = int(names.size());
    names.append(lowerName);
    objects.append(object);
    index.insert(lowerName, at);
    return at;
}

void TMimeTypesList::KeyedList::clear()
{
    names.clear();
    objects.clear();
    index.clear();
}

// FDefaultTypes starts as a copy of the built-in lines, so LoadFromList has something to load even
// if SetDefaultTypes is never called.
TMimeTypesList::TMimeTypesList()
{
    for (const char16_t *line : kStndTypes)
        FStndTypes.append(QString::fromUtf16(line));
    FDefaultTypes = FStndTypes;
}

// With FLoaded false, the next lookup reloads through ensureLoaded. FLoadOSonDemand is left as it
// is.
void TMimeTypesList::Clear()
{
    FContents.clear();
    FExtensions.clear();
    FLoaded = false;
}

// Every type keeps its first extension; an extension follows the last type given for it
// unless duplicates are ignored.
bool TMimeTypesList::AddContentType(const QString &extension, const QString &contentType, bool IgnoreDup)
{
    const QString ext = extension.toLower();
    const QString type = contentType.toLower();
    // An extension without a leading dot, or a type without "/", adds nothing.
    if (!ext.startsWith(u'.') || !type.contains(u'/'))
        return false;
    bool result = false;
    int typeIdx = FContents.find(type);
    const int extIdx = FExtensions.find(ext);
    if (typeIdx < 0) {
        // A new type takes the existing extension's index as its first extension. For a new
        // extension it stays -1 until it is set just below.
        typeIdx = FContents.add(type, extIdx);
        result = true;
    }
    if (extIdx < 0) {
        const int added = FExtensions.add(ext, typeIdx);
        // Only a type still without an extension takes this one. After ".htm=text/html" and then
        // ".html=text/html", TypeGetExtn("text/html") still gives ".htm".
        if (FContents.objects[typeIdx] < 0)
            FContents.objects[typeIdx] = added;
        return true;
    }
    // With IgnoreDup, an existing extension keeps its type; the result is then true only if a new
    // type was created.
    if (IgnoreDup || FExtensions.objects[extIdx] == typeIdx)
        return result;
    // The extension moves to the new type. The old type's first-extension index still points at
    // it.
    FExtensions.objects[extIdx] = typeIdx;
    return true;
}

void TMimeTypesList::AddContentTypes(const QStringList &list, bool IgnoreDup)
{
    for (const QString &line : list) {
        const qsizetype eq = line.indexOf(u'=');
        // Lines without "=", or starting with it, are skipped, and the type is cut to 99
        // characters.
        if (eq >= 1)
            AddContentType(line.first(eq), line.sliced(eq + 1).left(99), IgnoreDup);
    }
}

void TMimeTypesList::LoadContentTypes(const QStringList &list)
{
    Clear();
    // FLoaded is set so that ensureLoaded does not reload over the given list.
    FLoaded = true;
    AddContentTypes(list, false);
}

// Writes one ext=type line per extension in insertion order. This is the format AddContentTypes
// reads, so SaveToFile's output loads back through LoadFromFile.
void TMimeTypesList::GetContentTypes(QStringList &list) const
{
    list.clear();
    for (qsizetype i = 0; i < FExtensions.size(); ++i) {
        const int typeIdx = FExtensions.objects[i];
        list.append(FExtensions.names[i] + u'='
                    + (typeIdx >= 0 ? FContents.names[typeIdx] : QString()));
    }
}

void TMimeTypesList::addBuiltIn()
{
    AddContentTypes(FStndTypes, true);
}

bool TMimeTypesList::LoadFromList()
{
    // An empty default list returns false and sets neither the table nor FLoaded.
    if (FDefaultTypes.isEmpty())
        return false;
    Clear();
    FLoaded = true;
    // No IgnoreDup here, so a later line for an extension overrides an earlier one; the built-ins
    // added next only fill gaps.
    AddContentTypes(FDefaultTypes, false);
    addBuiltIn();
    return true;
}

// The system's MIME database in place of the registry.
bool TMimeTypesList::LoadWinReg()
{
    Clear();
    FLoaded = true;
    // Switching on-demand loading off keeps TypeFromExtn and TypeGetExtn from running this full
    // load again on every miss.
    FLoadOSonDemand = false;
    for (const Override &o : kOverrides)
        AddContentType(QString::fromUtf16(o.extension), QString::fromUtf16(o.type), false);
    const QMimeDatabase db;
    // Database suffixes come without a dot. They are added with IgnoreDup, so the overrides and
    // the first type that claims a suffix keep it.
    for (const QMimeType &type : db.allMimeTypes())
        for (const QString &suffix : type.suffixes())
            AddContentType(u"."_s + suffix, type.name(), true);
    addBuiltIn();
    return true;
}

bool TMimeTypesList::LoadFromOS()
{
    return LoadWinReg();
}

bool TMimeTypesList::LoadMimeFile(const QString &fileName)
{
    Clear();
    FLoaded = true;
    FLoadOSonDemand = false;
    QStringList lines;
    const bool ok = QFile::exists(fileName) && readLines(fileName, lines);
    if (ok) {
        static const QRegularExpression blanks(u"[ \t]+"_s);
        for (const QString &line : std::as_const(lines)) {
            // A line holding "#" anywhere is dropped whole, not only the part after the "#".
            if (line.contains(u'#'))
                continue;
            // The first field is the type and the rest are dotless extensions. "text/html html
            // htm" adds ".html" and ".htm", and ".html" becomes the type's first extension.
            const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
            for (qsizetype i = 1; i < fields.size(); ++i)
                AddContentType(u"."_s + fields[i], fields[0], false);
        }
    }
    // The built-ins are merged even when the file is missing, so a failed load still leaves them
    // in the table.
    addBuiltIn();
    return ok;
}

// Unlike LoadMimeFile, a missing file neither clears the table nor sets FLoaded; the built-ins are
// merged into what is already there.
bool TMimeTypesList::LoadFromFile(const QString &fileName)
{
    QStringList lines;
    const bool ok = QFile::exists(fileName) && readLines(fileName, lines);
    if (ok)
        LoadContentTypes(lines);
    addBuiltIn();
    return ok;
}

// A Qt resource of extension=type lines.
bool TMimeTypesList::LoadFromResource(const QString &name)
{
    QStringList lines;
    // A name without the ":" prefix is taken as a resource path, e.g. "types.txt" becomes
    // ":/types.txt".
    const QString path = name.startsWith(u':') ? name : u":/"_s + name;
    const bool ok = readLines(path, lines);
    if (ok)
        LoadContentTypes(lines);
    addBuiltIn();
    return ok;
}

bool TMimeTypesList::SaveToFile(const QString &fileName) const
{
    // An existing file is never overwritten; the call returns false instead.
    if (QFile::exists(fileName))
        return false;
    QStringList lines;
    GetContentTypes(lines);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Every line, the last one too, ends in CR LF. QSaveFile replaces the target only on commit.
    const QByteArray text = (lines.join(u"\r\n"_s) + u"\r\n"_s).toUtf8();
    return file.write(text) == text.size() && file.commit();
}

bool TMimeTypesList::LoadTypeList()
{
    Clear();
    // Clear drops FLoaded. Whether a branch sets it again depends on that loader, and while it
    // stays false the next lookup calls this again.
    switch (FMimeTypeSrc) {
    case TMimeTypeSrc::MTypeList: return LoadFromList();
    case TMimeTypeSrc::MTypeOS: return LoadFromOS();
    case TMimeTypeSrc::MTypeMimeFile: return LoadMimeFile(FMimeTypesFile);
    case TMimeTypeSrc::MTypeKeyFile: return LoadFromFile(FMimeTypesFile);
    case TMimeTypeSrc::MTypeRes: return LoadFromResource(FMimeTypesFile);
    }
    return false;
}

void TMimeTypesList::ensureLoaded()
{
    if (!FLoaded)
        LoadTypeList();
}

QString TMimeTypesList::TypeFromExtn(const QString &extension)
{
    ensureLoaded();
    const QString ext = extension.toLower();
    int idx = FExtensions.find(ext);
    // On a miss, and only while on-demand loading is on, the whole table is replaced by
    // LoadWinReg. That call turns on-demand loading off, so this happens once until it is switched
    // back on.
    if (idx < 0 && FLoadOSonDemand) {
        LoadFromOS();
        idx = FExtensions.find(ext);
    }
    // Unknown extensions give FUnknownType, which defaults to application/octet-stream.
    if (idx < 0 || FExtensions.objects[idx] < 0)
        return FUnknownType;
    return FContents.names[FExtensions.objects[idx]];
}

QString TMimeTypesList::TypeFromFile(const QString &fileName)
{
    // A dotless name gives "", which is never a key, so the result is FUnknownType.
    return TypeFromExtn(extensionOf(fileName));
}

QString TMimeTypesList::TypeGetExtn(const QString &contentType)
{
    ensureLoaded();
    const QString type = contentType.toLower();
    int idx = FContents.find(type);
    if (idx < 0 && FLoadOSonDemand) {
        LoadFromOS();
        idx = FContents.find(type);
    }
    // A type whose first-extension index is -1 yields "".
    if (idx < 0 || FContents.objects[idx] < 0)
        return {};
    return FExtensions.names[FContents.objects[idx]];
}

void TMimeTypesList::SetDefaultTypes(const QStringList &list)
{
    // Setting an identical list does nothing. A change only clears FLoaded, so the reload happens
    // on the next lookup and uses this list only when the source is MTypeList.
    if (list.join(u'\n') == FDefaultTypes.join(u'\n'))
        return;
    FDefaultTypes = list;
    FLoaded = false;
}
