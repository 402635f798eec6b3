// tavik-fs, driven as a process on fixture trees: output, exit statuses,
// errors, usage, and the progress line. The tool is the one built beside
// these tests, or the one that $TAVIK_FS names (the installed one).

#include "support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

namespace {

using tavik_test::entry_exists;
using tavik_test::read_file;
using tavik_test::write_file;

struct run_result {
    int status; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

const char* tool_path()
{
    const char* installed = std::getenv("TAVIK_FS");
    return installed && *installed ? installed : TAVIK_FS_TOOL;
}

/// Reads fd to its end into text; false once there is nothing more.
bool drain(int fd, std::string& text)
{
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return n > 0 || (n < 0 && errno == EINTR);
}

/// Runs the tool with args in the directory cwd. Its stderr is a pipe, or
/// with stderr_terminal the slave side of a new pseudo-terminal.
run_result run_tool(const std::vector<std::string>& args, const std::string& cwd,
                    bool stderr_terminal = false)
{
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0)
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    int err_read = -1;
    std::string terminal;
    if (stderr_terminal) {
        err_read = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (err_read < 0 || ::grantpt(err_read) != 0 || ::unlockpt(err_read) != 0)
            ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
        terminal = ::ptsname(err_read);
    } else {
        if (::pipe(err_pipe) != 0)
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
        err_read = err_pipe[0];
    }
    std::vector<char*> argv;
    std::string program = tool_path();
    argv.push_back(program.data());
    std::vector<std::string> words = args;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err_fd = stderr_terminal ? ::open(terminal.c_str(), O_RDWR) : err_pipe[1];
        if (err_fd < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_fd, 2) < 0 ||
            ::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    if (!stderr_terminal)
        ::close(err_pipe[1]);

