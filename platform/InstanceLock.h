// InstanceLock: an exclusive lock file that marks the one running instance of the program.
#pragma once

#include <QString>

// Holds an `flock` on "<folder>/<name>.lock" for its lifetime. Taking the lock is one atomic
// step, so of two processes starting at the same moment exactly one gets it; the kernel frees it
// when the process ends, also after a crash. The lock file itself stays (removing it would let a
// later start lock a different file than a process that opened the old one).
class InstanceLock {
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    // Tries once, without waiting.
    InstanceLock(const QString &folder, const QString &name);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    [[nodiscard]] Result result() const { return m_result; }
    [[nodiscard]] bool held() const { return m_result == Result::Acquired; }
    // Why the lock could not be made (Result::Failed); empty otherwise.
    [[nodiscard]] const QString &error() const { return m_error; }
    [[nodiscard]] const QString &fileName() const { return m_fileName; }

private:
    QString m_fileName;
    QString m_error;
    Result m_result = Result::Failed;
    int m_fd = -1;
};

// Where instance locks live: $XDG_RUNTIME_DIR when it names an absolute folder that passes
// PrivateDirProblem, else the per-user private data folder.
[[nodiscard]] QString InstanceLockFolder();
