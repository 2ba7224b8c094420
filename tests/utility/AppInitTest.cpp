/*
 * Checks that MakeUniqueAppString builds the instance key from the executable's file name alone,
 * upper-cased and given a prefix. It also checks that InitInstance takes a lock in a given folder,
 * that a second InstanceLock with the same key is refused, and that AppInitShutdown releases the
 * lock. The second test depends on the call order: init, checks, shutdown, then a failing init on
 * a missing folder, then shutdown again.
 */
#include "AppInit.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(AppInit, UniqueApplicationStringFromFileName)
{
    // The folder is ignored, a backslash becomes an underscore, and an empty path or a path with
    // no file name gives the UNKNOWN key.
    const struct { QString path, name; } rows[] = {
        {u"/opt/tarvolin/mail.exe"_s, u"APPLICATION-MAIL.EXE"_s},
        {u"/home/ann/bin/mail.exe"_s, u"APPLICATION-MAIL.EXE"_s},   // same name, other folder
        {u"/usr/bin/Tarvolin"_s, u"APPLICATION-TARVOLIN"_s},
        {u"/usr/bin/tarvolin2"_s, u"APPLICATION-TARVOLIN2"_s},
        {u"/usr/bin/a\\b"_s, u"APPLICATION-A_B"_s},
        {u""_s, u"APPLICATION-UNKNOWN"_s},
        {u"/usr/bin/"_s, u"APPLICATION-UNKNOWN"_s},
    };
    for (const auto &r : rows)
        EXPECT_EQ(MakeUniqueAppString(r.path), r.name) << r.path.toStdString();

    SetUniqueAppString();
    EXPECT_EQ(UniqueApplicationString, u"APPLICATION-TEST_UTILITY"_s);
}

TEST(AppInit, SecondInstanceRefusedAndFailureSaysWhy)
{
    QTemporaryDir tmp;
    SetUniqueAppString(u"/somewhere/mail.exe"_s);
    InitInstance(tmp.path());
    EXPECT_TRUE(IsFirstInstance);
    EXPECT_TRUE(InstanceGuardError.isEmpty());
    ASSERT_TRUE(InstanceMutexHandle);

    // Another process started from another folder under the same file name.
    EXPECT_EQ(InstanceLock(tmp.path(), MakeUniqueAppString(u"/elsewhere/mail.exe"_s)).result(),
              InstanceLock::Result::HeldElsewhere);
    // A key built from a different file name is a separate lock, so it is granted while the first
    // is held.
    EXPECT_TRUE(InstanceLock(tmp.path(), MakeUniqueAppString(u"/elsewhere/other.exe"_s)).held());

    AppInitShutdown();
    EXPECT_FALSE(InstanceMutexHandle);
    // After shutdown the same key can be taken again, which shows the handle was really released.
    EXPECT_TRUE(InstanceLock(tmp.path(), UniqueApplicationString).held());

    // A folder that does not exist makes the check itself fail, so the process is not counted as
    // first and the error text says why.
    InitInstance(tmp.filePath(u"no/such/folder"_s));
    EXPECT_FALSE(IsFirstInstance);
    EXPECT_TRUE(InstanceGuardError.startsWith(u"Can Not Check For Another Running Instance: "_s))
        << InstanceGuardError.toStdString();
    AppInitShutdown();
}
