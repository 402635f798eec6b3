// tavik-fs, driven as a process on fixture trees: output, escaping, exit
// statuses, errors, refusals, usage, and the progress line. The tool is the one built beside
// these tests, or the one that $TAVIK_FS names (the installed one).

#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using tavik_test::entry_exists;
using tavik_test::read_file;
using tavik_test::write_file;

// What one run of the tool left behind. run_tool fills it, and expect_run compares the three
// members with exact expected values, so a stray byte on either stream fails a test.
struct run_result {
    int status; // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// An empty TAVIK_FS counts as unset, so the tool built beside the tests is used. The pointer may
// lead into the environment, so run_tool and copy_tool_into copy the text into a std::string.
const char* tool_path()
{
    const char* installed = std::getenv("TAVIK_FS");
    return installed && *installed ? installed : TAVIK_FS_TOOL;
}

/// Reads fd to its end into text; false once there is nothing more.
bool drain(int fd, std::string& text)
{
    char buffer[4096];
    // One call makes one read of at most 4096 bytes. run_tool's loop comes back for the rest after
    // polling again, so a long output on one stream does not hold up the other.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    // An interrupted read is not the end, so EINTR asks for another try. Zero bytes and any other
    // error both end the stream.
    return n > 0 || (n < 0 && errno == EINTR);
}

/// Runs the tool with args in the directory cwd. Its stderr is a pipe, or
/// with stderr_terminal the slave side of a new pseudo-terminal.
run_result run_tool(const std::vector<std::string>& args, const std::string& cwd,
                    bool stderr_terminal = false)
{
    int out_pipe[2];
    int err_pipe[2];
    // ADD_FAILURE records the failure without returning; the ASSERT_ macros cannot be used here,
    // because they need a function that returns void.
    if (::pipe(out_pipe) != 0)
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    int err_read = -1;
    std::string terminal;
    if (stderr_terminal) {
        // The parent keeps the master side as err_read and reads the tool's stderr from it.
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process.
        err_read = ::posix_openpt(O_RDWR | O_NOCTTY);
        // grantpt and unlockpt must both succeed before the slave side can be opened by its name,
        // which the child does after the fork.
        if (err_read < 0 || ::grantpt(err_read) != 0 || ::unlockpt(err_read) != 0)
            ADD_FAILURE() << "pseudo-terminal: " << std::strerror(errno);
        // ptsname may return a static buffer, so its text is copied at once.
        terminal = ::ptsname(err_read);
    } else {
        if (::pipe(err_pipe) != 0)
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
        err_read = err_pipe[0];
    }
    std::vector<char*> argv;
    // argv holds pointers into program and words, so both must outlive execv, and words must not
    // grow once the pointers are taken. words is a copy because execv wants char* without const,
    // and args is const.
    std::string program = tool_path();
    argv.push_back(program.data());
    std::vector<std::string> words = args;
    for (std::string& word : words)
        argv.push_back(word.data());
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);

    // The strings and the argument vector are ready before the fork, so the child has little left
    // to do but call the system and become the tool.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child opens the slave side itself, so the parent never holds it. With a pipe, it
        // takes over the write end made above.
        const int err_fd = stderr_terminal ? ::open(terminal.c_str(), O_RDWR) : err_pipe[1];
        // Status 127 stands for each step that fails before the tool runs, as a shell reports a
        // command it cannot find. _exit is used instead of exit so that output buffered by the
        // test process is not written a second time by the child.
        if (err_fd < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_fd, 2) < 0 ||
            ::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    // The parent must drop its write ends, stdout's above and stderr's here. A pipe reports its
    // end when its last writer is gone, so with these still open the loop below would wait
    // forever.
    if (!stderr_terminal)
        ::close(err_pipe[1]);

