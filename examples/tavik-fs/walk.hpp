#ifndef TAVIK_FS_WALK_HPP
#define TAVIK_FS_WALK_HPP

// The one tree walk that check, tree and du share.

#include <tavik/filesystem/path.hpp>

#include <cstddef>
#include <functional>
#include <vector>

namespace tavik_fs {

namespace fs = tavik::filesystem;

enum class entry_kind { directory, symbolic_link, other };

/// What the walk reports for one entry.
struct walk_entry {
    const fs::path& ph;
    entry_kind kind;
    /// 0 for the path the walk started from, 1 for its entries, and so on.
    std::size_t depth;
    /// True for the last entry of its directory, and for the starting path.
    bool last;
};

using walk_function = std::function<void(const walk_entry&)>;

/// The kind of ph itself; a symbolic link is not followed.
entry_kind kind_of(const fs::path& ph);
/// The kind of a path named on the command line: a symbolic link to a
/// directory there stands for the directory.
entry_kind operand_kind(const fs::path& ph);
/// The entries of the directory dir, in name (byte) order.
std::vector<fs::path> sorted_entries(const fs::path& dir);

/// Calls visit for root and then for everything below it, depth first and in
/// name order, and leave for each directory when its entries are done. The
/// symbolic links below root are visited, never followed, so a link loop
/// cannot trap the walk. Shows a progress line named activity while it runs.
/// Results printed from visit and leave go through results().
void walk_tree(const fs::path& root, const char* activity, const walk_function& visit,
               const walk_function& leave = nullptr);

} // namespace tavik_fs

#endif
