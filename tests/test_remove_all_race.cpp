// remove_all against other threads: one that keeps swapping a directory of
// the tree with a symbolic link to a directory outside it (the outside
// directory is never touched, by the removal on one thread or on several),
// and a second remove_all of the same tree (both succeed, and between them
// they count every entry once).

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/path.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = tavik::filesystem;
using tavik_test::entry_exists;
using tavik_test::write_file;

namespace {

// Makes dir, which must not exist yet, and n files in it: n + 1 entries. An ASSERT failing in here
// only leaves this function; the calling test goes on.
void make_files(const std::string& dir, int n)
{
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
    for (int i = 0; i < n; ++i)
        write_file(dir + "/f" + std::to_string(i), "x");
}

// Counts dir itself too, and a symbolic link as one entry without following it. nftw passes its
// callback no user data, so the count is a static, reset on each call, and two threads must not
// call this at once.
int count_below(const std::string& dir)
{
    static int count;
    count = 0;
    ::nftw(
        dir.c_str(),
        [](const char*, const struct stat*, int, FTW*) {
            ++count;
            return 0;
        },
        16, FTW_PHYS);
    return count;
}

// FTW_DEPTH visits a directory after its contents, when it can be removed. FTW_PHYS takes a link
// as itself; without it, wiping the swap link would empty the victim.
void wipe(const std::string& name)
{
    ::nftw(
        name.c_str(),
        [](const char* entry, const struct stat*, int, FTW*) {
            std::remove(entry);
            return 0;
        },
        16, FTW_PHYS | FTW_DEPTH);
}

class remove_all_race : public tavik_test::temp_dir_test {};

TEST_F(remove_all_race, directory_swapped_for_link_never_leads_outside)
{
    const std::string victim = at("victim");
    make_files(victim, 20);
    make_files(victim + "/inner", 20);
    const int victim_entries = count_below(victim);
    // Two directories of 20 files each: 2 * (1 + 20) = 42.
    ASSERT_EQ(victim_entries, 42);

    const std::string tree = at("tree");
    const std::string sub = tree + "/sub";
    const std::string swap = at("swap");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    int swaps = 0;
    int refused = 0;
    while (rounds < 2000 && std::chrono::steady_clock::now() < deadline) {
        ++rounds;
        make_files(tree, 10);
        make_files(sub, 40);
        make_files(sub + "/inner", 40);
        ASSERT_EQ(::symlink(victim.c_str(), swap.c_str()), 0);

        std::atomic<bool> stop{false};
        // RENAME_EXCHANGE swaps the two names atomically, so until it is removed sub is either a
        // directory or a link to victim. Once the removal has taken sub away, the exchange fails
        // and the loop ends.
        std::thread swapper([&] {
            while (!stop.load() &&
                   ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
        });
        fs::remove_options options;
        options.threads = rounds % 2 == 0 ? 1 : 4;
        try {
            fs::remove_all(fs::path(tree, fs::native), options);
            EXPECT_FALSE(entry_exists(tree)) << "round " << rounds;
        } catch (const fs::filesystem_error&) {
            // The swaps may make a removal fail; they must never redirect it.
            ++refused;
        }
        // Needed when the removal threw and left sub in place: the exchange could go on succeeding
        // and join would not return. The join also lets this thread read swaps without a lock.
        stop = true;
        swapper.join();

        ASSERT_EQ(count_below(victim), victim_entries) << "round " << rounds;
        // By now swap may hold the link or the real subdirectory, and a refused round can leave
        // part of tree. Both names must be free for the next round's mkdir and symlink.
        wipe(tree);
        wipe(swap);
    }
    EXPECT_GT(swaps, 0);
    RecordProperty("rounds", rounds);
    RecordProperty("refused", refused);
}

// Both calls walk the same tree at once, each finding entries and whole
// directories gone that it saw a moment before.
TEST_F(remove_all_race, two_removals_of_one_tree_count_each_entry_once)
{
    const std::string tree = at("tree");
    const auto make_tree = [&] {
        ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
        for (int d = 0; d < 6; ++d) {
            const std::string dir = tree + "/d" + std::to_string(d);
            ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
            for (int s = 0; s < 6; ++s)
                make_files(dir + "/s" + std::to_string(s), 10);
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    while (rounds < 300 && std::chrono::steady_clock::now() < deadline) {
        ++rounds;
        make_tree();
        const int entries = count_below(tree);
        // One top, 6 directories, 6 * 6 = 36 below them and 36 * 10 = 360 files: 403.
        ASSERT_EQ(entries, 1 + 6 + 36 + 360);

        std::atomic<int> ready{0};
        unsigned long counts[2] = {0, 0};
        std::string errors[2];
        const auto removal = [&](int i) {
            ++ready;
            while (ready.load() < 2)
                ;
            try {
                counts[i] = fs::remove_all(fs::path(tree, fs::native));
            } catch (const fs::filesystem_error& e) {
                // An exception leaving a thread's function would end the process, so the text is
                // kept and checked after the join.
                errors[i] = e.what();
            }
        };
        std::thread other(removal, 1);
        // The other thread must already be started, since this call spins until both have arrived.
        removal(0);
        other.join();

        ASSERT_EQ(errors[0], "") << "round " << rounds;
        ASSERT_EQ(errors[1], "") << "round " << rounds;
        // How the 403 entries are split is left open, say 250 and 153; a larger sum means an entry
        // was counted twice, a smaller one that an entry was missed.
        ASSERT_EQ(counts[0] + counts[1], static_cast<unsigned long>(entries))
            << "round " << rounds << ": " << counts[0] << " + " << counts[1];
        ASSERT_FALSE(entry_exists(tree)) << "round " << rounds;
    }
    RecordProperty("rounds", rounds);
}

} // namespace