    run_result result{-1, "", ""};
    // Read both at once, so that neither fills up while the other waits.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_read, POLLIN, 0}};
    // The number of streams that have not ended yet. An ended one gets the descriptor -1, which
    // poll skips, so the array keeps its shape: index 0 is stdout, index 1 is stderr.
    int open_fds = 2;
    bool exited = false;
    int wait_status = 0;
    while (open_fds > 0) {
        // A pseudo-terminal reports no end when its last writer exits, so
        // once the tool is gone its side is read until it is empty.
        const int ready = ::poll(fds, 2, exited ? 0 : 100);
        // poll returns -1 when a signal interrupts it; the loop then simply asks again.
        if (ready < 0)
            continue;
        // No stream had anything to say. Before the tool has been reaped, this happens after 100
        // ms of silence and is the moment to look whether it has ended. Afterwards the wait is 0,
        // so another silent turn means that the terminal holds nothing more. Pipes do not leave
        // the loop here, since they report their own end.
        if (ready == 0) {
            if (exited && stderr_terminal)
                break;
            // WNOHANG looks without blocking, so a tool that is merely slow goes on being polled.
            // Once the tool is reaped, exited keeps the waitpid after the loop from waiting for a
            // process that is gone.
            if (::waitpid(pid, &wait_status, WNOHANG) == pid)
                exited = true;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a stream whose writer has closed may report
            // POLLHUP alone, and reading it is how its end is noticed.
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
    // A quick run can close both pipes without one silent turn of 100 ms, so the loop may end
    // before the tool has been waited for. This wait blocks and also keeps the child from staying
    // a zombie.
    if (!exited)
        ::waitpid(pid, &wait_status, 0);
    // A tool ended by signal 11, for example, gives 139. That lies outside the range 0 to 2 that
    // no_input_crashes_it accepts, so a crash cannot pass for an ordinary error.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return result;
}

/// The tool's whole stderr for an error the library reports.
std::string library_error(const std::string& message)
{
    return "tavik-fs: " + message + "\n";
}

// The wording of system errors belongs to the C library, so expected messages are built from
// strerror rather than spelled out.
std::string system_text(int err)
{
    return std::strerror(err);
}

/// Whether something, a dangling link included, is at name.
bool directory_at(const std::string& name)
{
    // stat follows links, so tree/ok/up counts as a directory because it leads to one. For a
    // missing name, a dangling link or a link to itself stat fails, and the result is false.
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/// A fixture tree "tree" holding every kind of name the tool must take:
///   tree/.hidden  a b  c:d  dangling -> missing  loop -> loop
///        ok/{good.txt, notes.text, up -> ..}  trail./inner.txt  \xff\xfe
/// The files' sizes add up to 14 in ok, 3 in trail. and 32 in all.
class tool_test : public tavik_test::temp_dir_test {
protected:
    // A failed ASSERT_ here leaves SetUp, and GoogleTest then skips the test body, so no test runs
    // on a half-built tree. Directories come before the files they hold.
    void SetUp() override
    {
        temp_dir_test::SetUp();
        ASSERT_EQ(::mkdir(at("tree").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(at("tree/ok").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(at("tree/trail.").c_str(), 0755), 0);
        // The lengths of these contents are what the du and stat tests expect: 1 + 5 + 2 directly
        // in tree, 10 + 4 in ok, 3 in trail. and 7 in the last file make 32. Changing a text here
        // changes those totals.
        write_file(at("tree/.hidden"), "x");
        write_file(at("tree/a b"), "hello");
        write_file(at("tree/c:d"), "12");
        write_file(at("tree/ok/good.txt"), "1234567890");
        write_file(at("tree/ok/notes.text"), "1234");
        write_file(at("tree/trail./inner.txt"), "abc");
        write_file(at("tree/\xff\xfe"), "1234567");
        // With these three links the tree holds 12 entries: 2 directories, 7 files and 3 links.
        // ok/up leads back to tree, so a walk that followed links below its start would go round
        // in circles.
        ASSERT_EQ(::symlink("missing", at("tree/dangling").c_str()), 0);
        ASSERT_EQ(::symlink("loop", at("tree/loop").c_str()), 0);
        ASSERT_EQ(::symlink("..", at("tree/ok/up").c_str()), 0);
    }

    /// Runs the tool in the temporary directory.
    run_result run(const std::vector<std::string>& args, bool stderr_terminal = false)
    {
        // Running in the temporary directory lets the tests pass short relative paths such as
        // tree/ok, so the expected output does not depend on what that directory is called.
        return run_tool(args, dir(), stderr_terminal);
    }
};

// Without an err argument stderr must be empty, so a warning fails the test even when the output
// and the status are right.
void expect_run(const run_result& got, int status, const std::string& out,
                const std::string& err = "")
{
    EXPECT_EQ(got.status, status);
    EXPECT_EQ(got.out, out);
    EXPECT_EQ(got.err, err);
}

/// Sets the modification time of name itself (a link is not followed).
void set_time(const std::string& name, std::time_t time)
{
    // utimensat takes the access time first and the modification time second; both get the same
    // whole second.
    const timespec times[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
}

/// Makes a socket file at name.
void make_socket(const std::string& name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // A failed ASSERT_ in a helper such as this one returns from the helper alone; the test that
    // called it goes on.
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array, 108 bytes on Linux, so a long temporary path is stopped
    // here instead of running over its end. The strict comparison leaves room for the NUL that the
    // copy below includes.
    ASSERT_LT(name.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    // bind is what creates the file. Closing the descriptor does not remove it, so the tool later
    // finds a socket with no process behind it.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << name;
    ::close(fd);
}

/// Every entry below dir, each as "PATH TYPE SIZE", sorted: what a command
/// that must touch nothing leaves as it was.
std::vector<std::string> snapshot(const std::string& dir)
{
    std::vector<std::string> entries;
    DIR* stream = ::opendir(dir.c_str());
    // A directory that cannot be opened gives the same empty list as one with nothing in it.
    if (!stream)
        return entries;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string ph = dir + "/" + name;
        struct stat st;
        // lstat describes a link itself. A link is therefore listed but never entered, which keeps
        // the recursion from circling through ok/up.
        if (::lstat(ph.c_str(), &st) != 0)
            continue;
        // The mode, written in decimal, carries the file type and the permission bits. Times and
        // contents take no part in the comparison.
        entries.push_back(ph + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_size));
        if (S_ISDIR(st.st_mode)) {
            const std::vector<std::string> below = snapshot(ph);
            entries.insert(entries.end(), below.begin(), below.end());
        }
    }
    ::closedir(stream);
    // readdir promises no order, so two snapshots can be compared only once sorted. A space sorts
    // before '/', so the row of a directory comes before the rows of what it holds, which
    // rm_one_file_system_leaves_a_mounted_tree_alone relies on.
    std::sort(entries.begin(), entries.end());
    return entries;
}

/// Makes a chain of levels directories named "d" in dir, with a file named
/// leaf at the bottom; relative to descriptors, as its paths outgrow PATH_MAX.
void make_deep_tree(const std::string& dir, int levels, const std::string& leaf)
{
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Each round makes a directory in the current one, opens it and then lets go of its parent. At
    // most two descriptors are open at a time, and the system sees the one-letter name, never the
    // whole path.
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << i;
        fd = next;
    }
    // The leaf stays empty, which is why du later reports 0 for the whole chain.
    const int file = ::openat(fd, leaf.c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_GE(file, 0);
    ::close(file);
    ::close(fd);
}

/// Each of items followed by a NUL, as -0 prints them.
std::string nul_terminated(const std::vector<std::string>& items)
{
    // The NUL is added as a character. Written as the string \"\\0\" it would add nothing, because
    // a C string ends at its first NUL.
    std::string out;
    for (const std::string& item : items)
        out += item + '\0';
    return out;
}

std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// check prints a line for each refused name, its quoted path and then the quoted name, and a
// summary after them. The status is 1 when a name was refused and 0 when none was.
TEST_F(tool_test, check_lists_the_names_each_rule_refuses)
{
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The 12 are the entries below tree; the operand itself is not counted.
    const std::string all = "12 entries visited, ";
    // The posix row leaves this ending out, because the summary for that rule says nothing about
    // case collisions.
    const std::string none = ", 0 case collisions\n";
    // What the default rule refuses below tree, reached through prefix.
    const auto portable_refusals = [&](const std::string& prefix) {
        // The names stand in byte order, as the tool prints them. The last one is added by hand
        // because its bytes appear as escape text, while the other four are printed as they are.
        std::string out;
        for (const char* name : {".hidden", "a b", "c:d", "trail."})
            out += "\"" + prefix + name + "\": \"" + name + "\"\n";
        out += "\"" + prefix + "\\xff\\xfe\": \"\\xff\\xfe\"\n";
        return out + all + "5 refused by the rule portable" + none;
    };
    // Counts of the smaller operands: tree/ok holds good.txt, notes.text and up, so 3; together
    // with inner.txt in trail. that makes 4; a plain file such as tree/a b has nothing below it,
    // so 0. Going through tree/ok/up reaches tree again, so the refusals are the same five under a
    // longer prefix.
    const std::vector<row> rows = {
        {{"check", "tree"}, 1, portable_refusals("tree/")},
        {{"check", "--rule", "posix", "tree"},
         1,
         "\"tree/a b\": \"a b\"\n"
         "\"tree/c:d\": \"c:d\"\n"
         "\"tree/\\xff\\xfe\": \"\\xff\\xfe\"\n" +
             all + "3 refused by the rule posix\n"},
        {{"check", "--rule=windows", "tree"},
         1,
         "\"tree/c:d\": \"c:d\"\n"
         "\"tree/trail.\": \"trail.\"\n" +
             all + "2 refused by the rule windows" + none},
        {{"check", "--rule", "strict", "tree/ok"},
         1,
         "\"tree/ok/notes.text\": \"notes.text\"\n"
         "3 entries visited, 1 refused by the rule strict" +
             none},
        // The names below each path are judged, the paths themselves not.
        {{"check", "tree/ok", "tree/trail."},
         0,
         "4 entries visited, 0 refused by the rule portable" + none},
        {{"check", "tree/a b"}, 0, "0 entries visited, 0 refused by the rule portable" + none},
        // A link to a directory named on the command line is walked; links
        // below it are not followed.
        {{"check", "tree/ok/up"}, 1, portable_refusals("tree/ok/up/")},
        // Runs of '/' are one, as the system reads them.
        {{"check", "--rule", "strict", "tree//ok/"},
         1,
         "\"tree/ok/notes.text\": \"notes.text\"\n"
         "3 entries visited, 1 refused by the rule strict" +
             none},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[1] + " " + r.args.back());
        expect_run(run(r.args), r.status, r.out);
    }
}

// What a Windows file system refuses beyond windows_name, and names that
// only letter case tells apart, which it cannot hold side by side.
TEST_F(tool_test, check_refuses_windows_devices_and_wildcards_and_finds_case_collisions)
{
    // The names are chosen in pairs of near and far: com1 is refused while COM10 and console,
    // which merely begin like device names, must pass. The file system under the test has to tell
    // case apart, or the three makefiles would be one file.
    ASSERT_EQ(::mkdir(at("win").c_str(), 0755), 0);
    for (const char* name :
         {"aux.h", "Nul.txt", "a*b", "q?", "com1", "COM10", "console", "xt_MARK.h", "xt_mark.h",
          "Makefile", "MAKEFILE", "makefile", "README"})
        write_file(at("win/") + name, "");
    // Names in different directories never collide.
    ASSERT_EQ(::mkdir(at("win/sub").c_str(), 0755), 0);
    // With sub, sub2 and the one file in each, the 13 names above make the 17 entries visited.
    ASSERT_EQ(::mkdir(at("win/sub2").c_str(), 0755), 0);
    write_file(at("win/sub/X"), "");
    write_file(at("win/sub2/x"), "");
    // Byte order puts capitals before small letters, so Nul.txt comes first, and '*' before
    // letters, so a*b comes before aux.h.
    const std::string refused = "\"win/Nul.txt\": \"Nul.txt\"\n"
                                "\"win/a*b\": \"a*b\"\n"
                                "\"win/aux.h\": \"aux.h\"\n"
                                "\"win/com1\": \"com1\"\n"
                                "\"win/q?\": \"q?\"\n";
    // Names that collide are gathered into one line per group. Three makefiles and two xt_mark.h
    // files give two groups, which is the number in the summary.
    const std::string collisions =
        "\"win/MAKEFILE\" and \"win/Makefile\" and \"win/makefile\": names that differ only in "
        "letter case\n"
        "\"win/xt_MARK.h\" and \"win/xt_mark.h\": names that differ only in letter case\n";
    expect_run(run({"check", "--rule", "windows", "win"}), 1,
               refused + collisions +
                   "17 entries visited, 5 refused by the rule windows, 2 case collisions\n");
    // portable claims Windows, so it refuses all of that too.
    expect_run(run({"check", "win"}), 1,
               refused + collisions +
                   "17 entries visited, 5 refused by the rule portable, 2 case collisions\n");
    // POSIX file systems tell case apart, and take device names.
    expect_run(run({"check", "--rule", "posix", "win"}), 1,
               "\"win/a*b\": \"a*b\"\n\"win/q?\": \"q?\"\n"
               "17 entries visited, 2 refused by the rule posix\n");
    // With -0, the paths alone, as they are.
    const run_result raw = run({"check", "-0", "--rule", "windows", "win"});
    EXPECT_EQ(raw.status, 1);
    // Ten paths and no summary: the five refused ones, then the five members of the two collision
    // groups, without quotes or the word that joins them.
    EXPECT_EQ(raw.out, nul_terminated({"win/Nul.txt", "win/a*b", "win/aux.h", "win/com1", "win/q?",
                                       "win/MAKEFILE", "win/Makefile", "win/makefile",
                                       "win/xt_MARK.h", "win/xt_mark.h"}));
}

// The rule treats the two kinds of entry differently: the file a.b passes although it has a dot,
// and the directory v1.0 is refused. Under portable, v1.0 passes as well and aux is the one
// refusal left.
TEST_F(tool_test, check_rule_strict_judges_directories_and_files_apart)
{
    for (const char* dir : {"s", "s/v1.0", "s/plain"})
        ASSERT_EQ(::mkdir(at(dir).c_str(), 0755), 0);
    // Four files and the directories v1.0 and plain make the 6 entries; s itself is the operand
    // and is not counted.
    for (const char* file : {"s/a.b", "s/notes.text", "s/v1.0/a.txt", "s/plain/aux"})
        write_file(at(file), "");
    expect_run(run({"check", "--rule", "strict", "s"}), 1,
               "\"s/notes.text\": \"notes.text\"\n"
               "\"s/plain/aux\": \"aux\"\n"
               "\"s/v1.0\": \"v1.0\"\n"
               "6 entries visited, 3 refused by the rule strict, 0 case collisions\n");
    expect_run(run({"check", "s"}), 1,
               "\"s/plain/aux\": \"aux\"\n"
               "6 entries visited, 1 refused by the rule portable, 0 case collisions\n");
}

TEST_F(tool_test, tree_draws_everything_below_without_following_links)
{
    // Everything below the first line is the same however the tree is named, so one drawing serves
    // both the run from outside and the run from within, where the top line is \"./\".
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
                              "`-- \\xff\\xfe\n";
    // The top directory is not part of the count, so ok and trail. make 2. For the same reason the
    // run on tree/ok and tree/trail. counts no directory at all.
    const std::string counts = "\n2 directories, 7 files, 3 symbolic links\n";
    expect_run(run({"tree", "tree"}), 0, "tree/\n" + drawn + counts);
    expect_run(run_tool({"tree"}, at("tree")), 0, "./\n" + drawn + counts);
    expect_run(run({"tree", "tree/a b"}), 0,
               "tree/a b\n\n0 directories, 0 files, 0 symbolic links\n");
    // Several trees, one count.
    expect_run(run({"tree", "tree/ok", "tree/trail."}), 0,
               "tree/ok/\n|-- good.txt\n|-- notes.text\n`-- up@\n"
               "tree/trail./\n`-- inner.txt\n"
               "\n0 directories, 3 files, 1 symbolic link\n");
}

// The columns of a deep entry follow its ancestors, last ones or not.
TEST_F(tool_test, tree_columns_end_with_each_last_entry)
{
    // a has a later sibling, so each line below it keeps a bar in the first column; z is last, so
    // below it that column is blank. b is followed by g and keeps its bar, while c is last in b,
    // which leaves four spaces in front of f.
    for (const char* dir : {"t", "t/a", "t/a/b", "t/a/b/c", "t/z", "t/z/y"})
        ASSERT_EQ(::mkdir(at(dir).c_str(), 0755), 0);
    for (const char* file : {"t/a/b/c/f", "t/a/g", "t/z/y/h"})
        write_file(at(file), "");
    expect_run(run({"tree", "t"}), 0,
               "t/\n"
               "|-- a/\n"
               "|   |-- b/\n"
               "|   |   `-- c/\n"
               "|   |       `-- f\n"
               "|   `-- g\n"
               "`-- z/\n"
               "    `-- y/\n"
               "        `-- h\n"
               "\n5 directories, 3 files, 0 symbolic links\n");
}

// Each kind has its own mark after the name: '/' for a directory, '@' for a link, '|' for a FIFO
// and '=' for a socket. The FIFO and the socket make the 2 in a fourth count, which the summaries
// of trees without such entries do not show.
TEST_F(tool_test, ls_and_tree_mark_fifos_and_sockets_and_count_them_apart)
{
    ASSERT_EQ(::mkdir(at("special").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("special/d").c_str(), 0755), 0);
    write_file(at("special/f"), "");
    ASSERT_EQ(::symlink("f", at("special/l").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("special/p").c_str(), 0644), 0);
    make_socket(at("special/s"));
    expect_run(run({"ls", "special"}), 0, "d/\nf\nl@\np|\ns=\n");
    expect_run(run({"tree", "special"}), 0,
               "special/\n|-- d/\n|-- f\n|-- l@\n|-- p|\n`-- s=\n"
               "\n1 directory, 1 file, 1 symbolic link, 2 FIFOs, sockets or devices\n");
}

TEST_F(tool_test, ls_lists_directories_in_byte_order)
{
    // Bytes compare as unsigned values, so the name starting with 0xff comes last and the one
    // starting with a dot comes first. Hidden names are listed without an option.
    const std::string listed = ".hidden\na b\nc:d\ndangling@\nloop@\nok/\ntrail./\n\\xff\\xfe\n";
    expect_run(run({"ls", "tree"}), 0, listed);
    expect_run(run_tool({"ls"}, at("tree")), 0, listed);
    // A link to a directory is listed as that directory. The dangling link and the one that leads
    // to itself have nothing to list, so they are shown as entries, under the path given.
    expect_run(run({"ls", "tree/ok/up"}), 0, listed);
    expect_run(run({"ls", "tree/a b"}), 0, "tree/a b\n");
    expect_run(run({"ls", "tree/dangling"}), 0, "tree/dangling@\n");
    expect_run(run({"ls", "tree/loop"}), 0, "tree/loop@\n");
    ASSERT_EQ(::mkdir(at("empty").c_str(), 0755), 0);
    // A single directory gets no heading, so an empty one prints nothing. In the run below each
    // directory gets its path with a colon, even an empty one, and a blank line separates the
    // groups.
    expect_run(run({"ls", "empty"}), 0, "");
    // Several operands: a missing one is reported, the others still listed.
    expect_run(run({"ls", "tree/a b", "none", "tree//ok", "empty"}), 2,
               "tree/a b\n\ntree/ok:\ngood.txt\nnotes.text\nup@\n\nempty:\n",
               "tavik-fs: tavik::filesystem::walk: \"none\": " + system_text(ENOENT) + "\n");
}

TEST_F(tool_test, ls_l_shows_type_permissions_size_and_time)
{
    ASSERT_EQ(::mkdir(at("l").c_str(), 0755), 0);
    write_file(at("l/f"), "12345");
    // Sizes of 5 and 12 bytes show the alignment: the column is as wide as its widest number, so 5
    // gets one more space in front. When l/k is listed alone, its size of 1 needs no padding.
    write_file(at("l/g"), "123456789012");
    ASSERT_EQ(::chmod(at("l/f").c_str(), 0644), 0);
    // 04710 is the set-user-ID bit with rwx for the owner, x for the group and nothing for others.
    // The owner's x is then written as s, which gives -rws--x---.
    ASSERT_EQ(::chmod(at("l/g").c_str(), 04710), 0);
    // The size of a link is the length of its target's text, here 1 for the single letter f.
    ASSERT_EQ(::symlink("f", at("l/k").c_str()), 0);
    // 1000000000 seconds after the epoch is 2001-09-09T01:46:40 in UTC, so the expected lines hold
    // in every time zone. The link l/k gets this time itself.
    for (const char* name : {"l/f", "l/g", "l/k"})
        set_time(at(name), 1000000000);
    expect_run(run({"ls", "-l", "l"}), 0,
               "-rw-r--r--  5 2001-09-09T01:46:40Z f\n"
               "-rws--x--- 12 2001-09-09T01:46:40Z g\n"
               "lrwxrwxrwx  1 2001-09-09T01:46:40Z k@ -> f\n");
    expect_run(run({"ls", "-l", "l/k"}), 0, "lrwxrwxrwx 1 2001-09-09T01:46:40Z l/k@ -> f\n");
    // An empty directory lists nothing, not itself.
    ASSERT_EQ(::mkdir(at("l/empty").c_str(), 0755), 0);
    expect_run(run({"ls", "-l", "l/empty"}), 0, "");
}

TEST_F(tool_test, names_are_escaped_and_minus_0_gives_them_raw)
{
    ASSERT_EQ(::mkdir(at("esc").c_str(), 0755), 0);
    // The list is already in byte order, so the expected output can be built by going through it.
    // The byte 0xc3 opens a two-byte UTF-8 sequence: followed by '(' it is invalid and shown as
    // \\xc3, followed by 0xa9 it is a valid letter and printed as it is.
    const std::vector<std::string> names = {"back\\slash", "bad\xc3(",  "caf\xc3\xa9", "ctl\x01",
                                            "del\x7f",     "new\nline", "quote\"d",    "tab\there"};
    for (const std::string& name : names)
        write_file(at("esc/" + name), "");
    // Outside quotes a backslash and a '\"' stay single, so the line for back\\slash looks just
    // like the name.
    expect_run(run({"ls", "esc"}), 0,
               "back\\slash\nbad\\xc3(\ncaf\xc3\xa9\nctl\\x01\ndel\\x7f\nnew\\nline\n"
               "quote\"d\ntab\\there\n");
    // Inside quotes, '"' and '\' are escaped too.
    expect_run(run({"check", "esc"}), 1,
               "\"esc/back\\\\slash\": \"back\\\\slash\"\n"
               "\"esc/bad\\xc3(\": \"bad\\xc3(\"\n"
               "\"esc/caf\xc3\xa9\": \"caf\xc3\xa9\"\n"
               "\"esc/ctl\\x01\": \"ctl\\x01\"\n"
               "\"esc/del\\x7f\": \"del\\x7f\"\n"
               "\"esc/new\\nline\": \"new\\nline\"\n"
               "\"esc/quote\\\"d\": \"quote\\\"d\"\n"
               "\"esc/tab\\there\": \"tab\\there\"\n"
               "8 entries visited, 8 refused by the rule portable, 0 case collisions\n");
    std::string raw;
    for (const std::string& name : names)
        raw += name + '\0';
    expect_run(run({"ls", "-0", "esc"}), 0, raw);
    // The rule refuses all eight names, so check -0 gives the path of each, and ls -0 gives the
    // same paths when it has a second operand. The literal added there states its length, 21
    // characters and the NUL, because std::string would otherwise stop before the NUL.
    std::string raw_paths;
    for (const std::string& name : names)
        raw_paths += "esc/" + name + '\0';
    expect_run(run({"check", "-0", "esc"}), 1, raw_paths);
    // With several operands, -0 gives each entry's path.
    expect_run(run({"ls", "-0", "esc", "tree/trail."}), 0,
               raw_paths + std::string("tree/trail./inner.txt\0", 22));
    // An error names the path escaped, on one line.
    expect_run(run({"stat", "esc/new\nx"}), 2, "",
               "tavik-fs: tavik-fs stat: \"esc/new\\nx\": " + system_text(ENOENT) + "\n");
}

TEST_F(tool_test, du_sums_file_sizes_and_skips_links)
{
    // A directory's line follows those of the directories below it. The total of 32 is 14 and 3
    // from below and 15 from the files directly in tree; the links add nothing.
    expect_run(run({"du", "tree"}), 0, "14\ttree/ok\n3\ttree/trail.\n32\ttree\n");
    expect_run(run({"du", "tree/a b"}), 0, "5\ttree/a b\n");
    expect_run(run({"du", "tree/dangling"}), 0, "0\ttree/dangling\n");
    expect_run(run_tool({"du"}, at("tree/ok")), 0, "14\t.\n");
    // Without an operand the tool sums the current directory, whose own line is \".\", while the
    // paths below it carry no \"./\" in front.
    expect_run(run_tool({"du"}, at("tree")), 0, "14\tok\n3\ttrail.\n32\t.\n");
    // Each operand is summed by itself: the 5 and the 14 are printed in full although tree has
    // already included them. Files with several hard links are the exception, tested further down.
    expect_run(run({"du", "-s", "tree", "tree/a b", "tree/ok"}), 0,
               "32\ttree\n5\ttree/a b\n14\ttree/ok\n");
    expect_run(run({"du", "-d", "0", "tree"}), 0, "32\ttree\n");
    // The number may be attached to its option. The operand is a link to tree and is followed, and
    // the printed paths keep the name it was reached by.
    expect_run(run({"du", "-d1", "tree/ok/up"}), 0,
               "14\ttree/ok/up/ok\n3\ttree/ok/up/trail.\n32\ttree/ok/up\n");
    const run_result help = run({"du", "--help"});
    EXPECT_NE(help.out.find("apparent size"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("hard links"), std::string::npos) << help.out;
}

TEST_F(tool_test, du_depth_limits_only_what_is_printed)
{
    // Depth counts from the operand: n is 0, a is 1, b is 2 and c is 3. The 4 bytes at the bottom
    // still reach each sum above them, so n shows 4 + 1 = 5 whatever the limit is.
    for (const char* dir : {"n", "n/a", "n/a/b", "n/a/b/c"})
        ASSERT_EQ(::mkdir(at(dir).c_str(), 0755), 0);
    write_file(at("n/a/b/c/f"), "1234");
    write_file(at("n/a/g"), "1");
    expect_run(run({"du", "n"}), 0, "4\tn/a/b/c\n4\tn/a/b\n5\tn/a\n5\tn\n");
    expect_run(run({"du", "-d", "1", "n"}), 0, "5\tn/a\n5\tn\n");
    expect_run(run({"du", "-d", "2", "n"}), 0, "4\tn/a/b\n5\tn/a\n5\tn\n");
}

TEST_F(tool_test, du_h_writes_powers_of_1024_as_du_does)
{
    ASSERT_EQ(::mkdir(at("h").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("h/k").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("h/m").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("h/g").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("h/b").c_str(), 0755), 0);
    // Sparse files: the apparent size is what counts.
    const std::pair<const char*, off_t> files[] = {{"h/b/f", 1000},
                                                   {"h/k/f", 1536},
                                                   {"h/m/f", 10 * 1024 * 1024 + 1},
                                                   {"h/g/f", 5LL * 1024 * 1024 * 1024}};
    // truncate stretches an empty file without writing data, so the 5 GiB take up next to no disk
    // space. 1000 is below 1024 and stays a plain number, 1536 / 1024 gives 1.5K, and from ten
    // units on the decimal is dropped.
    for (const auto& [name, size] : files) {
        write_file(at(name), "");
        ASSERT_EQ(::truncate(at(name).c_str(), size), 0) << name;
    }
    // Rounded up: 10 MiB + 1 byte is 11M, 5 GiB + 10 MiB is 5.1G.
    expect_run(run({"du", "-h", "h"}), 0, "1000\th/b\n5.0G\th/g\n1.5K\th/k\n11M\th/m\n5.1G\th\n");
}

TEST_F(tool_test, du_counts_a_file_with_several_hard_links_once)
{
    for (const char* dir : {"links", "links/a", "links/b"})
        ASSERT_EQ(::mkdir(at(dir).c_str(), 0755), 0);
    // These 100 bytes get three names: links/a/f, links/b/f2 and links/c. The first in byte order
    // is in links/a, so the bytes are charged there and the other two names add nothing.
    write_file(at("links/a/f"), std::string(100, 'x'));
    ASSERT_EQ(::link(at("links/a/f").c_str(), at("links/b/f2").c_str()), 0);
    ASSERT_EQ(::link(at("links/a/f").c_str(), at("links/c").c_str()), 0);
    // A file with one name, to set against the shared one. In the second run links/b comes first
    // and gets 100 + 2. The shared bytes are then used up, so links/a shows 0 both times, but
    // these 2 are counted again when links is walked.
    write_file(at("links/b/own"), "12");
    // Where its first path in byte order is.
    expect_run(run({"du", "links"}), 0, "100\tlinks/a\n2\tlinks/b\n102\tlinks\n");
    // Over several operands too: in the first that holds it.
    expect_run(run({"du", "links/b", "links/a", "links"}), 0,
               "102\tlinks/b\n0\tlinks/a\n0\tlinks/a\n2\tlinks/b\n2\tlinks\n");
}

TEST_F(tool_test, stat_shows_every_kind_and_a_link_itself)
{
    // The mode and the times are fixed so that the whole output can be compared. chmod is needed
    // for the exact bits, since the mode at creation depends on the umask.
    ASSERT_EQ(::chmod(at("tree/a b").c_str(), 0640), 0);
    set_time(at("tree/a b"), 1000000000);
    set_time(at("tree/loop"), 1000000000);
    set_time(at("tree/dangling"), 1000000000);
    // A second name for the file raises its link count to 2, which the search for \"links: 2\"
    // below counts once for each name.
    ASSERT_EQ(::link(at("tree/c:d").c_str(), at("tree/hard").c_str()), 0);
    const std::string owner =
        "owner: " + std::to_string(::getuid()) + "\ngroup: " + std::to_string(::getgid()) + "\n";
    const std::string modified = "modified: 2001-09-09T01:46:40Z\n";
    expect_run(run({"stat", "tree/a b"}), 0,
               "path: tree/a b\ntype: regular file\npermissions: -rw-r----- (0640)\n" + owner +
                   "size: 5\n" + modified + "links: 1\n");
    // A link to itself and a dangling link are links, not errors.
    expect_run(run({"stat", "tree/loop", "tree/dangling"}), 0,
               "path: tree/loop\ntype: symbolic link\npermissions: lrwxrwxrwx (0777)\n" + owner +
                   "size: 4\n" + modified + "links: 1\ntarget: loop\n\n" +
                   "path: tree/dangling\ntype: symbolic link\npermissions: lrwxrwxrwx (0777)\n" +
                   owner + "size: 7\n" + modified + "links: 1\ntarget: missing\n");
    // Several operands: a missing one is reported, the others still shown.
    const run_result several = run({"stat", "tree/c:d", "tree/none", "tree//hard"});
    EXPECT_EQ(several.status, 2);
    EXPECT_EQ(several.err, "tavik-fs: tavik-fs stat: \"tree/none\": " + system_text(ENOENT) + "\n");
    EXPECT_NE(several.out.find("path: tree/c:d\ntype: regular file\n"), std::string::npos);
    EXPECT_NE(several.out.find("\n\npath: tree/hard\ntype: regular file\n"), std::string::npos)
        << several.out;
    // Both names of one file count its two links.
    std::size_t two_links = 0;
    // Inside this loop at is a position and hides the fixture's function of that name. Starting
    // again one character after a match finds each occurrence once.
    for (std::size_t at = several.out.find("links: 2\n"); at != std::string::npos;
         at = several.out.find("links: 2\n", at + 1))
        ++two_links;
    EXPECT_EQ(two_links, 2u) << several.out;

    // Every other kind: its type name and its letter in ls -l's place.
    ASSERT_EQ(::mkdir(at("kinds").c_str(), 0751), 0);
    // The modes 0751 and 0600 come through the usual umask of 022 unchanged, because that takes
    // away just the write bits of group and others.
    ASSERT_EQ(::mkfifo(at("kinds/fifo").c_str(), 0600), 0);
    make_socket(at("kinds/socket"));
    // The permissions of a socket made by bind depend on the umask, so its expected text stops
    // after the type letter. Full paths are used because /dev/null lies outside the fixture.
    std::vector<std::pair<std::string, std::string>> kinds = {
        {at("kinds"), "type: directory\npermissions: drwxr-x--x (0751)\n"},
        {at("kinds/fifo"), "type: FIFO\npermissions: prw------- (0600)\n"},
        {at("kinds/socket"), "type: socket\npermissions: s"},
        {"/dev/null", "type: character device\npermissions: crw-rw-rw- (0666)\n"},
    };
    // A block device node can be made only with privileges.
    if (::mknod(at("kinds/block").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0 &&
        ::chmod(at("kinds/block").c_str(), 0660) == 0)
        kinds.push_back(
            {at("kinds/block"), "type: block device\npermissions: brw-rw---- (0660)\n"});
    else
        std::cout << "stat of a block device not tested: mknod: " << system_text(errno) << '\n';
    for (const auto& [ph, shown] : kinds) {
        SCOPED_TRACE(ph);
        const run_result got = run({"stat", ph});
        EXPECT_EQ(got.status, 0);
        // Position 0 means that the output begins with this text. Owner, size and time follow it
        // and are left unchecked, since they differ from system to system for a device.
        EXPECT_EQ(got.out.find("path: " + ph + "\n" + shown), 0u) << got.out;
    }
}

TEST_F(tool_test, mkdir_creates_directories_or_with_p_chains)
{
    expect_run(run({"mkdir", "tree/new dir", "tree/other"}), 0, "");
    EXPECT_TRUE(directory_at(at("tree/new dir")));
    EXPECT_TRUE(directory_at(at("tree/other")));
    // A directory that is already there gives status 1 and a message, not the 2 of an error. With
    // -p, at the end of this test, the same situation is a silent success.
    expect_run(run({"mkdir", "tree/new dir"}), 1, "",
               "tavik-fs: mkdir: \"tree/new dir\" is already a directory\n");
    // The first operand creates \"x y\" on its way down, and the second finds it there and goes
    // on. The doubled slash counts as one, so v ends up directly below it.
    expect_run(run({"mkdir", "-p", "x y/.z/w:", "x y//v"}), 0, "");
    EXPECT_TRUE(directory_at(at("x y/.z/w:")));
    EXPECT_TRUE(directory_at(at("x y/v")));
    expect_run(run({"mkdir", "-p", "x y/.z/w:"}), 0, "");
}

TEST_F(tool_test, cp_copies_to_a_new_name_or_into_a_directory)
{
    expect_run(run({"cp", "tree/a b", "tree/copy of a b"}), 0, "");
    EXPECT_EQ(read_file(at("tree/copy of a b")), "hello");
    // When the last operand is an existing directory, the copy goes into it under the source's own
    // last name. A '/' at its end, as in the next run, changes nothing then.
    expect_run(run({"cp", "tree/\xff\xfe", "tree/ok"}), 0, "");
    EXPECT_EQ(read_file(at("tree/ok/\xff\xfe")), "1234567");
    expect_run(run({"cp", "tree/c:d", "tree/trail./"}), 0, "");
    EXPECT_EQ(read_file(at("tree/trail./c:d")), "12");
    ASSERT_EQ(::mkdir(at("into").c_str(), 0755), 0);
    expect_run(run({"cp", "tree/a b", "tree/ok/good.txt", "into"}), 0, "");
    EXPECT_EQ(read_file(at("into/a b")), "hello");
    EXPECT_EQ(read_file(at("into/good.txt")), "1234567890");
}

TEST_F(tool_test, mv_renames_or_moves_into_a_directory)
{
    expect_run(run({"mv", "tree/c:d", "tree/c-d"}), 0, "");
    EXPECT_EQ(read_file(at("tree/c-d")), "12");
    EXPECT_FALSE(entry_exists(at("tree/c:d")));
    // A directory moves with everything in it, so inner.txt is found below the new place with its
    // contents intact.
    expect_run(run({"mv", "tree/trail.", "tree/ok"}), 0, "");
    EXPECT_EQ(read_file(at("tree/ok/trail./inner.txt")), "abc");
    // With several sources each one is moved into the last operand under its own name.
    expect_run(run({"mv", "tree/c-d", "tree/a b", "tree/ok/"}), 0, "");
    EXPECT_EQ(read_file(at("tree/ok/c-d")), "12");
    EXPECT_EQ(read_file(at("tree/ok/a b")), "hello");
}

// A destination that ends with '/' or takes several sources must be a
// directory: not one made up from the name without its '/'.
TEST_F(tool_test, cp_and_mv_refuse_a_destination_that_must_be_a_directory_and_is_not)
{
    // The snapshot is taken once, before both commands. Each row must leave it unchanged, or the
    // comparison at the end fails.
    const std::vector<std::string> before = snapshot(dir());
    for (const char* command : {"cp", "mv"}) {
        const std::string who = std::string("tavik-fs: tavik-fs ") + command + ": ";
        const std::string not_dir = system_text(ENOTDIR) + "\n";
        struct row {
            std::vector<std::string> args;
            std::string err;
        };
        // The first row names nothing that exists and the others a regular file, yet the message
        // is the same \"not a directory\" error. The path in it has lost its final slash.
        const std::vector<row> rows = {
            {{command, "tree/a b", "tree/new/"}, who + "\"tree/new\": " + not_dir},
            {{command, "tree/a b", "tree/c:d/"}, who + "\"tree/c:d\": " + not_dir},
            {{command, "tree/a b", "tree/c:d", "tree/new"}, who + "\"tree/new\": " + not_dir},
            {{command, "tree/a b", "tree/ok/good.txt", "tree/c:d"},
             who + "\"tree/c:d\": " + not_dir},
        };
        for (const row& r : rows) {
            SCOPED_TRACE(r.args.back());
            expect_run(run(r.args), 2, "", r.err);
        }
    }
    EXPECT_EQ(snapshot(dir()), before);
}

// In a private mount namespace, with a tmpfs mounted beside the tree.
TEST_F(tool_test, mv_across_file_systems_copies_a_file_and_refuses_a_directory)
{
    ASSERT_EQ(::mkdir(at("other").c_str(), 0755), 0);
    // Mode 0777 under the umask 022 would come out as 0755 if the copy were merely created, so
    // finding 0777 afterwards shows that the mode was set again. The old time below tests the same
    // for the modification time.
    ASSERT_EQ(::chmod(at("tree/a b").c_str(), 0777), 0);
    set_time(at("tree/a b"), 1000000000);
    // this-> is needed because the new variable already hides the function dir in its own
    // initializer.
    const std::string dir = this->dir();
    // The checks return numbers rather than use EXPECT_, because a failure recorded in a child
    // process would not reach this one. 77 means that the setup was refused, and the test is then
    // skipped.
    const int status = tavik_test::in_child([&] {
        // The order matters: first a mount namespace of its own, then every mount in it made
        // private, and then the tmpfs. Without the private step the new mount could spread to the
        // namespace the test was started in.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", (dir + "/other").c_str(), "tmpfs", 0, "size=1m") != 0)
            return 77;
        // The copy is made under a umask that would take bits away.
        ::umask(022);
        const run_result file = run_tool({"mv", "tree/a b", "other"}, dir);
        if (file.status != 0 || !file.err.empty())
            return 1;
        struct stat st;
        if (::stat((dir + "/other/a b").c_str(), &st) != 0 || (st.st_mode & 07777) != 0777 ||
            st.st_mtime != 1000000000 || read_file(dir + "/other/a b") != "hello")
            return 2;
        if (entry_exists(dir + "/tree/a b"))
            return 3;
        // A rename cannot cross file systems, so mv has to copy, and it does so for files alone.
        // The refused directory must keep its contents, which the last check in this child reads
        // back.
        const run_result directory = run_tool({"mv", "tree/ok", "other/"}, dir);
        if (directory.status != 2 ||
            directory.err != "tavik-fs: tavik-fs mv: \"tree/ok\": is a directory, which mv does "
                             "not move to another file system\n")
            return 4;
        // A link is refused too, and must still be in its old place. entry_exists is asked because
        // the link dangles, so following it would find nothing.
        const run_result link = run_tool({"mv", "tree/dangling", "other/"}, dir);
        if (link.status != 2 || !entry_exists(dir + "/tree/dangling"))
            return 5;
        return read_file(dir + "/tree/ok/good.txt") == "1234567890" ? 0 : 6;
    });
    if (status == 77)
        GTEST_SKIP() << "no private mount namespace with a tmpfs here";
    EXPECT_EQ(status, 0) << "1: the move failed; 2: mode, time or contents lost; 3: source "
                            "left; 4: a directory not refused; 5: a link not refused; 6: lost";
}

TEST_F(tool_test, rm_counts_what_it_removes_and_never_follows_a_link)
{
    expect_run(run({"rm", "tree/a b"}), 0, "1 path removed\n");
    EXPECT_FALSE(entry_exists(at("tree/a b")));
    // Nothing to remove is not an error: the count is 0, stderr stays empty and the status is 1,
    // in contrast to the 2 for a failure.
    expect_run(run({"rm", "tree/a b"}), 1, "0 paths removed\n");
    expect_run(run({"rm", "tree/ok/up"}), 0, "1 path removed\n");
    EXPECT_TRUE(directory_at(at("tree")));
    // The link is made again to repeat the removal with -r. It leads to tree, so following it
    // would delete the whole fixture; the count of 1 and the directory check after it show that
    // just the link went.
    ASSERT_EQ(::symlink("..", at("tree/ok/up").c_str()), 0);
    expect_run(run({"rm", "-r", "tree/ok/up"}), 0, "1 path removed\n");
    EXPECT_TRUE(directory_at(at("tree/ok")));
    expect_run(run({"rm", "tree//c:d", "tree/\xff\xfe"}), 0, "2 paths removed\n");
    // tree, then .hidden dangling loop ok ok/good.txt ok/notes.text trail.
    // trail./inner.txt.
    expect_run(run({"rm", "-r", "tree"}), 0, "9 paths removed\n");
    EXPECT_FALSE(entry_exists(at("tree")));
    expect_run(run({"rm", "-r", "tree"}), 1, "0 paths removed\n");
}

// rm -r of ".", ".." or "d/.." removed whole directories. Every operand is
// judged before the first is touched, so nothing goes.
TEST_F(tool_test, rm_refuses_dot_and_dot_dot_before_touching_anything)
{
    // The tool runs inside tree/ok here, but the snapshot covers the whole temporary directory,
    // because \"..\" and \"../ok/..\" reach above the place it runs in.
    const std::vector<std::string> before = snapshot(dir());
    // Both dots are found behind trailing slashes as well, and the message quotes the operand as
    // it was typed. The row with good.txt has two removable operands beside the refused one; their
    // survival shows that nothing is removed before each operand has been judged.
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
        {{"-r", "."}, "\".\": its last element is \".\""},
        {{"-r", ".."}, "\"..\": its last element is \"..\""},
        {{"-r", "../ok/.."}, "\"../ok/..\": its last element is \"..\""},
        {{"-r", "../ok/."}, "\"../ok/.\": its last element is \".\""},
        {{"-r", "./"}, "\"./\": its last element is \".\""},
        {{"-r", "..//"}, "\"..//\": its last element is \"..\""},
        {{"good.txt", "-r", "../c:d", "up/.."}, "\"up/..\": its last element is \"..\""},
        {{".."}, "\"..\": its last element is \"..\""},
    };
    for (const auto& [args, why] : rows) {
        SCOPED_TRACE(why);
        std::vector<std::string> words = {"rm"};
        words.insert(words.end(), args.begin(), args.end());
        expect_run(run_tool(words, at("tree/ok")), 2, "",
                   "tavik-fs: rm: refusing to remove " + why + "\n");
    }
    EXPECT_EQ(snapshot(dir()), before);
}

// Removing on several threads removes what one thread removes.
TEST_F(tool_test, rm_j_counts_what_one_thread_counts)
{
    // Two equal trees, one for each thread count: the top directory, 30 below it and 10 files in
    // each of those make 1 + 30 + 300 = 331 paths.
    for (const char* copy : {"one", "many"}) {
        ASSERT_EQ(::mkdir(at(copy).c_str(), 0755), 0);
        for (int d = 0; d < 30; ++d) {
            const std::string sub = at(copy) + "/d" + std::to_string(d);
            ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
            for (int f = 0; f < 10; ++f)
                write_file(sub + "/f" + std::to_string(f), "x");
        }
    }
    expect_run(run({"rm", "-r", "-j", "1", "one"}), 0, "331 paths removed\n");
    expect_run(run({"rm", "-r", "-j", "8", "many"}), 0, "331 paths removed\n");
    EXPECT_FALSE(entry_exists(at("one")));
    EXPECT_FALSE(entry_exists(at("many")));
}

// In a private mount namespace, a tmpfs mounted below the tree.
TEST_F(tool_test, rm_one_file_system_leaves_a_mounted_tree_alone)
{
    // The mount point is made in the parent, below tree/ok, so that the removal has to come past
    // it on its way down.
    ASSERT_EQ(::mkdir(at("tree/ok/mnt").c_str(), 0755), 0);
    const std::string dir = this->dir();
    const int status = tavik_test::in_child([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", (dir + "/tree/ok/mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
            return 77;
        // The file lies on the tmpfs, which is visible in the child's mount namespace alone. For
        // that reason the reading and the snapshot below are done in the child too.
        write_file(dir + "/tree/ok/mnt/kept", "kept");
        const run_result got = run_tool({"rm", "-r", "--one-file-system", "tree"}, dir);
        if (got.status != 2 ||
            got.err != "tavik-fs: tavik::filesystem::remove_all: \"tree/ok/mnt\": " +
                           system_text(EXDEV) + "\n")
            return 1;
        if (read_file(dir + "/tree/ok/mnt/kept") != "kept")
            return 2;
        // Everything else went: only the way down to the mount is left,
        // ok and mnt, and what the mount holds.
        const std::vector<std::string> left = snapshot(dir + "/tree");
        // The space at the end of each prefix makes the comparison exact, because a snapshot row
        // has a space after its path: \"ok \" does not match the row of ok/mnt. The rows are
        // sorted, so each parent comes before what it holds.
        return left.size() == 3 && left[0].rfind(dir + "/tree/ok ", 0) == 0 &&
                       left[1].rfind(dir + "/tree/ok/mnt ", 0) == 0 &&
                       left[2].rfind(dir + "/tree/ok/mnt/kept ", 0) == 0
                   ? 0
                   : 3;
    });
    if (status == 77)
        GTEST_SKIP() << "no private mount namespace with a tmpfs here";
    EXPECT_EQ(status, 0) << "1: wrong status or message; 2: the mounted tree touched; 3: the "
                            "rest not removed";
}

/// Copies the tool and every library it loads into root, at the same
/// places, so that it runs with root as "/"; false when that fails.
bool copy_tool_into(const std::string& root)
{
    std::vector<std::string> files = {tool_path()};
    // ldd lists the libraries that the dynamic loader would use. The quotes keep a path with
    // spaces together in the shell.
    const std::string command = "ldd '" + std::string(tool_path()) + "'";
    FILE* ldd = ::popen(command.c_str(), "r");
    if (!ldd)
        return false;
    char line[4096];
    while (std::fgets(line, sizeof line, ldd)) {
        // "\tlibx.so.1 => /lib/libx.so.1 (0x...)" or "\t/lib64/ld-linux.so.2 (0x...)"
        std::string text = line;
        // With an arrow the path begins three characters after it; the loader's own line has none,
        // so its first '/' is taken. Lines that give no absolute path, such as the kernel's
        // virtual library, are passed over.
        const std::size_t arrow = text.find("=> ");
        const std::size_t start = arrow != std::string::npos ? arrow + 3 : text.find('/');
        if (start == std::string::npos || start >= text.size() || text[start] != '/')
            continue;
        // The path ends at the space before the address in parentheses.
        files.push_back(text.substr(start, text.find(' ', start) - start));
    }
    // pclose returns the exit status of ldd, so a list that ldd could not produce properly stops
    // the copying here.
    if (::pclose(ldd) != 0)
        return false;
    for (const std::string& file : files) {
        // Makes each parent directory in turn: /usr/lib/x.so needs /usr and then /usr/lib below
        // root. The search starts at 1 to skip the leading slash. The results of mkdir are
        // ignored, because files share directories and most of these already exist.
        for (std::size_t slash = file.find('/', 1); slash != std::string::npos;
             slash = file.find('/', slash + 1))
            ::mkdir((root + file.substr(0, slash)).c_str(), 0755);
        const std::string contents = read_file(file);
        // No contents are taken as a failed read, since neither a program nor a library can be
        // empty.
        if (contents.empty())
            return false;
        write_file(root + file, contents);
        // The tool and its loader must be executable in the new root, and writing the contents
        // does not grant that.
        if (::chmod((root + file).c_str(), 0755) != 0)
            return false;
    }
    return true;
}

// "/" is only ever given to the tool inside a chroot whose root is a
// scratch directory holding a copy of the tool: whatever the tool does,
// only that copy is at stake.
TEST_F(tool_test, rm_refuses_the_root_unless_told_not_to_preserve_it)
{
    // Everything from here to the end of the test happens in this directory. The file in keep is
    // the witness that a refused command removed nothing.
    const std::string root = at("root");
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_TRUE(copy_tool_into(root));
    ASSERT_EQ(::mkdir((root + "/keep").c_str(), 0755), 0);
    write_file(root + "/keep/file", "kept");
    // Runs the tool with args in the chroot; 0 when what it printed is
    // expected and its status 2 (or, for version, 0).
    const auto in_chroot = [&](const std::vector<std::string>& args, const std::string& expected) {
        return tavik_test::in_child([&] {
            // chroot needs a privilege that an ordinary user lacks. A new user namespace may grant
            // it, so that is tried second; if both ways fail, 77 lets the test be skipped.
            if (::chroot(root.c_str()) != 0 &&
                (::unshare(CLONE_NEWUSER) != 0 || ::chroot(root.c_str()) != 0))
                return 77;
            // chroot does not move the working directory, which would otherwise still lie outside
            // the new root.
            if (::chdir("/") != 0)
                return 78;
            const run_result got = run_tool(args, "/");
            // --version writes to stdout and ends with 0, the refusals write to stderr and end
            // with 2. The flag swaps the roles of the two streams, and the other one must be
            // empty.
            const bool version = args.front() == "--version";
            if ((version ? got.out : got.err) != expected || (version ? got.err : got.out) != "")
                return 2;
            return got.status == (version ? 0 : 2) ? 0 : 1;
        });
    };
    // A harmless trial run comes first. It shows whether the copied tool can start in the chroot
    // at all, so that a failure in the runs below is about rm and not about the setting.
    const int runs = in_chroot({"--version"}, "tavik-fs " TAVIK_FS_VERSION
                                              " (tavik::filesystem " TAVIK_FS_VERSION ")\n");
    if (runs == 77)
        GTEST_SKIP() << "chroot is refused here";
    if (runs != 0)
        GTEST_SKIP() << "the tool does not run cleanly in a chroot without /proc (a "
                        "sanitizer's runtime needs it)";
    const std::string refusal =
        "tavik-fs: rm: refusing to remove \"/\" (--no-preserve-root allows it)\n";
    // Two and three slashes name the root as well, and so they must be refused with the same
    // message. The last row puts an existing file in front, which has to survive because the root
    // is found before anything is removed.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"rm", "-r", "/"},
                                                 {"rm", "-r", "//"},
                                                 {"rm", "/"},
                                                 {"rm", "-r", "/keep/file", "///"}}) {
        EXPECT_EQ(in_chroot(args, refusal), 0)
            << args.back() << ": 1 wrong status; 2 not refused or another message";
        EXPECT_EQ(read_file(root + "/keep/file"), "kept");
    }
    // Told to, it removes what it can: everything below the scratch root.
    EXPECT_EQ(in_chroot({"rm", "-r", "--no-preserve-root", "/"}, ""), 2);
    // The 2 expected above is this helper's code for output that differs from the given empty
    // text: the tool printed something, so it went past the refusal. What it did shows here: the
    // root directory stays and nothing is left below it.
    EXPECT_TRUE(directory_at(root));
    EXPECT_EQ(snapshot(root), std::vector<std::string>());
}

TEST_F(tool_test, normalize_and_complete_work_on_the_text_alone)
{
    // None of these paths needs to exist. In \"x/y/../../..\" two steps cancel x and y and the
    // third remains as \"..\"; in \"/../.z\" the step above the root is dropped; and the name .z
    // is not mistaken for a dot element.
    expect_run(run({"normalize", "a b/../c:d", "x/y/../../..", "/../.z", "w/.", "p//q"}), 0,
               "c:d\n..\n/.z\nw\np/q\n");
    // The temporary directory may itself be reached through a link, while a process is told its
    // real working directory, so the expected prefix is resolved first.
    char real[PATH_MAX];
    ASSERT_NE(::realpath(dir().c_str(), real), nullptr);
    const std::string cwd = real;
    // A relative path gets the working directory in front and keeps its \"..\", an absolute one is
    // left alone, and \".\" becomes the working directory itself.
    expect_run(run({"complete", "a b", "../x", "/abs/.y", "."}), 0,
               cwd + "/a b\n" + cwd + "/../x\n/abs/.y\n" + cwd + "\n");
}

// 2,500 levels: paths far beyond PATH_MAX, which the walks never hand to
// the system whole.
TEST_F(tool_test, the_tree_commands_work_at_any_depth)
{
    // Each level adds the two bytes of \"/d\", so the path to the bottom is over 5,000 bytes long,
    // while PATH_MAX is 4096 on Linux.
    const int levels = 2500;
    ASSERT_EQ(::mkdir(at("deep").c_str(), 0755), 0);
    make_deep_tree(at("deep"), levels, "x:y");
    const std::string bottom = "deep" + repeated("/d", levels);
    // Compared whole, but reported short: the paths are 5,000 bytes long.
    const run_result check = run({"check", "deep"});
    EXPECT_EQ(check.status, 1);
    // Comparing the first 200 bytes is enough to see that stderr is empty, and keeps a failure
    // report readable.
    EXPECT_EQ(check.err.substr(0, 200), "");
    EXPECT_TRUE(check.out == "\"" + bottom +
                                 "/x:y\": \"x:y\"\n2501 entries visited, 1 refused by "
                                 "the rule portable, 0 case collisions\n")
        << check.out.substr(0, 200);
    expect_run(run({"du", "-s", "deep"}), 0, "0\tdeep\n");
    const run_result du = run({"du", "deep"});
    EXPECT_EQ(du.status, 0);
    EXPECT_EQ(du.err.substr(0, 200), "");
    // One line for each level and one for deep itself.
    EXPECT_EQ(std::count(du.out.begin(), du.out.end(), '\n'), levels + 1);
    // Children are printed before their parent, so the deepest directory has the first line.
    EXPECT_EQ(du.out.rfind("0\t" + bottom + "\n", 0), 0u) << du.out.substr(0, 200);
    const run_result tree = run({"tree", "deep"});
    EXPECT_EQ(tree.status, 0);
    EXPECT_EQ(tree.err.substr(0, 200), "");
    // Each of the 2,500 directories is the last entry of its parent, so the leaf's line begins
    // with four spaces for each. The whole drawing runs to more than 12 million bytes, so only its
    // end is compared.
    const std::string end =
        repeated("    ", levels) + "`-- x:y\n" + "\n2500 directories, 1 file, 0 symbolic links\n";
    EXPECT_TRUE(tree.out.size() > end.size() &&
                tree.out.compare(tree.out.size() - end.size(), end.size(), end) == 0)
        << tree.out.substr(tree.out.size() - std::min<std::size_t>(tree.out.size(), 200));
}

// A directory that cannot be read is reported with the library's message;
// the walk goes on, the summary is printed, and the exit status is 2.
TEST_F(tool_test, an_unreadable_directory_is_reported_and_the_walk_goes_on)
{
    // Mode 0 denies reading to everyone but a privileged user. The directory is one more entry
    // than the fixture has, hence 13 visited and 3 directories below.
    ASSERT_EQ(::mkdir(at("tree/locked").c_str(), 0), 0);
    const std::string err =
        "tavik-fs: tavik::filesystem::walk: \"tree/locked\": " + system_text(EACCES) + "\n";
    const std::string dir = this->dir();
    const int status = tavik_test::in_child([&] {
        // A test run as root could read the directory in spite of its mode, so the runs take place
        // in a child that has given up its privileges. They are gone for that child alone.
        if (!tavik_test::drop_privileges())
            return 3;
        // Without privileges the tool may be out of reach, for example in a private build
        // directory. Code 4 tells that apart from a tool that gave a wrong answer.
        if (::access(tool_path(), X_OK) != 0)
            return 4;
        const run_result check = run_tool({"check", "-j", "4", "tree"}, dir);
        if (check.status != 2 || check.err != err ||
            check.out.find("13 entries visited, 5 refused") == std::string::npos)
            return 1;
        // The directory still gets a line, with 0, and the sums of the others are what they are
        // without it.
        const run_result du = run_tool({"du", "tree"}, dir);
        if (du.status != 2 || du.err != err ||
            du.out != "0\ttree/locked\n14\ttree/ok\n3\ttree/trail.\n32\ttree\n")
            return 5;
        const run_result tree = run_tool({"tree", "tree"}, dir);
        if (tree.status != 2 || tree.err != err ||
            tree.out.find("|-- locked/\n|-- loop@\n") == std::string::npos ||
            tree.out.find("\n3 directories, 7 files, 3 symbolic links\n") == std::string::npos)
            return 6;
        // The heading of the unreadable directory is printed although nothing can follow it, and
        // the next operand is listed in full.
        const run_result ls = run_tool({"ls", "tree/locked", "tree/ok"}, dir);
        return ls.status == 2 && ls.err == err &&
                       ls.out == "tree/locked:\n\ntree/ok:\ngood.txt\nnotes.text\nup@\n"
                   ? 0
                   : 7;
    });
    EXPECT_EQ(status, 0) << "1 check, 5 du, 6 tree, 7 ls: wrong status, message or output; 3: "
                            "privileges not dropped; 4: the tool cannot be run unprivileged";
}

// A tree with refusals, case collisions and hard links spread over many
// directories: the output must not depend on how many threads read it.
TEST_F(tool_test, minus_j_gives_the_output_of_one_thread)
{
    ASSERT_EQ(::mkdir(at("gen").c_str(), 0755), 0);
    for (int d = 0; d < 40; ++d) {
        const std::string sub = at("gen/dir " + std::to_string(d));
        ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((sub + "/inner").c_str(), 0755), 0);
        for (int f = 0; f < 25; ++f) {
            // The numbers make names collide on purpose: f = 1 gives name1.txt and f = 21 gives
            // Name1.txt, which differ in case alone. f = 2 and f = 22 give the same name, so the
            // later one overwrites the earlier. Every fifth name holds a colon, which portable
            // refuses.
            const std::string name = (f % 7 == 0 ? "Name" : "name") + std::to_string(f % 20) +
                                     (f % 5 == 0 ? ":x" : ".txt");
            // Sizes depend on both d and f, so the directories have different sums, and lines in
            // the wrong order or files charged to the wrong place show up in the output.
            write_file(sub + "/" + name, std::string(static_cast<std::size_t>(d + f), 'x'));
            write_file(sub + "/inner/" + std::to_string(f),
                       std::string(static_cast<std::size_t>(f), 'y'));
        }
        if (d > 0) {
            // One file ends up with 40 names, one in each directory. du must charge it to dir 0,
            // the first in byte order, even when another thread meets one of its other names
            // sooner.
            ASSERT_EQ(::link(at("gen/dir 0/inner/7").c_str(), (sub + "/inner/link").c_str()), 0);
        }
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"check"}, {"check", "-0"}, {"du"}, {"du", "-h", "-d", "1"}}) {
        SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : args[0]);
        std::vector<std::string> one = args;
        one.insert(one.end(), {"-j", "1", "gen"});
        const run_result single = run(one);
        EXPECT_EQ(single.err, "");
        // Two runs that both printed nothing would also be equal, so the reference output has to
        // have some length.
        EXPECT_GT(single.out.size(), 100u);
        for (const char* threads : {"2", "8", "0"}) {
            std::vector<std::string> many = args;
            many.insert(many.end(), {"-j", threads, "gen"});
            const run_result parallel = run(many);
            EXPECT_EQ(parallel.status, single.status) << threads;
            EXPECT_EQ(parallel.out, single.out) << threads;
        }
        // Without -j the tool chooses the number of threads itself, and the output must still be
        // the same.
        std::vector<std::string> default_threads = args;
        default_threads.push_back("gen");
        EXPECT_EQ(run(default_threads).out, single.out);
    }
}