    run_result result{-1, "", ""};
    // Read both at once, so that neither fills up while the other waits.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_read, POLLIN, 0}};
    int open_fds = 2;
    bool exited = false;
    int wait_status = 0;
    while (open_fds > 0) {
        // A pseudo-terminal reports no end when its last writer exits, so
        // once the tool is gone its side is read until it is empty.
        const int ready = ::poll(fds, 2, exited ? 0 : 100);
        if (ready < 0)
            continue;
        if (ready == 0) {
            if (exited && stderr_terminal)
                break;
            if (::waitpid(pid, &wait_status, WNOHANG) == pid)
                exited = true;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            if (!drain(fds[i].fd, i == 0 ? result.out : result.err)) {
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    ::close(out_pipe[0]);
    ::close(err_read);
    if (!exited)
        ::waitpid(pid, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}

/// The tool's whole stderr for an error the library reports.
std::string library_error(const std::string& message)
{
    return "tavik-fs: " + message + "\n";
}

std::string system_text(int err)
{
    return std::strerror(err);
}

/// Whether something, a dangling link included, is at name.
bool directory_at(const std::string& name)
{
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// A fixture tree "tree" holding every kind of name the tool must take:
///   tree/.hidden  a b  c:d  dangling -> missing  loop -> loop
///        ok/{good.txt, notes.text, up -> ..}  trail./inner.txt  \xff\xfe
/// The files' sizes add up to 14 in ok, 3 in trail. and 32 in all.
class tool_test : public tavik_test::temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        ASSERT_EQ(::mkdir(at("tree").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(at("tree/ok").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(at("tree/trail.").c_str(), 0755), 0);
        write_file(at("tree/.hidden"), "x");
        write_file(at("tree/a b"), "hello");
        write_file(at("tree/c:d"), "12");
        write_file(at("tree/ok/good.txt"), "1234567890");
        write_file(at("tree/ok/notes.text"), "1234");
        write_file(at("tree/trail./inner.txt"), "abc");
        write_file(at("tree/\xff\xfe"), "1234567");
        ASSERT_EQ(::symlink("missing", at("tree/dangling").c_str()), 0);
        ASSERT_EQ(::symlink("loop", at("tree/loop").c_str()), 0);
        ASSERT_EQ(::symlink("..", at("tree/ok/up").c_str()), 0);
    }

    /// Runs the tool in the temporary directory.
    run_result run(const std::vector<std::string>& args, bool stderr_terminal = false)
    {
        return run_tool(args, dir(), stderr_terminal);
    }
};

void expect_run(const run_result& got, int status, const std::string& out,
                const std::string& err = "")
{
    EXPECT_EQ(got.status, status);
    EXPECT_EQ(got.out, out);
    EXPECT_EQ(got.err, err);
}

TEST_F(tool_test, check_lists_the_names_each_rule_refuses)
{
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const std::string all = "12 entries visited, ";
    // What the default rule refuses below tree, reached through prefix.
    const auto portable_refusals = [&](const std::string& prefix) {
        std::string out;
        for (const char* name : {".hidden", "a b", "c:d", "trail.", "\xff\xfe"})
            out += "\"" + prefix + name + "\": \"" + name + "\"\n";
        return out + all + "5 refused by the rule portable\n";
    };
    const std::vector<row> rows = {
        {{"check", "tree"}, 1, portable_refusals("tree/")},
        {{"check", "--rule", "posix", "tree"},
         1,
         "\"tree/a b\": \"a b\"\n"
         "\"tree/c:d\": \"c:d\"\n"
         "\"tree/\xff\xfe\": \"\xff\xfe\"\n" +
             all + "3 refused by the rule posix\n"},
        {{"check", "--rule=windows", "tree"},
         1,
         "\"tree/c:d\": \"c:d\"\n"
         "\"tree/trail.\": \"trail.\"\n" +
             all + "2 refused by the rule windows\n"},
        {{"check", "--rule", "file", "tree/ok"},
         1,
         "\"tree/ok/notes.text\": \"notes.text\"\n"
         "3 entries visited, 1 refused by the rule file\n"},
        {{"check", "tree/ok", "--rule", "directory"},
         1,
         "\"tree/ok/good.txt\": \"good.txt\"\n"
         "\"tree/ok/notes.text\": \"notes.text\"\n"
         "3 entries visited, 2 refused by the rule directory\n"},
        // The names below each path are judged, the paths themselves not.
        {{"check", "tree/ok", "tree/trail."},
         0,
         "4 entries visited, 0 refused by the rule portable\n"},
        {{"check", "tree/a b"}, 0, "0 entries visited, 0 refused by the rule portable\n"},
        // A link to a directory named on the command line is walked; links
        // below it are not followed.
        {{"check", "tree/ok/up"}, 1, portable_refusals("tree/ok/up/")},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[1]);
        expect_run(run(r.args), r.status, r.out);
    }
}

TEST_F(tool_test, tree_draws_everything_below_without_following_links)
{
    const std::string drawn = "|-- .hidden\n"
                              "|-- a b\n"
                              "|-- c:d\n"
                              "|-- dangling@\n"
                              "|-- loop@\n"
                              "|-- ok/\n"
                              "|   |-- good.txt\n"
                              "|   |-- notes.text\n"
                              "|   `-- up@\n"
                              "|-- trail./\n"
                              "|   `-- inner.txt\n"
                              "`-- \xff\xfe\n"
                              "\n"
                              "2 directories, 7 files, 3 symbolic links\n";
    expect_run(run({"tree", "tree"}), 0, "tree/\n" + drawn);
    expect_run(run_tool({"tree"}, at("tree")), 0, "./\n" + drawn);
    expect_run(run({"tree", "tree/a b"}), 0,
               "tree/a b\n\n0 directories, 0 files, 0 symbolic links\n");
}

TEST_F(tool_test, ls_lists_one_directory_in_byte_order)
{
    const std::string listed = ".hidden\na b\nc:d\ndangling@\nloop@\nok/\ntrail./\n\xff\xfe\n";
    expect_run(run({"ls", "tree"}), 0, listed);
    expect_run(run_tool({"ls"}, at("tree")), 0, listed);
    expect_run(run({"ls", "tree/ok/up"}), 0, listed);
    expect_run(run({"ls", "tree/a b"}), 0, "tree/a b\n");
    expect_run(run({"ls", "tree/dangling"}), 0, "tree/dangling@\n");
    ASSERT_EQ(::mkdir(at("empty").c_str(), 0755), 0);
    expect_run(run({"ls", "empty"}), 0, "");
}

TEST_F(tool_test, du_sums_file_sizes_and_skips_links)
{
    expect_run(run({"du", "tree"}), 0, "14\ttree/ok\n3\ttree/trail.\n32\ttree\n");
    expect_run(run({"du", "tree/a b"}), 0, "5\ttree/a b\n");
    expect_run(run({"du", "tree/dangling"}), 0, "0\ttree/dangling\n");
    expect_run(run_tool({"du"}, at("tree/ok")), 0, "14\t.\n");
}

TEST_F(tool_test, stat_reports_what_the_status_queries_say)
{
    const ::utimbuf times{1000000000, 1000000000};
    ASSERT_EQ(::utime(at("tree/a b").c_str(), &times), 0);
    ASSERT_EQ(::utime(at("tree/ok").c_str(), &times), 0);
    const std::string modified = "modified: 2001-09-09 01:46:40 UTC\n";
    expect_run(run({"stat", "tree/a b"}), 0,
               "path: tree/a b\nexists: yes\nsymbolic link: no\ndirectory: no\nsize: 5\n" +
                   modified);
    expect_run(run({"stat", "tree/ok"}), 0,
               "path: tree/ok\nexists: yes\nsymbolic link: no\ndirectory: yes\n" + modified);
    // A link is followed for everything after "symbolic link".
    expect_run(run({"stat", "tree/trail./../ok/up/ok"}), 0,
               "path: tree/trail./../ok/up/ok\nexists: yes\nsymbolic link: no\n"
               "directory: yes\n" +
                   modified);
    expect_run(run({"stat", "tree/dangling"}), 0,
               "path: tree/dangling\nexists: no\nsymbolic link: yes\n");
    expect_run(run({"stat", "tree/none"}), 1, "path: tree/none\nexists: no\nsymbolic link: no\n");
}

TEST_F(tool_test, mkdir_creates_one_directory_or_with_p_a_chain)
{
    expect_run(run({"mkdir", "tree/new dir"}), 0, "");
    EXPECT_TRUE(directory_at(at("tree/new dir")));
    expect_run(run({"mkdir", "tree/new dir"}), 1, "",
               "tavik-fs: mkdir: \"tree/new dir\" is already a directory\n");
    expect_run(run({"mkdir", "-p", "x y/.z/w:"}), 0, "");
    EXPECT_TRUE(directory_at(at("x y/.z/w:")));
    expect_run(run({"mkdir", "-p", "x y/.z/w:"}), 0, "");
}

TEST_F(tool_test, cp_copies_a_file_to_a_new_name_or_into_a_directory)
{
    expect_run(run({"cp", "tree/a b", "tree/copy of a b"}), 0, "");
    EXPECT_EQ(read_file(at("tree/copy of a b")), "hello");
    expect_run(run({"cp", "tree/\xff\xfe", "tree/ok"}), 0, "");
    EXPECT_EQ(read_file(at("tree/ok/\xff\xfe")), "1234567");
}

TEST_F(tool_test, mv_renames_or_moves_into_a_directory)
{
    expect_run(run({"mv", "tree/c:d", "tree/c-d"}), 0, "");
    EXPECT_EQ(read_file(at("tree/c-d")), "12");
    EXPECT_FALSE(entry_exists(at("tree/c:d")));
    expect_run(run({"mv", "tree/trail.", "tree/ok"}), 0, "");
    EXPECT_EQ(read_file(at("tree/ok/trail./inner.txt")), "abc");
}

TEST_F(tool_test, rm_counts_what_it_removes_and_never_follows_a_link)
{
    expect_run(run({"rm", "tree/a b"}), 0, "1 path removed\n");
    EXPECT_FALSE(entry_exists(at("tree/a b")));
    expect_run(run({"rm", "tree/a b"}), 1, "0 paths removed\n");
    expect_run(run({"rm", "tree/ok/up"}), 0, "1 path removed\n");
    EXPECT_TRUE(directory_at(at("tree")));
    ASSERT_EQ(::symlink("..", at("tree/ok/up").c_str()), 0);
    expect_run(run({"rm", "-r", "tree/ok/up"}), 0, "1 path removed\n");
    EXPECT_TRUE(directory_at(at("tree/ok")));
    // tree, then .hidden c:d dangling loop ok ok/good.txt ok/notes.text
    // trail. trail./inner.txt \xff\xfe.
    expect_run(run({"rm", "-r", "tree"}), 0, "11 paths removed\n");
    EXPECT_FALSE(entry_exists(at("tree")));
    expect_run(run({"rm", "-r", "tree"}), 1, "0 paths removed\n");
}

TEST_F(tool_test, normalize_and_complete_work_on_the_text_alone)
{
    expect_run(run({"normalize", "a b/../c:d", "x/y/../../..", "/../.z", "", "w/."}), 0,
               "c:d\n..\n/.z\n\nw\n");
    char real[PATH_MAX];
    ASSERT_NE(::realpath(dir().c_str(), real), nullptr);
    const std::string cwd = real;
    expect_run(run({"complete", "a b", "../x", "/abs/.y", "."}), 0,
               cwd + "/a b\n" + cwd + "/../x\n/abs/.y\n" + cwd + "\n");
}

TEST_F(tool_test, errors_print_the_library_message_and_exit_2)
{
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string dir_open = "tavik::filesystem::directory_iterator constructor: ";
    const std::vector<row> rows = {
        {{"ls", "none"}, "tavik::filesystem::is_directory: \"none\": " + system_text(ENOENT)},
        {{"check", "tree", "none"},
         "tavik::filesystem::is_directory: \"none\": " + system_text(ENOENT)},
        {{"tree", ""}, "tavik::filesystem::is_directory: \"\": " + system_text(ENOENT)},
        {{"du", "tree/a b/x"},
         "tavik::filesystem::is_directory: \"tree/a b/x\": " + system_text(ENOTDIR)},
        {{"stat", "tree/loop"},
         "tavik::filesystem::is_directory: \"tree/loop\": " + system_text(ELOOP)},
        {{"mkdir", "tree/a b"},
         "tavik::filesystem::create_directory: \"tree/a b\": path exists and is not a "
         "directory"},
        {{"mkdir", "none/x"},
         "tavik::filesystem::create_directory: \"none/x\": " + system_text(ENOENT)},
        {{"mkdir", "-p", "tree/a b/x"},
         "tavik::filesystem::create_directories: \"tree/a b\": path exists and is not a "
         "directory"},
        {{"cp", "tree/a b", "tree/c:d"},
         "tavik::filesystem::copy_file: \"tree/a b\", \"tree/c:d\": " + system_text(EEXIST)},
        {{"cp", "none", "tree/new"},
         "tavik::filesystem::copy_file: \"none\", \"tree/new\": " + system_text(ENOENT)},
        {{"cp", "tree/ok", "tree/new"},
         "tavik-fs cp: \"tree/ok\": is a directory; cp copies files"},
        {{"mv", "none", "tree/new"},
         "tavik::filesystem::rename: \"none\", \"tree/new\": " + system_text(ENOENT)},
        {{"rm", "tree/ok"}, "tavik::filesystem::remove: \"tree/ok\": " + system_text(ENOTEMPTY)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[0] + " " + r.args[1]);
        const run_result got = run(r.args);
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.err, library_error(r.err));
    }
    // Nothing was made or lost on the way.
    EXPECT_FALSE(entry_exists(at("tree/new")));
    EXPECT_EQ(read_file(at("tree/c:d")), "12");
    EXPECT_EQ(read_file(at("tree/ok/good.txt")), "1234567890");
}

TEST_F(tool_test, mv_onto_an_existing_file_changes_neither)
{
    const run_result got = run({"mv", "tree/a b", "tree/c:d"});
    EXPECT_EQ(got.status, 2);
    const std::string prefix = "tavik-fs: tavik::filesystem::rename: \"tree/a b\", \"tree/c:d\": ";
    EXPECT_EQ(got.err.substr(0, prefix.size()), prefix);
    EXPECT_EQ(read_file(at("tree/a b")), "hello");
    EXPECT_EQ(read_file(at("tree/c:d")), "12");
}

TEST_F(tool_test, an_unreadable_directory_stops_a_walk_with_the_library_message)
{
    ASSERT_EQ(::mkdir(at("tree/locked").c_str(), 0), 0);
    const std::string expected =
        library_error("tavik::filesystem::directory_iterator constructor: \"tree/locked\": " +
                      system_text(EACCES));
    const std::string dir = this->dir();
    const int status = tavik_test::in_child([&] {
        if (!tavik_test::drop_privileges())
            return 3;
        if (::access(tool_path(), X_OK) != 0)
            return 4;
        const run_result got = run_tool({"check", "tree"}, dir);
        return got.status == 2 && got.err == expected ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "1: wrong status or message; 3: privileges not dropped; 4: the tool "
                            "cannot be run unprivileged";
}

TEST_F(tool_test, bad_command_lines_get_one_line_of_usage)
{
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string check_usage = "; usage: tavik-fs check [--rule RULE] PATH...";
    const std::vector<row> rows = {
        {{}, "no command given; see tavik-fs --help"},
        {{"frob"}, "unknown command 'frob'; see tavik-fs --help"},
        {{"-x"}, "unknown option '-x'; see tavik-fs --help"},
        {{"ls", "-x"}, "ls: unknown option '-x'; usage: tavik-fs ls [PATH]"},
        {{"ls", "tree", "tree"}, "ls: too many paths; usage: tavik-fs ls [PATH]"},
        {{"cp", "tree/a b"}, "cp: missing path; usage: tavik-fs cp SRC DST"},
        {{"rm", "-r=yes", "tree"}, "rm: unknown option '-r=yes'; usage: tavik-fs rm [-r] PATH"},
        {{"check"}, "check: missing path" + check_usage},
        {{"check", "tree", "--rule"}, "check: option '--rule' needs a value" + check_usage},
        {{"check", "--rule", "dos", "tree"},
         "check: unknown rule 'dos' (portable, file, directory, posix, windows)" + check_usage},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.err);
        expect_run(run(r.args), 2, "", "tavik-fs: " + r.err + "\n");
    }
    // After --, a word that begins with '-' is a path.
    write_file(at("-r"), "");
    expect_run(run({"rm", "--", "-r"}), 0, "1 path removed\n");
}

TEST_F(tool_test, help_explains_every_command)
{
    const run_result general = run({"--help"});
    EXPECT_EQ(general.status, 0);
    EXPECT_EQ(general.err, "");
    EXPECT_EQ(general.out.rfind("usage: tavik-fs COMMAND", 0), 0u) << general.out;
    // Paths from the command line are never refused, and --help says why.
    EXPECT_NE(general.out.find("checker native"), std::string::npos);
    const std::vector<std::string> commands = {
        "check", "ls", "tree", "du", "stat", "mkdir", "cp", "mv", "rm", "normalize", "complete"};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        EXPECT_NE(general.out.find("\n  " + command + " "), std::string::npos);
        const run_result one = run({command, "--help"});
        EXPECT_EQ(one.status, 0);
        EXPECT_EQ(one.err, "");
        EXPECT_EQ(one.out.rfind("usage: tavik-fs " + command, 0), 0u) << one.out;
    }
}

TEST_F(tool_test, no_input_crashes_it)
{
    const std::string long_name(NAME_MAX + 1, 'n');
    const std::string long_path = std::string(PATH_MAX, 'p');
    const std::vector<std::vector<std::string>> runs = {
        {"check", ""},        {"check", long_name}, {"ls", long_path},   {"tree", "/\xff"},
        {"du", "/\xff/x"},    {"stat", ""},         {"stat", long_path}, {"mkdir", ""},
        {"mkdir", "-p", ""},  {"cp", "", ""},       {"mv", "/", "x"},    {"rm", ""},
        {"rm", "-r", ""},     {"normalize", ""},    {"complete", ""},    {"ls", "-"},
        {"check", "--rule="}, {"--", "ls"},         {"ls", "--"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[0] + " " + args[1].substr(0, 20));
        const run_result got = run(args);
        EXPECT_GE(got.status, 0);
        EXPECT_LE(got.status, 2);
        if (got.status == 2) {
            EXPECT_EQ(got.err.rfind("tavik-fs: ", 0), 0u) << got.err;
            EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << got.err;
        }
    }
}

TEST_F(tool_test, progress_shows_only_on_a_terminal)
{
    for (const char* command : {"check", "tree", "du"}) {
        SCOPED_TRACE(command);
        const run_result piped = run({command, "tree"});
        EXPECT_EQ(piped.err, "");
        const run_result shown = run({command, "tree"}, true);
        EXPECT_EQ(shown.out, piped.out);
        EXPECT_EQ(shown.status, piped.status);
        // Drawn at the first entry and erased at the end, so the terminal is
        // left clean; the results on stdout are the same as without it.
        const std::string first = std::string(command) + ": 1 entry visited";
        const std::string erase = "\r" + std::string(first.size(), ' ') + "\r";
        EXPECT_EQ(shown.err.rfind("\r" + first + erase, 0), 0u) << shown.err;
        EXPECT_GE(shown.err.size(), erase.size());
        EXPECT_EQ(shown.err.substr(shown.err.size() - erase.size()), erase) << shown.err;
    }
}

} // namespace
