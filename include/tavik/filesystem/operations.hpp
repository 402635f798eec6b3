#ifndef TAVIK_FILESYSTEM_OPERATIONS_HPP
#define TAVIK_FILESYSTEM_OPERATIONS_HPP

#include <tavik/filesystem/config.hpp>
#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>

namespace tavik {
namespace filesystem {

// Status queries. Each throws filesystem_error (who "tavik::filesystem::NAME")
// where its comment says so.

/// True unless the status query says ENOENT or ENOTDIR; never throws.
TAVIK_FILESYSTEM_DECL bool exists(const path& ph);
/// True when ph itself is a symbolic link; never throws.
TAVIK_FILESYSTEM_DECL bool symbolic_link_exists(const path& ph);
/// True when ph (links followed) is a directory; throws when stat fails.
TAVIK_FILESYSTEM_DECL bool is_directory(const path& ph);
/// True when both name the same file; false when only one can be queried;
/// throws when neither can.
TAVIK_FILESYSTEM_DECL bool equivalent(const path& ph1, const path& ph2);
/// The size in bytes (64-bit); throws when stat fails or ph is a directory.
TAVIK_FILESYSTEM_DECL std::intmax_t file_size(const path& ph);
/// The modification time in whole seconds; throws when stat fails.
TAVIK_FILESYSTEM_DECL std::time_t last_write_time(const path& ph);
/// The text of the symbolic link ph (not followed further), as the link
/// holds it; throws when ph is not a link or cannot be read.
TAVIK_FILESYSTEM_DECL path read_symlink(const path& ph);
/// True: sizes are always queried through the 64-bit interfaces.
TAVIK_FILESYSTEM_DECL bool possible_large_file_size_support() noexcept;

/// What kind of file a status names; not_found when there is none.
enum class file_type {
    not_found,
    regular,
    directory,
    symlink,
    block,
    character,
    fifo,
    socket,
    unknown
};

/// One file's status, as one status query took it.
struct file_status {
    file_type type = file_type::not_found;
    std::uintmax_t size = 0;         // st_size
    std::time_t last_write_time = 0; // st_mtime, seconds
    std::uint64_t device = 0;        // st_dev
    std::uint64_t inode = 0;         // st_ino
    std::uintmax_t link_count = 0;   // st_nlink
    unsigned permissions = 0;        // st_mode & 07777
};

/// The status of what ph names, links followed; type not_found (all else 0)
/// for ENOENT and ENOTDIR; throws for any other failure. One system call.
TAVIK_FILESYSTEM_DECL file_status status(const path& ph);
/// As status, but a final symbolic link is described itself, not followed.
TAVIK_FILESYSTEM_DECL file_status symlink_status(const path& ph);

// Modifying operations.

/// Sets the modification time (links followed) in one call that leaves the
/// access time untouched, to the nanosecond; throws on failure.
TAVIK_FILESYSTEM_DECL void last_write_time(const path& ph, std::time_t new_time);
/// Creates one directory (mode 0777 less the umask); false when a directory
/// is already there; throws "path exists and is not a directory" for
/// anything else in the way.
TAVIK_FILESYSTEM_DECL bool create_directory(const path& dir_path);
/// Removes a file, a symbolic link (never its target) or an empty directory;
/// false when there is nothing to remove. A path whose last name is "." or
/// ".." is refused (EINVAL) before anything is touched.
TAVIK_FILESYSTEM_DECL bool remove(const path& ph);
/// Removes ph and everything below it, depth first; returns how many paths
/// were removed (ph included; a symbolic link counts 1 and is never
/// followed), 0 when ph does not exist. The walk opens every directory
/// relative to its parent's descriptor and never through a symbolic link, so
/// nothing outside the tree is removed even when another process swaps a
/// directory for a link while it runs; trees of any depth are removed with
/// at most 64 descriptors open at once. Errors name the full path of the
/// entry concerned and carry the who-strings of remove, is_directory and
/// directory_iterator; what was removed before stays removed. An entry or
/// directory that vanishes before the walk reaches it (another removal got
/// there first) is no error and is not counted: the count is what this call
/// removed. A path whose last name is "." or ".." is refused (EINVAL) before
/// anything is touched. Like rm -r, the walk descends into file systems
/// mounted below ph and removes what they hold (see remove_options).
TAVIK_FILESYSTEM_DECL unsigned long remove_all(const path& ph);

/// How remove_all goes.
struct remove_options {
    unsigned threads = 1;          // 0: one per hardware thread
    bool same_file_system = false; // leave file systems mounted below the path alone
};

/// As remove_all(ph); with threads > 1, directories are emptied side by side
/// with the same guarantees and count. With same_file_system, a directory on
/// another device than ph's is neither entered nor removed (nor are the
/// directories holding it), and once everything else is removed the call
/// throws filesystem_error (who "tavik::filesystem::remove_all", EXDEV,
/// the first such directory).
TAVIK_FILESYSTEM_DECL std::uintmax_t remove_all(const path& ph, const remove_options& options);
/// Renames old_path to new_path; never replaces an existing entry at
/// new_path (a dangling symbolic link included): that is refused with EEXIST.
/// The refusal holds also for an entry that appears while the call runs,
/// except on a file system that refuses an atomic no-replace rename, where
/// the target is checked first and then renamed.
TAVIK_FILESYSTEM_DECL void rename(const path& old_path, const path& new_path);
/// Copies a regular file's contents to a new file with the source's
/// permission bits (set-ID and sticky bits dropped); throws (EEXIST) when the
/// target exists. The source is opened first and judged by that open file: a
/// source that is not a regular file (a directory, a FIFO, a device, a
/// socket) is refused, saying what it is, before any target is made. Reads and writes
/// interrupted by a signal are retried, and no descriptor it opens leaks
/// into an exec'd program; on failure the target stays with what was written.
TAVIK_FILESYSTEM_DECL void copy_file(const path& from_file_ph, const path& to_file_ph);

// Working directory and completion.

/// The working directory, read from the system on every call.
TAVIK_FILESYSTEM_DECL path current_path();
/// The working directory seen at the first successful call; first calls from
/// several threads at once are safe, and a failed one keeps nothing.
TAVIK_FILESYSTEM_DECL const path& initial_path();
/// ph when it is empty or complete, else current_path() / ph.
TAVIK_FILESYSTEM_DECL path system_complete(const path& ph);
/// ph when it is empty or complete, else base / ph; base must be complete.
TAVIK_FILESYSTEM_DECL path complete(const path& ph, const path& base = initial_path());

// Directory iteration and emptiness.

/// True for a directory with no entries but "." and "..", or a
/// non-directory of size 0; throws (who "tavik::filesystem::is_empty") when
/// the status cannot be read.
TAVIK_FILESYSTEM_DECL bool _is_empty(const path& ph);
inline bool is_empty(const path& ph)
{
    return _is_empty(ph);
}

namespace detail {

/// Throws filesystem_error "tavik::filesystem::copy_file" with both paths and errno.
[[noreturn]] TAVIK_FILESYSTEM_DECL void throw_copy_file_error(const path& from_file_ph,
                                                              const path& to_file_ph);

struct dir_itr_imp;
using dir_itr_imp_ptr = std::shared_ptr<dir_itr_imp>;

TAVIK_FILESYSTEM_DECL void dir_itr_init(dir_itr_imp_ptr& m_imp, const path& dir_path);
TAVIK_FILESYSTEM_DECL void dir_itr_increment(dir_itr_imp_ptr& m_imp);
TAVIK_FILESYSTEM_DECL path& dir_itr_dereference(const dir_itr_imp_ptr& m_imp);

inline bool dot_or_dot_dot(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

} // namespace detail

/// An input iterator over the entries of one directory, "." and ".." left
/// out. Copies share one position; a default-constructed iterator is the end.
/// It yields paths, which the system resolves afresh at each use: when the
/// directory (or one above it) is swapped for a symbolic link while it is
/// iterated, the paths lead through the link. A walk that must stay inside
/// a tree holds its directories open instead, as remove_all does.
class directory_iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = path;
    using difference_type = std::ptrdiff_t;
    using pointer = path*;
    using reference = path&;

