// Everything that calls the operating system: status queries, modifying
// operations, the working directory, directory iteration.

#include <tavik/filesystem/operations.hpp>

#include "system_error.hpp"

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace tavik {
namespace filesystem {

// Status queries.

bool exists(const path& ph)
{
    struct stat path_stat;
    if (::stat(ph.string().c_str(), &path_stat) != 0) {
        const int err = detail::system_error_code();
        // Anything but "not there" leaves existence undecided: count it as existing.
        return err != ENOENT && err != ENOTDIR;
    }
    return true;
}

bool symbolic_link_exists(const path& ph)
{
    struct stat path_stat;
    return ::lstat(ph.native_file_string().c_str(), &path_stat) == 0 && S_ISLNK(path_stat.st_mode);
}

bool is_directory(const path& ph)
{
    struct stat path_stat;
    if (::stat(ph.native_directory_string().c_str(), &path_stat) != 0)
        detail::throw_system_error("tavik::filesystem::is_directory", ph);
    return S_ISDIR(path_stat.st_mode);
}

bool equivalent(const path& ph1, const path& ph2)
{
    struct stat s1;
    const int s1_result = ::stat(ph1.string().c_str(), &s1);
    // Taken before the second call can overwrite it.
    const int error1 = s1_result != 0 ? detail::system_error_code() : 0;
    struct stat s2;
    const int s2_result = ::stat(ph2.string().c_str(), &s2);
    if (s1_result != 0 || s2_result != 0) {
        if (s1_result == 0 || s2_result == 0)
            return false;
        assert(s1_result != 0 && s2_result != 0);
        detail::throw_system_error("tavik::filesystem::equivalent", ph1, error1);
    }
    return s1.st_dev == s2.st_dev && s1.st_ino == s2.st_ino && s1.st_size == s2.st_size &&
           s1.st_mtim.tv_sec == s2.st_mtim.tv_sec;
}

std::intmax_t file_size(const path& ph)
{
    struct stat path_stat;
    if (::stat(ph.string().c_str(), &path_stat) != 0)
        detail::throw_system_error("tavik::filesystem::file_size", ph);
    if (S_ISDIR(path_stat.st_mode))
        throw_exception(filesystem_error("tavik::filesystem::file_size", ph,
                                         "invalid: is a directory", is_directory_error));
    return static_cast<std::intmax_t>(path_stat.st_size);
}

std::time_t last_write_time(const path& ph)
{
    struct stat path_stat;
    if (::stat(ph.string().c_str(), &path_stat) != 0)
        detail::throw_system_error("tavik::filesystem::last_write_time", ph);
    return path_stat.st_mtim.tv_sec;
}

bool possible_large_file_size_support() noexcept
{
    static_assert(sizeof(off_t) >= 8, "the library is built with 64-bit file sizes");
    return true;
}

// Modifying operations.

bool create_directory(const path& dir_path)
{
    if (::mkdir(dir_path.native_directory_string().c_str(), S_IRWXU | S_IRWXG | S_IRWXO) == 0)
        return true;
    if (detail::system_error_code() != EEXIST)
        detail::throw_system_error("tavik::filesystem::create_directory", dir_path);
    if (is_directory(dir_path))
        return false;
    throw_exception(filesystem_error("tavik::filesystem::create_directory", dir_path,
                                     "path exists and is not a directory", not_directory_error));
}

// Working directory and completion.

path current_path()
{
    // getcwd says ERANGE until the buffer holds the name and its zero.
    for (long path_max = 32;; path_max *= 2) {
        const std::unique_ptr<char[]> buf(new char[path_max]);
        if (::getcwd(buf.get(), static_cast<std::size_t>(path_max)) != nullptr)
            return path(buf.get(), native);
        const std::int32_t err = detail::system_error_code();
        if (err != ERANGE)
            detail::throw_system_error("tavik::filesystem::current_path", path(), err);
    }
}

const path& initial_path()
{
    static path init_path;
    // Stays empty after a failed call, so the next call tries again.
    if (init_path.empty())
        init_path = current_path();
    return init_path;
}

path system_complete(const path& ph)
{
    return ph.empty() || ph.is_complete() ? ph : current_path() / ph;
}

path complete(const path& ph, const path& base)
{
    assert(base.is_complete() && (ph.is_complete() || !ph.has_root_name()));
    return ph.empty() || ph.is_complete() ? ph : base / ph;
}

} // namespace filesystem
} // namespace tavik
