// Building paths from strings and appending them.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/path.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace fs = tavik::filesystem;

namespace {

// One row of the default-check table: an accepted src gives the generic form in stored, a refused
// one gives the text the error message must quote.
struct build_case {
    const char* src;
    const char* stored; // nullptr: refused
    const char* refused_name;
};

// A single '/' after a name only separates, but a second one counts as the start of the next name:
// "a//b" is refused over "/b" and "a//" over "/". A "." beside another element disappears, and
// ".." stays except directly below the root, so "/../../a" becomes "/a" while "a/../b" is kept
// unresolved.
const build_case default_check_cases[] = {
    {"", "", nullptr},         {"/", "/", nullptr},       {"a/b", "a/b", nullptr},
    {"a/", "a", nullptr},      {"a/b/", "a/b", nullptr},  {".", ".", nullptr},
    {"./", ".", nullptr},      {"./a", "a", nullptr},     {"a/.", "a", nullptr},
    {"a/./b", "a/b", nullptr}, {"/.", "/", nullptr},      {"..", "..", nullptr},
    {"../a", "../a", nullptr}, {"a/..", "a/..", nullptr}, {"a/../b", "a/../b", nullptr},
    {"/..", "/", nullptr},     {"/../a", "/a", nullptr},  {"/../../a", "/a", nullptr},
    {"a//b", nullptr, "/b"},   {"//a", nullptr, "/a"},    {"//", nullptr, "/"},
    {"a//", nullptr, "/"},     {"...", nullptr, "..."},   {"a/.profile", nullptr, ".profile"},
};

TEST(path_construction, default_check_table)
{
    for (const build_case& c : default_check_cases) {
        SCOPED_TRACE(c.src);
        if (c.stored) {
            EXPECT_EQ(fs::path(c.src).string(), c.stored);
            EXPECT_EQ(fs::path(std::string(c.src)).string(), c.stored);
            continue;
        }
        try {
            fs::path p(c.src);
            ADD_FAILURE() << "accepted as " << p.string();
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.who(), "tavik::filesystem::path");
            EXPECT_EQ(std::string(e.what()),
                      std::string("tavik::filesystem::path: invalid name \"") + c.refused_name +
                          "\" in path: \"" + c.src + "\"");
            EXPECT_EQ(e.error(), fs::other_error);
            EXPECT_EQ(e.native_error(), 0);
            EXPECT_TRUE(e.path1().empty());
        }
    }
}

TEST(path_construction, native_keeps_runs_of_separators)
{
    // In "///" the last '/' goes as a trailing separator, which leaves "//". In "a//" the second
    // '/' is itself a name, so nothing trails and all of it stays.
    const std::pair<const char*, const char*> cases[] = {
        {"a//b", "a//b"},
        {"///", "//"},
        {"//a", "//a"},
        {"a//", "a//"},
        {"//net/", "//net"},
        // A relative source stays relative: "." is not dropped before a
        // name that begins with '/'.
        {".//x", ".//x"},
        {".///x", ".//x"},
        {".//", ".//"}};
    for (const auto& [src, stored] : cases) {
        EXPECT_EQ(fs::path(src, fs::native).string(), stored) << src;
        EXPECT_EQ(fs::path(std::string(src), fs::no_check).string(), stored) << src;
    }
    // Appending follows the same rule as building: if the "." were dropped here, the result would
    // begin with '/' and a relative path would turn into an absolute one.
    EXPECT_EQ((fs::path(".") / fs::path("//x", fs::native)).string(), ".//x");
    EXPECT_FALSE(fs::path(".//x", fs::native).is_complete());
}

// Makes any use of the checker visible: an element handed to it turns into a refusal, so a path
// that builds must have bypassed it.
bool refuse_everything(const std::string&)
{
    return false;
}

TEST(path_construction, dots_and_root_never_reach_the_checker)
{
    EXPECT_EQ(fs::path(".", refuse_everything).string(), ".");
    EXPECT_EQ(fs::path("..", refuse_everything).string(), "..");
    EXPECT_EQ(fs::path("/../..", refuse_everything).string(), "/");
    // Without this counterpart the test would also pass if the checker were simply ignored.
    EXPECT_THROW(fs::path("a", refuse_everything), fs::filesystem_error);
}