TEST_F(tool_test, errors_print_the_library_message_and_exit_2)
{
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string walk = "tavik::filesystem::walk: ";
    // A few rows pin down behaviour: cp does not overwrite an existing file, mkdir -p names the
    // element in its way rather than the whole operand, and rm without -r fails on a directory
    // that is not empty. The text before the path tells whether the library or the tool itself
    // reports the error.
    const std::vector<row> rows = {
        {{"ls", "none"}, walk + "\"none\": " + system_text(ENOENT)},
        {{"check", "none"}, walk + "\"none\": " + system_text(ENOENT)},
        {{"tree", "none"}, walk + "\"none\": " + system_text(ENOENT)},
        {{"du", "tree/a b/x"}, walk + "\"tree/a b/x\": " + system_text(ENOTDIR)},
        {{"stat", "none"}, "tavik-fs stat: \"none\": " + system_text(ENOENT)},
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
        // stdout is left out of the comparison, because check prints its summary even when its
        // operand is missing.
        const run_result got = run(r.args);
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.err, library_error(r.err));
    }
    // The summary still comes after an error.
    expect_run(run({"check", "tree/ok", "none"}), 2,
               "3 entries visited, 0 refused by the rule portable, 0 case collisions\n",
               library_error(walk + "\"none\": " + system_text(ENOENT)));
    // Nothing was made or lost on the way.
    EXPECT_FALSE(entry_exists(at("tree/new")));
    // These two were the destination and the contents at risk in the rows above.
    EXPECT_EQ(read_file(at("tree/c:d")), "12");
    EXPECT_EQ(read_file(at("tree/ok/good.txt")), "1234567890");
}

