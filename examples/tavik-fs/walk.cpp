/*
 * Walks a tree by plain recursion and hands what it finds to two callbacks. walk_tree classifies
 * the root with operand_kind, which looks through a link to a directory, while the recursion
 * classifies what lies below with kind_of, which does not. A directory is visited before it is
 * read and left after its last entry, so a caller can set up state in visit and finish it in
 * leave. One progress line is shared by the whole recursion.
 */
#include "walk.hpp"

#include "output.hpp"

#include <tavik/filesystem/operations.hpp>

#include <algorithm>

namespace tavik_fs {

namespace {

void walk_from(const walk_entry& entry, progress_line& progress, const walk_function& visit,
               const walk_function& leave)
{
    progress.count();
    visit(entry);
    if (entry.kind != entry_kind::directory)
        return;
    // The listing stays alive in this frame while the loop recurses, which keeps the path
    // reference inside walk_entry valid during the callbacks. A callback that wants the path later
    // must copy it.
    const std::vector<fs::path> entries = sorted_entries(entry.ph);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool last = i + 1 == entries.size();
        walk_from(walk_entry{entries[i], kind_of(entries[i]), entry.depth + 1, last}, progress,
                  visit, leave);
    }
    // leave defaults to null, and calling an empty std::function throws.
    if (leave)
        leave(entry);
}

} // namespace

entry_kind kind_of(const fs::path& ph)
{
    // The link test comes first because is_directory answers for a link's target.
    if (fs::symbolic_link_exists(ph))
        return entry_kind::symbolic_link;
    return fs::is_directory(ph) ? entry_kind::directory : entry_kind::other;
}

entry_kind operand_kind(const fs::path& ph)
{
    const entry_kind kind = kind_of(ph);
    // A dangling link fails exists and remains a symbolic link.
    if (kind == entry_kind::symbolic_link && fs::exists(ph) && fs::is_directory(ph))
        return entry_kind::directory;
    return kind;
}

std::vector<fs::path> sorted_entries(const fs::path& dir)
{
    std::vector<fs::path> entries;
    for (const fs::path& entry : fs::directory_iterator(dir))
        entries.push_back(entry);
    // The entries share the directory's path as their prefix, so the full
    // strings sort as the names do.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    return entries;
}

void walk_tree(const fs::path& root, const char* activity, const walk_function& visit,
               const walk_function& leave)
{
    progress_line progress(activity);
    walk_from(walk_entry{root, operand_kind(root), 0, true}, progress, visit, leave);
}

} // namespace tavik_fs
