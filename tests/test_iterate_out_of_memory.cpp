// Directory iteration that runs out of memory at each of its allocations in
// turn still closes every stream it opened, once.

#include <tavik/filesystem/operations.hpp>

#include "failing_allocation.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace fs = tavik::filesystem;
using tavik_test::allocations_left;

namespace {

class iterate_out_of_memory : public tavik_test::temp_dir_test {};

TEST_F(iterate_out_of_memory, every_failing_allocation_releases_the_stream)
{
    // Names longer than the placeholder leaf, so replacing it allocates too.
    for (const char* name : {"an_entry_name_well_past_any_small_string_buffer",
                             "another_entry_name_longer_than_the_first_one_was"})
        tavik_test::write_file(at(name), "");
    const fs::path dir(this->dir(), fs::native);
    const int before = tavik_test::open_descriptor_count();
    ASSERT_GT(before, 0);

    bool failed_once = false;
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        int entries = 0;
        allocations_left = n;
        try {
            for (fs::directory_iterator it(dir), end; it != end; ++it)
                ++entries;
        } catch (const std::bad_alloc&) {
            failed_once = true;
        }
        const bool exhausted = allocations_left == 0;
        allocations_left = -1;
        EXPECT_EQ(tavik_test::open_descriptor_count(), before);
        if (!exhausted) {
            EXPECT_EQ(entries, 2);
            break;
        }
    }
    EXPECT_TRUE(failed_once);
}

} // namespace
