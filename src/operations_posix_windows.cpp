// Everything that calls the operating system: status queries, modifying
// operations, the working directory, directory iteration.

#include <tavik/filesystem/operations.hpp>

#include "directory_reader.hpp"
#include "last_name.hpp"
#include "platform.hpp"
#include "posix_handles.hpp"
#include "status_record.hpp"
#include "system_error.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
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
        detail::operation("is_directory", ph).fail();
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
        // Only the first path is named, with the first call's number.
        detail::operation("equivalent", ph1).fail(error1);
    }
    return s1.st_dev == s2.st_dev && s1.st_ino == s2.st_ino && s1.st_size == s2.st_size &&
           s1.st_mtim.tv_sec == s2.st_mtim.tv_sec;
}

std::intmax_t file_size(const path& ph)
{
    const detail::operation op("file_size", ph);
    struct stat path_stat;
    if (::stat(ph.string().c_str(), &path_stat) != 0)
        op.fail();
    if (S_ISDIR(path_stat.st_mode))
        op.refuse("invalid: is a directory", is_directory_error);
    return static_cast<std::intmax_t>(path_stat.st_size);
}

std::time_t last_write_time(const path& ph)
{
    struct stat path_stat;
    if (::stat(ph.string().c_str(), &path_stat) != 0)
        detail::operation("last_write_time", ph).fail();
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
            detail::operation("read_symlink", ph).fail();
        if (static_cast<std::size_t>(n) < size)
            return path(std::string(buf.get(), static_cast<std::size_t>(n)), native);
    }
}

namespace {

// One status query: followed when stat_call is stat, not when it is lstat.
file_status status_with(int (*stat_call)(const char*, struct stat*), const char* name,
                        const path& ph)
{
    struct stat path_stat;
    if (stat_call(ph.string().c_str(), &path_stat) != 0) {
        const int err = detail::system_error_code();
        if (err != ENOENT && err != ENOTDIR)
            detail::operation(name, ph).fail(err);
        return file_status();
    }
    return detail::to_file_status(path_stat);
}

} // namespace

file_status status(const path& ph)
{
    return status_with(::stat, "status", ph);
}

file_status symlink_status(const path& ph)
{
    return status_with(::lstat, "symlink_status", ph);
}

bool possible_large_file_size_support() noexcept
{
    static_assert(sizeof(off_t) >= 8, "the library is built with 64-bit file sizes");
    return true;
}

// Directory iteration.

namespace detail {

struct dir_itr_imp {
    path entry_path;
    directory_reader reader;
};

} // namespace detail

namespace {

const directory_iterator end_itr;

bool is_empty_directory(const path& dir_path)
{
    return directory_iterator(dir_path) == end_itr;
}

} // namespace

