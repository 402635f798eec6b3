// Walking a path's elements in both directions, ordering, hashing, output.

#include <tavik/filesystem/path.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace fs = tavik::filesystem;

namespace {

using elements = std::vector<std::string>;

elements forwards(const fs::path& p)
{
    elements out;
    for (fs::path::iterator it = p.begin(); it != p.end(); ++it)
        out.push_back(*it);
    return out;
}

elements backwards(const fs::path& p)
{
    elements out;
    for (fs::path::iterator it = p.end(); it != p.begin();)
        out.push_back(*--it);
    return out;
}

elements reversed(elements e)
{
    std::reverse(e.begin(), e.end());
    return e;
}

struct walk_case {
    const char* src;
    elements expected;
};

// Built with native, which stores the rows that also pass the default check
// in the same form.
const walk_case walk_cases[] = {
    {"", {}},
    {"/", {"/"}},
    {"//", {"/"}},
    {"//net", {"/", "net"}},
    {"//net/", {"/", "net"}},
    {"//net/a", {"/", "net", "a"}},
    {"a", {"a"}},
    {"a/", {"a"}},
    {"a/b", {"a", "b"}},
    {"/a", {"/", "a"}},
    {"/a/b", {"/", "a", "b"}},
    {".", {"."}},
    {"..", {".."}},
    {"a/../b", {"a", "..", "b"}},
    {" b:/c d", {" b:", "c d"}},
    {"/a name longer than any short string/x", {"/", "a name longer than any short string", "x"}},
};

TEST(path_iteration, elements_forwards_and_backwards)
{
    for (const walk_case& c : walk_cases) {
        SCOPED_TRACE(c.src);
        const fs::path p(c.src, fs::native);
        EXPECT_EQ(forwards(p), c.expected);
        EXPECT_EQ(backwards(p), reversed(c.expected));
        EXPECT_EQ(
            elements(std::make_reverse_iterator(p.end()), std::make_reverse_iterator(p.begin())),
            reversed(c.expected));
        EXPECT_EQ(p.begin() == p.end(), c.expected.empty());
    }
}

TEST(path_iteration, both_walks_stop_at_the_same_positions)
{
    for (const walk_case& c : walk_cases) {
        SCOPED_TRACE(c.src);
        const fs::path p(c.src, fs::native);
        const auto n = static_cast<std::ptrdiff_t>(c.expected.size());
        for (std::ptrdiff_t k = 0; k <= n; ++k)
            EXPECT_TRUE(std::next(p.begin(), k) == std::prev(p.end(), n - k)) << k;
    }
}

TEST(path_iteration, a_doubled_separator_walks_differently_each_way)
{
    const fs::path p("a//b", fs::native);
    ASSERT_EQ(p.string(), "a//b");
    EXPECT_EQ(forwards(p), (elements{"a", "", "b"}));
    EXPECT_EQ(backwards(p), (elements{"b", "/", "a"}));
    EXPECT_EQ(elements(std::make_reverse_iterator(p.end()), std::make_reverse_iterator(p.begin())),
              (elements{"b", "/", "a"}));

    // Forwards the middle element starts at the second '/', backwards at the first.
    const fs::path::iterator middle_forwards = std::next(p.begin());
    const fs::path::iterator middle_backwards = std::prev(p.end(), 2);
    EXPECT_TRUE(middle_forwards != middle_backwards);
    EXPECT_EQ(*std::next(middle_forwards), "b");
    EXPECT_EQ(*std::prev(middle_backwards), "a");
    EXPECT_TRUE(std::prev(middle_backwards) == p.begin());
}

TEST(path_iteration, works_with_standard_adaptors_and_algorithms)
{
    using traits = std::iterator_traits<fs::path::iterator>;
    static_assert(std::is_same_v<traits::iterator_category, std::bidirectional_iterator_tag>);
    static_assert(std::is_same_v<traits::value_type, std::string>);
    static_assert(std::is_same_v<traits::reference, const std::string&>);
    static_assert(std::is_signed_v<traits::difference_type>);

    const fs::path p("/usr/local/lib");
    EXPECT_EQ(std::distance(p.begin(), p.end()), 4);
    auto r = std::make_reverse_iterator(p.end());
    EXPECT_EQ(*r, "lib");
    EXPECT_EQ((++r)->size(), 5u);
    EXPECT_EQ(*r++, "local");
    EXPECT_EQ(*r, "usr");
    EXPECT_EQ(*--r, "local");
    EXPECT_TRUE(r.base() == std::prev(p.end()));
    EXPECT_EQ(std::distance(r, std::make_reverse_iterator(p.begin())), 3);
    EXPECT_EQ(std::find(p.begin(), p.end(), "local")->size(), 5u);
    EXPECT_TRUE(std::find(p.begin(), p.end(), "bin") == p.end());
    EXPECT_EQ(elements(p.begin(), p.end()), (elements{"/", "usr", "local", "lib"}));
    const fs::path empty;
    EXPECT_EQ(std::distance(empty.begin(), empty.end()), 0);
    EXPECT_TRUE(std::make_reverse_iterator(empty.end()) ==
                std::make_reverse_iterator(empty.begin()));
}

TEST(path_iteration, postfix_steps_return_the_old_position)
{
    const fs::path p("a/b");
    fs::path::iterator it = p.begin();
    EXPECT_EQ(*it++, "a");
    EXPECT_EQ(*it, "b");
    EXPECT_EQ(*it--, "b");
    EXPECT_EQ(*it, "a");
    EXPECT_TRUE(it == p.begin());
}

TEST(path_iteration, iterators_of_distinct_paths_never_compare_equal)
{
    const fs::path p("a/b"), q("a/b");
    EXPECT_TRUE(p.begin() != q.begin());
    EXPECT_TRUE(p.end() != q.end());
    const fs::path empty1, empty2;
    EXPECT_TRUE(empty1.begin() != empty2.end());
    const fs::path::iterator copy = p.begin();
    EXPECT_TRUE(copy == p.begin());
}

TEST(path_iteration_assertions, stepping_outside_the_path)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path p("a/b"), empty;
    EXPECT_DEATH(++fs::path::iterator(p.end()), "`m_pos < m_path_ptr->m_path.size\\(\\)' failed");
    EXPECT_DEATH(++fs::path::iterator(empty.begin()),
                 "`m_pos < m_path_ptr->m_path.size\\(\\)' failed");
    EXPECT_DEATH(--fs::path::iterator(p.begin()), "`m_pos' failed");
    EXPECT_DEATH(--fs::path::iterator(empty.end()), "`m_pos' failed");
}

