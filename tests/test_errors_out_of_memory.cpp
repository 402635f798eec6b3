// A filesystem_error whose record cannot be built still reports its
// category. The global operator new of this executable fails on demand.

#include <tavik/filesystem/exception.hpp>

#include "failing_allocation.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

using tavik_test::allocations_left;

namespace fs = tavik::filesystem;

namespace {

TEST(filesystem_error_out_of_memory, every_failing_allocation_gives_a_whole_record_or_none)
{
    const fs::path p1("a_rather_long_directory_name_past_any_small_buffer/and_a_file.txt");
    const fs::path p2("another_rather_long_directory_name_past_any_small_buffer/file");
    const std::string expected = "tavik::filesystem::copy_file: \"" + p1.string() + "\", \"" +
                                 p2.string() + "\": " + std::strerror(ENOSPC);
    const std::string who = "tavik::filesystem::copy_file";
    bool built_without_record = false;
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        allocations_left = n;
        const fs::filesystem_error e(who, p1, p2, ENOSPC);
        const bool exhausted = allocations_left == 0;
        allocations_left = -1;
        EXPECT_EQ(e.error(), fs::out_of_space_error);
        EXPECT_EQ(e.native_error(), ENOSPC);
        if (std::string(e.what()).empty()) {
            built_without_record = true;
            EXPECT_TRUE(e.who().empty());
            EXPECT_TRUE(e.path1().empty());
            EXPECT_TRUE(e.path2().empty());
        } else {
            EXPECT_EQ(e.what(), expected);
            EXPECT_EQ(e.path2().string(), p2.string());
        }
        if (!exhausted)
            break; // this n left allocations over: the record was built whole
    }
    EXPECT_TRUE(built_without_record);
}

TEST(filesystem_error_out_of_memory, who_and_message_form_without_record)
{
    const std::string who = "tavik::filesystem::path", message = "m";
    allocations_left = 0;
    const fs::filesystem_error e(who, message);
    allocations_left = -1;
    EXPECT_STREQ(e.what(), "");
    EXPECT_EQ(e.error(), fs::other_error);
    EXPECT_EQ(e.native_error(), 0);
}

} // namespace
