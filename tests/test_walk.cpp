// The tree walk and the status queries: what is visited (against find), in
// which order, what skip, stop, max_depth and leave do, links, errors
// (an unreadable directory in an unprivileged child), and several threads
// giving the same visits as one.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/path.hpp>
#include <tavik/filesystem/walk.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace fs = tavik::filesystem;
using tavik_test::expect_system_error;
using tavik_test::failed;
using tavik_test::in_child;
using tavik_test::write_file;

namespace {

// One visit: the path, the type as find's %y letter, the depth.
using visit_record = std::tuple<std::string, char, std::size_t>;

// Maps the walk's own types onto the letters find prints, so that both sides of a comparison are
// plain visit_record values. A type without a letter here, such as not_found, becomes '?' and
// shows up as a difference between the sets instead of being dropped.
char type_letter(fs::file_type type)
{
    switch (type) {
    case fs::file_type::regular:
        return 'f';
    case fs::file_type::directory:
        return 'd';
    case fs::file_type::symlink:
        return 'l';
    case fs::file_type::block:
        return 'b';
    case fs::file_type::character:
        return 'c';
    case fs::file_type::fifo:
        return 'p';
    case fs::file_type::socket:
        return 's';
    default:
        return '?';
    }
}

// What find reports for the tree at root: "%y %d %p", NUL-separated so
// that any name survives.
std::multiset<visit_record> find_visits(const std::string& root)
{
    // A multiset keeps duplicates, so an entry that walk visits twice makes the comparison fail; a
    // plain set would hide it.
    std::multiset<visit_record> visits;
    // The single quotes keep a root with spaces one shell argument, so root itself must not
    // contain a single quote. The doubled backslash leaves \0 in the format for find to turn into
    // the NUL byte.
    FILE* out = ::popen(("find '" + root + "' -printf '%y %d %p\\0'").c_str(), "r");
    if (!out) {
        ADD_FAILURE() << "cannot run find";
        return visits;
    }
    std::string record;
    // c has to be an int: one of the test names holds the byte 0xff, which a signed char could not
    // tell from EOF.
    for (int c; (c = std::fgetc(out)) != EOF;) {
        if (c != '\0') {
            record += static_cast<char>(c);
            continue;
        }
        // The type is at index 0 and the depth starts at index 2, so the search begins there and
        // ends at the space after the depth. In "f 12 /a b" it finds index 4: the depth is "12"
        // and the path is "/a b", its own space untouched.
        const std::size_t space = record.find(' ', 2);
        visits.emplace(record.substr(space + 1), record[0],
                       std::stoul(record.substr(2, space - 2)));
        record.clear();
    }
    // pclose gives find's exit status. Anything but 0 means the list may be partial and no longer
    // a fair reference.
    EXPECT_EQ(::pclose(out), 0);
    return visits;
}

// Every visit of a walk, safe to collect from several threads.
struct collector {
    // Guards the three containers below while a walk is running. The tests read them without the
    // lock, which is right only once walk has returned and no callback can still run.
    std::mutex mutex;
    // Threads deliver visits in varying order; the multisets compare what was seen, and order
    // keeps the sequence for the tests that need it.
    std::multiset<visit_record> visits;
    std::multiset<std::string> leaves;
    std::vector<std::string> order; // "v path" and "l path" as they came

