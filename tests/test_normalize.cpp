// Removing parent steps from a path in place.

#include <tavik/filesystem/path.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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
    // library itself, can store. A run of '/' is one separator, as the
    // system reads it, so a ".." after one cancels the name before the run,
    // and a relative path never becomes absolute.
    {"a//..", "."},
    {"x/..//etc/passwd", "etc/passwd"},
    {"a/b//../../c", "c"},
    {"a//b", "a/b"},
    {"//a//..//b", "/b"},
    {".//x", "./x"},
    {".//..", "./.."},
    {"./..", "./.."},
    {"a/./..", "."},
    // No trailing '/' stays but the root directory, so a second call changes nothing.
    {"a//", "a"},
    {"a///", "a"},
    {"a/b/", "a/b"},
    {"//", "/"},
    {"/a/b//.../..", "/a/b"},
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

// What the system makes of a path, element by element: runs of '/' are one
// separator; "." names the directory it stands in (a leading one is kept, as
// normalize keeps it); ".." cancels the name kept before it, goes right after
// the root directory and stays where nothing is left to cancel.
std::string normalized_model(const std::string& stored)
{
    if (stored.empty())
        return stored;
    const bool absolute = stored[0] == '/';
    std::vector<std::string> kept;
    std::size_t uncancellable = 0; // leading "." and ".." elements
    for (std::size_t pos = 0; pos < stored.size();) {
        std::size_t end = stored.find('/', pos);
        if (end == std::string::npos)
            end = stored.size();
        const std::string element = stored.substr(pos, end - pos);
        const bool leading = pos == 0;
        pos = end + 1;
        if (element.empty() || (element == "." && !leading))
            continue;
        if (element == ".." && kept.size() > uncancellable) {
            kept.pop_back();
        } else if (element == ".." && absolute) {
        } else {
            kept.push_back(element);
            if (element == "." || element == "..")
                uncancellable = kept.size();
        }
    }
    std::string text = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i)
        text += (i == 0 ? "" : "/") + kept[i];
    return text.empty() ? "." : text;
}

// Every string of up to seven characters over {a, b, '.', '/'}, built with
// the two checkers that let runs of '/' through, and longer random ones.
std::vector<std::string> generated_sources()
{
    const std::string alphabet = "ab./";
    std::vector<std::string> sources = tavik_test::strings_over(alphabet, 7);
    std::mt19937 engine(20261221u);
    for (int i = 0; i < 3000; ++i) {
        std::string src(8 + engine() % 57, ' ');
        for (char& c : src)
            c = alphabet[engine() % alphabet.size()];
        sources.push_back(src);
    }
    return sources;
}

TEST(path_normalize, agrees_with_the_systems_reading_on_generated_paths)
{
    for (const std::string& src : generated_sources()) {
        for (const fs::name_check_function checker : {fs::native, fs::no_check}) {
            fs::path p(src, checker);
            const std::string before = p.string();
            SCOPED_TRACE("\"" + before + "\"");
            const std::string& after = p.normalize().string();
            ASSERT_EQ(after, normalized_model(before));
            ASSERT_EQ(after.empty(), before.empty());
            ASSERT_EQ(!after.empty() && after[0] == '/', !before.empty() && before[0] == '/')
                << "normalize changed whether the path is absolute";
        }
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
