// tavik-fs: the command table, the command line and the reporting of errors.

#include "commands.hpp"

#include <tavik/filesystem/path.hpp>

#include <cstddef>
#include <exception>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

namespace tavik_fs {

namespace {

struct option_spec {
    const char* name;
    bool takes_value;
};

struct command_spec {
    const char* name;
    const char* synopsis;
    const char* summary;
    const char* details;
    std::vector<option_spec> options;
    std::size_t min_paths;
    std::size_t max_paths;
    int (*run)(const invocation&);
};

constexpr std::size_t any_number = static_cast<std::size_t>(-1);

const std::vector<command_spec> commands = {
    {"check",
     "check [--rule RULE] PATH...",
     "list the names that will not survive on other systems",
     "Walks each PATH and prints every entry whose name RULE refuses, as\n"
     "\"PATH\": \"NAME\", then how many entries were visited and refused.\n"
     "RULE is one of\n"
     "  portable   valid on POSIX and Windows, no leading '.' or '-' (default)\n"
     "  file       portable, at most one '.' and at most three characters after it\n"
     "  directory  portable, no '.' at all\n"
     "  posix      only A-Z a-z 0-9 . _ -\n"
     "  windows    valid on Windows\n"
     "The names below each PATH are judged, not PATH itself.\n"
     "Exit status 0 when every name passes, 1 when one is refused.\n",
     {{"--rule", true}},
     1,
     any_number,
     check_command},
    {"ls",
     "ls [PATH]",
     "list a directory's entries",
     "Prints the names of PATH's entries (default .) in byte order, with '/'\n"
     "after a directory and '@' after a symbolic link.\n",
     {},
     0,
     1,
     ls_command},
    {"tree",
     "tree [PATH]",
     "draw a directory tree",
     "Draws PATH (default .) and everything below it, then counts the\n"
     "directories, files and symbolic links below it.\n",
     {},
     0,
     1,
     tree_command},
    {"du",
     "du [PATH]",
     "sum the sizes of the files in a tree",
     "Prints the bytes in the files below each directory of PATH (default .),\n"
     "innermost first, PATH's total last. Symbolic links are not counted.\n",
     {},
     0,
     1,
     du_command},
    {"stat",
     "stat PATH",
     "show what the library knows about a path",
     "Prints whether PATH exists and is a symbolic link, and, following the\n"
     "link, whether it is a directory, its size and its modification time.\n"
     "Exit status 1 when there is nothing at PATH.\n",
     {},
     1,
     1,
     stat_command},
    {"mkdir",
     "mkdir [-p] PATH",
     "create a directory",
     "Creates the directory PATH; with -p, also every missing directory above\n"
     "it, and a directory already there is fine. Without -p, exit status 1\n"
     "when PATH is already a directory.\n",
     {{"-p", false}},
     1,
     1,
     mkdir_command},
    {"cp",
     "cp SRC DST",
     "copy a file",
     "Copies the file SRC to DST, or into DST when it is a directory. An\n"
     "existing file is never replaced.\n",
     {},
     2,
     2,
     cp_command},
    {"mv",
     "mv SRC DST",
     "move or rename",
     "Renames SRC to DST, or moves it into DST when it is a directory. An\n"
     "existing file is never replaced.\n",
     {},
     2,
     2,
     mv_command},
    {"rm",
     "rm [-r] PATH",
     "remove a file, a link or a tree",
     "Removes PATH: a file, a symbolic link (never what it points to) or an\n"
     "empty directory; with -r, also a directory and everything below it.\n"
     "Prints how many paths were removed; exit status 1 when there was\n"
     "nothing to remove.\n",
     {{"-r", false}},
     1,
     1,
     rm_command},
    {"normalize",
     "normalize PATH...",
     "cancel each name/.. in path text",
     "Prints each PATH with every \"name/..\" removed; the disk is not read.\n",
     {},
     1,
     any_number,
     normalize_command},
    {"complete",
     "complete PATH...",
     "make paths absolute",
     "Prints each PATH joined to the working directory unless it is absolute.\n",
     {},
     1,
     any_number,
     complete_command},
};

const char* const general_notes =
    "Paths on the command line are taken as they are, checked with the\n"
    "checker native: every name the system accepts, spaces and all, is\n"
    "accepted. Put -- before a path that begins with '-'.\n"
    "Walks (check, tree, du) visit entries in byte order and list symbolic\n"
    "links below PATH without following them. While they run, a progress\n"
    "line is shown on stderr when stderr is a terminal.\n"
    "\n"
    "Exit status: 0 done; 1 the answer is no (a name refused, nothing there);\n"
    "2 an error, whose message goes to stderr, or a bad command line.\n";

void print_help()
{
    std::cout << "usage: tavik-fs COMMAND [OPTION]... [PATH]...\n"
                 "       tavik-fs COMMAND --help\n"
                 "\n"
                 "A file-system tool built on the library tavik::filesystem.\n"
                 "\n"
                 "Commands:\n";
    for (const command_spec& command : commands)
        std::cout << "  " << std::left << std::setw(29) << command.synopsis << command.summary
                  << '\n';
    std::cout << '\n' << general_notes;
}

void print_help(const command_spec& command)
{
    std::cout << "usage: tavik-fs " << command.synopsis << "\n\n"
              << command.details << '\n'
              << general_notes;
}

const command_spec* command_named(const std::string& name)
{
    for (const command_spec& command : commands) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

const option_spec* option_named(const command_spec& command, const std::string& name)
{
    for (const option_spec& option : command.options) {
        if (name == option.name)
            return &option;
    }
    return nullptr;
}

[[noreturn]] void fail_usage(const command_spec& command, const std::string& problem)
{
    throw usage_error(std::string(command.name) + ": " + problem + "; usage: tavik-fs " +
                      command.synopsis);
}

/// Parses the arguments after the command's name and runs it.
int run(const command_spec& command, const std::vector<std::string>& words)
{
    invocation args;
    bool options_done = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (options_done || word.size() < 2 || word[0] != '-') {
            args.paths.emplace_back(word, fs::native);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        if (word == "--help") {
            print_help(command);
            return exit_done;
        }
        // "--rule=posix" as well as "--rule posix".
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        const option_spec* option = option_named(command, name);
        if (!option || (equals != std::string::npos && !option->takes_value))
            fail_usage(command, "unknown option '" + word + "'");
        if (!option->takes_value) {
            args.options[name] = "";
        } else if (equals != std::string::npos) {
            args.options[name] = word.substr(equals + 1);
        } else if (i + 1 < words.size()) {
            args.options[name] = words[++i];
        } else {
            fail_usage(command, "option '" + name + "' needs a value");
        }
    }
    if (args.paths.size() < command.min_paths || args.paths.size() > command.max_paths)
        fail_usage(command,
                   args.paths.size() < command.min_paths ? "missing path" : "too many paths");
    try {
        return command.run(args);
    } catch (const usage_error& e) {
        fail_usage(command, e.what());
    }
}

int run(const std::vector<std::string>& words)
{
    if (words.empty())
        throw usage_error("no command given; see tavik-fs --help");
    if (words[0] == "--help") {
        print_help();
        return exit_done;
    }
    const command_spec* command = command_named(words[0]);
    if (!command) {
        const char* what = words[0].size() > 1 && words[0][0] == '-' ? "option" : "command";
        throw usage_error(std::string("unknown ") + what + " '" + words[0] +
                          "'; see tavik-fs --help");
    }
    return run(*command, std::vector<std::string>(words.begin() + 1, words.end()));
}

} // namespace

} // namespace tavik_fs

int main(int argc, char** argv)
{
    int status = tavik_fs::exit_error;
    try {
        status = tavik_fs::run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // A filesystem_error's message is the library's own: who failed, the
        // paths, and the system's reason.
        std::cerr << "tavik-fs: " << e.what() << '\n';
        return tavik_fs::exit_error;
    }
    if (!(std::cout << std::flush)) {
        std::cerr << "tavik-fs: the results could not be written\n";
        return tavik_fs::exit_error;
    }
    return status;
}