bool throwing_checker(const std::string&)
{
    throw 42;
}

TEST(path_construction, a_checker_exception_passes_through)
{
    EXPECT_THROW(fs::path("a", throwing_checker), int);
}

TEST(path_construction, failed_append_keeps_the_elements_before_the_refused_name)
{
    fs::path p("x", fs::native);
    // The names are taken from left to right: "a" passes and is appended, "b c" is refused for its
    // space, and "d" is not reached.
    EXPECT_THROW(p.m_path_append("a/b c/d", fs::portable_name), fs::filesystem_error);
    // The trailing '/' shows that the separator goes in before the name is checked, and that a
    // refusal does not roll the path back. Code that catches the error holds this partial path.
    EXPECT_EQ(p.string(), "x/a/");
}

TEST(path_construction, strings_convert_implicitly)
{
    const auto generic = [](const fs::path& p) { return p.string(); };
    EXPECT_EQ(generic("a/b"), "a/b");
    EXPECT_EQ(generic(std::string("c")), "c");
}

// What building or appending leaves behind: the generic form, and the
// message of a refusal after a '|'.
std::string outcome(fs::path& target, const std::string& src, fs::name_check_function checker)
{
    try {
        target.m_path_append(src, checker);
        return target.string();
    } catch (const fs::filesystem_error& e) {
        // Keeps the partial path as well as the message, so two outcomes match only if the parse
        // stopped at the same place. Appending "a/b c" to "x" with portable_name gives "x/a/|" and
        // then the message.
        return target.string() + "|" + e.what();
    }
}

// The library's checkers are tested on each name where it stands, and a
// string that is already in generic form may be copied whole; a checker of
// the caller's own is handed each name. Both ways must give the same result.
TEST(path_construction, library_checkers_parse_as_the_same_rule_given_from_outside)
{
    // Each pair holds one rule twice. The lambda is a distinct function, so the library cannot
    // recognise it as the checker it calls.
    const std::pair<fs::name_check_function, fs::name_check_function> checkers[] = {
        {fs::portable_name, [](const std::string& n) { return fs::portable_name(n); }},
        {fs::portable_posix_name, [](const std::string& n) { return fs::portable_posix_name(n); }},
        {fs::windows_name, [](const std::string& n) { return fs::windows_name(n); }},
        {fs::portable_directory_name,
         [](const std::string& n) { return fs::portable_directory_name(n); }},
        {fs::portable_file_name, [](const std::string& n) { return fs::portable_file_name(n); }},
        {fs::native, [](const std::string& n) { return fs::native(n); }},
        {fs::no_check, [](const std::string& n) { return fs::no_check(n); }},
    };
    // Every string of up to four characters from an alphabet that meets each
    // rule: separators, dots, a leading '-', a space, a Windows-only refusal.
    std::vector<std::string> sources = tavik_test::strings_over("a.-/ :", 4);
    sources.push_back("usr/lib/libfoo-1.2.so");
    sources.push_back("/home/alice/src/main.cpp");
    for (const std::string& src : sources) {
        SCOPED_TRACE("\"" + src + "\"");
        for (const auto& [own, foreign] : checkers) {
            // outcome changes its target, so each call needs a fresh path. The empty target lets a
            // leading '/' become the root; the "x" target drops it and needs a separator.
            fs::path built, built_by_foreign;
            EXPECT_EQ(outcome(built, src, own), outcome(built_by_foreign, src, foreign));
            fs::path appended("x", fs::native), appended_by_foreign("x", fs::native);
            EXPECT_EQ(outcome(appended, src, own), outcome(appended_by_foreign, src, foreign));
        }
    }
}

