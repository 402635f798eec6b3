// Everything that calls the operating system: status queries, modifying
// operations, the working directory, directory iteration.

#include <tavik/filesystem/operations.hpp>

#include "platform.hpp"
#include "posix_handles.hpp"
#include "system_error.hpp"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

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

path read_symlink(const path& ph)
{
    // readlink says nothing about a cut-off text: a result that fills the
    // buffer may have been cut, so the buffer grows until one does not.
    for (std::size_t size = 256;; size *= 2) {
        const std::unique_ptr<char[]> buf(new char[size]);
        const ssize_t n = ::readlink(ph.string().c_str(), buf.get(), size);
        if (n < 0)
            detail::throw_system_error("tavik::filesystem::read_symlink", ph);
        if (static_cast<std::size_t>(n) < size)
            return path(std::string(buf.get(), static_cast<std::size_t>(n)), native);
    }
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

void last_write_time(const path& ph, std::time_t new_time)
{
    struct stat path_stat;
    if (::stat(ph.string().c_str(), &path_stat) != 0)
        detail::throw_system_error("tavik::filesystem::last_write_time", ph);
    ::utimbuf buf;
    buf.actime = path_stat.st_atime;
    buf.modtime = new_time;
    if (::utime(ph.string().c_str(), &buf) != 0)
        detail::throw_system_error("tavik::filesystem::last_write_time", ph);
}

bool remove(const path& ph)
{
    if (!exists(ph) && !symbolic_link_exists(ph))
        return false;
    if (::remove(ph.string().c_str()) != 0) {
        const int err = detail::system_error_code();
        // Some systems say EEXIST for a directory that is not empty.
        detail::throw_system_error("tavik::filesystem::remove", ph,
                                   err == EEXIST ? ENOTEMPTY : err);
    }
    return true;
}

namespace {

// An entry met by remove_all's walk, named by its parent and its leaf, so
// that its full path is only built when an error has to name it.
class walk_entry {
public:
    explicit walk_entry(const path& top) noexcept : m_parent(nullptr), m_top(&top), m_leaf(nullptr)
    {
    }
    walk_entry(const walk_entry& parent, const char* leaf) noexcept
        : m_parent(&parent), m_top(nullptr), m_leaf(leaf)
    {
    }

    path full_path() const
    {
        std::vector<const char*> leaves;
        const walk_entry* e = this;
        for (; e->m_parent; e = e->m_parent)
            leaves.push_back(e->m_leaf);
        path result = *e->m_top;
        for (auto leaf = leaves.rbegin(); leaf != leaves.rend(); ++leaf)
            result.m_path_append(*leaf, no_check);
        return result;
    }

private:
    const walk_entry* m_parent;
    const path* m_top;
    const char* m_leaf;
};

[[noreturn]] void throw_walk_error(const char* who, const walk_entry& entry, int err)
{
    detail::throw_system_error(who, entry.full_path(), err);
}

// Decided from the entry's own type where the directory reports it, else
// from its status; a symbolic link is never followed.
bool is_directory_entry(int dir_fd, const dirent& ent, const walk_entry& entry)
{
    if (ent.d_type != DT_UNKNOWN)
        return ent.d_type == DT_DIR;
    struct stat entry_stat;
    if (::fstatat(dir_fd, ent.d_name, &entry_stat, AT_SYMLINK_NOFOLLOW) != 0)
        throw_walk_error("tavik::filesystem::is_directory", entry, detail::system_error_code());
    return S_ISDIR(entry_stat.st_mode);
}

unsigned long remove_entry(int parent_fd, const char* name, bool is_dir, const walk_entry& entry);

// Removes everything inside the directory open as dir_fd, depth first, and
// returns how many paths that was. The stream takes the descriptor over.
unsigned long remove_contents(detail::scoped_fd& dir_fd, const walk_entry& dir)
{
    const detail::scoped_dir stream(::fdopendir(dir_fd.get()));
    if (!stream.is_open())
        throw_walk_error("tavik::filesystem::directory_iterator constructor", dir,
                         detail::system_error_code());
    dir_fd.release();

    unsigned long count = 0;
    for (;;) {
        errno = 0;
        const dirent* ent = ::readdir(stream.get());
        if (!ent) {
            if (errno != 0)
                throw_walk_error("tavik::filesystem::directory_iterator::operator++", dir,
                                 detail::system_error_code());
            return count;
        }
        if (detail::dot_or_dot_dot(ent->d_name))
            continue;
        const walk_entry entry(dir, ent->d_name);
        const int fd = ::dirfd(stream.get());
        count += remove_entry(fd, ent->d_name, is_directory_entry(fd, *ent, entry), entry);
    }
}

// Removes name, relative to parent_fd, and everything below it; returns how
// many paths were removed, the entry included.
unsigned long remove_entry(int parent_fd, const char* name, bool is_dir, const walk_entry& entry)
{
    unsigned long count = 1;
    if (is_dir) {
        // Opened relative to the parent and never through a link, so a swap
        // of the directory for a symbolic link cannot lead the walk elsewhere.
        detail::scoped_fd dir_fd(
            ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir_fd.is_open()) {
            count += remove_contents(dir_fd, entry);
        } else {
            const int err = detail::system_error_code();
            // Replaced by a non-directory since it was seen: remove that
            // entry itself, never what it may point to.
            if (err != ENOTDIR && err != ELOOP)
                throw_walk_error("tavik::filesystem::directory_iterator constructor", entry, err);
            is_dir = false;
        }
    }
    if (::unlinkat(parent_fd, name, is_dir ? AT_REMOVEDIR : 0) != 0) {
        const int err = detail::system_error_code();
        // An entry that vanished meanwhile still counts, as with remove.
        if (err != ENOENT)
            throw_walk_error("tavik::filesystem::remove", entry, err == EEXIST ? ENOTEMPTY : err);
    }
    return count;
}

} // namespace

unsigned long remove_all(const path& ph)
{
    if (!exists(ph) && !symbolic_link_exists(ph))
        return 0;
    const walk_entry top(ph);
    struct stat path_stat;
    if (::lstat(ph.string().c_str(), &path_stat) != 0)
        throw_walk_error("tavik::filesystem::is_directory", top, detail::system_error_code());
    return remove_entry(AT_FDCWD, ph.string().c_str(), S_ISDIR(path_stat.st_mode), top);
}

namespace {

// Moves from to to unless to exists; fails with ENOSYS where the system
// offers no such rename.
int rename_noreplace(const char* from, const char* to)
{
#if TAVIK_FILESYSTEM_HAS_RENAMEAT2
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    (void)from;
    (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

} // namespace

void rename(const path& old_path, const path& new_path)
{
    const char* const who = "tavik::filesystem::rename";
    if (rename_noreplace(old_path.string().c_str(), new_path.string().c_str()) == 0)
        return;
    const int err = detail::system_error_code();
    const bool flag_refused = err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;

    // An entry in the way is the refusal, whatever else the call found
    // wrong; a dangling symbolic link is an entry too, hence lstat.
    struct stat target_stat;
    if (::lstat(new_path.string().c_str(), &target_stat) == 0)
        detail::throw_system_error(who, old_path, new_path, EEXIST);
    if (!flag_refused)
        detail::throw_system_error(who, old_path, new_path, err);

    // The file system refuses the flag (or the rename is invalid, which the
    // plain rename reports again): the check above, then a plain rename.
    const int target_err = detail::system_error_code();
    if (target_err != ENOENT && target_err != ENOTDIR)
        detail::throw_system_error(who, old_path, new_path, target_err);
    if (::rename(old_path.string().c_str(), new_path.string().c_str()) != 0)
        detail::throw_system_error(who, old_path, new_path);
}

namespace detail {

void throw_copy_file_error(const path& from_file_ph, const path& to_file_ph)
{
    throw_system_error("tavik::filesystem::copy_file", from_file_ph, to_file_ph);
}

} // namespace detail

namespace {

enum class copy_result { done, failed, declined };

// Copies in the kernel, without passing the bytes through user space.
// Declined, before any byte was written, where the kernel cannot copy
// between these files, and when nothing came although the source may hold
// data: files of /proc and /sys report size 0 and copy nothing this way.
copy_result copy_in_kernel(int infile, int outfile)
{
#if !TAVIK_FILESYSTEM_HAS_COPY_FILE_RANGE
    (void)infile;
    (void)outfile;
    return copy_result::declined;
#else
    // Large enough that a file takes few calls; the kernel caps each one anyway.
    const std::size_t chunk = std::size_t{1} << 30;
    bool copied_any = false;
    for (;;) {
        const ssize_t sz = ::copy_file_range(infile, nullptr, outfile, nullptr, chunk, 0);
        if (sz > 0) {
            copied_any = true;
            continue;
        }
        if (sz == 0)
            return copied_any ? copy_result::done : copy_result::declined;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (!copied_any &&
            (err == ENOSYS || err == EXDEV || err == EINVAL || err == EOPNOTSUPP || err == EPERM))
            return copy_result::declined;
        return copy_result::failed;
    }
#endif
}

// Copies through buf, continuing a partial write from its first unwritten byte.
copy_result copy_through_buffer(int infile, int outfile, char* buf, std::size_t buf_sz)
{
    for (;;) {
        const ssize_t sz_read = ::read(infile, buf, buf_sz);
        if (sz_read == 0)
            return copy_result::done;
        if (sz_read < 0) {
            if (errno == EINTR)
                continue;
            return copy_result::failed;
        }
        for (ssize_t sz_write = 0; sz_write < sz_read;) {
            const ssize_t sz = ::write(outfile, buf + sz_write, sz_read - sz_write);
            if (sz < 0) {
                if (errno == EINTR)
                    continue;
                return copy_result::failed;
            }
            sz_write += sz;
        }
    }
}

} // namespace

void copy_file(const path& from_file_ph, const path& to_file_ph)
{
    const std::size_t buf_sz = 32768;
    const std::unique_ptr<char[]> buf(new char[buf_sz]);

    struct stat from_stat;
    if (::stat(from_file_ph.string().c_str(), &from_stat) != 0)
        detail::throw_copy_file_error(from_file_ph, to_file_ph);
    detail::scoped_fd infile(::open(from_file_ph.string().c_str(), O_RDONLY | O_CLOEXEC));
    if (!infile.is_open())
        detail::throw_copy_file_error(from_file_ph, to_file_ph);
    detail::scoped_fd outfile(::open(to_file_ph.string().c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, from_stat.st_mode));
    if (!outfile.is_open())
        detail::throw_copy_file_error(from_file_ph, to_file_ph);

    copy_result result = copy_in_kernel(infile.get(), outfile.get());
    if (result == copy_result::declined)
        result = copy_through_buffer(infile.get(), outfile.get(), buf.get(), buf_sz);

    // Both closes are attempted; errno then tells the first failure unless
    // a close failed after it.
    const bool infile_closed = infile.close();
    const bool outfile_closed = outfile.close();
    if (result == copy_result::failed || !infile_closed || !outfile_closed)
        detail::throw_copy_file_error(from_file_ph, to_file_ph);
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
