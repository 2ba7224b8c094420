// PartSaver: safe part file names and saving without overwriting.
#include "message/PartSaver.h"

#include "OwnTemporaries.h"
#include "MimeUtils.h"
#include "SecureFiles.h"
#include "TextControls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qsizetype MaxNameBytes = 255;   // NAME_MAX of the common Linux file systems
constexpr int MaxNumberedNames = 999;

const QStringList kLaunchExtensions = {
    u".desktop"_s, u".sh"_s,   u".bash"_s, u".zsh"_s,   u".csh"_s,  u".ksh"_s,   u".command"_s,
    u".run"_s,     u".bin"_s,  u".jar"_s,  u".jnlp"_s,  u".exe"_s,  u".com"_s,   u".bat"_s,
    u".cmd"_s,     u".msi"_s,  u".scr"_s,  u".pif"_s,   u".cpl"_s,  u".vbs"_s,   u".vbe"_s,
    u".js"_s,      u".jse"_s,  u".wsf"_s,  u".wsh"_s,   u".hta"_s,  u".ps1"_s,   u".py"_s,
    u".pyc"_s,     u".pl"_s,   u".rb"_s,   u".php"_s,   u".lnk"_s,  u".reg"_s,   u".appimage"_s,
    u".deb"_s,     u".rpm"_s,  u".apk"_s,  u".snap"_s,  u".flatpakref"_s, u".so"_s,
    u".elf"_s,     u".out"_s,  u".x86_64"_s, u".url"_s, u".service"_s,
};

const QStringList kLaunchTypes = {
    u"application/x-desktop"_s,        u"application/x-shellscript"_s,
    u"application/x-sh"_s,             u"application/x-csh"_s,
    u"application/x-executable"_s,     u"application/x-sharedlib"_s,
    u"application/x-pie-executable"_s, u"application/x-elf"_s,
    u"application/java-archive"_s,     u"application/x-java-archive"_s,
    u"application/x-java-jnlp-file"_s, u"application/x-msdownload"_s,
    u"application/x-ms-dos-executable"_s, u"application/x-msdos-program"_s,
    u"application/x-msi"_s,            u"application/x-ms-shortcut"_s,
    u"application/javascript"_s,       u"application/x-javascript"_s,
    u"text/javascript"_s,              u"application/x-perl"_s,
    u"application/x-python"_s,         u"text/x-python"_s,
    u"application/x-ruby"_s,           u"application/x-php"_s,
    u"application/x-appimage"_s,       u"application/vnd.debian.binary-package"_s,
    u"application/x-rpm"_s,            u"application/x-executable-script"_s,
    u"text/x-shellscript"_s,           u"application/vnd.android.package-archive"_s,
};

QString extensionOf(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.sliced(dot);
}

QString withExtension(const QString &name, const QString &ext)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return (dot < 0 ? name : name.first(dot)) + ext;
}

// Cuts the name to MaxNameBytes of UTF-8, keeping a short extension.
QString cutToLimit(const QString &name)
{
    if (name.toUtf8().size() <= MaxNameBytes)
        return name;
    QString ext = extensionOf(name);
    if (ext.toUtf8().size() > 16)
        ext.clear();
    QString base = name.first(name.size() - ext.size());
    while (!base.isEmpty() && (base + ext).toUtf8().size() > MaxNameBytes) {
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    return base + ext;
}

// Blanks of any script (U+00A0, U+3000, ...) and invisible format characters (U+200B, U+FEFF).
bool isBlank(QChar c)
{
    return c.isSpace() || c.category() == QChar::Other_Format;
}

QString trimDotsAndBlanks(QString name)
{
    qsizetype from = 0;
    while (from < name.size() && (name[from] == u'.' || isBlank(name[from])))
        ++from;
    qsizetype to = name.size();
    while (to > from && (name[to - 1] == u'.' || isBlank(name[to - 1])))
        --to;
    return name.sliced(from, to - from);
}

// A file kept from an earlier save is reused only when it is the user's own regular file (never
// through a link, never one another user put there) holding exactly these bytes.
bool ownFileWithBytes(const QString &path, const QByteArray &bytes)
{
    QFile f;
    if (!OpenRegularFile(f, path, QIODevice::ReadOnly))
        return false;
    struct stat st {};
    if (::fstat(f.handle(), &st) != 0 || st.st_uid != ::geteuid() || st.st_size != bytes.size())
        return false;
    return f.read(bytes.size() + 1) == bytes;
}

} // namespace

