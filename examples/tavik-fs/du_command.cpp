// du: the bytes in the files of trees.

#include "commands.hpp"
#include "output.hpp"
#include "per_thread.hpp"
#include "tree_order.hpp"
#include "walk_errors.hpp"

#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/walk.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace tavik_fs {

namespace {

/// A file with more than one hard link, counted once over all operands.
struct linked_file {
    std::uint64_t device;
    std::uint64_t inode;
    std::uintmax_t size;
    std::size_t operand;
    std::size_t depth;
    std::string ph;
};

/// What one thread found in one operand's tree.
struct sizes {
    std::vector<std::pair<std::string, std::size_t>> directories; // path, depth
    // The bytes of the files directly in each directory, by its path; "" is
    // the operand itself, whose entries' paths may not begin with it (".").
    std::unordered_map<std::string, std::uintmax_t> own;
    std::vector<linked_file> linked;
    // The directory that the last file went to, as most files follow their
    // siblings.
    std::string last_parent;
    std::uintmax_t* last_total = nullptr;

    std::uintmax_t& total_of(const std::string& ph, std::size_t depth)
    {
        const std::size_t parent_size = depth == 1 ? 0 : ph.rfind('/');
        if (last_total && last_parent.size() == parent_size &&
            ph.compare(0, parent_size, last_parent) == 0)
            return *last_total;
        last_parent.assign(ph, 0, parent_size);
        last_total = &own[last_parent];
        return *last_total;
    }
};

/// One operand's tree: each directory's total, and the operand's.
struct tree_sizes {
    std::vector<std::pair<std::string, std::size_t>> directories;
    std::unordered_map<std::string, std::uintmax_t> own;
    fs::file_type root_type = fs::file_type::not_found; // not_found: not walked
    std::atomic<bool> has_entries{false};
    std::uintmax_t root_size = 0; // a root that is not a directory

    bool is_directory() const
    {
        return root_type == fs::file_type::directory || has_entries.load();
    }
};

/// du -h: powers of 1024, one decimal below 10, rounded up.
std::string human(std::uintmax_t bytes)
{
    if (bytes < 1024)
        return std::to_string(bytes);
    static const char units[] = "KMGTPE";
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    value /= 1024;
    while (true) {
        // Rounded up as shown, so a value can reach the next unit.
        const double shown_value = value < 10 ? std::ceil(value * 10) / 10 : std::ceil(value);
        if (shown_value < 1024 || unit + 1 == sizeof units - 1) {
            char text[32];
            if (shown_value < 10)
                std::snprintf(text, sizeof text, "%.1f%c", shown_value, units[unit]);
            else
                std::snprintf(text, sizeof text, "%.0f%c", shown_value, units[unit]);
            return text;
        }
        value /= 1024;
        ++unit;
    }
}

} // namespace

int du_command(const invocation& args)
{
    const bool summary_only = args.has("-s");
    const unsigned long max_depth =
        summary_only ? 0 : args.number("-d", static_cast<unsigned long>(-1));
    const auto size_text = [&](std::uintmax_t bytes) {
        return args.has("-h") ? human(bytes) : std::to_string(bytes);
    };
    const std::vector<fs::path> operands = args.paths_or_dot();
    walk_errors errors(walk_errors::timing::sorted_at_end);
    progress_line progress("du");

    std::vector<tree_sizes> trees(operands.size());
    std::vector<linked_file> linked;
    for (std::size_t i = 0; i < operands.size(); ++i) {
        per_thread<sizes> found;
        tree_sizes& tree = trees[i];
        fs::walk_options options;
        options.threads = args.threads();
        options.on_error = [&](const fs::filesystem_error& e) { return errors.record(e); };
        try {
            fs::walk(
                operands[i],
                [&](const fs::walk_entry& entry) {
                    progress.count();
                    const fs::file_type type = entry.type();
                    const std::size_t depth = entry.depth();
                    if (depth == 0)
                        tree.root_type = type;
                    else
                        tree.has_entries.store(true, std::memory_order_relaxed);
                    // A link is neither followed nor counted.
                    if (type == fs::file_type::symlink)
                        return fs::walk_action::proceed;
                    if (type == fs::file_type::directory) {
                        if (depth > 0)
                            found.local().directories.emplace_back(entry.path().string(), depth);
                        return fs::walk_action::proceed;
                    }
                    fs::file_status st;
                    try {
                        st = entry.status();
                    } catch (const fs::filesystem_error& e) {
                        // This file goes uncounted, and the walk goes on.
                        return errors.record(e);
                    }
                    if (depth == 0) {
                        tree.root_size = st.size;
                        return fs::walk_action::proceed;
                    }
                    sizes& mine = found.local();
                    if (st.link_count > 1)
                        mine.linked.push_back(linked_file{st.device, st.inode, st.size, i, depth,
                                                          entry.path().string()});
                    else
                        mine.total_of(entry.path().string(), depth) += st.size;
                    return fs::walk_action::proceed;
                },
                options);
        } catch (const fs::filesystem_error& e) {
            // A status that could not be taken ends the walk.
            errors.report(e);
        }
        found.for_each([&](sizes& part) {
            tree.directories.insert(tree.directories.end(), part.directories.begin(),
                                    part.directories.end());
            for (const auto& [dir, bytes] : part.own)
                tree.own[dir] += bytes;
            linked.insert(linked.end(), part.linked.begin(), part.linked.end());
        });
    }

    // A file with several links counts where its first path is: in the first
    // operand that holds it, and there first in tree order.
    std::sort(linked.begin(), linked.end(), [](const linked_file& a, const linked_file& b) {
        if (std::tie(a.device, a.inode, a.operand) != std::tie(b.device, b.inode, b.operand))
            return std::tie(a.device, a.inode, a.operand) < std::tie(b.device, b.inode, b.operand);
        return comes_before(a.ph, b.ph, tree_order::pre);
    });
    for (std::size_t i = 0; i < linked.size(); ++i) {
        if (i > 0 && linked[i].device == linked[i - 1].device &&
            linked[i].inode == linked[i - 1].inode)
            continue;
        const linked_file& file = linked[i];
        const std::string parent =
            file.depth == 1 ? std::string() : file.ph.substr(0, file.ph.rfind('/'));
        trees[file.operand].own[parent] += file.size;
    }

    progress.erase();
    for (std::size_t i = 0; i < operands.size(); ++i) {
        tree_sizes& tree = trees[i];
        if (tree.root_type == fs::file_type::not_found)
            continue;
        const std::string root_text = shown(operands[i].string());
        if (!tree.is_directory()) {
            results() << size_text(tree.root_size) << '\t' << root_text << '\n';
            continue;
        }
        // Innermost first: each directory after everything below it, so
        // that its total is complete when it is printed.
        std::sort(tree.directories.begin(), tree.directories.end(),
                  [](const auto& a, const auto& b) {
                      return comes_before(a.first, b.first, tree_order::post);
                  });
        std::unordered_map<std::string, std::uintmax_t> totals = tree.own;
        for (const auto& [dir, depth] : tree.directories) {
            const std::uintmax_t total = totals[dir];
            const std::string parent = depth == 1 ? std::string() : dir.substr(0, dir.rfind('/'));
            totals[parent] += total;
            if (depth <= max_depth)
                results() << size_text(total) << '\t' << shown(dir) << '\n';
        }
        results() << size_text(totals[std::string()]) << '\t' << root_text << '\n';
    }
    errors.print();
    return errors.any() ? exit_error : exit_done;
}

} // namespace tavik_fs
