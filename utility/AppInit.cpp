/*
 * Works out a lock name for the program from the executable's file name and takes an InstanceLock
 * under it. The outcome is left in globals: whether this process is the first instance, the held
 * lock, and any error text. SetUniqueAppString must run before InitInstance because the lock is
 * named by UniqueApplicationString; AppInitStartup calls them in that order.
 */
#include "AppInit.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

using namespace Qt::Literals::StringLiterals;

QString UniqueApplicationString;
std::unique_ptr<InstanceLock> InstanceMutexHandle;
bool IsFirstInstance = false;
QString InstanceGuardError;

QString MakeUniqueAppString(const QString &programPath)
{
    QString name = QFileInfo(programPath).fileName();
    // Example: /opt/tarvolin/tarvolin gives APPLICATION-TARVOLIN.
    if (name.isEmpty())
        name = u"UNKNOWN"_s;
    name = u"APPLICATION-"_s + name;
    name.replace(u'\\', u'_');
    return QLocale().toUpper(name);
}

void SetUniqueAppString(const QString &programPath)
{
    QString path = programPath;
    if (path.isEmpty())
        path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                            : QFileInfo(u"/proc/self/exe"_s).symLinkTarget();
    UniqueApplicationString = MakeUniqueAppString(path);
}

void InitInstance(const QString &lockFolder)
{
    // A lock from an earlier call is released and the old error cleared before trying again.
    InstanceMutexHandle.reset();
    InstanceGuardError.clear();
    auto lock = std::make_unique<InstanceLock>(lockFolder.isEmpty() ? InstanceLockFolder() : lockFolder,
                                               UniqueApplicationString);
    IsFirstInstance = lock->held();
    if (lock->result() == InstanceLock::Result::Failed)
        InstanceGuardError = u"Can Not Check For Another Running Instance: "_s + lock->error();
    // A lock that is not held is destroyed here, so InstanceMutexHandle stays null for a second
    // instance or a failure.
    if (lock->held())
        InstanceMutexHandle = std::move(lock);
}

void AppInitStartup()
{
    IsFirstInstance = false;
    SetUniqueAppString();
    InitInstance();
}

void AppInitShutdown()
{
    if (IsFirstInstance)
        InstanceMutexHandle.reset();
}
