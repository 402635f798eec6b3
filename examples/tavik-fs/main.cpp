// tavik-fs: the command table, the command line and the reporting of errors.

#include "commands.hpp"
#include "output.hpp"

#include <tavik/filesystem/path.hpp>

#include <cstddef>
#include <exception>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

namespace tavik_fs {

namespace {

// Turns the program's arguments into a call of one command function and its result into the exit
// status. main hands the words after the program name to run, which answers --help and --version
// itself or finds the command in a constant table. The second run sorts the remaining words into
// options and paths by that command's table entry, checks the number of paths, and passes an
// invocation to the command's function. Bad usage is thrown as usage_error and, like other
// standard exceptions, ends in main as one message on stderr.
struct option_spec {
    // Spelled with its dashes, as in "-j" or "--rule". The parser stores the option under this
    // same text, so a command must look it up by the same spelling, as threads() does with "-j".
    const char* name;
    bool takes_value;
};

struct command_spec {
    const char* name;
    // Shown in both forms of help and at the end of a usage error, so it has to read well after
    // "tavik-fs " and carry no newline.
    const char* synopsis;
    const char* summary;
    // Ends with a newline of its own; print_help adds one more to leave a blank line before the
    // general notes.
    const char* details;
    std::vector<option_spec> options;
    std::size_t min_paths;
    std::size_t max_paths;
    // The value returned becomes the exit status of the process, provided that standard output can
    // be flushed at the end.
    int (*run)(const invocation&);
};

// The largest std::size_t, so the test paths.size() > max_paths can never hold for a command that
// uses it.
constexpr std::size_t any_number = static_cast<std::size_t>(-1);

// The order here is the order in the general help. A new command needs only an entry here and a
// function that takes an invocation: parsing, help and the check on the number of paths all read
// this table. The lookups return pointers into it, which stay valid because the vector is
// constant.
const std::vector<command_spec> commands = {
    {"check",
     "check [--rule RULE] [-0] [-j N] PATH...",
     "list the names that will not survive on other systems",
     "Walks each PATH and prints every entry whose name RULE refuses, as\n"
     "\"PATH\": \"NAME\", then how many entries were visited and refused.\n"
     "RULE is one of\n"
     "  portable   valid on POSIX and on a Windows file system, no leading '.'\n"
     "             or '-' (default)\n"
     "  strict     portable, and a directory has no '.', a file at most one with\n"
     "             at most three characters after it\n"
     "  posix      only A-Z a-z 0-9 . _ -\n"
     "  windows    valid on a Windows file system: none of the codes 0-31 or\n"
     "             < > : \" / \\ | * ?, no trailing space or '.', and no device\n"
     "             name (CON, PRN, AUX, NUL, COM1-9, LPT1-9) alone or before an\n"
     "             extension\n"
     "Under every rule but posix, names in one directory that differ only in\n"
     "letter case (A-Z against a-z) are reported too, since a Windows file\n"
     "system cannot hold both.\n"
     "The names below each PATH are judged, not PATH itself.\n"
     "-0 prints only the paths concerned, each followed by a NUL, as they are.\n"
     "-j N reads directories on N threads (default: one per hardware thread);\n"
     "the output is the same for every N.\n"
     "Exit status 0 when every name passes, 1 when one is refused.\n",
     {{"--rule", true}, {"-0", false}, {"-j", true}},
     1,
     any_number,
     check_command},
    {"ls",
     "ls [-l] [-0] [PATH]...",
     "list directories' entries",
     "Prints the names of each PATH's entries (default .) in byte order, marked\n"
     "as ls -F marks them: '/' a directory, '@' a symbolic link, '|' a FIFO,\n"
     "'=' a socket. A PATH that is not a directory is printed itself. With\n"
     "several PATHs, each directory's list follows a line \"PATH:\".\n"
     "-l adds the type and permissions, the size and the modification time\n"
     "(UTC), and a link's target.\n"
     "-0 prints the names as they are, unmarked, each followed by a NUL; with\n"
     "several PATHs, each entry as PATH/NAME.\n",
     {{"-l", false}, {"-0", false}},
     0,
     any_number,
     ls_command},
    {"tree",
     "tree [PATH]...",
     "draw directory trees",
     "Draws each PATH (default .) and everything below it, marked as ls -F\n"
     "marks them, then counts the directories, files and symbolic links below,\n"
     "and the FIFOs, sockets and devices when there are any.\n",
     {},
     0,
     any_number,
     tree_command},
    {"du",
     "du [-s] [-h] [-d N] [-j N] [PATH]...",
     "sum the sizes of the files in trees",
     "Prints the bytes in the files below each directory of each PATH\n"
     "(default .), innermost first, PATH's total last. What is counted is the\n"
     "apparent size (the length) of every file that is not a directory or a\n"
     "symbolic link; a file with several hard links counts once, where its\n"
     "first path in byte order is. Links are not followed.\n"
     "-s prints each PATH's total only; -d N the directories at most N levels\n"
     "below PATH; -h sizes in powers of 1024 (K, M, G, ...), as du -h writes\n"
     "them. -j N reads directories on N threads (default: one per hardware\n"
     "thread); the output is the same for every N.\n",
     {{"-s", false}, {"-h", false}, {"-d", true}, {"-j", true}},
     0,
     any_number,
     du_command},
    {"stat",
     "stat PATH...",
     "show what the library knows about files",
     "Prints for each PATH its type, its permissions as ls -l writes them, its\n"
     "owner and group numbers, size, modification time (ISO 8601, UTC) and link\n"
     "count, and for a symbolic link its target. A link is described itself,\n"
     "not followed.\n",
     {},
     1,
     any_number,
     stat_command},
    {"mkdir",
     "mkdir [-p] PATH...",
     "create directories",
     "Creates each directory PATH; with -p, also every missing directory above\n"
     "it, and a directory already there is fine. Without -p, exit status 1\n"
     "when a PATH is already a directory.\n",
     {{"-p", false}},
     1,
     any_number,
     mkdir_command},
    {"cp",
     "cp SRC... DST",
     "copy files",
     "Copies the file SRC to DST. When DST is a directory or ends with '/', or\n"
     "when there are several SRCs, each SRC goes into DST under its own name;\n"
     "DST must then be a directory. An existing file is never replaced.\n",
     {},
     2,
     any_number,
     cp_command},
    {"mv",
     "mv SRC... DST",
     "move or rename",
     "Renames SRC to DST. When DST is a directory or ends with '/', or when\n"
     "there are several SRCs, each SRC goes into DST under its own name; DST\n"
     "must then be a directory. An existing file is never replaced. A file\n"
     "moved to another file system is copied, with its permissions and\n"
     "modification time, and then removed; a directory or a symbolic link is\n"
     "not moved across file systems.\n",
     {},
     2,
     any_number,
     mv_command},
    {"rm",
     "rm [-r] [-j N] [--one-file-system] [--no-preserve-root] PATH...",
     "remove files, links or trees",
     "Removes each PATH: a file, a symbolic link (never what it points to) or\n"
     "an empty directory; with -r, also a directory and everything below it.\n"
     "Prints how many paths were removed; exit status 1 when there was\n"
     "nothing to remove. Before anything is removed, a PATH whose last\n"
     "element is \".\" or \"..\" is refused, and so is \"/\" unless\n"
     "--no-preserve-root is given.\n"
     "-j N empties directories on N threads (default: one per hardware\n"
     "thread). --one-file-system leaves alone every directory on another file\n"
     "system than PATH's, and the directories that hold it, and reports the\n"
     "first one as an error once the rest is removed.\n",
     {{"-r", false}, {"-j", true}, {"--one-file-system", false}, {"--no-preserve-root", false}},
     1,
     any_number,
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

// Follows both the general help and the help of a single command, so what it says has to hold
// whichever command was asked about.
const char* const general_notes =
    "Paths on the command line are taken as they are, checked with the\n"
    "checker native: every name the system accepts, spaces and all, is\n"
    "accepted; a run of '/' counts as one. Put -- before a path that begins\n"
    "with '-'. Names are printed with control characters and bytes that are\n"
    "not UTF-8 escaped (\\n, \\xff), and '\"' and '\\' too inside quotes.\n"
    "Walks (check, tree, du, ls) never follow symbolic links below PATH, go\n"
    "on past a directory they cannot read, and report each such error. While\n"
    "check, tree and du run, a progress line is shown on stderr when stderr\n"
    "is a terminal.\n"
    "\n"
    "Exit status: 0 done; 1 the answer is no (a name refused, nothing to do);\n"
    "2 an error, whose message goes to stderr, or a bad command line.\n";

void print_help()
{
    std::cout << "usage: tavik-fs COMMAND [OPTION]... [PATH]...\n"
                 "       tavik-fs COMMAND --help\n"
                 "\n"
                 "A file-system tool built on the library tavik::filesystem.\n"
                 "\n"
                 "Commands:\n";
    // A synopsis too long for its column puts its summary on the next line.
    constexpr int column = 29;
    // setw pads a short synopsis to the column: "stat PATH..." has 12 characters and gets 17
    // spaces. That of check has 39, so its summary starts on a new line after 31 spaces, the two
    // of the indent and the 29 of the column.
    for (const command_spec& command : commands) {
        std::cout << "  " << std::left << std::setw(column) << command.synopsis;
        // A synopsis of exactly 29 characters also breaks the line, since no space would be left
        // before the summary.
        if (std::string(command.synopsis).size() >= column)
            std::cout << '\n' << std::string(column + 2, ' ');
        std::cout << command.summary << '\n';
    }
    std::cout << '\n' << general_notes;
}

void print_help(const command_spec& command)
{
    std::cout << "usage: tavik-fs " << command.synopsis << "\n\n"
              << command.details << '\n'
              << general_notes;
}

// Matches the whole name only, with no abbreviations. Returns null when there is no such command,
// which the caller must test.
const command_spec* command_named(const std::string& name)
{
    for (const command_spec& command : commands) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

// Looks only among the options of this command, so "-r" is known to rm and unknown to ls. "--" and
// "--help" are handled before this is called and need no entry in the table.
const option_spec* option_named(const command_spec& command, const std::string& name)
{
    for (const option_spec& option : command.options) {
        if (name == option.name)
            return &option;
    }
    return nullptr;
}

// Callers rely on this not returning: after the check for an unknown option, run goes on to
// dereference the option pointer without another test.
[[noreturn]] void fail_usage(const command_spec& command, const std::string& problem)
{
    throw usage_error(std::string(command.name) + ": " + problem + "; usage: tavik-fs " +
                      command.synopsis);
}

/// Parses the arguments after the command's name and runs it.
int run(const command_spec& command, const std::vector<std::string>& words)
{
    invocation args;
    // Set by "--"; from then on each word is a path, even "--help" or a second "--".
    bool options_done = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-" is shorter than two characters and so counts as a path, not as an option.
        if (options_done || word.size() < 2 || word[0] != '-') {
            if (word.empty())
                fail_usage(command, "empty path");
            // operands keeps the word as typed while paths holds it with runs of '/' reduced to
            // one: "a//b" is stored as "a//b" and as "a/b". Both grow together, so the same index
            // refers to the same argument in each.
            args.operands.push_back(word);
            args.paths.emplace_back(single_slashes(word), fs::native);
            continue;
        }
        if (word == "--") {
            options_done = true;
            continue;
        }
        // Takes effect as soon as it is reached, before the number of paths is checked, so "cp
        // --help" works without any path. An error in an earlier word is still reported first.
        if (word == "--help") {
            print_help(command);
            return exit_done;
        }
        // "--rule=posix" as well as "--rule posix", "-j4" as well as "-j 4".
        const bool long_option = word[1] == '-';
        // For "--rule=posix" the '=' is at 6, giving the name "--rule" and a value that starts at
        // 7. For "-j4" the name is the first two characters and the value starts at 2. A long
        // option without '=' gives npos, so substr takes the whole word and no value counts as
        // attached.
        const std::size_t name_end = long_option ? word.find('=') : 2;
        const std::string name = word.substr(0, name_end);
        const bool value_attached = name_end < word.size();
        const option_spec* option = option_named(command, name);
        // Short options cannot be grouped: "-sh" is read as "-s" with the value "h" attached, and
        // is refused because -s takes none.
        if (!option || (value_attached && !option->takes_value))
            fail_usage(command, "unknown option '" + word + "'");
        if (!option->takes_value) {
            // The empty string only marks the option as present. Assigning through the key means
            // that an option may be repeated, and for one with a value the last value wins.
            args.options[name] = "";
        } else if (value_attached) {
            args.options[name] = word.substr(long_option ? name_end + 1 : name_end);
        } else if (i + 1 < words.size()) {
            // Takes the next word whatever it looks like, so in "-d -- x" the value is "--".
            // Advancing i keeps that word from being parsed again.
            args.options[name] = words[++i];
        } else {
            fail_usage(command, "option '" + name + "' needs a value");
        }
    }
    if (args.paths.size() < command.min_paths || args.paths.size() > command.max_paths)
        fail_usage(command,
                   args.paths.size() < command.min_paths ? "missing path" : "too many paths");
    // Commands check option values while they run, through number() for example, and that error
    // does not know the command. It is caught here to add the name and synopsis: "du -j x" reports
    // "du: option '-j' needs a number, not 'x'" and then the usage. Errors from the parsing above
    // already have both and are thrown outside this try, so they are not wrapped twice.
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
    if (words[0] == "--version") {
        // TAVIK_FS_VERSION has to be a string literal, because it is joined to its neighbours by
        // the compiler.
        std::cout << "tavik-fs " TAVIK_FS_VERSION " (tavik::filesystem " TAVIK_FS_VERSION ")\n";
        return exit_done;
    }
    const command_spec* command = command_named(words[0]);
    if (!command) {
        // Only the wording of the message depends on this: "-x" is called an unknown option, while
        // "foo" or a lone "-" is called an unknown command.
        const char* what = words[0].size() > 1 && words[0][0] == '-' ? "option" : "command";
        throw usage_error(std::string("unknown ") + what + " '" + words[0] +
                          "'; see tavik-fs --help");
    }
    return run(*command, std::vector<std::string>(words.begin() + 1, words.end()));
}

} // namespace

// Drops a '/' that follows another one, so "//a///b//" becomes "/a/b/". One trailing '/' survives,
// and the empty text stays empty; testing out.empty() first keeps back() from being called on an
// empty string.
std::string single_slashes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '/' || out.empty() || out.back() != '/')
            out += c;
    return out;
}

// Returns the fallback only when the option was not given; one given with an empty value, as in
// "-j ''", is an error.
unsigned long invocation::number(const std::string& option, unsigned long fallback) const
{
    const auto found = options.find(option);
    if (found == options.end())
        return fallback;
    const std::string& text = found->second;
    // Nine digits reach at most 999999999, which fits any unsigned long, so stoul cannot go out of
    // range. Requiring digits throughout matters because stoul alone would skip leading spaces,
    // accept a sign and ignore trailing text such as the "x" of "4x". Leading zeros count towards
    // the nine.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw usage_error("option '" + option + "' needs a number, not '" + text + "'");
    return std::stoul(text);
}

unsigned invocation::threads() const
{
    // The cast loses nothing where unsigned has 32 bits, given number()'s limit of nine digits.
    // "-j 0" gives the same result as leaving -j out.
    return static_cast<unsigned>(number("-j", 0));
}

// For commands whose min_paths is 0: with no path given, the result is the single path ".", so
// their loops need no special case.
std::vector<fs::path> invocation::paths_or_dot() const
{
    return paths.empty() ? std::vector<fs::path>{fs::path(".", fs::native)} : paths;
}

} // namespace tavik_fs

int main(int argc, char** argv)
{
    // Stays an error until run has returned a status.
    int status = tavik_fs::exit_error;
    try {
        status = tavik_fs::run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        // A filesystem_error's message is the library's own: who failed, the
        // paths, and the system's reason.
        std::cerr << "tavik-fs: " << tavik_fs::shown(e.what()) << '\n';
        return tavik_fs::exit_error;
    }
    // Output may sit in the stream's buffer, so a full disk, for example, may show only at this
    // flush. The stream also remembers an earlier failed write, so the test covers the whole
    // output. A failure replaces the command's own status, so a script does not take truncated
    // results for complete ones.
    if (!(std::cout << std::flush)) {
        std::cerr << "tavik-fs: the results could not be written\n";
        return tavik_fs::exit_error;
    }
    return status;
}
