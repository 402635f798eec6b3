// Everything that calls the operating system: status queries, modifying
// operations, the working directory, directory iteration.

#include <tavik/filesystem/operations.hpp>

#include "system_error.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <new>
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

// Directory iteration.

// The directory stream value that means "no stream open".
#define TAVIK_INVALID_HANDLE_VALUE nullptr

namespace {

// Used when a directory reports no name-length limit.
constexpr long fallback_name_max = NAME_MAX > 255 ? NAME_MAX : 255;

void find_close(DIR* handle)
{
    assert(handle != TAVIK_INVALID_HANDLE_VALUE);
    // Nothing useful can be done about a failed close: the stream is gone either way.
    ::closedir(handle);
}

} // namespace

namespace detail {

struct dir_itr_imp {
    path entry_path;
    DIR* handle = TAVIK_INVALID_HANDLE_VALUE;
    // The record every read fills, allocated once per stream. A system may
    // declare d_name shorter than the names a directory delivers, so its size
    // comes from the directory's name-length limit.
    std::unique_ptr<char[]> entry_storage;
    dirent* entry = nullptr;

    dir_itr_imp() = default;
    dir_itr_imp(const dir_itr_imp&) = delete;
    dir_itr_imp& operator=(const dir_itr_imp&) = delete;
    ~dir_itr_imp()
    {
        if (handle != TAVIK_INVALID_HANDLE_VALUE)
            find_close(handle);
    }
};

} // namespace detail

namespace {

const directory_iterator end_itr;

// Opens dir into handle without reading an entry; the "." returned stands
// for a first entry and is skipped like any other dot.
const char* find_first_file(const char* dir, DIR*& handle)
{
    static const char dummy_first_name[] = ".";
    handle = ::opendir(dir);
    return handle != TAVIK_INVALID_HANDLE_VALUE ? dummy_first_name : nullptr;
}

// Places a record with room for the longest name the open stream can deliver.
void make_entry_record(detail::dir_itr_imp& imp)
{
    long name_max = ::fpathconf(::dirfd(imp.handle), _PC_NAME_MAX);
    if (name_max < 0)
        name_max = fallback_name_max;
    const std::size_t size =
        std::max(sizeof(dirent), offsetof(dirent, d_name) + static_cast<std::size_t>(name_max) + 1);
    imp.entry_storage.reset(new char[size]);
    imp.entry = ::new (imp.entry_storage.get()) dirent;
}

// One read into entry; returns the error number, 0 also at the end of the
// directory, where *result is null.
int readdir_r_simulator(DIR* dirp, dirent* entry, dirent** result)
{
    if (::sysconf(_SC_THREAD_SAFE_FUNCTIONS) >= 0) {
        // Deprecated by glibc, but it is the re-entrant read the system says it offers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        return ::readdir_r(dirp, entry, result);
#pragma GCC diagnostic pop
    }
    // readdir tells the end from an error only through errno.
    errno = 0;
    *result = nullptr;
    const dirent* read = ::readdir(dirp);
    if (read == nullptr)
        return detail::system_error_code();
    std::strcpy(entry->d_name, read->d_name);
    *result = entry;
    return 0;
}

// The next entry's name, or null at the end; a read error names ph.
const char* find_next_file(DIR* handle, const path& ph, dirent* entry)
{
    dirent* result = nullptr;
    const int err = readdir_r_simulator(handle, entry, &result);
    if (err != 0)
        detail::throw_system_error("tavik::filesystem::directory_iterator::operator++", ph, err);
    return result != nullptr ? result->d_name : nullptr;
}

bool is_empty_directory(const path& dir_path)
{
    return directory_iterator(dir_path) == end_itr;
}

} // namespace

namespace detail {

void dir_itr_init(dir_itr_imp_ptr& m_imp, const path& dir_path)
{
    static const char who[] = "tavik::filesystem::directory_iterator constructor";
    m_imp = std::make_shared<dir_itr_imp>();
    // Nothing is opened, so errno would be stale: report what opening "" says.
    if (dir_path.empty())
        throw_system_error(who, dir_path, ENOENT);
    if (find_first_file(dir_path.native_directory_string().c_str(), m_imp->handle) == nullptr)
        throw_system_error(who, dir_path);
    make_entry_record(*m_imp);
    m_imp->entry_path = dir_path;
    // Each entry's name replaces this placeholder leaf.
    m_imp->entry_path.m_path_append("dummy", no_check);
    dir_itr_increment(m_imp);
}

void dir_itr_increment(dir_itr_imp_ptr& m_imp)
{
    assert(m_imp.get());
    assert(m_imp->handle != TAVIK_INVALID_HANDLE_VALUE);
    while (const char* name = find_next_file(m_imp->handle, m_imp->entry_path, m_imp->entry)) {
        if (!dot_or_dot_dot(name)) {
            m_imp->entry_path.m_replace_leaf(name);
            return;
        }
    }
    m_imp.reset();
}

path& dir_itr_dereference(const dir_itr_imp_ptr& m_imp)
{
    assert(m_imp.get());
    return m_imp->entry_path;
}

} // namespace detail

bool _is_empty(const path& ph)
{
    struct stat path_stat;
    if (::stat(ph.string().c_str(), &path_stat) != 0)
        detail::throw_system_error("tavik::filesystem::is_empty", ph);
    return S_ISDIR(path_stat.st_mode) ? is_empty_directory(ph) : path_stat.st_size == 0;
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

} // namespace filesystem
} // namespace tavik
