// The working directory kept by the first successful initial_path call. The
// value lasts for the whole process, so this file holds one test only and
// nothing before it may call initial_path.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace
