// What the walk holds while it runs: at most 64 descriptors at any depth
// (100,000 levels), enough with 10 free, constant memory for one huge
// directory, a moved ancestor reported rather than walked in its new place,
// and no crossing into another file system when asked.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/path.hpp>
#include <tavik/filesystem/walk.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = tavik::filesystem;
using tavik_test::failed;
using tavik_test::in_child;
using tavik_test::refused_by_sandbox;
using tavik_test::write_file;

namespace {

// Makes levels nested directories named name below dir, each holding the
// files given, made relative to the level above so that no path gets long.
void make_chain(const std::string& dir, int levels, const char* name,
                const std::vector<std::string>& files = {})
{
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < levels; ++level) {
        ASSERT_EQ(::mkdirat(fd, name, 0755), 0) << level;
        for (const std::string& file : files)
            ::close(::openat(fd, file.c_str(), O_WRONLY | O_CREAT, 0644));
        const int next = ::openat(fd, name, O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0) << level;
        fd = next;
    }
    ::close(fd);
}

// The resident set size of this process in KiB, from /proc.
long resident_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::stol(line.substr(6));
    return -1;
}

class walk_bounds : public tavik_test::temp_dir_test {};

// Walks a chain of 100,000 levels made in dir; empty when every entry was
// visited at its depth and every directory left, deepest first, with never
// more than 64 descriptors open for the walk, else what went wrong.
std::string walk_100000_levels(const std::string& dir)
{
    constexpr int levels = 100000;
    make_chain(dir, levels, "d");
    const int before = tavik_test::open_descriptor_count();
    for (const unsigned threads : {1u, 4u}) {
        const std::string run = "threads " + std::to_string(threads) + ": ";
        int most_open = 0;
        std::size_t deepest = 0;
        std::size_t last_left = levels + 1;
        bool leave_order = true;
        fs::walk_options options;
        options.threads = threads;
        options.leave = [&](const fs::walk_entry& e) {
            // One thread at a time reaches the chain's leaves: each waits for
            // the one below it.
            leave_order = leave_order && e.depth() + 1 == last_left;
            last_left = e.depth();
        };
        const std::uintmax_t count = fs::walk(
            fs::path(dir, fs::native),
            [&](const fs::walk_entry& e) {
                if (e.depth() % 997 == 0)
                    most_open = std::max(most_open, tavik_test::open_descriptor_count() - before);
                deepest = std::max(deepest, e.depth());
                return fs::walk_action::proceed;
            },
            options);
        if (count != levels + 1u || deepest != static_cast<std::size_t>(levels))
            return run + "visited " + std::to_string(count) + " to depth " +
                   std::to_string(deepest);
        if (!leave_order || last_left != 0)
            return run + "leaves out of order";
        if (most_open > 64)
            return run + std::to_string(most_open) + " descriptors open";
        if (most_open <= 8)
            return run + "the walk did not use the descriptors it may";
        if (tavik_test::open_descriptor_count() != before)
            return run + "descriptors left open";
    }
    return "";
}

// On a tmpfs of a child's own where the sandbox allows, since making and
// removing the levels on a disk takes far longer than walking them.
TEST_F(walk_bounds, any_depth_with_bounded_descriptors)
{
    ASSERT_EQ(::mkdir(at("mnt").c_str(), 0755), 0);
    const int status = in_child([&] {
        if (!tavik_test::mount_small_tmpfs(at("mnt"), std::size_t{1} << 20, 200000))
            return refused_by_sandbox;
        const std::string wrong = walk_100000_levels(at("mnt/deep"));
        return wrong.empty() ? 0 : failed(wrong);
    });
    if (status == refused_by_sandbox)
        EXPECT_EQ(walk_100000_levels(at("deep")), "");
    else
        EXPECT_EQ(status, 0);
}