TEST_F(tool_test, mv_onto_an_existing_file_changes_neither)
{
    const run_result got = run({"mv", "tree/a b", "tree/c:d"});
    EXPECT_EQ(got.status, 2);
    // Just the part up to the paths is compared; the reason that follows is left open. What
    // matters is that both files keep their contents.
    const std::string prefix = "tavik-fs: tavik::filesystem::rename: \"tree/a b\", \"tree/c:d\": ";
    EXPECT_EQ(got.err.substr(0, prefix.size()), prefix);
    EXPECT_EQ(read_file(at("tree/a b")), "hello");
    EXPECT_EQ(read_file(at("tree/c:d")), "12");
}

TEST_F(tool_test, bad_command_lines_get_one_line_of_usage)
{
    struct row {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string check_usage = "; usage: tavik-fs check [--rule RULE] [-0] [-j N] PATH...";
    const std::string ls_usage = "; usage: tavik-fs ls [-l] [-0] [PATH]...";
    // Each of these ends with status 2 and one line on stderr before any path is touched. In the
    // last row -1 is taken as the value of -d and refused as a number, not read as an unknown
    // option.
    const std::vector<row> rows = {
        {{}, "no command given; see tavik-fs --help"},
        {{"frob"}, "unknown command 'frob'; see tavik-fs --help"},
        {{"-x"}, "unknown option '-x'; see tavik-fs --help"},
        {{"ls", "-x"}, "ls: unknown option '-x'" + ls_usage},
        {{"ls", "-lx"}, "ls: unknown option '-lx'" + ls_usage},
        {{"cp", "tree/a b"}, "cp: missing path; usage: tavik-fs cp SRC... DST"},
        {{"rm", "-r=yes", "tree"},
         "rm: unknown option '-r=yes'; usage: tavik-fs rm [-r] [-j N] "
         "[--one-file-system] [--no-preserve-root] PATH..."},
        {{"check"}, "check: missing path" + check_usage},
        {{"check", "tree", "--rule"}, "check: option '--rule' needs a value" + check_usage},
        {{"check", "--rule", "dos", "tree"},
         "check: unknown rule 'dos' (portable, strict, posix, windows)" + check_usage},
        {{"check", "-j", "many", "tree"},
         "check: option '-j' needs a number, not 'many'" + check_usage},
        {{"du", "-d", "-1"},
         "du: option '-d' needs a number, not '-1'; usage: tavik-fs du [-s] "
         "[-h] [-d N] [-j N] [PATH]..."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.err);
        expect_run(run(r.args), 2, "", "tavik-fs: " + r.err + "\n");
    }
    // An empty operand names nothing: for every command, a usage error.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"check", ""},
                                                 {"ls", ""},
                                                 {"tree", "tree", ""},
                                                 {"du", ""},
                                                 {"stat", ""},
                                                 {"mkdir", "-p", ""},
                                                 {"cp", "", "x"},
                                                 {"mv", "tree/a b", ""},
                                                 {"rm", "-r", ""},
                                                 {"normalize", ""},
                                                 {"complete", ""}}) {
        SCOPED_TRACE(args[0]);
        const run_result got = run(args);
        EXPECT_EQ(got.status, 2);
        // Each command has its own usage text, so the comparison stops where that begins.
        EXPECT_EQ(got.err.rfind("tavik-fs: " + args[0] + ": empty path; usage: ", 0), 0u)
            << got.err;
    }
    // After --, a word that begins with '-' is a path.
    write_file(at("-r"), "");
    expect_run(run({"rm", "--", "-r"}), 0, "1 path removed\n");
}

