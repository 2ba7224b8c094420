#include "UserFolders.h"

#include "SecureFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

QString UserDataFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return QCoreApplication::applicationDirPath();
    const QString dir = base + u"/Tarvolin"_s;
    // A folder that exists but is not private is still the one named: its users say why.
    if (!EnsurePrivateDir(dir) && !QFileInfo(dir).isDir())
        return QCoreApplication::applicationDirPath();
    return dir;
}

QString RegistryFileName(const QString &company, const QString &product)
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = UserDataFolder();
    return base + u'/' + company + u'/' + product + u".ini"_s;
}