    // The returned function holds a pointer to this collector, so the collector must outlive each
    // walk that uses it. The same action is returned for every entry.
    fs::walk_visitor visitor(fs::walk_action action = fs::walk_action::proceed)
    {
        return [this, action](const fs::walk_entry& e) {
            // One lock covers both insertions, so a visit's place in order is settled before the
            // callback returns to walk.
            const std::lock_guard<std::mutex> lock(mutex);
            visits.emplace(e.path().string(), type_letter(e.type()), e.depth());
            order.push_back("v " + e.path().string());
            return action;
        };
    }
    // Writes to the same order vector as visitor(), which is what lets a test compare the position
    // of a leave with that of a visit.
    std::function<void(const fs::walk_entry&)> leaver()
    {
        return [this](const fs::walk_entry& e) {
            const std::lock_guard<std::mutex> lock(mutex);
            leaves.insert(e.path().string());
            order.push_back("l " + e.path().string());
        };
    }
};

class walk_test : public tavik_test::temp_dir_test {
protected:
    // This member hides the system call of the same name, hence the :: in front of the call. A
    // failing ASSERT returns from this helper only; the test that called it goes on with a
    // recorded failure.
    void mkdir(const std::string& rel) { ASSERT_EQ(::mkdir(at(rel).c_str(), 0755), 0) << rel; }
    // The target is stored as written and resolved from the link's own directory: "sub" in
    // t/link_to_dir means t/sub, not a path relative to the working directory.
    void symlink(const std::string& target, const std::string& rel)
    {
        ASSERT_EQ(::symlink(target.c_str(), at(rel).c_str()), 0) << rel;
    }

