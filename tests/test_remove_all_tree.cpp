// remove_all on trees: at any depth with few descriptors, on several threads
// with the count of one, beside a second removal of the same tree, and
// leaving a file system mounted below the path alone when asked.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/path.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = tavik::filesystem;
using tavik_test::entry_exists;
using tavik_test::failed;
using tavik_test::in_child;
using tavik_test::refused_by_sandbox;
using tavik_test::write_file;

namespace {

// Makes levels nested directories named "d" below dir, made relative to the
// level above so that no path gets long; false when that fails.
bool make_chain(const std::string& dir, int levels)
{
    if (::mkdir(dir.c_str(), 0755) != 0)
        return false;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; fd >= 0 && level < levels; ++level) {
        const int next =
            ::mkdirat(fd, "d", 0755) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY) : -1;
        ::close(fd);
        fd = next;
    }
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A tree of 20 directories of 10 subdirectories of 5 files, and 3 files at
// the top: 1 + 20 * (1 + 10 * 6) + 3 paths.
constexpr std::uintmax_t wide_tree_paths = 1 + 20 * (1 + 10 * 6) + 3;

void make_wide_tree(const std::string& top)
{
    ASSERT_EQ(::mkdir(top.c_str(), 0755), 0);
    for (int f = 0; f < 3; ++f)
        write_file(top + "/top" + std::to_string(f), "t");
    for (int d = 0; d < 20; ++d) {
        const std::string dir = top + "/d" + std::to_string(d);
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        for (int s = 0; s < 10; ++s) {
            const std::string sub = dir + "/s" + std::to_string(s);
            ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
            for (int f = 0; f < 5; ++f)
                write_file(sub + "/f" + std::to_string(f), "x");
        }
    }
}

// The peak resident set size of this process in KiB, from /proc.
long peak_resident_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stol(line.substr(6));
    return -1;
}

class remove_all_tree : public tavik_test::temp_dir_test {};

// 100,000 levels with 10 descriptors free, on one thread and on all, and on
// all with no limit: on a tmpfs of the child's own, since a disk takes
// minutes to make and remove it.
TEST_F(remove_all_tree, any_depth_with_ten_free_descriptors)
{
    constexpr int levels = 100000;
    ASSERT_EQ(::mkdir(at("mnt").c_str(), 0755), 0);
    const int status = in_child([&] {
        if (!tavik_test::mount_small_tmpfs(at("mnt"), std::size_t{1} << 20, 2 * levels))
            return refused_by_sandbox;
        // Each thread count with 10 descriptors free, and all threads with
        // as many as they want.
        const struct {
            unsigned threads;
            bool limited;
        } runs[] = {{1, true}, {0, true}, {0, false}};
        for (const auto& run : runs) {
            const unsigned threads = run.threads;
            if (!make_chain(at("mnt/deep"), levels))
                return failed("cannot make the levels");
            if (run.limited && !tavik_test::leave_descriptors(10))
                return failed("cannot lower the descriptor limit");
            fs::remove_options options;
            options.threads = threads;
            std::uintmax_t count = 0;
            try {
                count = fs::remove_all(p("mnt/deep"), options);
            } catch (const fs::filesystem_error& e) {
                return failed(e.what());
            }
            if (!tavik_test::restore_descriptors())
                return failed("cannot raise the descriptor limit");
            if (count != levels + 1u || entry_exists(at("mnt/deep")))
                return failed("threads " + std::to_string(threads) + ": removed " +
                              std::to_string(count));
        }
        // Nothing kept per level may hold the path to it: that would be
        // gigabytes here.
        const long peak = peak_resident_kib();
        std::fprintf(stderr, "peak resident size %ld KiB\n", peak);
        return peak < 1024 * 1024 ? 0
                                  : failed("peak resident size " + std::to_string(peak) + " KiB");
    });
    if (status == refused_by_sandbox)
        GTEST_SKIP() << "the sandbox refuses a tmpfs mount in a new mount namespace";
    EXPECT_EQ(status, 0);
}

