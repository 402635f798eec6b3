// What may be shared between threads: one filesystem_error and one
// iteration state copied and destroyed everywhere, paths built with the
// default check everywhere, status queries side by side (each thread with
// its own error number) and separate iterations side by side. Run under
// ThreadSanitizer (the tsan preset) for the races it would show.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/path.hpp>
#include <tavik/throw_exception.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = tavik::filesystem;

namespace {

constexpr int thread_count = 8;

// Runs body(index) on thread_count threads that start together.
void on_threads(const std::function<void(int)>& body)
{
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (ready.load() < thread_count)
                std::this_thread::yield();
            body(i);
        });
    for (std::thread& t : threads)
        t.join();
}

TEST(threads, one_error_copied_and_destroyed_everywhere)
{
    const std::string expected = "tavik::filesystem::rename: \"from/a_long_enough_name\", "
                                 "\"to/another_long_enough_name\": " +
                                 std::string(std::strerror(EEXIST));
    std::optional<fs::filesystem_error> original;
    original.emplace("tavik::filesystem::rename", fs::path("from/a_long_enough_name"),
                     fs::path("to/another_long_enough_name"), EEXIST);
    // One copy per thread, all sharing the original's record; the original
    // goes first, so the last copy, and the record with it, dies in a thread.
    std::vector<std::optional<fs::filesystem_error>> owned(thread_count, original);
    original.reset();
    std::vector<std::exception_ptr> thrown(thread_count);
    std::atomic<int> wrong{0};
    on_threads([&](int i) {
        for (int round = 0; round < 2000; ++round) {
            const fs::filesystem_error copy(*owned[i]);
            fs::filesystem_error assigned("tavik::filesystem::path", "to be replaced");
            assigned = copy;
            if (assigned.what() != expected ||
                copy.path2().string() != "to/another_long_enough_name" ||
                copy.error() != fs::already_exists_error)
                ++wrong;
        }
        try {
            tavik::throw_exception(*owned[i]);
        } catch (...) {
            thrown[i] = std::current_exception();
        }
        owned[i].reset();
    });
    // Each thread rethrows, and drops, what another one threw.
    on_threads([&](int i) {
        const int other = (i + 1) % thread_count;
        try {
            std::rethrow_exception(thrown[other]);
        } catch (const fs::filesystem_error& e) {
            if (e.what() != expected || e.who() != "tavik::filesystem::rename")
                ++wrong;
        }
        thrown[other] = nullptr;
    });
    EXPECT_EQ(wrong.load(), 0);
}

TEST(threads, paths_built_with_the_default_check_everywhere)
{
    std::atomic<int> wrong{0};
    on_threads([&](int i) {
        for (int round = 0; round < 2000; ++round) {
            const fs::path p("dir_" + std::to_string(i) + "/sub/../file.txt");
            fs::path q = p;
            q.normalize();
            if (q.string() != "dir_" + std::to_string(i) + "/file.txt" || q.leaf() != "file.txt" ||
                fs::path::default_name_check_writable())
                ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

class threads_on_disk : public tavik_test::temp_dir_test {};

TEST_F(threads_on_disk, status_queries_side_by_side)
{
    tavik_test::write_file(at("file"), "12345");
    ASSERT_EQ(::mkdir(at("dir").c_str(), 0755), 0);
    const fs::path file(at("file"), fs::native), directory(at("dir"), fs::native);
    const fs::path missing(at("missing"), fs::native), below_file(at("file/x"), fs::native);
    std::atomic<int> wrong{0};
    on_threads([&](int i) {
        // Each thread meets its own error number while the others meet theirs.
        const fs::path& failing = i % 2 ? missing : below_file;
        const int err = i % 2 ? ENOENT : ENOTDIR;
        for (int round = 0; round < 500; ++round) {
            if (!fs::exists(file) || fs::exists(failing) || !fs::is_directory(directory) ||
                fs::file_size(file) != 5 || !fs::equivalent(file, file) ||
                fs::symbolic_link_exists(file) || fs::last_write_time(file) <= 0)
                ++wrong;
            try {
                fs::file_size(failing);
                ++wrong;
            } catch (const fs::filesystem_error& e) {
                if (e.native_error() != err || e.path1().string() != failing.string())
                    ++wrong;
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

// Copies of one iterator share one position and one stream: they may be
// made and dropped on any thread (only advancing is for one thread at a
// time), and the stream closes once, with the last copy, on whichever
// thread drops it.
TEST_F(threads_on_disk, one_iteration_state_copied_and_dropped_everywhere)
{
    for (int i = 0; i < 3; ++i)
        tavik_test::write_file(at("entry" + std::to_string(i)), "");
    const std::vector<int> fds_before = tavik_test::open_descriptors();
    std::optional<fs::directory_iterator> original;
    original.emplace(fs::path(dir(), fs::native));
    const std::string first = (*original)->string();
    std::vector<std::optional<fs::directory_iterator>> owned(thread_count, original);
    original.reset();
    std::atomic<int> wrong{0};
    on_threads([&](int i) {
        for (int round = 0; round < 2000; ++round) {
            const fs::directory_iterator copy = *owned[i];
            fs::directory_iterator assigned;
            assigned = copy;
            if (assigned != *owned[i] || assigned->string() != first)
                ++wrong;
        }
        owned[i].reset();
    });
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(tavik_test::open_descriptors(), fds_before) << "the stream stayed open";
}

TEST_F(threads_on_disk, separate_iterations_side_by_side)
{
    const int entries = 50;
    for (int i = 0; i < entries; ++i)
        tavik_test::write_file(at("entry" + std::to_string(i)), "");
    ASSERT_EQ(::mkdir(at("empty").c_str(), 0755), 0);
    const fs::path directory(dir(), fs::native), empty(at("empty"), fs::native);
    std::atomic<int> wrong{0};
    on_threads([&](int) {
        for (int round = 0; round < 100; ++round) {
            std::vector<std::string> seen;
            for (fs::directory_iterator it(directory), end; it != end; ++it)
                seen.push_back(it->leaf());
            std::sort(seen.begin(), seen.end());
            if (seen.size() != entries + 1 ||
                std::adjacent_find(seen.begin(), seen.end()) != seen.end() ||
                !fs::is_empty(empty) || fs::is_empty(directory))
                ++wrong;
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
