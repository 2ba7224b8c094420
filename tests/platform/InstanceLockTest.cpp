/*
 * Tests of the single-instance lock: one holder per name and folder until that holder is
 * destroyed, exactly one winner when several start at once, and open failures reported as Failed
 * rather than HeldElsewhere. Further tests check the lock folder choice: the runtime folder when
 * XDG_RUNTIME_DIR is set, else a private folder under XDG_DATA_HOME. FolderVariables captures both
 * variables on construction and puts them back on destruction, so a test's changes do not reach
 * later tests. The root-only test forks a child that switches to the nobody account and holds a
 * planted lock, using a pipe to report when it holds it.
 */
#include "ForeignOwner.h"
#include "InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Sets the folders' variables for one test and puts back what was there.
class FolderVariables {
public:
    // qgetenv gives a null array for an unset variable, which restore reads as "unset it again"
    // rather than "set it empty".
    FolderVariables() : m_runtime(qgetenv("XDG_RUNTIME_DIR")), m_data(qgetenv("XDG_DATA_HOME")) {}
    ~FolderVariables()
    {
        restore("XDG_RUNTIME_DIR", m_runtime);
        restore("XDG_DATA_HOME", m_data);
    }
    FolderVariables(const FolderVariables &) = delete;
    FolderVariables &operator=(const FolderVariables &) = delete;

private:
    static void restore(const char *name, const QByteArray &value)
    {
        // A variable that was set but empty is non-null, so it is put back as empty instead of
        // being removed.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray m_runtime;
    QByteArray m_data;
};

} // namespace

TEST(InstanceLock, OnlyOneHolderUntilReleased)
{
    QTemporaryDir tmp;
    auto first = std::make_unique<InstanceLock>(tmp.path(), u"APPLICATION-TARVOLIN"_s);
    ASSERT_EQ(first->result(), InstanceLock::Result::Acquired) << first->error().toStdString();
    EXPECT_EQ(first->fileName(), tmp.filePath(u"APPLICATION-TARVOLIN.lock"_s));
    // After masking to the permission bits, removing owner read and write must leave nothing: a
    // 0644 file would leave the group and other read bits and fail.
    EXPECT_EQ(QFile::permissions(first->fileName()) & 0x0FFF & ~(QFile::ReadOwner | QFile::WriteOwner
                                                                 | QFile::ReadUser | QFile::WriteUser), 0);

    const InstanceLock second(tmp.path(), u"APPLICATION-TARVOLIN"_s);
    EXPECT_EQ(second.result(), InstanceLock::Result::HeldElsewhere);
    EXPECT_TRUE(second.error().isEmpty());
    // Another name in the same folder is its own lock and is not blocked by the first.
    EXPECT_TRUE(InstanceLock(tmp.path(), u"APPLICATION-OTHER"_s).held());

    // Destroying the holder releases the lock, so a new lock under the same name acquires it.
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
            // Every thread waits here so that all constructors run as close together as possible.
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
        // Losing the race must read as HeldElsewhere, never as Failed.
        EXPECT_NE(l->result(), InstanceLock::Result::Failed);
    }
    EXPECT_EQ(held, 1);
}

TEST(InstanceLock, FailureIsNotMistakenForAnotherInstance)
{
    QTemporaryDir tmp;
    // The folder does not exist, so opening the lock file fails.
    const InstanceLock lock(tmp.filePath(u"missing-folder"_s), u"APPLICATION-X"_s);
    EXPECT_EQ(lock.result(), InstanceLock::Result::Failed);
    EXPECT_TRUE(lock.error().startsWith(u"Can Not Open Lock File: "_s)) << lock.error().toStdString();

    // A symbolic link planted under the lock's name is not followed.
    ASSERT_TRUE(QFile::link(tmp.filePath(u"target"_s), tmp.filePath(u"APPLICATION-Y.lock"_s)));
    EXPECT_EQ(InstanceLock(tmp.path(), u"APPLICATION-Y"_s).result(), InstanceLock::Result::Failed);
    // The link's target would exist if the open had followed the link with O_CREAT.
    EXPECT_FALSE(QFile::exists(tmp.filePath(u"target"_s)));
}

TEST(InstanceLock, FolderIsRuntimeDirElsePrivateDataFolder)
{
    QTemporaryDir tmp;
    const FolderVariables restored;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.path()));
    EXPECT_EQ(InstanceLockFolder(), tmp.path());

    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath(u"data"_s)));
    const QString fallback = InstanceLockFolder();
    // With no runtime folder, the expected fallback is XDG_DATA_HOME plus a Tarvolin sub-folder,
    // with owner-only permissions.
    EXPECT_EQ(fallback, tmp.filePath(u"data/Tarvolin"_s));
    EXPECT_EQ(QFile::permissions(fallback) & 0x0FFF & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                        | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser), 0);
    EXPECT_TRUE(InstanceLock(fallback, u"APPLICATION-Z"_s).held());
}

// Another account plants the lock file in a runtime folder both may write in and holds it: the
// program still starts, with its lock in the private data folder.
TEST(InstanceLock, ARuntimeFolderOthersMayWriteInIsNotUsed)
{
    TV_REQUIRE_ROOT();
    QTemporaryDir tmp;
    // 0711 lets nobody pass through the temporary folder to reach the shared one.
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0711), 0);   // the other account passes
    const QString shared = tmp.filePath(u"run"_s);
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    const QByteArray planted = QFile::encodeName(shared + u"/APPLICATION-TARVOLIN.lock"_s);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const uid_t nobody = tvtest::NobodyUid();
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {   // the other account: only async-signal-safe calls until it is killed
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(1);
        // The child creates the lock file itself, so nobody owns it.
        const int fd = ::open(planted.constData(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        (void)::write(ready[1], "1", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that exits before writing makes read
    // return 0 and held false.
    const bool held = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);

    const FolderVariables restored;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(shared));
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath(u"data"_s)));
    const QString folder = InstanceLockFolder();
    // The lock is taken while the child still holds the planted file; the child is killed only
    // afterwards.
    const InstanceLock lock(folder, u"APPLICATION-TARVOLIN"_s);
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);

    // Checked only after kill and waitpid, so the child is reaped even when it failed.
    ASSERT_TRUE(held) << "the other account could not hold the planted lock";
    EXPECT_EQ(folder, tmp.filePath(u"data/Tarvolin"_s));
    // The runtime folder is writable by others, so the expected folder is the data folder and the
    // planted lock is not in the way.
    EXPECT_EQ(lock.result(), InstanceLock::Result::Acquired) << lock.error().toStdString();
}
