#ifndef TAVIK_FILESYSTEM_WALK_HPP
#define TAVIK_FILESYSTEM_WALK_HPP

// A recursive walk of a directory tree that opens every directory relative
// to its parent, holds at most 64 descriptors whatever the depth, and may
// read directories on several threads.

#include <tavik/filesystem/config.hpp>
#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tavik {
namespace filesystem {

/// What the visitor tells the walk: go on, leave out a directory's entries,
/// or end the walk.
enum class walk_action { proceed, skip, stop };

namespace detail {
class tree_walker;
} // namespace detail

/// One entry met by walk; valid only during the call that receives it.
class TAVIK_FILESYSTEM_DECL walk_entry {
public:
    /// The root as given, then root / name / ... (names are not tested).
    const filesystem::path& path() const noexcept;
    /// 0 for the root, 1 for its entries, and so on.
    std::size_t depth() const noexcept;
    /// The entry itself (a link is symlink), from the directory read where it says, else status().
    file_type type() const;
    /// symlink_status of the entry, taken on first call, then kept; throws as walk does.
    const file_status& status() const;

private:
    friend class detail::tree_walker;
    walk_entry(const filesystem::path& ph, std::size_t depth, file_type type, int dir_fd,
               const char* name) noexcept;

    const filesystem::path* m_path;
    std::size_t m_depth;
    file_type m_type;
    int m_dir_fd;
    const char* m_name;
    mutable bool m_status_taken = false;
    mutable file_status m_status;
};

/// How walk goes; the defaults walk the whole tree on the calling thread,
/// in the order the directories deliver their entries, links not followed.
struct walk_options {
    std::size_t max_depth = static_cast<std::size_t>(-1); // 0: the root only
    bool follow_links = false;     // descend into links to directories below the root
    bool same_file_system = false; // do not enter directories on another device than the root's
    bool sorted = false;           // each directory's entries in byte order of their names
    unsigned threads = 1;          // 1: the calling thread only; 0: one per hardware thread
    std::function<walk_action(const filesystem_error&)> on_error; // empty: the error is thrown
    std::function<void(const walk_entry&)> leave; // a directory, after everything below it
};

using walk_visitor = std::function<walk_action(const walk_entry&)>;

/// Calls visit for root, then for every entry below it ("." and ".." left
/// out) exactly once, a directory before its entries; returns how many
/// entries were visited.
///
/// With one thread the walk is depth first: a directory's whole subtree
/// before its next sibling, and with sorted the whole order is fixed.
/// visit returns proceed; skip (for a directory: neither its entries nor its
/// leave); or stop (no visit begins after it and walk returns the count).
/// leave is called for each directory whose entries were read, the root
/// included, after every visit and leave below it.
///
/// The root is followed when it is a link to a directory, and its entry then
/// describes the directory (type() and status()); below it links are
/// visited as links, and entered only with follow_links, where a link to a
/// directory already on the way from the root is an error (ELOOP). Every
/// directory is opened relative to its parent's descriptor, through no link
/// unless follow_links, so a directory swapped for a link meanwhile is not
/// entered and no entry from outside the tree is visited.
///
/// Errors (a directory that cannot be opened or read, a status that cannot be
/// taken, a loop, a directory that cannot be returned to) are
/// filesystem_error with who "tavik::filesystem::walk", the path concerned
/// and errno. With on_error set, proceed and skip go on without that
/// directory's entries and stop ends the walk; with on_error empty the error
/// is thrown. An entry that vanishes before its type is known is not an
/// error and is not visited; a root that does not exist is (ENOENT).
///
/// At most 64 descriptors are open at once, fewer when the process has fewer
/// free: the shallowest open directory then reads the rest of its entries
/// into memory and closes, and coming back to it reopens it through ".." of
/// the directory below and checks device and inode; a different directory
/// there is an error (ESTALE) for it and each directory above it. Unsorted
/// on one thread, one directory of any size takes constant memory.
///
/// With threads > 1 (0: one per hardware thread, fewer when few descriptors
/// are free), directories are read side by side, the calling thread
/// included, with every guarantee above but no fixed order; visit, leave and
/// on_error may run concurrently and must allow it. The visits and leaves
/// are those of the one-thread walk. stop, an error without on_error, or an
/// exception from visit, leave or on_error ends a parallel walk: calls
/// already begun on other threads return, each other thread begins at most
/// the one call it was already starting before it sees the end, no leave is
/// called for the directories left unfinished, and walk returns the count or
/// throws the first such error or exception on the calling thread once every
/// thread of the walk has stopped.
TAVIK_FILESYSTEM_DECL std::uintmax_t walk(const path& root, const walk_visitor& visit,
                                          const walk_options& options = walk_options());

} // namespace filesystem
} // namespace tavik

#endif