    /// What a postfix increment returns: the entry it stepped over.
    class postfix_proxy {
    public:
        explicit postfix_proxy(const path& entry) : m_entry(entry) {}
        const path& operator*() const noexcept { return m_entry; }
        const path* operator->() const noexcept { return &m_entry; }

    private:
        path m_entry;
    };

    /// The end iterator.
    directory_iterator() noexcept = default;
    /// Opens p and positions on its first entry; throws filesystem_error
    /// (who "tavik::filesystem::directory_iterator constructor") when it
    /// cannot be opened.
    explicit directory_iterator(const path& p) { detail::dir_itr_init(m_imp, p); }

    reference operator*() const { return dereference(); }
    pointer operator->() const { return &dereference(); }
    /// Advances every copy; throws filesystem_error (who
    /// "tavik::filesystem::directory_iterator::operator++") when a read fails.
    directory_iterator& operator++()
    {
        increment();
        return *this;
    }
    postfix_proxy operator++(int)
    {
        postfix_proxy old(dereference());
        increment();
        return old;
    }
    /// Equal when both share one iteration state, or both are the end.
    bool operator==(const directory_iterator& rhs) const noexcept { return equal(rhs); }
    bool operator!=(const directory_iterator& rhs) const noexcept { return !equal(rhs); }

private:
    reference dereference() const { return detail::dir_itr_dereference(m_imp); }
    void increment() { detail::dir_itr_increment(m_imp); }
    bool equal(const directory_iterator& rhs) const noexcept { return m_imp == rhs.m_imp; }

    detail::dir_itr_imp_ptr m_imp;
};

/// For range-for: for (const path& entry : directory_iterator(dir)).
inline directory_iterator begin(directory_iterator it) noexcept
{
    return it;
}
inline directory_iterator end(const directory_iterator&) noexcept
{
    return directory_iterator();
}

} // namespace filesystem
} // namespace tavik

#endif