struct order_case {
    const char* lhs;
    const char* rhs;
    int order; // -1: lhs < rhs, 0: same elements, 1: rhs < lhs
};

// Built with native.
const order_case order_cases[] = {
    {"a", "b", -1},
    {"a", "a/b", -1},
    {"", "a", -1},
    {"", "", 0},
    {"a/b", "a/b", 0},
    {"/a", "a", -1},
    {"-a", "/a", -1},   // '-' sorts below the root
                        // directory's '/'
    {".a", "/a", -1},   // and so does '.'
    {"a/b", "ab", -1},  // "a" against "ab" decides
    {"a/b", "a.b", -1}, // element by element, not character by character
    {"A", "a", -1},
    {"z", "\xe9", -1}, // bytes compare as unsigned
    {"/", "//", 0},    // the second '/' is skipped as a separator
    {"/net", "//net", 0},
    {"a", "a//", -1}, // "a//" has an empty second element
    {"a/c", "a/b/c", 1},
};

TEST(path_ordering, all_comparisons_agree_with_the_element_order)
{
    for (const order_case& c : order_cases) {
        SCOPED_TRACE(std::string(c.lhs) + " vs " + c.rhs);
        const fs::path l(c.lhs, fs::native), r(c.rhs, fs::native);
        EXPECT_EQ(l < r, c.order < 0);
        EXPECT_EQ(r<l, c.order> 0);
        EXPECT_EQ(l > r, c.order > 0);
        EXPECT_EQ(l <= r, c.order <= 0);
        EXPECT_EQ(l >= r, c.order >= 0);
        EXPECT_EQ(l == r, c.order == 0);
        EXPECT_EQ(r == l, c.order == 0);
        EXPECT_EQ(l != r, c.order != 0);
    }
}