// With only 10 descriptors free the walk closes and reopens ancestors as it
// goes, and still visits and leaves everything, on one thread or several.
TEST_F(walk_bounds, ten_free_descriptors)
{
    make_chain(at("t"), 300, "d", {"f1", "f2"});
    for (int i = 0; i < 20; ++i)
        make_chain(at("t/w" + std::to_string(i)), 30, "e", {"g"});
    std::multiset<std::string> expected_visits;
    std::multiset<std::string> expected_leaves;
    std::mutex mutex;
    const auto record = [&](std::multiset<std::string>& into) {
        return [&](const fs::walk_entry& e) {
            const std::lock_guard<std::mutex> lock(mutex);
            into.insert(e.path().string());
            return fs::walk_action::proceed;
        };
    };
    fs::walk_options options;
    options.leave = record(expected_leaves);
    ASSERT_EQ(fs::walk(p("t"), record(expected_visits), options), 1u + 300 * 3 + 20 * (1 + 30 * 2));

    for (const bool sorted : {false, true})
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(std::to_string(sorted) + " " + std::to_string(threads));
            EXPECT_EQ(in_child([&] {
                          std::multiset<std::string> visits;
                          std::multiset<std::string> leaves;
                          fs::walk_options options;
                          options.sorted = sorted;
                          options.threads = threads;
                          options.leave = record(leaves);
                          if (!tavik_test::leave_descriptors(10))
                              return failed("cannot lower the descriptor limit");
                          try {
                              fs::walk(p("t"), record(visits), options);
                          } catch (const fs::filesystem_error& e) {
                              return failed(e.what());
                          }
                          if (visits != expected_visits || leaves != expected_leaves)
                              return failed("other visits or leaves");
                          return 0;
                      }),
                      0);
        }
}

// When an ancestor had to be closed and has moved meanwhile, coming back
// finds another directory at "..": an error for it and for each directory
// above it (their entries lost), never a walk of where it went.
TEST_F(walk_bounds, moved_ancestor_is_not_walked_in_its_new_place)
{
    make_chain(at("t"), 100, "a", {"b"});
    write_file(at("beside"), "");
    std::string level20 = at("t");
    for (int level = 0; level < 20; ++level)
        level20 += "/a";
    std::vector<std::string> visits;
    std::vector<std::string> errors;
    fs::walk_options options;
    options.sorted = true;
    options.on_error = [&](const fs::filesystem_error& e) {
        EXPECT_EQ(e.native_error(), ESTALE) << e.what();
        errors.push_back(e.path1().string());
        return fs::walk_action::proceed;
    };
    fs::walk(
        p("t"),
        [&](const fs::walk_entry& e) {
            visits.push_back(e.path().string());
            if (e.depth() == 100 && e.type() == fs::file_type::directory) {
                EXPECT_EQ(std::rename(level20.c_str(), at("moved").c_str()), 0);
            }
            return fs::walk_action::proceed;
        },
        options);
    ASSERT_EQ(errors.size(), 20u);
    EXPECT_EQ(errors.front(), level20.substr(0, level20.size() - 2));
    EXPECT_EQ(errors.back(), at("t"));
    for (const std::string& v : visits)
        EXPECT_EQ(v.find("beside"), std::string::npos) << v;
    // The "b" in each directory from depth 20 down was visited; those of the
    // directories above it are lost with them.
    EXPECT_EQ(std::count_if(visits.begin(), visits.end(),
                            [](const std::string& v) { return v.back() == 'b'; }),
              80);
}

