// LockedFile: an open descriptor holding an exclusive lock on its file (the store's sequence
// and archive files, which several programs may share); closing it releases the lock.
#pragma once

#include <utility>

#include <unistd.h>

class LockedFile {
public:
    LockedFile() = default;
    explicit LockedFile(int fd) : m_fd(fd) {}
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;
    LockedFile(LockedFile &&o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    LockedFile &operator=(LockedFile &&o) noexcept
    {
        reset();
        m_fd = std::exchange(o.m_fd, -1);
        return *this;
    }
    ~LockedFile() { reset(); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    [[nodiscard]] int fd() const { return m_fd; }
    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
