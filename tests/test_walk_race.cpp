// The walk while another thread keeps swapping a directory of the tree with
// a symbolic link to a directory outside it: no entry from outside is ever
// visited, on one thread or several.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/path.hpp>
#include <tavik/filesystem/walk.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = tavik::filesystem;
using tavik_test::write_file;

namespace {

// mkdir creates a single level, so callers must make a parent before its child, as with sub before
// sub/inner.
void make_files(const std::string& dir, const std::string& prefix, int n)
{
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
    for (int i = 0; i < n; ++i)
        write_file(dir + "/" + prefix + std::to_string(i), "x");
}

class walk_race : public tavik_test::temp_dir_test {};

TEST_F(walk_race, directory_swapped_for_link_never_leads_outside)
{
    // The prefix marks what lies outside the tree. Both victim and sub hold an inner directory, so
    // a redirected descent would find a match at either level.
    make_files(at("victim"), "outside_", 20);
    make_files(at("victim/inner"), "outside_", 20);
    const std::string tree = at("tree");
    const std::string sub = tree + "/sub";
    const std::string swap = at("swap");
    make_files(tree, "f", 10);
    make_files(sub, "g", 40);
    make_files(sub + "/inner", "h", 40);
    ASSERT_EQ(::symlink(at("victim").c_str(), swap.c_str()), 0);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        // RENAME_EXCHANGE swaps the two names atomically, so sub always exists, as either the
        // directory or the link. A failed call ends the loop.
        while (!stop.load() &&
               ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0)
            ++swaps;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    std::atomic<int> outside{0};
    std::atomic<int> errors{0};
    while (rounds < 3000 && std::chrono::steady_clock::now() < deadline) {
        ++rounds;
        fs::walk_options options;
        // Six rounds cover every pairing: round 1 is four threads unsorted, 2 one unsorted, 3 four
        // sorted, 6 one sorted.
        options.threads = rounds % 2 == 0 ? 1 : 4;
        options.sorted = rounds % 3 == 0;
        // A swap may make a directory vanish or fail; it must never redirect.
        options.on_error = [&](const fs::filesystem_error&) {
            ++errors;
            return fs::walk_action::proceed;
        };
        fs::walk(
            fs::path(tree, fs::native),
            [&](const fs::walk_entry& e) {
                if (e.path().string().find("outside_") != std::string::npos)
                    ++outside;
                return fs::walk_action::proceed;
            },
            options);
    }
    // Must precede the join, or the swapper could loop on. The join in turn must come before the
    // captured locals go away.
    stop = true;
    swapper.join();
    EXPECT_EQ(outside.load(), 0);
    // Without a single successful swap the zero above would prove nothing.
    EXPECT_GT(swaps.load(), 0);
    RecordProperty("rounds", rounds);
    // Errors depend on timing, so they are recorded, not checked.
    RecordProperty("errors", errors.load());
}

} // namespace
