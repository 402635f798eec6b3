// Directory reads on a system that does not offer the thread-safe functions:
// this executable's sysconf, which the library's calls reach, reports the
// option missing on demand and counts how often it is asked.

#include <tavik/filesystem/operations.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <set>
#include <string>
#include <unistd.h>

namespace {

bool thread_safe_functions_offered = true;
int thread_safe_functions_asked = 0;

} // namespace

extern "C" long sysconf(int name)
{
    if (name == _SC_THREAD_SAFE_FUNCTIONS) {
        ++thread_safe_functions_asked;
        if (!thread_safe_functions_offered)
            return -1;
    }
    using sysconf_function = long (*)(int);
    static const auto system_sysconf =
        reinterpret_cast<sysconf_function>(::dlsym(RTLD_NEXT, "sysconf"));
    return system_sysconf(name);
}

namespace fs = tavik::filesystem;

namespace {

class plain_readdir_test : public tavik_test::temp_dir_test {
protected:
    void TearDown() override
    {
        thread_safe_functions_offered = true;
        temp_dir_test::TearDown();
    }
};

// The names land in the caller's record whole, the longest one included.
TEST_F(plain_readdir_test, names_are_copied_whole)
{
    const std::set<std::string> names = {"a", ".hidden", "x y", std::string(255, 'n')};
    for (const std::string& name : names)
        tavik_test::write_file(at(name), "");
    thread_safe_functions_offered = false;
    std::set<std::string> seen;
    for (const fs::path& entry : fs::directory_iterator(fs::path(dir(), fs::native)))
        seen.insert(entry.leaf());
    EXPECT_EQ(seen, names);
}

TEST_F(plain_readdir_test, end_of_directory_is_not_an_error)
{
    thread_safe_functions_offered = false;
    EXPECT_TRUE(fs::is_empty(fs::path(dir(), fs::native)));
}

// The option is asked afresh before every read, whichever read follows.
TEST_F(plain_readdir_test, the_option_is_asked_before_every_read)
{
    for (const char* name : {"a", "b", "c"})
        tavik_test::write_file(at(name), "");
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        thread_safe_functions_offered = offered;
        thread_safe_functions_asked = 0;
        int entries = 0;
        for (fs::directory_iterator it(fs::path(dir(), fs::native)), end; it != end; ++it)
            ++entries;
        EXPECT_EQ(entries, 3);
        // Three entries, "." and "..", and the read that finds the end.
        EXPECT_EQ(thread_safe_functions_asked, 6);
    }
}

} // namespace
