/*
 * Picks the PEM bundle path only in bundle mode with a file named and present.
 */
#include "MailQuSettings.h"

#include <QCoreApplication>
#include <QFileInfo>

QString MailQuBundleInUse(TMailVerifyMethod method, const QString &rootFile, QString *missing)
{
    if (method != MailSslVerBundle || rootFile.isEmpty())
        return {};
    QString name = rootFile;
    if (QFileInfo(name).isRelative())
        name = QCoreApplication::applicationDirPath() + u'/' + name;
    if (QFileInfo::exists(name))
        return name;
    // missing is set only when bundle mode names a file that is absent.
    if (missing)
        *missing = name;
    return {};
}