// One directory of a million entries: unsorted, the walk's memory does not
// grow; sorted, it holds every name. The entries are hard links in a tmpfs
// of the child's own, quick to make and gone with it.
TEST_F(walk_bounds, flat_memory_for_a_huge_directory)
{
    constexpr int entries = 1000000;
    ASSERT_EQ(::mkdir(at("mnt").c_str(), 0755), 0);
    const int status = in_child([&] {
        if (!tavik_test::mount_small_tmpfs(at("mnt"), std::size_t{1} << 20, 2 * entries))
            return refused_by_sandbox;
        const std::string flat = at("mnt/flat");
        if (::mkdir(flat.c_str(), 0755) != 0)
            return failed("mkdir");
        const int dir = ::open(flat.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(::openat(dir, "target", O_WRONLY | O_CREAT, 0644));
        char name[32];
        for (int i = 1; i < entries; ++i) {
            std::snprintf(name, sizeof name, "entry_%07d", i);
            if (::linkat(dir, "target", dir, name, 0) != 0)
                return failed("linkat");
        }
        ::close(dir);
        long growth[2] = {0, 0};
        for (const bool sorted : {false, true}) {
            fs::walk_options options;
            options.sorted = sorted;
            const long start = resident_kib();
            long most = start;
            int seen = 0;
            const std::uintmax_t count = fs::walk(
                fs::path(flat, fs::native),
                [&](const fs::walk_entry&) {
                    if (++seen % 50000 == 0)
                        most = std::max(most, resident_kib());
                    return fs::walk_action::proceed;
                },
                options);
            if (count != entries + 1u)
                return failed("wrong count");
            growth[sorted] = most - start;
        }
        std::fprintf(stderr, "resident growth: %ld KiB unsorted, %ld KiB sorted\n", growth[0],
                     growth[1]);
        if (growth[0] > 2048)
            return failed("the unsorted walk grew by " + std::to_string(growth[0]) + " KiB");
        // The measure sees a walk that keeps the names.
        if (growth[1] < 8192)
            return failed("the sorted walk grew by only " + std::to_string(growth[1]) + " KiB");
        return 0;
    });
    if (status == refused_by_sandbox)
        GTEST_SKIP() << "the sandbox refuses a tmpfs mount in a new mount namespace";
    EXPECT_EQ(status, 0);
}

// A file system mounted below the root (a bind mount of a tmpfs directory):
// visited, but entered only without same_file_system, and untouched.
TEST_F(walk_bounds, same_file_system_stays_on_the_root_device)
{
    ASSERT_EQ(::mkdir(at("t").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("t/mnt").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("t/own").c_str(), 0755), 0);
    write_file(at("t/own/f"), "");
    ASSERT_EQ(::mkdir(at("other").c_str(), 0755), 0);
    const int status = in_child([&] {
        if (!tavik_test::mount_small_tmpfs(at("other"), 1 << 20, 100))
            return refused_by_sandbox;
        if (::mkdir(at("other/shared").c_str(), 0755) != 0)
            return failed("mkdir");
        write_file(at("other/shared/inside"), "x");
        if (::mount(at("other/shared").c_str(), at("t/mnt").c_str(), "none", MS_BIND, nullptr) != 0)
            return refused_by_sandbox;
        for (const unsigned threads : {1u, 4u})
            for (const bool same : {false, true}) {
                std::set<std::string> visits;
                std::set<std::string> leaves;
                std::mutex mutex;
                fs::walk_options options;
                options.threads = threads;
                options.same_file_system = same;
                options.leave = [&](const fs::walk_entry& e) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    leaves.insert(e.path().string());
                };
                fs::walk(
                    p("t"),
                    [&](const fs::walk_entry& e) {
                        const std::lock_guard<std::mutex> lock(mutex);
                        visits.insert(e.path().string());
                        return fs::walk_action::proceed;
                    },
                    options);
                const std::set<std::string> expected_visits =
                    same ? std::set<std::string>{at("t"), at("t/mnt"), at("t/own"), at("t/own/f")}
                         : std::set<std::string>{at("t"), at("t/mnt"), at("t/mnt/inside"),
                                                 at("t/own"), at("t/own/f")};
                const std::set<std::string> expected_leaves =
                    same ? std::set<std::string>{at("t"), at("t/own")}
                         : std::set<std::string>{at("t"), at("t/mnt"), at("t/own")};
                if (visits != expected_visits || leaves != expected_leaves)
                    return failed("threads " + std::to_string(threads) + ", same_file_system " +
                                  std::to_string(same) + ": other visits or leaves");
            }
        return tavik_test::read_file(at("t/mnt/inside")) == "x" ? 0 : failed("mount changed");
    });
    if (status == refused_by_sandbox)
        GTEST_SKIP() << "the sandbox refuses a mount in a new mount namespace";
    EXPECT_EQ(status, 0);
}

} // namespace
