// The commands that show what is there: ls, tree.

#include "commands.hpp"
#include "file_format.hpp"
#include "output.hpp"
#include "walk_errors.hpp"

#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/walk.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace tavik_fs {

namespace {

std::string leaf_of(const fs::walk_entry& entry)
{
    const std::string& ph = entry.path().string();
    return ph.substr(ph.rfind('/') + 1); // npos + 1 is 0
}

/// One line of ls -l: the type and permissions, the size, the time, the
/// name, and for a link " -> " and its target.
struct long_line {
    std::string mode;
    std::string size;
    std::string time;
    std::string name;
};

/// The line for the file ph of status st, shown as name.
long_line long_line_for(const fs::file_status& st, const fs::path& ph, const std::string& name)
{
    long_line line{mode_text(st.type, st.permissions), std::to_string(st.size),
                   iso_time(st.last_write_time), shown(name) + type_mark(st.type)};
    if (st.type == fs::file_type::symlink)
        line.name += " -> " + shown(fs::read_symlink(ph).string());
    return line;
}

void print_long(const std::vector<long_line>& lines)
{
    std::size_t width = 0;
    for (const long_line& line : lines)
        width = std::max(width, line.size.size());
    for (const long_line& line : lines)
        results() << line.mode << ' ' << std::string(width - line.size.size(), ' ') << line.size
                  << ' ' << line.time << ' ' << line.name << '\n';
}

/// Whether the link ph leads to a directory; a dangling link or a loop does not.
bool leads_to_directory(const fs::path& ph)
{
    try {
        return fs::status(ph).type == fs::file_type::directory;
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

/// One operand of ls: itself, and its entries when it is a directory.
struct listing {
    struct entry {
        std::string name;
        std::string ph;
        fs::file_type type;
        long_line line; // for -l only
    };

    fs::file_type type = fs::file_type::not_found; // not_found: nothing there
    std::vector<long_line> self;                   // for -l, when it could be read
    std::vector<entry> entries;
    bool is_directory = false;
};

listing list(const fs::path& operand, bool long_format, walk_errors& errors)
{
    listing result;
    const auto line_for = [&](const fs::file_status& st, const fs::path& ph,
                              const std::string& name, std::vector<long_line>& lines) {
        try {
            lines.push_back(long_line_for(st, ph, name));
        } catch (const fs::filesystem_error& e) {
            // This entry's target; the others go on.
            errors.record(e);
        }
    };
    // A link that leads to no directory, a dangling one or a loop included,
    // is listed as itself; the walk would follow it.
    try {
        const fs::file_status self = fs::symlink_status(operand);
        if (self.type == fs::file_type::symlink && !leads_to_directory(operand)) {
            result.type = self.type;
            if (long_format)
                line_for(self, operand, operand.string(), result.self);
            return result;
        }
    } catch (const fs::filesystem_error& e) {
        errors.record(e);
        return result;
    }
    fs::walk_options options;
    options.max_depth = 1;
    options.sorted = true;
    options.on_error = [&](const fs::filesystem_error& e) { return errors.record(e); };
    fs::walk(
        operand,
        [&](const fs::walk_entry& entry) {
            if (entry.depth() == 0) {
                result.type = entry.type();
                if (long_format)
                    line_for(entry.status(), operand, operand.string(), result.self);
                return fs::walk_action::proceed;
            }
            std::vector<long_line> line;
            if (long_format) {
                try {
                    line_for(entry.status(), entry.path(), leaf_of(entry), line);
                } catch (const fs::filesystem_error& e) {
                    // This entry's status; the others go on.
                    errors.record(e);
                }
            }
            if (!long_format || !line.empty())
                result.entries.push_back({leaf_of(entry), entry.path().string(), entry.type(),
                                          line.empty() ? long_line() : line.front()});
            return fs::walk_action::proceed;
        },
        options);
    // An empty directory lists nothing, a file or a link lists itself.
    result.is_directory = result.type == fs::file_type::directory || !result.entries.empty() ||
                          (result.type == fs::file_type::symlink && leads_to_directory(operand));
    return result;
}

} // namespace

int ls_command(const invocation& args)
{
    const bool long_format = args.has("-l");
    const bool raw = args.has("-0");
    const std::vector<fs::path> operands = args.paths_or_dot();
    walk_errors errors(walk_errors::timing::at_once);
    bool first = true;
    for (const fs::path& operand : operands) {
        const listing found = list(operand, long_format, errors);
        if (found.type == fs::file_type::not_found)
            continue;
        if (!found.is_directory) {
            if (raw)
                results() << operand.string() << '\0';
            else if (long_format)
                print_long(found.self);
            else
                results() << shown(operand.string()) << type_mark(found.type) << '\n';
            first = false;
            continue;
        }
        if (!raw && operands.size() > 1) {
            results() << (first ? "" : "\n") << shown(operand.string()) << ":\n";
            first = false;
        }
        std::vector<long_line> lines;
        for (const listing::entry& entry : found.entries) {
            if (raw)
                results() << (operands.size() > 1 ? entry.ph : entry.name) << '\0';
            else if (long_format)
                lines.push_back(entry.line);
            else
                results() << shown(entry.name) << type_mark(entry.type) << '\n';
        }
        print_long(lines);
    }
    return errors.any() ? exit_error : exit_done;
}

namespace {

/// The tree's lines, drawn as the walk goes; a line waits until it is known
/// whether its entry is its directory's last, and so is every line after
/// it, since the columns of deeper lines depend on it.
class tree_drawing {
public:
    void root(const std::string& text) { results() << text << '\n'; }

    void entry(std::size_t depth, std::string text)
    {
        // Every entry still open at this depth or deeper has a later sibling,
        // or its directory is done.
        close_below(depth + 1, true);
        if (depth < m_open.size() && m_open[depth] != none)
            m_pending[m_open[depth] - m_first].last = false;
        if (m_open.size() <= depth)
            m_open.resize(depth + 1, none);
        m_open[depth] = m_first + m_pending.size();
        m_pending.push_back(line{depth, false, std::move(text)});
        flush();
    }

    /// The directory at depth has no more entries.
    void leave(std::size_t depth)
    {
        close_below(depth + 1, true);
        flush();
    }

    void finish()
    {
        close_below(1, true);
        flush();
        m_open.clear();
        m_columns.clear();
    }

private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    struct line {
        std::size_t depth;
        bool last;
        std::string text;
    };

    void close_below(std::size_t depth, bool last)
    {
        for (std::size_t d = depth; d < m_open.size(); ++d) {
            if (m_open[d] != none)
                m_pending[m_open[d] - m_first].last = last;
            m_open[d] = none;
        }
    }

    void flush()
    {
        std::size_t first_open = none;
        for (std::size_t index : m_open)
            first_open = std::min(first_open, index);
        while (!m_pending.empty() && m_first < first_open) {
            const line& l = m_pending.front();
            // The column at each depth goes on while the entry drawn last
            // there has later siblings.
            m_columns.resize(l.depth + 1);
            std::string prefix;
            for (std::size_t d = 1; d < l.depth; ++d)
                prefix += m_columns[d] ? "    " : "|   ";
            prefix += l.last ? "`-- " : "|-- ";
            m_columns[l.depth] = l.last;
            results() << prefix << l.text << '\n';
            m_pending.pop_front();
            ++m_first;
        }
    }

    std::deque<line> m_pending;
    std::size_t m_first = 0;         // the number of the first pending line
    std::vector<std::size_t> m_open; // per depth, the line not yet known to be last
    std::vector<bool> m_columns;     // per depth, whether the last line drawn there was last
};

} // namespace

int tree_command(const invocation& args)
{
    unsigned long directories = 0;
    unsigned long files = 0;
    unsigned long links = 0;
    unsigned long special = 0;
    walk_errors errors(walk_errors::timing::at_once);
    progress_line progress("tree");
    for (const fs::path& root : args.paths_or_dot()) {
        tree_drawing drawing;
        fs::walk_options options;
        options.sorted = true;
        options.on_error = [&](const fs::filesystem_error& e) { return errors.record(e); };
        options.leave = [&](const fs::walk_entry& dir) { drawing.leave(dir.depth()); };
        try {
            fs::walk(
                root,
                [&](const fs::walk_entry& entry) {
                    progress.count();
                    const fs::file_type type = entry.type();
                    if (entry.depth() == 0) {
                        drawing.root(shown(root.string()) + type_mark(type));
                        return fs::walk_action::proceed;
                    }
                    switch (type) {
                    case fs::file_type::directory:
                        ++directories;
                        break;
                    case fs::file_type::symlink:
                        ++links;
                        break;
                    case fs::file_type::regular:
                    case fs::file_type::unknown:
                        ++files;
                        break;
                    default:
                        ++special;
                        break;
                    }
                    drawing.entry(entry.depth(), shown(leaf_of(entry)) + type_mark(type));
                    return fs::walk_action::proceed;
                },
                options);
        } catch (const fs::filesystem_error& e) {
            errors.report(e);
        }
        drawing.finish();
    }
    results() << '\n'
              << counted(directories, "directory", "directories") << ", "
              << counted(files, "file", "files") << ", "
              << counted(links, "symbolic link", "symbolic links");
    if (special != 0)
        results() << ", "
                  << counted(special, "FIFO, socket or device", "FIFOs, sockets or devices");
    results() << '\n';
    return errors.any() ? exit_error : exit_done;
}

} // namespace tavik_fs