TEST(path_append, table)
{
    const struct {
        const char* left;
        const char* right;
        const char* result;
    } cases[] = {
        {"a", "b", "a/b"},     {"a/b", "c/d", "a/b/c/d"},
        {"a", "/b", "a/b"},    {"/", "b", "/b"},
        {"", "/", "/"},        {"", "a", "a"},
        {"a", "", "a"},        {"a", "/", "a"},
        {"a", ".", "a"},       {".", "b", "b"},
        {".", "/a", "a"},      {".", "/", "."},
        {".", ".", "."},       {"a", "..", "a/.."},
        {"..", "..", "../.."}, {"/", "..", "/"},
        {"/", "../x", "/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " / " + c.right);
        const fs::path left(c.left), right(c.right);
        fs::path target(left);
        EXPECT_EQ(&(target /= right), &target);
        EXPECT_EQ(target.string(), c.result);
        EXPECT_EQ((left / right).string(), c.result);
        EXPECT_EQ(left.string(), fs::path(c.left).string()) << "operator/ changed its left operand";
    }
}

TEST(path_append, checks_no_name)
{
    fs::path p("a");
    // operator/= takes no checker, so names admitted by native pass unexamined into a path that
    // was built with the default check.
    p /= fs::path(" b:", fs::native);
    EXPECT_EQ(p.string(), "a/ b:");
}

TEST(path_append, to_itself)
{
    // p /= p through a reference: written directly, clang warns of self-assignment.
    fs::path p("a/b");
    const fs::path& same = p;
    // Source and target are one object here: the append has to work from the original "a/b", not
    // from text it has already added.
    p /= same;
    EXPECT_EQ(p.string(), "a/b/a/b");
    fs::path root("/");
    const fs::path& same_root = root;
    root /= same_root;
    EXPECT_EQ(root.string(), "/");
}

TEST(path_strings, native_forms_equal_the_generic_form)
{
    const fs::path p("/usr/lib");
    EXPECT_EQ(p.native_file_string(), "/usr/lib");
    EXPECT_EQ(p.native_directory_string(), "/usr/lib");
    EXPECT_FALSE(p.empty());
    EXPECT_TRUE(fs::path().empty());
    EXPECT_TRUE(fs::path("").empty());
}

TEST(path_assertions, null_arguments_are_programming_errors)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(fs::path(static_cast<const char*>(nullptr)), "src != 0");
    EXPECT_DEATH(fs::path(static_cast<const char*>(nullptr), fs::native), "src != 0");
    EXPECT_DEATH(fs::path("a", nullptr), "checker");
    // The source also contains a zero character, which by itself is refused with an exception.
    // Dying instead shows that the checker is asserted before the source is scanned.
    EXPECT_DEATH(fs::path(std::string("a\0b", 3), nullptr), "checker");
}

// A zero character is input, from whoever supplied the string: it is refused
// with an exception before anything is appended, whatever the checker, even
// one that accepts every name or would refuse a name before the zero.
TEST(path_construction, a_zero_character_is_refused)
{
    // Lengths are spelled out because a std::string made from a literal alone would end at the
    // first zero. Positions count from 0, and only the first zero is reported: "a b/\0/\0" has
    // them at 4 and 6, and the message says 4.
    const struct {
        std::string src;
        fs::name_check_function checker; // nullptr: the default check
        const char* message;
    } cases[] = {
        {std::string("a\0b", 3), fs::native, "position 1 in path: \"a\\0b\""},
        {std::string("a\0b", 3), fs::portable_name, "position 1 in path: \"a\\0b\""},
        {std::string("/a/b\0", 5), nullptr, "position 4 in path: \"/a/b\\0\""},
        {std::string("\0", 1), fs::no_check, "position 0 in path: \"\\0\""},
        {std::string("a b/\0/\0", 7), nullptr, "position 4 in path: \"a b/\\0/\\0\""},
        {std::string("../x\0", 5), refuse_everything, "position 4 in path: \"../x\\0\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            // A null checker selects the one-argument constructor; handing the null on would trip
            // the assertion tested above.
            const fs::path p = c.checker ? fs::path(c.src, c.checker) : fs::path(c.src);
            ADD_FAILURE() << "accepted as " << p.string();
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.who(), "tavik::filesystem::path");
            EXPECT_EQ(std::string(e.what()),
                      std::string("tavik::filesystem::path: zero character at ") + c.message);
            EXPECT_EQ(e.error(), fs::other_error);
            EXPECT_EQ(e.native_error(), 0);
            EXPECT_TRUE(e.path1().empty());
        }
        // Unlike after a refused name, "x/y" must come back unchanged even when valid names
        // precede the zero, as in "/a/b\0".
        fs::path target("x/y");
        EXPECT_THROW(target.m_path_append(c.src, fs::native), fs::filesystem_error);
        EXPECT_EQ(target.string(), "x/y") << "a refused source changed the path";
    }
}

} // namespace
