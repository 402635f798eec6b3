// check: the names in a tree that will not survive on other systems.

#include "commands.hpp"
#include "output.hpp"
#include "per_thread.hpp"
#include "tree_order.hpp"
#include "walk_errors.hpp"

#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/walk.hpp>

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_fs {

namespace {

using rule_function = bool (*)(const std::string& name, bool directory);

// The flag for a directory is ignored here, since one check serves both kinds. A name must pass
// both functions, so one that only POSIX systems accept is refused.
bool portable_rule(const std::string& name, bool)
{
    return fs::portable_name(name) && fs::windows_file_system_name(name);
}

// Uses the directory flag to hold a directory's name to a different check than a file's, which is
// why the walk passes the entry's type to each rule.
bool strict_rule(const std::string& name, bool directory)
{
    return (directory ? fs::portable_directory_name(name) : fs::portable_file_name(name)) &&
           fs::windows_file_system_name(name);
}

bool posix_rule(const std::string& name, bool)
{
    return fs::portable_posix_name(name);
}

bool windows_rule(const std::string& name, bool)
{
    return fs::windows_file_system_name(name);
}

struct rule {
    const char* name;
    rule_function accepts;
    // Decides whether check_command collects names for case_collisions and whether the summary
    // mentions collisions; under posix both are left out.
    bool case_insensitive; // the rule claims Windows, whose names ignore case
};

const rule rules[] = {
    {"portable", portable_rule, true},
    {"strict", strict_rule, true},
    {"posix", posix_rule, false},
    {"windows", windows_rule, true},
};

// The reference returned points into the static table, so the caller may keep it. An unknown name
// throws before the walk starts, with the table's names in order, as in: unknown rule 'dos'
// (portable, strict, posix, windows).
const rule& rule_named(const std::string& name)
{
    for (const rule& r : rules) {
        if (name == r.name)
            return r;
    }
    std::string known;
    for (const rule& r : rules)
        known += std::string(known.empty() ? "" : ", ") + r.name;
    throw usage_error("unknown rule '" + name + "' (" + known + ")");
}

// Covers A to Z only, whatever the locale. lower_case changes the same range, so a name without
// such a letter is its own lowered form; the two must change together.
bool has_upper_case(std::string_view name)
{
    return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::string lower_case(std::string_view name)
{
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

/// What one thread found.
struct findings {
    // Kept between entries so that its capacity can be reused; the rules take a std::string, while
    // the leaf is only a view.
    std::string name; // scratch for the name under judgement
    std::vector<std::string> refused;
    // Only a name with an upper-case letter can clash with another: two
    // lower-case names that are equal are one name.
    std::vector<std::string> upper_case;
};

/// The clashes among the paths in upper_case: groups of paths in one
/// directory whose names are equal when lowered, each sorted, the groups
/// in tree order of their first path.
std::vector<std::vector<std::string>> case_collisions(std::vector<std::string> upper_case,
                                                      walk_errors& errors)
{
    // Maps the directory as spelled plus the lowered leaf to the paths that share it. a/README and
    // a/Readme both land under a/readme, while A/Readme goes under A/readme, as only the last
    // element is lowered.
    std::map<std::string, std::vector<std::string>> by_folded;
    for (std::string& ph : upper_case) {
        const std::size_t leaf = ph.rfind('/') + 1; // npos + 1 is 0
        const std::string folded =
            ph.substr(0, leaf) + lower_case(std::string_view(ph).substr(leaf));
        // The path is moved out only after folded has been built from it.
        by_folded[folded].push_back(std::move(ph));
    }
    std::vector<std::vector<std::string>> groups;
    for (auto& [folded, paths] : by_folded) {
        // The all-lower-case twin, if there is one, was not collected; it
        // is there when the system finds it as another file.
        try {
            // symlink_status looks at the entry itself, so a symbolic link with the lowered name
            // counts as a twin even when it dangles.
            const fs::file_status twin = fs::symlink_status(fs::path(folded, fs::native));
            if (twin.type != fs::file_type::not_found) {
                // On a file system that ignores case, the twin is the file itself.
                const fs::file_status self =
                    fs::symlink_status(fs::path(paths.front(), fs::native));
                if (twin.device != self.device || twin.inode != self.inode)
                    paths.push_back(folded);
            }
        } catch (const fs::filesystem_error& e) {
            // The failure concerns the twin only; paths already collected under this key can still
            // form a group.
            errors.record(e);
        }
        if (paths.size() < 2)
            continue;
        // Must come before the sort of the groups, which compares their front paths. In byte order
        // capitals come first, so README stands before readme.
        std::sort(paths.begin(), paths.end());
        groups.push_back(std::move(paths));
    }
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        return comes_before(a.front(), b.front(), tree_order::pre);
    });
    return groups;
}

// The result is a view into ph, so ph must outlive it and stay unchanged. Both a/b and b give b.
std::string_view leaf_of(const std::string& ph)
{
    const std::size_t slash = ph.rfind('/');
    return slash == std::string::npos ? std::string_view(ph)
                                      : std::string_view(ph).substr(slash + 1);
}

} // namespace

int check_command(const invocation& args)
{
    const std::string rule_name = args.has("--rule") ? args.options.at("--rule") : "portable";
    const rule& chosen = rule_named(rule_name);
    const bool raw = args.has("-0");
    walk_errors errors(walk_errors::timing::sorted_at_end);
    progress_line progress("check");
    unsigned long visited = 0;
    unsigned long refused = 0;
    unsigned long collisions = 0;

    for (const fs::path& root : args.paths) {
        // Made anew for each operand, so names are compared within one operand's tree and never
        // across two.
        per_thread<findings> found;
        fs::walk_options options;
        options.threads = args.threads();
        options.on_error = [&](const fs::filesystem_error& e) { return errors.record(e); };
        const std::uintmax_t count = fs::walk(
            root,
            [&](const fs::walk_entry& entry) {
                progress.count();
                // The names below root are judged; root itself is the caller's to name.
                if (entry.depth() == 0)
                    return fs::walk_action::proceed;
                // The walk may run on several threads; each adds to its own findings, so the
                // vectors need no lock.
                findings& mine = found.local();
                const std::string& ph = entry.path().string();
                const std::string_view leaf = leaf_of(ph);
                mine.name.assign(leaf.data(), leaf.size());
                // A refused name does not stop the walk, so entries below a refused directory are
                // judged too.
                if (!chosen.accepts(mine.name, entry.type() == fs::file_type::directory))
                    mine.refused.push_back(ph);
                if (chosen.case_insensitive && has_upper_case(leaf))
                    mine.upper_case.push_back(ph);
                return fs::walk_action::proceed;
            },
            options);
        // The root is in the walk's count but is not judged, so a count of 6 adds 5. Zero is
        // tested first because 0 - 1 would wrap around in an unsigned type.
        visited += count > 0 ? static_cast<unsigned long>(count - 1) : 0;

        std::vector<std::string> refusals;
        std::vector<std::string> upper_case;
        // Runs after walk has returned. Which thread met which entry varies between runs, so the
        // merged refusals are sorted before they are printed.
        found.for_each([&](findings& part) {
            refusals.insert(refusals.end(), part.refused.begin(), part.refused.end());
            upper_case.insert(upper_case.end(), part.upper_case.begin(), part.upper_case.end());
        });
        std::sort(refusals.begin(), refusals.end(), [](const std::string& a, const std::string& b) {
            return comes_before(a, b, tree_order::pre);
        });
        refused += refusals.size();
        // Takes the progress line away before the first result is written.
        progress.erase();
        for (const std::string& ph : refusals) {
            if (raw)
                results() << ph << '\0';
            else
                results() << quoted(ph) << ": " << quoted(leaf_of(ph)) << '\n';
        }
        for (const std::vector<std::string>& group :
             case_collisions(std::move(upper_case), errors)) {
            ++collisions;
            // With -0 a group's paths follow one another with nothing to mark where it ends, and a
            // path that was also refused appears a second time.
            if (raw) {
                for (const std::string& ph : group)
                    results() << ph << '\0';
                continue;
            }
            std::string line;
            for (const std::string& ph : group)
                line += (line.empty() ? "" : " and ") + quoted(ph);
            results() << line << ": names that differ only in letter case\n";
        }
    }
    // Comes after the loop because case_collisions can record errors as well as the walks.
    errors.print();
    if (!raw) {
        results() << counted(visited, "entry", "entries") << " visited, " << refused
                  << " refused by the rule " << rule_name;
        if (chosen.case_insensitive)
            results() << ", " << counted(collisions, "case collision", "case collisions");
        results() << '\n';
    }
    // An error outranks the answer: with part of a tree unread, neither yes nor no would be
    // certain, so the status is 2 even when names were refused.
    if (errors.any())
        return exit_error;
    return refused == 0 && collisions == 0 ? exit_done : exit_no;
}

} // namespace tavik_fs
