// Taking paths apart: root, relative part, leaf, branch, and replacing the leaf.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/path.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace fs = tavik::filesystem;

namespace {

struct row {
    const char* src;
    bool needs_native; // refused by the default name check
    const char* stored;
    std::size_t leaf_pos;
    const char* root_directory;
    const char* root_path;
    const char* relative_path;
    const char* leaf;
    const char* branch_path;
    bool is_complete;
    bool has_relative_path;
    bool has_branch_path;
};

const row rows[] = {
    {"", false, "", 0, "", "", "", "", "", false, false, false},
    {"/", false, "/", 0, "/", "/", "", "/", "", true, false, false},
    {"//", true, "//", 1, "/", "/", "/", "/", "/", true, true, true},
    {"//net", true, "//net", 2, "/", "/", "/net", "net", "/", true, true, true},
    {"//net/", true, "//net", 2, "/", "/", "/net", "net", "/", true, true, true},
    {"//net/a", true, "//net/a", 6, "/", "/", "/net/a", "a", "//net", true, true, true},
    {"a", false, "a", 0, "", "", "a", "a", "", false, true, false},
    {"a/", false, "a", 0, "", "", "a", "a", "", false, true, false},
    {"a/b", false, "a/b", 2, "", "", "a/b", "b", "a", false, true, true},
    {"/a", false, "/a", 1, "/", "/", "a", "a", "/", true, true, true},
    {"/a/b", false, "/a/b", 3, "/", "/", "a/b", "b", "/a", true, true, true},
    {".", false, ".", 0, "", "", ".", ".", "", false, true, false},
    {"..", false, "..", 0, "", "", "..", "..", "", false, true, false},
};

fs::path build(const row& r)
{
    return r.needs_native ? fs::path(r.src, fs::native) : fs::path(r.src);
}

TEST(path_decomposition, table)
{
    for (const row& r : rows) {
        SCOPED_TRACE(r.src);
        const fs::path ph = build(r);
        EXPECT_EQ(ph.string(), r.stored);
        EXPECT_EQ(ph.root_name(), "");
        EXPECT_FALSE(ph.has_root_name());
        EXPECT_EQ(ph.root_directory(), r.root_directory);
        EXPECT_EQ(ph.root_path().string(), r.root_path);
        EXPECT_EQ(ph.relative_path().string(), r.relative_path);
        EXPECT_EQ(ph.leaf(), r.leaf);
        EXPECT_EQ(ph.has_leaf(), !ph.leaf().empty());
        EXPECT_EQ(ph.branch_path().string(), r.branch_path);
        EXPECT_EQ(ph.is_complete(), r.is_complete);
        EXPECT_EQ(ph.has_root_path(), r.is_complete);
        EXPECT_EQ(ph.has_root_directory(), r.is_complete);
        EXPECT_EQ(ph.has_relative_path(), r.has_relative_path);
        EXPECT_EQ(ph.has_branch_path(), r.has_branch_path);

        // Replacing the leaf keeps exactly what lies before the leaf's position.
        fs::path replaced = ph;
        replaced.m_replace_leaf("X");
        EXPECT_EQ(replaced.string(), std::string(r.stored).substr(0, r.leaf_pos) + "X");
    }
}

TEST(path_decomposition, replace_leaf_takes_the_name_as_it_stands)
{
    struct replace_row {
        const char* src;
        const char* new_leaf;
        const char* expected;
    };
    const replace_row replace_rows[] = {{"/dir/dummy", "x", "/dir/x"},
                                        {"dummy", "x", "x"},
                                        {"/", "x", "x"},
                                        {"", "x", "x"},
                                        {"a/b", "", "a/"},
                                        {"a/b", ".profile", "a/.profile"},
                                        {"a/b", "c d:e", "a/c d:e"},
                                        {"a/b", "../..", "a/../.."}};
    for (const replace_row& r : replace_rows) {
        fs::path ph(r.src, fs::no_check);
        ph.m_replace_leaf(r.new_leaf);
        EXPECT_EQ(ph.string(), r.expected) << r.src << " <- " << r.new_leaf;
    }
}

TEST(path_decomposition, results_are_independent_of_the_source)
{
    fs::path ph("a/b/c");
    const fs::path branch = ph.branch_path();
    const fs::path relative = ph.relative_path();
    ph.m_replace_leaf("z");
    EXPECT_EQ(branch.string(), "a/b");
    EXPECT_EQ(relative.string(), "a/b/c");
}

// Sub-paths are rebuilt without a name check, so names the default check
// refuses survive.
TEST(path_decomposition, branch_and_relative_paths_check_no_name)
{
    const fs::path ph("/.hidden/a b/-x", fs::native);
    EXPECT_EQ(ph.branch_path().string(), "/.hidden/a b");
    EXPECT_EQ(ph.relative_path().string(), ".hidden/a b/-x");
    EXPECT_EQ(ph.leaf(), "-x");
}

// The queries as first written: the leaf found by a plain backward search,
// and the branch and relative paths rebuilt by parsing their text again
// with no_check.
std::size_t model_leaf_pos(const std::string& s)
{
    if (!s.empty() && s.back() == '/')
        return s.size() - 1;
    const std::size_t slash = s.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

std::string model_branch_path(const std::string& s)
{
    std::size_t end = model_leaf_pos(s);
    if (end != 0 && s[end - 1] == '/' && !(end == 1 && s[0] == '/'))
        --end;
    return fs::path(s.substr(0, end), fs::no_check).string();
}

std::string model_relative_path(const std::string& s)
{
    return fs::path(s.substr(!s.empty() && s[0] == '/' ? 1 : 0), fs::no_check).string();
}

void expect_parts_as_the_model_gives(const fs::path& p)
{
    const std::string& s = p.string();
    ASSERT_EQ(p.leaf(), s.substr(model_leaf_pos(s))) << '"' << s << '"';
    ASSERT_EQ(p.branch_path().string(), model_branch_path(s)) << '"' << s << '"';
    ASSERT_EQ(p.relative_path().string(), model_relative_path(s)) << '"' << s << '"';
    ASSERT_EQ(p.has_branch_path(), !model_branch_path(s).empty()) << '"' << s << '"';
    ASSERT_EQ(p.has_relative_path(), !model_relative_path(s).empty()) << '"' << s << '"';
}

bool accept_every_name(const std::string&)
{
    return true;
}

// Every string of up to seven characters over {a, b, '.', '/'}, and random
// longer ones (whose parts are tested several characters at a time): as the
// stored form itself (what m_replace_leaf can leave, odd forms included;
// every checker stores a subset of them), and as a source built with each
// checker that lets runs of '/' through.
TEST(path_decomposition, parts_agree_with_reparsing_on_every_short_path)
{
    const fs::name_check_function checkers[] = {fs::native, fs::no_check, accept_every_name};
    std::vector<std::string> texts = tavik_test::strings_over("ab./", 7);
    std::mt19937 engine(20261221u);
    for (int i = 0; i < 5000; ++i) {
        std::string text(8 + engine() % 41, 'a');
        for (char& c : text)
            c = "ab./"[engine() % 4];
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        fs::path stored;
        stored.m_replace_leaf(text.c_str());
        expect_parts_as_the_model_gives(stored);
        for (const fs::name_check_function checker : checkers)
            expect_parts_as_the_model_gives(fs::path(text, checker));
        if (HasFatalFailure())
            return;
    }
}

} // namespace