namespace detail {

void dir_itr_init(dir_itr_imp_ptr& m_imp, const path& dir_path)
{
    const operation op("directory_iterator constructor", dir_path);
    m_imp = std::make_shared<dir_itr_imp>();
    // Nothing is opened, so errno would be stale: report what opening "" says.
    if (dir_path.empty())
        op.fail(ENOENT);
    if (!m_imp->reader.open(dir_path.native_directory_string().c_str()))
        op.fail();
    m_imp->entry_path = dir_path;
    // Each entry's name replaces this placeholder leaf.
    m_imp->entry_path.m_path_append("dummy", no_check);
    dir_itr_increment(m_imp);
}

void dir_itr_increment(dir_itr_imp_ptr& m_imp)
{
    assert(m_imp.get());
    assert(m_imp->reader.is_open());
    if (m_imp->reader.next()) {
        m_imp->entry_path.m_replace_leaf(m_imp->reader.name());
        return;
    }
    if (m_imp->reader.error() != 0)
        operation("directory_iterator::operator++", m_imp->entry_path).fail(m_imp->reader.error());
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
        detail::operation("is_empty", ph).fail();
    return S_ISDIR(path_stat.st_mode) ? is_empty_directory(ph) : path_stat.st_size == 0;
}

// Modifying operations.

bool create_directory(const path& dir_path)
{
    const detail::operation op("create_directory", dir_path);
    if (::mkdir(dir_path.native_directory_string().c_str(), S_IRWXU | S_IRWXG | S_IRWXO) == 0)
        return true;
    if (detail::system_error_code() != EEXIST)
        op.fail();
    if (is_directory(dir_path))
        return false;
    op.refuse("path exists and is not a directory", not_directory_error);
}

void last_write_time(const path& ph, std::time_t new_time)
{
    // One call that leaves the access time as it is, to the nanosecond.
    const timespec times[2] = {{0, UTIME_OMIT}, {new_time, 0}};
    if (::utimensat(AT_FDCWD, ph.string().c_str(), times, 0) != 0)
        detail::operation("last_write_time", ph).fail();
}

bool remove(const path& ph)
{
    const detail::operation op("remove", ph);
    if (detail::names_dot_or_dot_dot(ph))
        op.fail(EINVAL);
    if (!exists(ph) && !symbolic_link_exists(ph))
        return false;
    if (::remove(ph.string().c_str()) != 0) {
        const int err = detail::system_error_code();
        // Some systems say EEXIST for a directory that is not empty.
        op.fail(err == EEXIST ? ENOTEMPTY : err);
    }
    return true;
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
    const detail::operation op("rename", old_path, new_path);
    if (rename_noreplace(old_path.string().c_str(), new_path.string().c_str()) == 0)
        return;
    const int err = detail::system_error_code();
    const bool flag_refused = err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;

    // An entry in the way is the refusal, whatever else the call found
    // wrong; a dangling symbolic link is an entry too, hence lstat.
    struct stat target_stat;
    if (::lstat(new_path.string().c_str(), &target_stat) == 0)
        op.fail(EEXIST);
    if (!flag_refused)
        op.fail(err);

    // The file system refuses the flag (or the rename is invalid, which the
    // plain rename reports again): the check above, then a plain rename.
    const int target_err = detail::system_error_code();
    if (target_err != ENOENT && target_err != ENOTDIR)
        op.fail(target_err);
    if (::rename(old_path.string().c_str(), new_path.string().c_str()) != 0)
        op.fail();
}

namespace {

detail::operation copy_file_operation(const path& from_file_ph, const path& to_file_ph)
{
    return detail::operation("copy_file", from_file_ph, to_file_ph);
}

} // namespace

namespace detail {

void throw_copy_file_error(const path& from_file_ph, const path& to_file_ph)
{
    copy_file_operation(from_file_ph, to_file_ph).fail();
}

} // namespace detail

namespace {

enum class copy_result { done, failed, declined };

// A transfer's limit that means "up to the end of the source".
constexpr off_t whole_file = std::numeric_limits<off_t>::max();

// Copies up to limit bytes in the kernel, from and to the files' positions,
// without passing the bytes through user space. Declined, before any byte
// was written, where the kernel cannot copy between these files, and when
// nothing came although the source may hold data: files of /proc and /sys
// report size 0 and copy nothing this way.
copy_result copy_in_kernel(int infile, int outfile, off_t limit)
{
#if !TAVIK_FILESYSTEM_HAS_COPY_FILE_RANGE
    (void)infile;
    (void)outfile;
    (void)limit;
    return copy_result::declined;
#else
    // Large enough that a file takes few calls; the kernel caps each one anyway.
    const off_t chunk = off_t{1} << 30;
    bool copied_any = false;
    while (limit > 0) {
        const ssize_t sz = ::copy_file_range(infile, nullptr, outfile, nullptr,
                                             static_cast<std::size_t>(std::min(limit, chunk)), 0);
        if (sz > 0) {
            copied_any = true;
            limit -= sz;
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
    return copy_result::done;
#endif
}

// Copies up to limit bytes through buf, continuing a partial write from its
// first unwritten byte.
copy_result copy_through_buffer(int infile, int outfile, char* buf, std::size_t buf_sz, off_t limit)
{
    while (limit > 0) {
        const std::size_t want =
            limit < static_cast<off_t>(buf_sz) ? static_cast<std::size_t>(limit) : buf_sz;
        const ssize_t sz_read = ::read(infile, buf, want);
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
        limit -= sz_read;
    }
    return copy_result::done;
}

// Up to limit bytes from and to the files' positions, in the kernel where it
// can, else through buf.
copy_result copy_bytes(int infile, int outfile, char* buf, std::size_t buf_sz, off_t limit)
{
    const copy_result result = copy_in_kernel(infile, outfile, limit);
    return result == copy_result::declined
               ? copy_through_buffer(infile, outfile, buf, buf_sz, limit)
               : result;
}

// Copies only the data regions of a file with holes, each to the same
// offset, and then sets the target's size: the holes stay holes. Declined,
// before anything was written, for a file without holes and where the file
// system cannot tell data from holes.
copy_result copy_data_regions(const struct stat& from_stat, int infile, int outfile, char* buf,
                              std::size_t buf_sz)
{
#if !TAVIK_FILESYSTEM_HAS_SEEK_DATA
    (void)from_stat;
    (void)infile;
    (void)outfile;
    (void)buf;
    (void)buf_sz;
    return copy_result::declined;
#else
    // Fewer blocks than the size needs: the file has holes. (Where SEEK_DATA
    // exists, st_blocks counts 512-byte units.)
    if (from_stat.st_blocks >= from_stat.st_size / 512)
        return copy_result::declined;
    for (off_t data = 0;;) {
        const off_t from = data;
        data = ::lseek(infile, from, SEEK_DATA);
        if (data < 0) {
            // ENXIO: no data from here to the end.
            if (errno == ENXIO)
                break;
            return from == 0 && errno == EINVAL ? copy_result::declined : copy_result::failed;
        }
        const off_t hole = ::lseek(infile, data, SEEK_HOLE);
        if (hole < 0 || ::lseek(infile, data, SEEK_SET) < 0 || ::lseek(outfile, data, SEEK_SET) < 0)
            return copy_result::failed;
        if (copy_bytes(infile, outfile, buf, buf_sz, hole - data) == copy_result::failed)
            return copy_result::failed;
        data = hole;
    }
    const off_t end = ::lseek(infile, 0, SEEK_END);
    return end >= 0 && ::ftruncate(outfile, end) == 0 ? copy_result::done : copy_result::failed;
#endif
}

// What a source that is not a regular file is, for the refusal's message.
const char* file_kind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of an unknown type";
}

// Refuses a source that is not a regular file: a FIFO or a device may never
// end, and nothing of a directory can be copied.
[[noreturn]] void refuse_copy_source(const detail::operation& op, mode_t mode)
{
    op.refuse(std::string("source is ") + file_kind(mode) + ", not a regular file",
              S_ISDIR(mode) ? is_directory_error : other_error);
}

// Reports a source that could not be opened; a socket cannot be opened at
// all, so say what it is instead. Call it right after the failure.
[[noreturn]] void throw_source_open_error(const detail::operation& op, const path& from_file_ph)
{
    const int err = detail::system_error_code();
    struct stat from_stat;
    if (err == ENXIO && ::stat(from_file_ph.string().c_str(), &from_stat) == 0 &&
        !S_ISREG(from_stat.st_mode))
        refuse_copy_source(op, from_stat.st_mode);
    op.fail(err);
}

// Fills from_stat from the open source itself (its name may lead elsewhere
// by now) and refuses a source that is not a regular file.
void check_copy_source(const detail::operation& op, int infile, struct stat& from_stat)
{
    if (::fstat(infile, &from_stat) != 0)
        op.fail();
    if (!S_ISREG(from_stat.st_mode))
        refuse_copy_source(op, from_stat.st_mode);
    // A regular file's reads need no O_NONBLOCK, and POSIX leaves its effect
    // on them unspecified.
    const int flags = ::fcntl(infile, F_GETFL);
    if (flags < 0 || ::fcntl(infile, F_SETFL, flags & ~O_NONBLOCK) != 0)
        op.fail();
}

} // namespace

void copy_file(const path& from_file_ph, const path& to_file_ph)
{
    const detail::operation op = copy_file_operation(from_file_ph, to_file_ph);
    const std::size_t buf_sz = 32768;
    const std::unique_ptr<char[]> buf(new char[buf_sz]);

    // Opened first, without blocking (a FIFO would wait for a writer) or
    // becoming a controlling terminal, so that the type and mode checked are
    // those of the file whose bytes are read.
    detail::scoped_fd infile(
        ::open(from_file_ph.string().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!infile.is_open())
        throw_source_open_error(op, from_file_ph);
    struct stat from_stat;
    check_copy_source(op, infile.get(), from_stat);
    // The permission bits only: set-ID and sticky bits are not handed on.
    detail::scoped_fd outfile(::open(to_file_ph.string().c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                     from_stat.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)));
    if (!outfile.is_open())
        op.fail();

    copy_result result =
        copy_data_regions(from_stat, infile.get(), outfile.get(), buf.get(), buf_sz);
    if (result == copy_result::declined)
        result = copy_bytes(infile.get(), outfile.get(), buf.get(), buf_sz, whole_file);

    // Both closes are attempted; the first failure is the one reported.
    int err = result == copy_result::failed ? detail::system_error_code() : 0;
    if (!infile.close() && err == 0)
        err = detail::system_error_code();
    if (!outfile.close() && err == 0)
        err = detail::system_error_code();
    if (err != 0)
        op.fail(err);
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
            detail::operation("current_path").fail(err);
    }
}

const path& initial_path()
{
    static path init_path;
    static std::atomic<bool> captured{false};
    static std::mutex capture;
    // Once captured the value never changes, so readers need no lock.
    if (!captured.load(std::memory_order_acquire)) {
        const std::lock_guard<std::mutex> lock(capture);
        // Stays uncaptured after a failed call, so the next call tries again.
        if (!captured.load(std::memory_order_relaxed)) {
            init_path = current_path();
            captured.store(true, std::memory_order_release);
        }
    }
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
