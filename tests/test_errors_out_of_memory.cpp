// A filesystem_error whose record cannot be built still reports its
// category. The global operator new of this executable fails on demand.

#include <tavik/filesystem/exception.hpp>

#include "failing_allocation.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace fs = tavik::filesystem;

namespace {

// Builds errors while allocations are refused and checks that category and number survive, and
// that text and paths are either all present or all empty. The first test lets n allocations
// through, starting from 0, and raises n until a build meets no refusal. Refusal is switched on
// just before a build and off right after it, because the checks themselves allocate.
TEST(filesystem_error_out_of_memory, every_failing_allocation_gives_a_whole_record_or_none)
{
    const fs::path p1("a_rather_long_directory_name_past_any_small_buffer/and_a_file.txt");
    const fs::path p2("another_rather_long_directory_name_past_any_small_buffer/file");
    const std::string who = "tavik::filesystem::copy_file";
    const std::string message = "source is a directory";
    const std::string quoted = who + ": \"" + p1.string() + "\", \"" + p2.string() + "\": ";
    const struct {
        const char* form;
        // The strings and paths are made beforehand and captured by reference, so refused
        // allocations fall into the building of the error and not into its arguments.
        std::function<fs::filesystem_error()> build;
        std::string what;
        fs::error_code ec;
        int err;
    } forms[] = {
        {"system number", [&] { return fs::filesystem_error(who, p1, p2, ENOSPC); },
         quoted + std::strerror(ENOSPC), fs::out_of_space_error, ENOSPC},
        {"message",
         [&] { return fs::filesystem_error(who, p1, p2, message, fs::is_directory_error); },
         quoted + message, fs::is_directory_error, 0},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.form);
        bool built_without_record = false;
        for (long n = 0;; ++n) {
            SCOPED_TRACE(n);
            tavik_test::fail_allocations_from(n);
            const fs::filesystem_error e = f.build();
            // Read before allocation is allowed again, as this flag decides whether the loop may
            // end.
            const bool exhausted = tavik_test::allocation_refused();
            tavik_test::allow_all_allocations();
            EXPECT_EQ(e.error(), f.ec);
            EXPECT_EQ(e.native_error(), f.err);
            // Empty text is the sign that no record was built. Names and paths must then be empty
            // as well, while the two checks above still hold.
            if (std::string(e.what()).empty()) {
                built_without_record = true;
                EXPECT_TRUE(e.who().empty());
                EXPECT_TRUE(e.path1().empty());
                EXPECT_TRUE(e.path2().empty());
            } else {
                EXPECT_EQ(e.what(), f.what);
                EXPECT_EQ(e.path2().string(), p2.string());
            }
            if (!exhausted)
                break; // this n left allocations over: the record was built whole
        }
        // Guards the loop itself: had no round ended without a record, the branch for that case
        // would have gone untested.
        EXPECT_TRUE(built_without_record);
    }
}

TEST(filesystem_error_out_of_memory, who_and_message_form_without_record)
{
    // Made before the refusal starts, since a string too long for its inner buffer needs the heap.
    const std::string who = "tavik::filesystem::path", message = "m";
    tavik_test::fail_allocations_from(0);
    const fs::filesystem_error e(who, message);
    tavik_test::allow_all_allocations();
    EXPECT_STREQ(e.what(), "");
    EXPECT_EQ(e.error(), fs::other_error);
    EXPECT_EQ(e.native_error(), 0);
}

} // namespace