TEST_F(remove_all_tree, threads_count_what_one_thread_counts)
{
    for (const unsigned threads : {1u, 2u, 8u, 0u}) {
        SCOPED_TRACE(threads);
        make_wide_tree(at("tree"));
        fs::remove_options options;
        options.threads = threads;
        EXPECT_EQ(fs::remove_all(p("tree"), options), wide_tree_paths);
        EXPECT_FALSE(entry_exists(at("tree")));
    }
    // A file and a link are removed as themselves.
    write_file(at("file"), "");
    ASSERT_EQ(::symlink(dir().c_str(), at("link").c_str()), 0);
    fs::remove_options options;
    options.threads = 4;
    EXPECT_EQ(fs::remove_all(p("file"), options), 1u);
    EXPECT_EQ(fs::remove_all(p("link"), options), 1u);
    EXPECT_EQ(fs::remove_all(p("missing"), options), 0u);
    EXPECT_TRUE(entry_exists(dir()));
}

// Two removals of one tree at once, one of them parallel: both succeed, and
// together they count every path once.
TEST_F(remove_all_tree, two_removals_of_one_tree)
{
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        make_wide_tree(at("tree"));
        std::atomic<int> ready{0};
        std::uintmax_t counts[2] = {0, 0};
        std::string errors[2];
        const auto remover = [&](int i) {
            return [&, i] {
                fs::remove_options options;
                options.threads = i == 0 ? 4 : (round % 2 == 0 ? 1 : 3);
                ++ready;
                while (ready.load() < 2)
                    std::this_thread::yield();
                try {
                    counts[i] = fs::remove_all(p("tree"), options);
                } catch (const fs::filesystem_error& e) {
                    errors[i] = e.what();
                }
            };
        };
        std::thread first(remover(0));
        std::thread second(remover(1));
        first.join();
        second.join();
        EXPECT_EQ(errors[0], "");
        EXPECT_EQ(errors[1], "");
        EXPECT_EQ(counts[0] + counts[1], wide_tree_paths);
        EXPECT_FALSE(entry_exists(at("tree")));
    }
}

// A file system bind-mounted below the path: with same_file_system it is
// neither entered nor removed, nor are the directories holding it, and the
// call says so with EXDEV once the rest is gone.
TEST_F(remove_all_tree, same_file_system_leaves_a_mount_alone)
{
    ASSERT_EQ(::mkdir(at("other").c_str(), 0755), 0);
    const int status = in_child([&] {
        if (!tavik_test::mount_small_tmpfs(at("other"), 1 << 20, 100))
            return refused_by_sandbox;
        if (::mkdir(at("other/shared").c_str(), 0755) != 0)
            return failed("mkdir");
        write_file(at("other/shared/inside"), "x");
        for (const unsigned threads : {1u, 4u}) {
            for (const char* d : {"t", "t/keep", "t/keep/mnt", "t/gone", "t/gone/deeper"})
                if (::mkdir(at(d).c_str(), 0755) != 0)
                    return failed(std::string("mkdir ") + d);
            write_file(at("t/file"), "");
            write_file(at("t/keep/beside"), "");
            write_file(at("t/gone/deeper/f"), "");
            if (::mount(at("other/shared").c_str(), at("t/keep/mnt").c_str(), "none", MS_BIND,
                        nullptr) != 0)
                return refused_by_sandbox;
            fs::remove_options options;
            options.threads = threads;
            options.same_file_system = true;
            const std::string wrong = tavik_test::error_mismatch(
                [&] { fs::remove_all(p("t"), options); },
                {"tavik::filesystem::remove_all", EXDEV, at("t/keep/mnt"), ""});
            if (!wrong.empty())
                return failed(wrong);
            if (entry_exists(at("t/file")) || entry_exists(at("t/gone")) ||
                entry_exists(at("t/keep/beside")))
                return failed("what could go was not removed");
            if (!entry_exists(at("t/keep/mnt")) ||
                tavik_test::read_file(at("t/keep/mnt/inside")) != "x")
                return failed("the mounted tree was touched");
            if (::umount(at("t/keep/mnt").c_str()) != 0)
                return failed("umount");
            if (fs::remove_all(p("t")) != 3)
                return failed("the directories holding the mount were not all kept");
        }
        return tavik_test::read_file(at("other/shared/inside")) == "x" ? 0
                                                                       : failed("mount changed");
    });
    if (status == refused_by_sandbox)
        GTEST_SKIP() << "the sandbox refuses a mount in a new mount namespace";
    EXPECT_EQ(status, 0);
}

} // namespace