TEST_F(tool_test, help_explains_every_command_and_version_names_the_library)
{
    const run_result general = run({"--help"});
    EXPECT_EQ(general.status, 0);
    EXPECT_EQ(general.err, "");
    // rfind with position 0 tries the beginning and nothing else, so it tests a prefix.
    EXPECT_EQ(general.out.rfind("usage: tavik-fs COMMAND", 0), 0u) << general.out;
    // Paths from the command line are never refused, and --help says why.
    EXPECT_NE(general.out.find("checker native"), std::string::npos);
    const std::vector<std::string> commands = {
        "check", "ls", "tree", "du", "stat", "mkdir", "cp", "mv", "rm", "normalize", "complete"};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // The line break and the two spaces in front make sure that the command has a line of its
        // own in the list, not just a mention somewhere in the text.
        EXPECT_NE(general.out.find("\n  " + command + " "), std::string::npos);
        const run_result one = run({command, "--help"});
        EXPECT_EQ(one.status, 0);
        EXPECT_EQ(one.err, "");
        EXPECT_EQ(one.out.rfind("usage: tavik-fs " + command, 0), 0u) << one.out;
    }
    expect_run(run({"--version"}), 0,
               "tavik-fs " TAVIK_FS_VERSION " (tavik::filesystem " TAVIK_FS_VERSION ")\n");
}

