#include "SecureFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::Literals::StringLiterals;

bool EnsurePrivateDir(const QString &dir)
{
    if (dir.isEmpty())
        return false;
    const QFileInfo fi(QDir::cleanPath(QFileInfo(dir).absoluteFilePath()));   // "a/b/" is "a/b"
    if (fi.isDir())
        return true;
    if (fi.isRoot() || !EnsurePrivateDir(fi.absolutePath()))
        return false;
    QDir parent = fi.absoluteDir();
    if (!parent.mkdir(fi.fileName()) && !parent.exists(fi.fileName()))
        return false;
    QFile::setPermissions(fi.absoluteFilePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

SaveResult SaveFileAtomically(const QString &fileName, const QByteArray &data)
{
    if (fileName.isEmpty())
        return {false, u"No file name"_s};
    const QString dir = QFileInfo(fileName).absolutePath();
    if (!EnsurePrivateDir(dir))
        return {false, u"Can not create directory: "_s + dir};
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        return {false, f.errorString()};
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(data) != data.size()) {
        const QString err = f.errorString();
        f.cancelWriting();
        return {false, err};
    }
    if (!f.commit())
        return {false, f.errorString()};
    return {true, {}};
}
