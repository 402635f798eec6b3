// Removing parent steps from a path in place.

#include <tavik/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <string>

namespace fs = tavik::filesystem;

namespace {

// A path whose stored form is exactly text: replacing the leaf of the empty
// path parses nothing and checks nothing.
fs::path stored(const char* text)
{
    fs::path p;
    p.m_replace_leaf(text);
    return p;
}

const struct {
    const char* before;
    const char* after;
} normalize_cases[] = {
    {"", ""},
    {"/", "/"},
    {".", "."},
    {"..", ".."},
    {"a", "a"},
    {"a/..", "."},
    {"a/b/..", "a"},
    {"a/../b", "b"},
    {"a/b/c/../../d", "a/d"},
    {"x/../y/../z", "z"},
    {"a/b/../..", "."},
    {"../a", "../a"},
    {"../..", "../.."},
    {"a/../..", ".."},
    {"a/b/../../..", ".."},
    {"../a/..", ".."},
    {"a/../../b", "../b"},
    {"/a/..", "/"},
    {"/a/b/..", "/a"},
    {"/a/../..", "/"},
    {"/a/b/../../..", "/"},
    {"a/..b", "a/..b"},
    {"a/.../..", "a"},
    {"..a/..", "."},
    {"a/b../..", "a"},
    // Forms only a checker accepting names that begin with '/', or the
    // library itself, can store: the procedure decides them as it stands.
    {"a//..", "a"},
    {"./..", "./.."},
};

TEST(path_normalize, table)
{
    for (const auto& c : normalize_cases) {
        SCOPED_TRACE(c.before);
        fs::path p = stored(c.before);
        ASSERT_EQ(p.string(), c.before);
        EXPECT_EQ(&p.normalize(), &p);
        EXPECT_EQ(p.string(), c.after);
    }
}

TEST(path_normalize, twice_is_once)
{
    for (const auto& c : normalize_cases) {
        SCOPED_TRACE(c.before);
        fs::path p = stored(c.before);
        const std::string once = p.normalize().string();
        EXPECT_EQ(p.normalize().string(), once);
    }
}

TEST(path_normalize, paths_built_from_strings)
{
    // The one-argument constructor drops "." and a ".." at the root before
    // normalize sees them.
    EXPECT_EQ(fs::path("./a/./b/..").normalize().string(), "a");
    EXPECT_EQ(fs::path("/../a/..").normalize().string(), "/");
    EXPECT_EQ(fs::path("a/b/../../c/").normalize().string(), "c");
    EXPECT_EQ(fs::path("a/b").normalize().normalize().string(), "a/b");
}

} // namespace