TEST_F(tool_test, no_input_crashes_it)
{
    // One byte more than a single name may have. The path below has PATH_MAX bytes, which is also
    // one too many, since that limit includes the final NUL.
    const std::string long_name(NAME_MAX + 1, 'n');
    const std::string long_path = std::string(PATH_MAX, 'p');
    const std::vector<std::vector<std::string>> runs = {
        {"check", long_name}, {"ls", long_path},        {"tree", "/\xff"},
        {"du", "/\xff/x"},    {"stat", long_path},      {"mv", "/", "x"},
        {"ls", "-"},          {"check", "--rule="},     {"--", "ls"},
        {"ls", "--"},         {"du", "-j", "99999999"}, {"ls", "-l", "-0"},
        {"cp", "/", "/"},     {"stat", "/\xff\n"},      {"du", "-d", "999999999"},
    };
    for (const std::vector<std::string>& args : runs) {
        // Every row has at least two words, so args[1] exists; it is cut because two of the rows
        // hold very long ones.
        SCOPED_TRACE(args[0] + " " + args[1].substr(0, 20));
        const run_result got = run(args);
        EXPECT_GE(got.status, 0);
        // The bound also rules out 127, which run_tool gives when the tool could not be started,
        // and everything from 128 up, which stands for a signal.
        EXPECT_LE(got.status, 2);
        if (got.status == 2) {
            EXPECT_EQ(got.err.rfind("tavik-fs: ", 0), 0u) << got.err;
            // The first line break must be the last character: one line for each error, even for
            // the operand that has a line break in its name.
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
        // The same command again with stderr on a pseudo-terminal. stdout stays a pipe, so the
        // tool has to look at stderr to decide.
        const run_result shown = run({command, "tree"}, true);
        EXPECT_EQ(shown.out, piped.out);
        EXPECT_EQ(shown.status, piped.status);
        // Drawn at the first entry and erased at the end, so the terminal is
        // left clean; the results on stdout are the same as without it.
        const std::string first = std::string(command) + ": 1 entry visited";
        // Erasing returns to the start of the line, writes as many spaces as the text was long, 22
        // for \"check: 1 entry visited\", and returns again. There is no '\\n' in it, which a
        // terminal would by default turn into \"\\r\\n\".
        const std::string erase = "\r" + std::string(first.size(), ' ') + "\r";
        EXPECT_EQ(shown.err.rfind("\r" + first + erase, 0), 0u) << shown.err;
        EXPECT_GE(shown.err.size(), erase.size());
        // Nothing may come after the last erasing, so that the shell's prompt starts on an empty
        // line.
        EXPECT_EQ(shown.err.substr(shown.err.size() - erase.size()), erase) << shown.err;
    }
}

} // namespace
