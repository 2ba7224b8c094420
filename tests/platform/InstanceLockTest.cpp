#include "InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

TEST(InstanceLock, OnlyOneHolderUntilReleased)
{
    QTemporaryDir tmp;
    auto first = std::make_unique<InstanceLock>(tmp.path(), u"APPLICATION-TARVOLIN"_s);
    ASSERT_EQ(first->result(), InstanceLock::Result::Acquired) << first->error().toStdString();
    EXPECT_EQ(first->fileName(), tmp.filePath(u"APPLICATION-TARVOLIN.lock"_s));
    EXPECT_EQ(QFile::permissions(first->fileName()) & 0x0FFF & ~(QFile::ReadOwner | QFile::WriteOwner
                                                                 | QFile::ReadUser | QFile::WriteUser), 0);

    const InstanceLock second(tmp.path(), u"APPLICATION-TARVOLIN"_s);
    EXPECT_EQ(second.result(), InstanceLock::Result::HeldElsewhere);
    EXPECT_TRUE(second.error().isEmpty());
    EXPECT_TRUE(InstanceLock(tmp.path(), u"APPLICATION-OTHER"_s).held());

    first.reset();
    EXPECT_TRUE(InstanceLock(tmp.path(), u"APPLICATION-TARVOLIN"_s).held());
}

TEST(InstanceLock, SimultaneousStartsHaveOneWinner)
{
    QTemporaryDir tmp;
    constexpr int kStarts = 8;
    std::vector<std::unique_ptr<InstanceLock>> locks(kStarts);
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kStarts; ++i)
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            locks[i] = std::make_unique<InstanceLock>(tmp.path(), u"APPLICATION-RACE"_s);
        });
    go = true;
    for (auto &t : threads)
        t.join();
    int held = 0;
    for (const auto &l : locks) {
        held += l->held();
        EXPECT_NE(l->result(), InstanceLock::Result::Failed);
    }
    EXPECT_EQ(held, 1);
}

TEST(InstanceLock, FailureIsNotMistakenForAnotherInstance)
{
    QTemporaryDir tmp;
    const InstanceLock lock(tmp.filePath(u"missing-folder"_s), u"APPLICATION-X"_s);
    EXPECT_EQ(lock.result(), InstanceLock::Result::Failed);
    EXPECT_TRUE(lock.error().startsWith(u"Can Not Open Lock File: "_s)) << lock.error().toStdString();

    // A symbolic link planted under the lock's name is not followed.
    ASSERT_TRUE(QFile::link(tmp.filePath(u"target"_s), tmp.filePath(u"APPLICATION-Y.lock"_s)));
    EXPECT_EQ(InstanceLock(tmp.path(), u"APPLICATION-Y"_s).result(), InstanceLock::Result::Failed);
    EXPECT_FALSE(QFile::exists(tmp.filePath(u"target"_s)));
}

TEST(InstanceLock, FolderIsRuntimeDirElsePrivateDataFolder)
{
    QTemporaryDir tmp;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.path()));
    EXPECT_EQ(InstanceLockFolder(), tmp.path());

    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath(u"data"_s)));
    const QString fallback = InstanceLockFolder();
    EXPECT_EQ(fallback, tmp.filePath(u"data/Tarvolin"_s));
    EXPECT_EQ(QFile::permissions(fallback) & 0x0FFF & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                        | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), 0);
    EXPECT_TRUE(InstanceLock(fallback, u"APPLICATION-Z"_s).held());

    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    if (oldRuntime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_DATA_HOME", oldData);
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
}
