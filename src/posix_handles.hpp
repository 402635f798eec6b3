#ifndef TAVIK_FILESYSTEM_SRC_POSIX_HANDLES_HPP
#define TAVIK_FILESYSTEM_SRC_POSIX_HANDLES_HPP

// Owners of the system's descriptors and directory streams, so that each is
// closed in exactly one place on every way out of a call.

#include <dirent.h>
#include <unistd.h>

namespace tavik {
namespace filesystem {
namespace detail {

/// Owns an open file descriptor (or none, -1) and closes it once.
class scoped_fd {
public:
    explicit scoped_fd(int fd = -1) noexcept : m_fd(fd) {}
    scoped_fd(const scoped_fd&) = delete;
    scoped_fd& operator=(const scoped_fd&) = delete;
    ~scoped_fd() { close(); }

    int get() const noexcept { return m_fd; }
    bool is_open() const noexcept { return m_fd >= 0; }

    /// Closes the descriptor held, if any, and holds fd instead.
    void reset(int fd = -1) noexcept
    {
        close();
        m_fd = fd;
    }

    /// Hands the descriptor to a new owner without closing it.
    int release() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    /// Closes now; false, with errno set, when close reports a failure.
    /// Holding nothing is success.
    bool close() noexcept
    {
        if (m_fd < 0)
            return true;
        // Not retried on EINTR: the descriptor is released either way.
        const int result = ::close(m_fd);
        m_fd = -1;
        return result == 0;
    }

private:
    int m_fd;
};

/// Owns an open directory stream (or none) and the descriptor under it.
class scoped_dir {
public:
    explicit scoped_dir(DIR* dir = nullptr) noexcept : m_dir(dir) {}
    scoped_dir(const scoped_dir&) = delete;
    scoped_dir& operator=(const scoped_dir&) = delete;
    ~scoped_dir() { reset(); }

    DIR* get() const noexcept { return m_dir; }
    bool is_open() const noexcept { return m_dir != nullptr; }

    /// Closes the stream held, if any, and holds dir instead.
    void reset(DIR* dir = nullptr) noexcept
    {
        // A failing closedir leaves nothing to retry or report.
        if (m_dir)
            ::closedir(m_dir);
        m_dir = dir;
    }

private:
    DIR* m_dir;
};

} // namespace detail
} // namespace filesystem
} // namespace tavik

#endif
