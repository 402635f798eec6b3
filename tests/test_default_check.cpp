// The process-wide default name check. Its states are write-once, so each
// scenario runs in a forked child that starts from the state at load; the
// parent never touches the check. A child returns the number of the first
// expectation that failed, 0 when all held.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/path.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace fs = tavik::filesystem;
using tavik_test::in_child;

namespace {

// Pins down which operations settle the default name check: reading it, replacing it, constructing
// a path from text alone, and taking a root path. The scenarios first ask whether the check is
// still writable, then use this helper to attempt a replacement. It returns true only for the
// exact "already set" error, and false if the replacement succeeds or fails otherwise. The attempt
// must come after the writable query, because on an unsettled check it would itself be the one
// permitted replacement.
bool replace_fails_with_already_set(fs::name_check_function check)
{
    try {
        fs::path::default_name_check(check);
    } catch (const fs::filesystem_error& e) {
        return std::strcmp(
                   e.what(),
                   "tavik::filesystem::default_name_check: default name check already set") == 0 &&
               e.who() == "tavik::filesystem::default_name_check" && e.error() == fs::other_error &&
               e.native_error() == 0;
    }
    return false;
}

TEST(default_name_check, at_load_writable_and_portable_name_then_frozen_by_reading)
{
    EXPECT_EQ(in_child([] {
                  if (!fs::path::default_name_check_writable())
                      return 1;
                  // Asking whether the check is writable leaves it open; this read is what freezes
                  // it, so the order of these two calls matters.
                  if (fs::path::default_name_check() != fs::portable_name)
                      return 2;
                  if (fs::path::default_name_check_writable())
                      return 3;
                  if (!replace_fails_with_already_set(fs::native))
                      return 4;
                  // A refused replacement must leave the earlier check in force.
                  return fs::path::default_name_check() == fs::portable_name ? 0 : 5;
              }),
              0);
}

TEST(default_name_check, one_replacement_is_used_and_a_second_fails)
{
    EXPECT_EQ(in_child([] {
                  fs::path::default_name_check(fs::windows_name);
                  if (fs::path::default_name_check_writable())
                      return 1;
                  // Both names would fail under portable_name, so acceptance proves that
                  // construction now consults the replacement. The "a:b" case below shows that
                  // windows_name still refuses something.
                  if (fs::path("a b/.profile").string() != "a b/.profile")
                      return 2;
                  try {
                      fs::path p("a:b");
                      return 3;
                  } catch (const fs::filesystem_error&) {
                  }
                  if (!replace_fails_with_already_set(fs::portable_name))
                      return 4;
                  return fs::path::default_name_check() == fs::windows_name ? 0 : 5;
              }),
              0);
}

TEST(default_name_check, one_argument_construction_freezes_checker_construction_does_not)
{
    EXPECT_EQ(in_child([] {
                  fs::path with_checker("a b", fs::native);
                  // Appending takes no checker argument, yet it must not consult the default
                  // either, even with a name like "a b".
                  fs::path appended = with_checker / with_checker;
                  if (!fs::path::default_name_check_writable())
                      return 1;
                  fs::path plain("a");
                  if (fs::path::default_name_check_writable())
                      return 2;
                  return replace_fails_with_already_set(fs::native) ? 0 : 3;
              }),
              0);
}

// root_path builds its result with the default check, so it reads it even
// when there is no name to test.
TEST(default_name_check, root_path_freezes_it_for_every_path)
{
    for (const char* src : {"", "/", "a/b"}) {
        EXPECT_EQ(in_child([src] {
                      // Building with no_check keeps the default open, so the change seen below
                      // can only come from root_path. The sources cover an empty path, a bare root
                      // and a relative path whose root path is empty.
                      const fs::path ph(src, fs::no_check);
                      if (!fs::path::default_name_check_writable())
                          return 1;
                      ph.root_path();
                      if (fs::path::default_name_check_writable())
                          return 2;
                      return replace_fails_with_already_set(fs::native) ? 0 : 3;
                  }),
                  0)
            << src;
    }
}

TEST(default_name_check, null_replacement_is_a_programming_error)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the death test's own process, so the parent's check stays unset. The
    // pattern looks for the parameter's name in the assertion output.
    EXPECT_DEATH(fs::path::default_name_check(nullptr), "new_check");
}

} // namespace