    // A tree with every file type, odd names and every kind of link.
    void make_every_kind()
    {
        // Parents have to come first, since mkdir creates a single level. Without the device files
        // the tree has 17 entries: 4 directories counting t, 5 regular files, a fifo, a socket and
        // 6 links.
        mkdir("t");
        mkdir("t/sub");
        mkdir("t/sub/deeper");
        mkdir("t/empty");
        write_file(at("t/file"), "contents");
        write_file(at("t/sub/deeper/x y"), "");
        // The byte 0xff cannot occur in valid UTF-8, so this name checks that paths pass through
        // walk as raw bytes.
        write_file(at("t/sub/\xff\x01name"), "");
        // A newline inside a name would split a record in line-based output; it is the case the
        // NUL separator is for.
        write_file(at("t/sub/line\nbreak"), "");
        write_file(at("t/.hidden"), "");
        ASSERT_EQ(::mkfifo(at("t/fifo").c_str(), 0644), 0);
        // bind is what creates the socket's file. The file stays when the descriptor is closed, so
        // nothing has to be kept open for the walk.
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string sock_name = at("t/socket");
        // sun_path is a small fixed array. The strict comparison leaves room for the terminating
        // zero, which the zero-initialised addr already supplies after the copy. A very long
        // temporary directory path fails here.
        ASSERT_LT(sock_name.size(), sizeof(addr.sun_path));
        std::copy(sock_name.begin(), sock_name.end(), addr.sun_path);
        ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(sock);
        // Device files need privileges a sandbox may deny; the rest still counts.
        m_devices = ::mknod(at("t/char").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 &&
                    ::mknod(at("t/block").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0;
        symlink("file", "t/link_to_file");
        symlink("sub", "t/link_to_dir");
        symlink("nowhere", "t/dangling");
        // The two links name each other, so neither can be resolved; following them gives ELOOP,
        // while a walk that does not follow sees two ordinary links.
        symlink("loop_b", "t/loop_a");
        symlink("loop_a", "t/loop_b");
        symlink("..", "t/sub/link_up");
    }

    // True only when both device nodes were created, and then the expected entry count is 19
    // instead of 17.
    bool m_devices = false;
};

TEST_F(walk_test, visits_what_find_lists)
{
    make_every_kind();
    const std::multiset<visit_record> expected = find_visits(at("t"));
    // Pins the size of the reference itself, so that a find that printed nothing and a walk that
    // visited nothing cannot agree and pass.
    ASSERT_EQ(expected.size(), m_devices ? 19u : 17u);
    for (const bool sorted : {false, true})
        for (const unsigned threads : {1u, 8u}) {
            SCOPED_TRACE(std::to_string(sorted) + " " + std::to_string(threads));
            collector c;
            fs::walk_options options;
            options.sorted = sorted;
            options.threads = threads;
            // walk returns the number of visits, and the root counts as one. Links are not
            // followed under these options, which matches find's default.
            EXPECT_EQ(fs::walk(p("t"), c.visitor(), options), expected.size());
            EXPECT_EQ(c.visits, expected);
        }
}

// Each entry's type and status are its symlink_status, taken relative to
// its directory; the root is what it names.
TEST_F(walk_test, entry_status_is_its_symlink_status)
{
    make_every_kind();
    // The link lies beside t, not in it, so the tree keeps its size and both roots must give the
    // same number of entries.
    symlink("t", "root_link");
    for (const char* root : {"t", "root_link"}) {
        SCOPED_TRACE(root);
        // The counter has no lock, so this test relies on walk calling the visitor from one thread
        // when no options are given.
        int checked = 0;
        fs::walk(p(root), [&](const fs::walk_entry& e) {
            // Only the root is followed. For root_link at depth 0 the expected type is therefore
            // directory, whereas a link met deeper down is expected as a symlink.
            const fs::file_status expected =
                e.depth() == 0 ? fs::status(e.path()) : fs::symlink_status(e.path());
            const fs::file_status& st = e.status();
            EXPECT_EQ(e.type(), st.type) << e.path().string();
            // The tuples compare seven fields in one check, so a single differing field fails the
            // entry and the message names its path.
            EXPECT_EQ(std::tie(st.type, st.size, st.device, st.inode, st.link_count, st.permissions,
                               st.last_write_time),
                      std::tie(expected.type, expected.size, expected.device, expected.inode,
                               expected.link_count, expected.permissions, expected.last_write_time))
                << e.path().string();
            EXPECT_EQ(&e.status(), &st) << "taken once, then kept";
            ++checked;
            return fs::walk_action::proceed;
        });
        // Shows that the visitor really ran for each entry; the checks inside it would pass
        // unnoticed if it were never called.
        EXPECT_EQ(checked, m_devices ? 19 : 17);
    }
}

TEST_F(walk_test, status_queries)
{
    write_file(at("file"), "12345");
    ASSERT_EQ(::chmod(at("file").c_str(), 0640), 0);
    // The second name raises the link count to 2, the value expected below.
    ASSERT_EQ(::link(at("file").c_str(), at("hard").c_str()), 0);
    mkdir("dir");
    symlink("file", "link");
    symlink("missing", "dangling");
    symlink("self", "self");
    struct stat file_st;
    // The device, inode and modification time cannot be known in advance, so they are taken from
    // the system's own stat of the same file.
    ASSERT_EQ(::stat(at("file").c_str(), &file_st), 0);

    // Asked through the link, so every value must be that of the file: size 5 for "12345", not the
    // length of the link's target.
    const fs::file_status file = fs::status(p("link"));
    EXPECT_EQ(file.type, fs::file_type::regular);
    EXPECT_EQ(file.size, 5u);
    EXPECT_EQ(file.permissions, 0640u);
    EXPECT_EQ(file.link_count, 2u);
    EXPECT_EQ(file.device, static_cast<std::uint64_t>(file_st.st_dev));
    EXPECT_EQ(file.inode, static_cast<std::uint64_t>(file_st.st_ino));
    EXPECT_EQ(file.last_write_time, file_st.st_mtime);

    // "file/below" goes through a regular file as if it were a directory. The system reports that
    // differently from a missing name, yet both count as not_found and neither throws. "dangling"
    // is the row where following decides whether anything is found.
    const struct {
        const char* rel;
        fs::file_type followed;
        fs::file_type not_followed;
    } cases[] = {
        {"dir", fs::file_type::directory, fs::file_type::directory},
        {"link", fs::file_type::regular, fs::file_type::symlink},
        {"dangling", fs::file_type::not_found, fs::file_type::symlink},
        {"missing", fs::file_type::not_found, fs::file_type::not_found},
        {"file/below", fs::file_type::not_found, fs::file_type::not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(fs::status(p(c.rel)).type, c.followed);
        EXPECT_EQ(fs::symlink_status(p(c.rel)).type, c.not_followed);
    }
    // A not_found result carries zeros in all its other fields, so callers never read leftover
    // values.
    const fs::file_status none = fs::status(p("missing"));
    EXPECT_EQ(std::tie(none.size, none.device, none.inode, none.link_count, none.permissions,
                       none.last_write_time),
              std::make_tuple(std::uintmax_t{0}, std::uint64_t{0}, std::uint64_t{0},
                              std::uintmax_t{0}, 0u, std::time_t{0}));
    // Any other failure is an error.
    expect_system_error([&] { fs::status(p("self")); }, "tavik::filesystem::status", at("self"),
                        ELOOP, fs::system_error);
    // symlink_status does not follow the last component but must resolve those before it. The loop
    // is therefore put in the middle of the path, where it cannot be avoided.
    expect_system_error([&] { fs::symlink_status(p("self/x")); },
                        "tavik::filesystem::symlink_status", at("self/x"), ELOOP, fs::system_error);
}

// The one-thread sorted walk has one order: depth first, names in byte
// order, each leave right after its directory's subtree.
TEST_F(walk_test, sorted_order_with_leaves)
{
    mkdir("t");
    // Byte order puts "B" (0x42) before "_" (0x5f), "a" (0x61) and the name 0xe9. The last one
    // also needs bytes compared as unsigned: as a signed char 0xe9 is negative and would sort
    // first. Creation order differs from sorted order on purpose.
    for (const char* d : {"t/b", "t/B", "t/b/z", "t/b/a", "t/c"})
        mkdir(d);
    for (const char* f : {"t/a", "t/b/m", "t/b/z/1", "t/\xe9", "t/_"})
        write_file(at(f), "");
    collector c;
    fs::walk_options options;
    options.sorted = true;
    options.leave = c.leaver();
    fs::walk(p("t"), c.visitor(), options);
    const std::string t = at("t");
    // Files and directories are sorted together, not in separate groups: the file t/a comes
    // between t/_ and the directory t/b. Only directories have an "l" record, and an empty one
    // such as t/B is left right after its visit.
    const std::vector<std::string> expected = {
        "v " + t,          "v " + t + "/B",   "l " + t + "/B",     "v " + t + "/_",
        "v " + t + "/a",   "v " + t + "/b",   "v " + t + "/b/a",   "l " + t + "/b/a",
        "v " + t + "/b/m", "v " + t + "/b/z", "v " + t + "/b/z/1", "l " + t + "/b/z",
        "l " + t + "/b",   "v " + t + "/c",   "l " + t + "/c",     "v " + t + "/\xe9",
        "l " + t,
    };
    EXPECT_EQ(c.order, expected);
}

// Unsorted, each directory's subtree still comes whole, before its leave.
TEST_F(walk_test, depth_first_without_sorting)
{
    mkdir("t");
    for (int i = 0; i < 5; ++i) {
        mkdir("t/d" + std::to_string(i));
        for (int j = 0; j < 5; ++j)
            write_file(at("t/d" + std::to_string(i) + "/f" + std::to_string(j)), "");
    }
    collector c;
    fs::walk_options options;
    options.leave = c.leaver();
    fs::walk(p("t"), c.visitor(), options);
    // Each of the 5 directories gives 7 records: its visit, 5 files and its leave. With the root's
    // visit and leave that makes 37. The ASSERT also protects the indexing below, which would run
    // past the end of a shorter vector.
    ASSERT_EQ(c.order.size(), 1u + 5 * 7 + 1);
    // Blocks start at 1, 8, 15, 22 and 29; index 36, the root's leave, is kept out by the loop
    // condition.
    for (std::size_t i = 1; i + 1 < c.order.size(); i += 7) {
        // The directories may come in any order, so the block's name is read from its first
        // record, without the two characters of "v ".
        const std::string dir = c.order[i].substr(2);
        EXPECT_EQ(c.order[i], "v " + dir);
        // The prefix is "v ", the directory and a slash, hence dir.size() + 3 characters. The
        // slash makes sure that the file lies below this directory and not merely beside it under
        // a longer name.
        for (std::size_t j = 1; j <= 5; ++j)
            EXPECT_EQ(c.order[i + j].compare(0, dir.size() + 3, "v " + dir + "/"), 0)
                << c.order[i + j];
        EXPECT_EQ(c.order[i + 6], "l " + dir);
    }
}

TEST_F(walk_test, skip_stop_and_max_depth)
{
    mkdir("t");
    mkdir("t/a");
    mkdir("t/a/inner");
    write_file(at("t/a/inner/f"), "");
    mkdir("t/b");
    write_file(at("t/b/f"), "");
    write_file(at("t/c"), "");
    const std::string t = at("t");
    // A leave belongs to a directory that was entered and finished. One at max_depth or one that
    // was skipped has a visit but no leave, and after stop the directories still open get none:
    // "stop inside" ends with four visits and no "l" record, although t, t/a and t/a/inner were
    // entered.
    const struct {
        const char* name;
        std::size_t max_depth;
        std::string skip; // the path whose visit returns skip
        std::string stop; // the path whose visit returns stop
        std::vector<std::string> order;
    } cases[] = {
        {"max_depth 0", 0, "", "", {"v " + t}},
        {"max_depth 1",
         1,
         "",
         "",
         {"v " + t, "v " + t + "/a", "v " + t + "/b", "v " + t + "/c", "l " + t}},
        {"skip a directory",
         99,
         t + "/a",
         "",
         {"v " + t, "v " + t + "/a", "v " + t + "/b", "v " + t + "/b/f", "l " + t + "/b",
          "v " + t + "/c", "l " + t}},
        {"skip a file is proceed",
         99,
         t + "/c",
         "",
         {"v " + t, "v " + t + "/a", "v " + t + "/a/inner", "v " + t + "/a/inner/f",
          "l " + t + "/a/inner", "l " + t + "/a", "v " + t + "/b", "v " + t + "/b/f",
          "l " + t + "/b", "v " + t + "/c", "l " + t}},
        {"skip the root", 99, t, "", {"v " + t}},
        {"stop inside",
         99,
         "",
         t + "/a/inner/f",
         {"v " + t, "v " + t + "/a", "v " + t + "/a/inner", "v " + t + "/a/inner/f"}},
        {"stop at a directory",
         99,
         "",
         t + "/b",
         {"v " + t, "v " + t + "/a", "v " + t + "/a/inner", "v " + t + "/a/inner/f",
          "l " + t + "/a/inner", "l " + t + "/a", "v " + t + "/b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> order;
        fs::walk_options options;
        // Without sorting, the order of a, b and c would depend on the file system and the fixed
        // lists could not be compared.
        options.sorted = true;
        options.max_depth = c.max_depth;
        options.leave = [&](const fs::walk_entry& e) { order.push_back("l " + e.path().string()); };
        const std::uintmax_t count = fs::walk(
            p("t"),
            [&](const fs::walk_entry& e) {
                order.push_back("v " + e.path().string());
                if (e.path().string() == c.stop)
                    return fs::walk_action::stop;
                return e.path().string() == c.skip ? fs::walk_action::skip
                                                   : fs::walk_action::proceed;
            },
            options);
        // The count covers visits and not leaves, including the visit that returned skip or stop:
        // "skip the root" gives 1 and "stop inside" gives 4.
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(count, static_cast<std::uintmax_t>(
                             std::count_if(order.begin(), order.end(),
                                           [](const std::string& s) { return s[0] == 'v'; })));
    }
}

// Links below the root are visited as links; followed, a link to a
// directory is entered, and one back up the way from the root is a loop.
TEST_F(walk_test, links_followed_on_request)
{
    make_every_kind();
    collector plain;
    fs::walk(p("t"), plain.visitor());
    EXPECT_EQ(plain.visits.count({at("t/link_to_dir"), 'l', 1}), 1u);
    // Nothing below the link may appear when links are not followed, so its subtree is reached
    // only through t/sub.
    EXPECT_EQ(plain.visits.count({at("t/link_to_dir/deeper"), 'd', 2}), 0u);

    for (const unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        collector c;
        std::vector<std::string> errors;
        // on_error may be called from any of the walk's threads, and the errors vector is outside
        // the collector, so it needs a lock of its own.
        std::mutex mutex;
        fs::walk_options options;
        options.follow_links = true;
        options.threads = threads;
        options.leave = c.leaver();
        options.on_error = [&](const fs::filesystem_error& e) {
            const std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(e.who(), "tavik::filesystem::walk");
            errors.push_back(e.path1().string() + ": " + std::strerror(e.native_error()));
            return fs::walk_action::proceed;
        };
        fs::walk(p("t"), c.visitor(), options);
        // Following a link does not change how it is reported: it is still visited as 'l' at depth
        // 1, and its directory's contents then come below the link's path, so "x y" is at depth 3.
        EXPECT_EQ(c.visits.count({at("t/link_to_dir"), 'l', 1}), 1u);
        EXPECT_EQ(c.visits.count({at("t/link_to_dir/deeper/x y"), 'f', 3}), 1u);
        EXPECT_EQ(c.leaves.count(at("t/link_to_dir")), 1u);
        // A dangling link is visited but is no error, even when links are followed: the list of
        // expected errors has no entry for it.
        EXPECT_EQ(c.visits.count({at("t/dangling"), 'l', 1}), 1u);
        // Threads may report in any order; sorting makes the list comparable. t/sub is entered
        // twice, directly and through t/link_to_dir, which is no loop because neither lies above
        // the other, so its link_up is reported under both paths.
        std::sort(errors.begin(), errors.end());
        // t/sub/link_up and t/link_to_dir/link_up lead back to t; the two
        // links that name each other never reach a file.
        const std::vector<std::string> expected = {
            at("t/link_to_dir/link_up") + ": " + std::strerror(ELOOP),
            at("t/loop_a") + ": " + std::strerror(ELOOP),
            at("t/loop_b") + ": " + std::strerror(ELOOP),
            at("t/sub/link_up") + ": " + std::strerror(ELOOP),
        };
        EXPECT_EQ(errors, expected);
    }
}

TEST_F(walk_test, missing_root_is_an_error)
{
    int visits = 0;
    const auto visit = [&](const fs::walk_entry&) {
        ++visits;
        return fs::walk_action::proceed;
    };
    // Without on_error the failure is thrown, and for a missing root as the more specific
    // not_found_error.
    expect_system_error([&] { fs::walk(p("missing"), visit); }, "tavik::filesystem::walk",
                        at("missing"), ENOENT, fs::not_found_error);
    fs::walk_options options;
    int errors = 0;
    options.on_error = [&](const fs::filesystem_error& e) {
        ++errors;
        EXPECT_EQ(e.native_error(), ENOENT);
        return fs::walk_action::proceed;
    };
    // With on_error set, the same failure goes to the handler and walk returns normally with a
    // count of 0.
    EXPECT_EQ(fs::walk(p("missing"), visit, options), 0u);
    // Covers both walks above and has to come before the walk of a single file, which raises the
    // same counter.
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(errors, 1);
    // A root that is not a directory is visited alone.
    write_file(at("file"), "");
    EXPECT_EQ(fs::walk(p("file"), visit), 1u);
}

// An unreadable directory, met by an unprivileged child: thrown without
// on_error; with it, reported once while everything else is visited.
TEST_F(walk_test, unreadable_directory)
{
    mkdir("t");
    mkdir("t/locked");
    write_file(at("t/locked/secret"), "");
    mkdir("t/open");
    write_file(at("t/open/f"), "");
    // Done after the file inside was created, since with mode 0 an unprivileged owner could no
    // longer add it.
    ASSERT_EQ(::chmod(at("t/locked").c_str(), 0), 0);
    for (const unsigned threads : {1u, 8u})
        EXPECT_EQ(
            in_child([&] {
                // A process with root's privileges ignores the permission bits and would read the
                // directory, so the error could not arise without this step.
                if (!tavik_test::drop_privileges())
                    return failed("cannot drop privileges");
                const auto visit = [](const fs::walk_entry&) { return fs::walk_action::proceed; };
                fs::walk_options options;
                options.threads = threads;
                // An empty string means that the expected error was thrown; otherwise the text
                // says what differed. The child hands results back through its return value,
                // because gtest failures recorded in a child process do not reach the parent.
                const std::string wrong = tavik_test::error_mismatch(
                    [&] { fs::walk(p("t"), visit, options); },
                    {"tavik::filesystem::walk", EACCES, at("t/locked"), ""});
                if (!wrong.empty())
                    return failed("without on_error: " + wrong);

                collector c;
                std::vector<std::string> errors;
                options.leave = c.leaver();
                options.on_error = [&](const fs::filesystem_error& e) {
                    errors.push_back(e.path1().string() + " " + std::to_string(e.native_error()));
                    return fs::walk_action::proceed;
                };
                // The four are t, t/locked, t/open and t/open/f. The locked directory counts
                // because it is visited before the attempt to read it; the file inside is never
                // seen.
                if (fs::walk(p("t"), c.visitor(), options) != 4)
                    return failed("not every other entry was visited");
                if (errors !=
                    std::vector<std::string>{at("t/locked") + " " + std::to_string(EACCES)})
                    return failed("the error was not reported once");
                // A directory that could not be read keeps its visit but gets no leave, while its
                // parent and its sibling are left as usual.
                if (c.visits.count({at("t/locked"), 'd', 1}) != 1 ||
                    c.leaves.count(at("t/locked")) != 0 ||
                    c.leaves != std::multiset<std::string>{at("t"), at("t/open")})
                    return failed("the locked directory's visit or leaves are wrong");
                options.on_error = [](const fs::filesystem_error&) {
                    return fs::walk_action::stop;
                };
                // The collector still holds t/open/f from the walk before, which would spoil the
                // check on this one.
                c.visits.clear();
                fs::walk(p("t"), c.visitor(), options);
                return c.visits.count({at("t/open/f"), 'f', 2}) == 0 || threads > 1
                           ? 0
                           : failed("stop from on_error did not end the walk");
            }),
            0)
            << threads;
}

// An exception from visit or leave leaves walk on the calling thread once
// all threads stopped: nothing is called after walk has thrown.
TEST_F(walk_test, exceptions_end_the_walk)
{
    mkdir("t");
    for (int i = 0; i < 20; ++i) {
        mkdir("t/d" + std::to_string(i));
        for (int j = 0; j < 20; ++j)
            write_file(at("t/d" + std::to_string(i) + "/f" + std::to_string(j)), "");
    }
    // A type of its own, so that EXPECT_THROW cannot be satisfied by an exception coming from the
    // library.
    struct thrown {};
    for (const unsigned threads : {1u, 8u})
        for (const bool from_leave : {false, true}) {
            SCOPED_TRACE(std::to_string(threads) + (from_leave ? " leave" : " visit"));
            // The callbacks may run on several threads while the test thread reads these, so all
            // four are atomic.
            std::atomic<int> after_throw{0};
            std::atomic<int> after_return{0};
            std::atomic<bool> has_thrown{false};
            std::atomic<bool> has_returned{false};
            // Runs first in both callbacks. The call that throws sets has_thrown only after this,
            // so it does not count itself as a call after the throw.
            const auto called = [&] {
                after_throw += has_thrown ? 1 : 0;
                after_return += has_returned ? 1 : 0;
            };
            fs::walk_options options;
            options.threads = threads;
            options.leave = [&](const fs::walk_entry& e) {
                called();
                // exchange returns the old value, so only the first thread to get here throws. The
                // depth is tested first, so leaving the root cannot set the flag.
                if (from_leave && e.depth() == 1 && !has_thrown.exchange(true))
                    throw thrown();
            };
            EXPECT_THROW(fs::walk(
                             p("t"),
                             [&](const fs::walk_entry& e) {
                                 called();
                                 // Depth 2 holds the files, so the exception comes while a
                                 // directory is being worked through and, with eight threads,
                                 // while others may be busy.
                                 if (!from_leave && e.depth() == 2 && !has_thrown.exchange(true))
                                     throw thrown();
                                 return fs::walk_action::proceed;
                             },
                             options),
                         thrown);
            has_returned = true;
            // Gives a thread that wrongly outlived walk the time to make a late call. It must
            // happen here, while the flags and options that such a call would use still exist.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(after_return.load(), 0);
            // On one thread nothing follows the throw; other threads may
            // begin a few calls before they see it.
            if (threads == 1) {
                EXPECT_EQ(after_throw.load(), 0);
            }
        }
}

// Eight threads visit and leave what one thread does, on a tree wide and
// deep enough to be shared out; run under ThreadSanitizer too.
TEST_F(walk_test, threads_give_the_same_visits)
{
    mkdir("t");
    std::string deep = "t";
    // A chain of 80 single directories gives the depth; the 30 directories below give the width
    // that threads can divide.
    for (int level = 0; level < 80; ++level) {
        deep += "/n";
        mkdir(deep);
    }
    for (int i = 0; i < 30; ++i) {
        const std::string d = "t/d" + std::to_string(i);
        mkdir(d);
        for (int j = 0; j < 10; ++j) {
            mkdir(d + "/s" + std::to_string(j));
            write_file(at(d + "/s" + std::to_string(j) + "/f"), "");
        }
        // Leads back to t. Links are not followed here, so it is one visit per directory and no
        // loop.
        symlink("..", d + "/up");
    }
    collector one;
    fs::walk_options options;
    options.leave = one.leaver();
    const std::uintmax_t count = fs::walk(p("t"), one.visitor(), options);
    // Each of the 30 directories gives 22 visits: itself, 10 subdirectories with a file each and
    // the link. With the root and the chain of 80 that is 741.
    EXPECT_EQ(count, 1u + 80 + 30 * (1 + 10 * 2 + 1));
    // The setting 0 is held to the same results as 8, including visits from more than one thread.
    for (const unsigned threads : {8u, 0u}) {
        SCOPED_TRACE(threads);
        collector many;
        std::mutex mutex;
        std::set<std::thread::id> visitors;
        options.threads = threads;
        // The options object is reused, so leave must be set again each round; otherwise the
        // leaves would go to the collector of an earlier walk.
        options.leave = many.leaver();
        EXPECT_EQ(fs::walk(
                      p("t"),
                      [&](const fs::walk_entry& e) {
                          EXPECT_EQ(e.status().type, e.type());
                          {
                              // This lock covers only the set of thread ids and is released before
                              // the collector takes its own, so the two are never held together.
                              const std::lock_guard<std::mutex> lock(mutex);
                              visitors.insert(std::this_thread::get_id());
                          }
                          // Each call builds a new callback, but all of them write to the same
                          // collector.
                          return many.visitor()(e);
                      },
                      options),
                  count);
        EXPECT_GT(visitors.size(), 1u) << "no directory was read on another thread";
        EXPECT_EQ(many.visits, one.visits);
        EXPECT_EQ(many.leaves, one.leaves);
        // Every leave comes after the visits below its directory.
        std::map<std::string, std::size_t> left_at;
        for (std::size_t i = 0; i < many.order.size(); ++i)
            if (many.order[i][0] == 'l')
                left_at[many.order[i].substr(2)] = i;
        // The length of t's path: a slash at this index is the one right after t, and slashes
        // further left belong to directories above the tree.
        const std::size_t top = at("t").size();
        for (std::size_t i = 0; i < many.order.size(); ++i) {
            const std::string ph = many.order[i].substr(2);
            if (many.order[i][0] == 'v' && left_at.count(ph) != 0) {
                ASSERT_LT(i, left_at[ph]) << many.order[i];
            }
            // Climbs from the record to t. For t/d3/s4/f it checks t/d3/s4, t/d3 and t, each of
            // which must be left later. Leave records are checked as well, so a subdirectory is
            // left before its parent. left_at.at throws if a directory on the way was never left.
            for (std::size_t slash = ph.rfind('/'); slash != std::string::npos && slash >= top;
                 slash = ph.rfind('/', slash - 1))
                ASSERT_LT(i, left_at.at(ph.substr(0, slash))) << many.order[i];
        }
    }
}

} // namespace
