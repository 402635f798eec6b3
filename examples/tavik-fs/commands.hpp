#ifndef TAVIK_FS_COMMANDS_HPP
#define TAVIK_FS_COMMANDS_HPP

// The subcommands of tavik-fs. Each gets its parsed command line and returns
// the process's exit status; a failure of the library that ends a command
// leaves as filesystem_error, which main reports.

#include <tavik/filesystem/path.hpp>

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavik_fs {

namespace fs = tavik::filesystem;

/// Exit statuses: 1 means the answer is no (a name refused, nothing to do),
/// 2 that an error happened, whichever command met it.
constexpr int exit_done = 0;
constexpr int exit_no = 1;
constexpr int exit_error = 2;

/// A command line the tool cannot run; reported as one line, exit status 2.
class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A subcommand's command line: the options given ("-r" maps to "", "--rule"
/// to its value) and the operands, as typed and as paths. The paths are
/// built with the checker native, so that no name the system accepts is
/// refused, from the text with each run of '/' made one, as the system
/// reads it.
struct invocation {
    std::map<std::string, std::string> options;
    std::vector<std::string> operands;
    std::vector<fs::path> paths;

    bool has(const std::string& option) const { return options.count(option) != 0; }
    /// The value of a numeric option, or fallback when it is not given.
    unsigned long number(const std::string& option, unsigned long fallback) const;
    /// The threads a walk may use: -j N, where 0 (the default) means one
    /// per hardware thread.
    unsigned threads() const;
    /// The operands, or "." when there are none.
    std::vector<fs::path> paths_or_dot() const;
};

/// text with each run of '/' made one.
std::string single_slashes(const std::string& text);

int check_command(const invocation& args);
int ls_command(const invocation& args);
int tree_command(const invocation& args);
int du_command(const invocation& args);
int stat_command(const invocation& args);
int mkdir_command(const invocation& args);
int cp_command(const invocation& args);
int mv_command(const invocation& args);
int rm_command(const invocation& args);
int normalize_command(const invocation& args);
int complete_command(const invocation& args);

} // namespace tavik_fs

#endif