// The walks as first written, one element copied per step: forwards from the
// first element (the root directory, or the text up to the first '/'),
// skipping the one '/' after each; backwards from the end, skipping the '/'
// before each element unless it is the root directory.
elements model_forwards(const std::string& s)
{
    elements out;
    if (s.empty())
        return out;
    std::string name = s[0] == '/' ? "/" : s.substr(0, s.find('/'));
    for (std::size_t pos = 0;;) {
        out.push_back(name);
        pos += name.size();
        if (pos < s.size() && s[pos] == '/')
            ++pos;
        if (pos == s.size())
            return out;
        name = s.substr(pos, s.find('/', pos) - pos);
    }
}

elements model_backwards(const std::string& s)
{
    elements out;
    for (std::size_t pos = s.size(); pos != 0;) {
        std::size_t end = pos;
        if (s[end - 1] == '/' && !(end == 1 && s[0] == '/'))
            --end;
        if (s[end - 1] == '/') {
            pos = end - 1;
        } else {
            const std::size_t slash = s.rfind('/', end - 1);
            pos = slash == std::string::npos ? 0 : slash + 1;
        }
        out.push_back(s.substr(pos, end - pos));
    }
    return out;
}

fs::path stored(const std::string& text)
{
    fs::path p;
    p.m_replace_leaf(text.c_str());
    return p;
}

// Every stored form of up to seven characters over {a, b, '.', '/'}, runs of
// '/' and odd forms included: every checker stores a subset of them.
TEST(path_iteration, walks_agree_with_the_model_on_every_short_path)
{
    for (const std::string& text : tavik_test::strings_over("ab./", 7)) {
        SCOPED_TRACE('"' + text + '"');
        const fs::path p = stored(text);
        ASSERT_EQ(forwards(p), model_forwards(text));
        ASSERT_EQ(backwards(p), model_backwards(text));
    }
}

// Ordering and equality compare elements in place; the model compares the
// copied element sequences of the walks. All pairs of stored forms of up to
// four characters over {a, b, '.', '/'}, and longer ones that share their
// first 5 to 16 characters, so that they first differ at every place of a
// block of characters compared at once.
TEST(path_ordering, agrees_with_comparing_the_walks_on_every_pair_of_short_paths)
{
    std::vector<std::string> texts = tavik_test::strings_over("ab./", 4);
    const std::string shared = "/aa/b.a/ab//.ba/a";
    for (std::size_t length = 5; length <= 16; ++length)
        for (const std::string& tail : tavik_test::strings_over("ab./", 2))
            texts.push_back(shared.substr(0, length) + tail);
    std::vector<fs::path> paths;
    std::vector<elements> walks;
    for (const std::string& text : texts) {
        paths.push_back(stored(text));
        walks.push_back(model_forwards(text));
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        for (std::size_t j = 0; j < paths.size(); ++j) {
            const bool less = std::lexicographical_compare(walks[i].begin(), walks[i].end(),
                                                           walks[j].begin(), walks[j].end());
            const bool equal = walks[i] == walks[j];
            if ((paths[i] < paths[j]) != less || (paths[i] == paths[j]) != equal)
                FAIL() << '"' << texts[i] << "\" against \"" << texts[j] << "\": < gives "
                       << (paths[i] < paths[j]) << ", == gives " << (paths[i] == paths[j]);
        }
    }
}

TEST(path_hash, equal_paths_hash_alike)
{
    const std::hash<fs::path> hash;
    for (const order_case& c : order_cases) {
        if (c.order != 0)
            continue;
        SCOPED_TRACE(std::string(c.lhs) + " vs " + c.rhs);
        EXPECT_EQ(hash(fs::path(c.lhs, fs::native)), hash(fs::path(c.rhs, fs::native)));
    }

    std::unordered_set<fs::path> set{fs::path("/", fs::native), fs::path("//", fs::native),
                                     fs::path("/net"), fs::path("//net", fs::native)};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(set.count(fs::path("//net/", fs::native)), 1u);
}

TEST(path_hash, elements_and_their_order_count)
{
    const std::hash<fs::path> hash;
    const std::unordered_set<std::size_t> hashes{
        hash(fs::path("a/b")), hash(fs::path("b/a")), hash(fs::path("ab")),
        hash(fs::path("a")),   hash(fs::path("/a")),  hash(fs::path("a//", fs::native))};
    EXPECT_EQ(hashes.size(), 6u);
}

TEST(path_output, writes_the_generic_form)
{
    std::ostringstream out;
    out << fs::path("/a/b/") << '|' << fs::path("a//b", fs::native) << '|' << fs::path();
    EXPECT_EQ(out.str(), "/a/b|a//b|");
}

} // namespace