QString SafePartFileName(const QString &name)
{
    QString last = name;
    const qsizetype cut = std::max(last.lastIndexOf(u'/'), last.lastIndexOf(u'\\'));
    if (cut >= 0)
        last = last.sliced(cut + 1);
    if (HasControls(last, ControlSet::ControlsButFormat))
        return {};
    last.replace(u':', u'_');
    // A name carrying our temporaries' mark would be taken for a killed save's leftover and
    // removed by the next save beside it.
    const QString mark = QString::fromLatin1(kOwnTempMark);
    last.replace(mark, u'_' + mark.sliced(1));
    // Leading dots would hide the file (".profile"); trailing dots and blanks are lost or refused
    // by some file systems. Only dots and blanks: ".." and "." end up empty.
    last = trimDotsAndBlanks(last);
    // A format character inside the name would show it in another order ("a<U+202E>fdp.exe").
    if (last.isEmpty() || HasControls(last))
        return {};
    return trimDotsAndBlanks(cutToLimit(last));   // a cut may end in a blank or a dot again
}

bool IsLaunchableName(const QString &fileName)
{
    return kLaunchExtensions.contains(extensionOf(fileName).toLower());
}

bool IsLaunchableType(const QString &contentType)
{
    return kLaunchTypes.contains(contentType.trimmed().toLower());
}

bool IsLaunchableData(const QByteArray &bytes)
{
    const QMimeType type = QMimeDatabase().mimeTypeForData(bytes);
    for (const QString &t : kLaunchTypes)
        if (type.inherits(t))
            return true;
    return false;
}

QString ApplicationPartName(const QString &fileName, const QString &name,
                            const QString &contentType, const QString &fallbackName,
                            QString *mismatchNote)
{
    QString result = !fileName.isEmpty() ? fileName.toLower() : !name.isEmpty() ? name : fallbackName;
    QString clsid;
    const QString ext = ContentTypeGetExtn(contentType, clsid);
    if (!ext.isEmpty() && extensionOf(result) != ext) {
        if (mismatchNote)
            *mismatchNote = u"!! Warning, Mismatch File Extension for: "_s + result +
                            u", MIME Type: "_s + contentType + u", Extension:"_s + ext;
        result = withExtension(result, ext);
    }
    return result;
}

TSavedPart SavePartNoOverwrite(const QString &folder, const QString &safeName,
                               const QByteArray &bytes)
{
    TSavedPart out;
    if (safeName.isEmpty() || safeName != SafePartFileName(safeName)) {
        out.Error = u"Invalid Attachment File Name: "_s + safeName;
        return out;
    }
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists()) {
        out.Error = u"Can Not Find Directory: "_s + folder;
        return out;
    }
    const QString ext = extensionOf(safeName);
    const QString base = safeName.first(safeName.size() - ext.size());
    for (int n = 1; n <= MaxNumberedNames; ++n) {
        const QString candidate =
            n == 1 ? safeName : cutToLimit(base + u" ("_s + QString::number(n) + u')' + ext);
        const QString path = dir.filePath(candidate);
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            if (ownFileWithBytes(path, bytes)) {
                out.Path = path;
                out.Reused = true;
                return out;
            }
            continue;
        }
        // The part is written under a temporary name of the program's and takes its own name
        // only when whole, and only while that name is free: a file that appeared meanwhile is
        // never replaced, and a view killed midway leaves no cut file under the part's name (its
        // temporary file goes with the next view of that name). The file is the owner's alone.
        bool taken = false;
        const SaveResult saved = SaveNewFile(path, bytes, &taken);
        if (taken)
            continue;
        if (!saved.ok) {
            out.Error = saved.error;
            return out;
        }
        out.Path = path;
        return out;
    }
    out.Error = u"No Free File Name for: "_s + safeName;
    return out;
}

QString WritePartFile(const QString &path, const QByteArray &bytes)
{
    const SaveResult r = SaveFileAtomically(path, bytes, FileAccess::Shared);
    return r.ok ? QString() : r.error;
}
