// The working directory kept by the first successful initial_path call. The
// value lasts for the whole process, so this file runs its first calls in
// this process in one test only, and the others in fresh processes (death
// tests').

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = tavik::filesystem;

namespace {

class initial_path_test : public tavik_test::temp_dir_test {};

TEST_F(initial_path_test, kept_from_the_first_successful_call)
{
    const std::string first = tavik_test::real_path(dir()) + "/first";
    const std::string second = tavik_test::real_path(dir()) + "/second";
    const std::string gone = at("gone");
    ASSERT_EQ(::mkdir(first.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(second.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);

    {
        // A failed first call keeps nothing, so the next call tries again.
        tavik_test::scoped_chdir in_gone(gone);
        ASSERT_EQ(::rmdir(gone.c_str()), 0);
        try {
            fs::initial_path();
            ADD_FAILURE() << "initial_path read a removed directory";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.who(), "tavik::filesystem::current_path");
            EXPECT_EQ(e.native_error(), ENOENT);
        }
    }

    tavik_test::scoped_chdir in_first(first);
    const fs::path& initial = fs::initial_path();
    EXPECT_EQ(initial.string(), first);

    tavik_test::scoped_chdir in_second(second);
    EXPECT_EQ(fs::current_path().string(), second);
    EXPECT_EQ(&fs::initial_path(), &initial);
    EXPECT_EQ(fs::initial_path().string(), first);
    // complete's base defaults to the initial path, not the current one.
    EXPECT_EQ(fs::complete(fs::path("a/b")).string(), first + "/a/b");
    EXPECT_EQ(fs::system_complete(fs::path("a/b")).string(), second + "/a/b");
}

// threads threads call initial_path at once; each returns what call gave
// it: the address of the result, or null when it threw.
template <class Call>
std::vector<const fs::path*> at_once(int threads, Call call)
{
    std::vector<const fs::path*> results(static_cast<std::size_t>(threads));
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            ++ready;
            while (ready.load() < threads)
                ;
            results[static_cast<std::size_t>(i)] = call();
        });
    for (std::thread& t : pool)
        t.join();
    return results;
}

// In a fresh process: sixteen first calls at once while the working
// directory is gone (each fails and none keeps anything), then sixteen in
// deep, whose long name takes getcwd several rounds. Returns 0 when every
// call behaved.
int first_calls_at_once(const std::string& gone, const std::string& deep)
{
    if (::mkdir(gone.c_str(), 0755) != 0 || ::chdir(gone.c_str()) != 0 ||
        ::rmdir(gone.c_str()) != 0)
        return 10;
    const auto failed = at_once(16, []() -> const fs::path* {
        try {
            return &fs::initial_path();
        } catch (const fs::filesystem_error&) {
            return nullptr;
        }
    });
    for (const fs::path* result : failed)
        if (result != nullptr)
            return 1;
    if (::chdir(deep.c_str()) != 0)
        return 11;
    const auto captured = at_once(16, [] { return &fs::initial_path(); });
    for (const fs::path* result : captured)
        if (result != captured.front() || result->string() != deep)
            return 2;
    return 0;
}

TEST_F(initial_path_test, first_calls_from_many_threads_at_once)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string deep = tavik_test::real_path(dir());
    while (deep.size() < 3000) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    }
    const std::string gone = at("gone");
    for (int run = 0; run < 40; ++run)
        EXPECT_EXIT(std::_Exit(first_calls_at_once(gone, deep)), ::testing::ExitedWithCode(0), "")
            << "run " << run;
}

} // namespace
