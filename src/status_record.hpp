#ifndef TAVIK_FILESYSTEM_SRC_STATUS_RECORD_HPP
#define TAVIK_FILESYSTEM_SRC_STATUS_RECORD_HPP

// The system's status record turned into the library's file_status.

#include <tavik/filesystem/operations.hpp>

#include <sys/stat.h>

namespace tavik {
namespace filesystem {
namespace detail {

/// The file type that st_mode's type bits name. The S_IS macros, not the
/// S_IF constants, since POSIX leaves those to its XSI option.
inline file_type file_type_of(mode_t mode) noexcept
{
    if (S_ISREG(mode))
        return file_type::regular;
    if (S_ISDIR(mode))
        return file_type::directory;
    if (S_ISLNK(mode))
        return file_type::symlink;
    if (S_ISBLK(mode))
        return file_type::block;
    if (S_ISCHR(mode))
        return file_type::character;
    if (S_ISFIFO(mode))
        return file_type::fifo;
    if (S_ISSOCK(mode))
        return file_type::socket;
    return file_type::unknown;
}

inline file_status to_file_status(const struct stat& st) noexcept
{
    file_status result;
    result.type = file_type_of(st.st_mode);
    result.size = static_cast<std::uintmax_t>(st.st_size);
    result.last_write_time = st.st_mtime;
    result.device = static_cast<std::uint64_t>(st.st_dev);
    result.inode = static_cast<std::uint64_t>(st.st_ino);
    result.link_count = static_cast<std::uintmax_t>(st.st_nlink);
    result.permissions = static_cast<unsigned>(st.st_mode & 07777);
    return result;
}

} // namespace detail
} // namespace filesystem
} // namespace tavik

#endif
