// Reading the working directory and completing relative paths.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = tavik::filesystem;

namespace {

class current_path_test : public tavik_test::temp_dir_test {};

// Working directories around the buffer sizes tried (32, 64, 128, ...), one
// past a page (where the system call gives up and the C library walks the
// tree itself) and the root.
TEST_F(current_path_test, reads_directories_of_every_length)
{
    const std::string base = tavik_test::real_path(dir());
    const std::size_t lengths[] = {31, 32, 33, 63, 64, 65, 127, 128, 310, 5000};
    for (std::size_t length : lengths) {
        SCOPED_TRACE(length);
        if (base.size() + 2 > length) {
            ADD_FAILURE() << "the temporary directory " << base << " is too long for this case";
            continue;
        }
        // Descend one level at a time: names of up to 200 characters, each
        // created relative to the last, so no call sees the whole name.
        tavik_test::scoped_chdir restore(base);
        std::string expected = base;
        for (int level = 0; expected.size() < length; ++level) {
            // The last name takes what is left; the ones before it leave room
            // for a last name of at least one character.
            const std::size_t remaining = length - expected.size();
            const std::size_t name_size =
                remaining <= 201 ? remaining - 1 : std::min<std::size_t>(200, remaining - 3);
            const std::string name(name_size, static_cast<char>('a' + level % 26));
            ASSERT_TRUE(::mkdir(name.c_str(), 0755) == 0 || errno == EEXIST) << name;
            ASSERT_EQ(::chdir(name.c_str()), 0) << name;
            expected += "/" + name;
        }
        ASSERT_EQ(expected.size(), length);
        EXPECT_EQ(fs::current_path().string(), expected);
        EXPECT_EQ(fs::system_complete(fs::path("x", fs::native)).string(), expected + "/x");
    }
    tavik_test::scoped_chdir root("/");
    EXPECT_EQ(fs::current_path().string(), "/");
    EXPECT_EQ(fs::system_complete(fs::path("x")).string(), "/x");
}

TEST_F(current_path_test, accepts_names_the_default_check_refuses)
{
    const std::string name = ".hidden dir:";
    ASSERT_EQ(::mkdir(at(name).c_str(), 0755), 0);
    tavik_test::scoped_chdir restore(at(name));
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(cwd.string(), tavik_test::real_path(dir()) + "/" + name);
    EXPECT_EQ(cwd.leaf(), name);
}

// The working directory is removed from under the process: getcwd says
// ENOENT, whatever the buffer size.
TEST_F(current_path_test, a_removed_directory_is_an_error)
{
    const std::string gone = at("gone");
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    const int status = tavik_test::in_child([&] {
        if (::chdir(gone.c_str()) != 0 || ::rmdir(gone.c_str()) != 0)
            return 10;
        try {
            fs::current_path();
            return 1;
        } catch (const fs::filesystem_error& e) {
            if (e.who() != "tavik::filesystem::current_path")
                return 2;
            if (!e.path1().empty() || !e.path2().empty())
                return 3;
            if (e.native_error() != ENOENT || e.error() != fs::not_found_error)
                return 4;
            if (std::string(e.what()) !=
                std::string("tavik::filesystem::current_path: \"\": ") + std::strerror(ENOENT))
                return 5;
        }
        try {
            fs::system_complete(fs::path("a"));
            return 6;
        } catch (const fs::filesystem_error& e) {
            if (e.who() != "tavik::filesystem::current_path")
                return 7;
        }
        // Nothing to complete: the working directory is not read.
        if (fs::system_complete(fs::path("/x")).string() != "/x" ||
            !fs::system_complete(fs::path()).empty())
            return 8;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST(system_complete, empty_and_complete_paths_stay_as_they_are)
{
    EXPECT_TRUE(fs::system_complete(fs::path()).empty());
    EXPECT_EQ(fs::system_complete(fs::path("/x/../y")).string(), "/x/../y");
    EXPECT_EQ(fs::system_complete(fs::path("a/../b")).string(),
              fs::current_path().string() + "/a/../b");
}

TEST(complete, table)
{
    const struct {
        const char* ph;
        const char* base;
        const char* result;
    } cases[] = {
        {"a", "/base", "/base/a"},   {"../a", "/base", "/base/../a"},
        {".", "/base", "/base"},     {"a", "/", "/a"},
        {"", "/base", ""},           {"/x", "/base", "/x"},
        {"a/b", "/c/d", "/c/d/a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ph) + " on " + c.base);
        EXPECT_EQ(fs::complete(fs::path(c.ph), fs::path(c.base)).string(), c.result);
    }
    EXPECT_EQ(fs::complete(fs::path(" b:", fs::native), fs::path("/base")).string(), "/base/ b:");
}

TEST(complete_assertions, base_must_be_complete)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* text = "`base.is_complete\\(\\) && \\(ph.is_complete\\(\\) \\|\\| "
                       "!ph.has_root_name\\(\\)\\)' failed";
    EXPECT_DEATH(fs::complete(fs::path("a"), fs::path("b")), text);
    EXPECT_DEATH(fs::complete(fs::path("/a"), fs::path()), text);
}

} // namespace
