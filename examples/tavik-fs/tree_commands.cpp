// The commands that read a tree: check, ls, tree, du.

#include "commands.hpp"
#include "output.hpp"
#include "walk.hpp"

#include <tavik/filesystem/operations.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavik_fs {

namespace {

const std::pair<const char*, fs::name_check_function> rules[] = {
    {"portable", fs::portable_name},
    {"file", fs::portable_file_name},
    {"directory", fs::portable_directory_name},
    {"posix", fs::portable_posix_name},
    {"windows", fs::windows_name},
};

// The lookup compares text, since name is a std::string, and takes the first match. When nothing
// matches, the table is read again to build the message, so a rule added to the table shows up
// there by itself: "unknown rule 'x' (portable, file, directory, posix, windows)".
fs::name_check_function rule_named(const std::string& name)
{
    for (const auto& rule : rules) {
        if (name == rule.first)
            return rule.second;
    }
    std::string known;
    for (const auto& rule : rules)
        known += std::string(known.empty() ? "" : ", ") + rule.first;
    throw usage_error("unknown rule '" + name + "' (" + known + ")");
}

/// "/" after a directory and "@" after a symbolic link, as ls -F marks them.
const char* mark(entry_kind kind)
{
    switch (kind) {
    case entry_kind::directory:
        return "/";
    case entry_kind::symbolic_link:
        return "@";
    case entry_kind::other:
        break;
    }
    return "";
}

/// The path a command without a path argument works on.
fs::path path_or_dot(const invocation& args)
{
    return args.paths.empty() ? fs::path(".", fs::native) : args.paths.front();
}

} // namespace

int check_command(const invocation& args)
{
    const std::string rule = args.has("--rule") ? args.options.at("--rule") : "portable";
    // Looked up before the first walk starts, so an unknown rule throws before a line has been
    // printed.
    const fs::name_check_function accepted = rule_named(rule);
    // Both counters run on over all the roots: the summary is printed once, and one refused name
    // under one root is enough for exit_no.
    unsigned long visited = 0;
    unsigned long refused = 0;
    for (const fs::path& root : args.paths) {
        // The names below root are judged; root itself is the caller's to name.
        walk_tree(root, "check", [&](const walk_entry& entry) {
            if (entry.depth == 0)
                return;
            ++visited;
            const std::string name = entry.ph.leaf();
            if (!accepted(name)) {
                ++refused;
                results() << '"' << entry.ph.string() << "\": \"" << name << "\"\n";
            }
        });
    }
    results() << counted(visited, "entry", "entries") << " visited, " << refused
              << " refused by the rule " << rule << '\n';
    return refused == 0 ? exit_done : exit_no;
}

int ls_command(const invocation& args)
{
    const fs::path dir = path_or_dot(args);
    // The two kind functions differ here on purpose. A link to a directory passes as a directory
    // and its entries are listed, while a link to a file, or a dangling one, is printed as itself
    // and gets its "@" from kind_of.
    if (operand_kind(dir) != entry_kind::directory) {
        results() << dir.string() << mark(kind_of(dir)) << '\n';
        return exit_done;
    }
    for (const fs::path& entry : sorted_entries(dir))
        results() << entry.leaf() << mark(kind_of(entry)) << '\n';
    return exit_done;
}

int tree_command(const invocation& args)
{
    unsigned long directories = 0;
    unsigned long files = 0;
    unsigned long links = 0;
    // For each depth, whether the entry last drawn there was its directory's
    // last: that decides whether its column goes on below.
    std::vector<bool> last_at_depth;
    walk_tree(path_or_dot(args), "tree", [&](const walk_entry& entry) {
        // The walk goes down one level at a time, so this adds at most one slot, and on the way
        // back up it drops the slots of deeper levels. Slots 1 to depth - 1 then describe the
        // directories that hold this entry.
        last_at_depth.resize(entry.depth + 1);
        last_at_depth[entry.depth] = entry.last;
        // The starting path gets no branch drawing and is left out of the three counts.
        if (entry.depth == 0) {
            results() << entry.ph.string() << mark(entry.kind) << '\n';
            return;
        }
        if (entry.kind == entry_kind::directory)
            ++directories;
        else if (entry.kind == entry_kind::symbolic_link)
            ++links;
        else
            ++files;
        std::string line;
        // Starts at 1 because the starting path has no column. For a last entry at depth 3, inside
        // a depth 1 directory that was last and a depth 2 directory that was not, the line begins
        // with four spaces, then "|   ", then "`-- ".
        for (std::size_t depth = 1; depth < entry.depth; ++depth)
            line += last_at_depth[depth] ? "    " : "|   ";
        line += entry.last ? "`-- " : "|-- ";
        results() << line << entry.ph.leaf() << mark(entry.kind) << '\n';
    });
    results() << '\n'
              << counted(directories, "directory", "directories") << ", "
              << counted(files, "file", "files") << ", "
              << counted(links, "symbolic link", "symbolic links") << '\n';
    return exit_done;
}

int du_command(const invocation& args)
{
    // The bytes found so far below each directory on the way down.
    std::vector<std::intmax_t> totals;
    walk_tree(
        path_or_dot(args), "du",
        [&](const walk_entry& entry) {
            if (entry.kind == entry_kind::directory) {
                totals.resize(entry.depth + 1);
                // resize keeps what a slot already holds, so without this reset a directory would
                // start from the total of the sibling finished before it.
                totals[entry.depth] = 0;
                return;
            }
            // A symbolic link is neither followed nor counted.
            const std::intmax_t size =
                entry.kind == entry_kind::other ? fs::file_size(entry.ph) : 0;
            // A starting path that is no directory has no total to add to, and depth - 1 would
            // wrap around, so its size is printed directly.
            if (entry.depth == 0)
                results() << size << '\t' << entry.ph.string() << '\n';
            else
                totals[entry.depth - 1] += size;
        },
        [&](const walk_entry& dir) {
            // By now the entries below have added their sizes. With a 10 byte file and a directory
            // sub holding 5 and 7 bytes, sub prints 12 and passes it up, and the root then prints
            // 22. The slot still exists because deeper entries never shrink totals below dir.depth
            // + 1.
            results() << totals[dir.depth] << '\t' << dir.ph.string() << '\n';
            if (dir.depth > 0)
                totals[dir.depth - 1] += totals[dir.depth];
        });
    return exit_done;
}

} // namespace tavik_fs
