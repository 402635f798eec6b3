// Directory iteration: entries and their paths, shared positions, errors,
// the emptiness query, and streams closed exactly once.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace fs = tavik::filesystem;
using fs::directory_iterator;
using tavik_test::expect_system_error;
using tavik_test::scoped_chdir;

namespace {

// Checks directory_iterator and is_empty against real directories made in a temporary one. Tests
// create entries through the fixture, walk them with entry_strings or by hand, and compare with
// known names or with raw_names, an independent reading through opendir and readdir. Copies of an
// iterator share one stream and one position, and an iterator that steps past the last entry gives
// up its share. The last tests count open descriptors to see that the stream closes with its last
// share.
static_assert(std::is_same_v<std::iterator_traits<directory_iterator>::iterator_category,
                             std::input_iterator_tag>);
static_assert(std::is_same_v<std::iterator_traits<directory_iterator>::value_type, fs::path>);
// Dereferencing gives a reference to a stored path, not a temporary. The path changes with the
// next step, so code that wants to keep an entry has to copy it.
static_assert(std::is_same_v<std::iterator_traits<directory_iterator>::reference, fs::path&>);
static_assert(
    std::is_same_v<std::iterator_traits<directory_iterator>::difference_type, std::ptrdiff_t>);

// The names the system's stream delivers, in its order, dots left out.
std::vector<std::string> raw_names(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* stream = ::opendir(dir.c_str());
    // A directory that cannot be opened gives an empty list, just like an empty one. Callers
    // therefore check the number of names before they compare, or two empty lists would pass.
    if (stream == nullptr)
        return names;
    while (const dirent* entry = ::readdir(stream)) {
        // Copied at once, because the next readdir may overwrite the record that entry points to.
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(stream);
    return names;
}

// Walks dir with a single iterator and stores each path as a string, in the order delivered.
// Errors from the iterator's constructor pass through to the caller.
std::vector<std::string> entry_strings(const fs::path& dir)
{
    std::vector<std::string> entries;
    for (const fs::path& entry : directory_iterator(dir))
        entries.push_back(entry.string());
    return entries;
}

class iterate_test : public tavik_test::temp_dir_test {
protected:
    // A failed ASSERT leaves this helper but not the calling test, which goes on and fails at its
    // own checks.
    void make_dir(const std::string& rel) const { ASSERT_EQ(::mkdir(at(rel).c_str(), 0755), 0); }
    void make_file(const std::string& rel, const std::string& contents = "") const
    {
        tavik_test::write_file(at(rel), contents);
    }
};

TEST_F(iterate_test, directory_of_only_dots_is_the_end_at_once)
{
    make_dir("empty");
    // The stream delivers "." and ".." and nothing else. Both are skipped while the first entry is
    // sought, so a new iterator can already be the end and must be compared before it is
    // dereferenced.
    const directory_iterator it(p("empty"));
    EXPECT_TRUE(it == directory_iterator());
    EXPECT_FALSE(it != directory_iterator());
    EXPECT_TRUE(entry_strings(p("empty")).empty());
}

TEST_F(iterate_test, every_entry_once_in_stream_order_dot_names_included)
{
    make_dir("d");
    make_file("d/.hidden");
    make_file("d/x");
    make_dir("d/sub");
    std::vector<std::string> expected;
    // The order is whatever the file system gives. The comparison works because the directory does
    // not change between the two readings.
    for (const std::string& name : raw_names(at("d")))
        expected.push_back(at("d/" + name));
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(entry_strings(p("d")), expected);
}

TEST_F(iterate_test, entry_paths_join_the_directory_path_and_the_name)
{
    make_dir("d");
    make_dir("d/e");
    make_file("d/e/x");
    const scoped_chdir in_temp(dir());
    // A trailing separator does not lead to a second one, and a leading "./" disappears, but
    // "d/.." is kept as written and not folded away.
    const std::pair<const char*, const char*> rows[] = {
        {"d/e", "d/e/x"}, {"d/e/", "d/e/x"}, {"./d/e", "d/e/x"}, {"d/../d/e", "d/../d/e/x"}};
    for (const auto& [dir_path, entry] : rows)
        EXPECT_EQ(entry_strings(fs::path(dir_path)), std::vector<std::string>{entry}) << dir_path;

    EXPECT_EQ(entry_strings(p("d/e")), std::vector<std::string>{at("d/e/x")});
    {
        const scoped_chdir in_d(at("d/e"));
        // A directory path of "." adds nothing to the entry: the result is "x", not "./x".
        EXPECT_EQ(entry_strings(fs::path(".")), std::vector<std::string>{"x"});
    }
    {
        const scoped_chdir in_e(at("d/e"));
        // Seen from d/e, ".." is d, whose one entry is e, so the joined path is "../e".
        EXPECT_EQ(entry_strings(fs::path("..")), std::vector<std::string>{"../e"});
    }
}

TEST_F(iterate_test, root_entries_have_one_separator)
{
    std::vector<std::string> expected;
    for (const std::string& name : raw_names("/"))
        expected.push_back("/" + name);
    ASSERT_FALSE(expected.empty());
    // The root path already ends in its separator, so joining must give "/name" and not "//name".
    EXPECT_EQ(entry_strings(fs::path("/")), expected);
}

TEST_F(iterate_test, names_are_returned_as_they_stand)
{
    make_dir("d");
    // "..." and "trail." check that dots are skipped by whole name, not by first or last
    // character. The name of 255 bytes is the longest that Linux file systems commonly take.
    const std::set<std::string> names = {
        "-dash", "a b", "x:y", "...", "trail.", "\xc3\xbc\x01", std::string(255, 'n')};
    for (const std::string& name : names)
        make_file("d/" + name);
    std::set<std::string> seen;
    for (const fs::path& entry : directory_iterator(p("d"))) {
        // The directory part and the leaf are checked apart, so a name altered in joining cannot
        // hide behind a right prefix.
        EXPECT_EQ(entry.string().substr(0, at("d/").size()), at("d/"));
        seen.insert(entry.leaf());
    }
    EXPECT_EQ(seen, names);
}

TEST_F(iterate_test, a_directory_of_many_entries)
{
    make_dir("many");
    const std::size_t count = 5000;
    std::set<std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "many/entry_" + std::to_string(i);
        make_file(name);
        expected.insert(at(name));
    }
    const std::vector<std::string> entries = entry_strings(p("many"));
    // The count is needed beside the set: an entry delivered twice would vanish when put into the
    // set.
    EXPECT_EQ(entries.size(), count);
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected);
}

TEST_F(iterate_test, works_with_standard_algorithms)
{
    make_dir("d");
    for (const char* name : {"a.txt", "b.txt", "c.log"})
        make_file(std::string("d/") + name);
    // Each algorithm gets an iterator of its own. This is a single-pass iterator, and running it
    // to the end uses up the stream.
    EXPECT_EQ(std::distance(directory_iterator(p("d")), directory_iterator()), 3);
    EXPECT_EQ(std::count_if(directory_iterator(p("d")), directory_iterator(),
                            [](const fs::path& e) { return e.string().back() == 't'; }),
              2);
    const auto found = std::find_if(directory_iterator(p("d")), directory_iterator(),
                                    [](const fs::path& e) { return e.leaf() == "c.log"; });
    // The found iterator still holds its stream and stands on c.log, wherever in the order that
    // name came.
    ASSERT_NE(found, directory_iterator());
    EXPECT_EQ(found->string(), at("d/c.log"));
    const std::vector<fs::path> copied(directory_iterator(p("d")), directory_iterator{});
    EXPECT_EQ(copied.size(), 3u);
}

TEST_F(iterate_test, postfix_increment_yields_the_entry_it_stepped_over)
{
    make_dir("d");
    make_file("d/a");
    make_file("d/b");
    directory_iterator it(p("d"));
    const std::string first = it->string();
    // The value of it++ must remember the old path by itself. Returning a plain copy of the
    // iterator would not do, since copies share the position and would show the entry stepped to.
    EXPECT_EQ(*it++, fs::path(first, fs::native));
    ASSERT_NE(it, directory_iterator());
    EXPECT_NE(it->string(), first);
    it++;
    EXPECT_EQ(it, directory_iterator());
}

TEST_F(iterate_test, copies_share_one_position)
{
    make_dir("d");
    make_file("d/a");
    make_file("d/b");
    directory_iterator first(p("d"));
    directory_iterator copy = first;
    EXPECT_EQ(copy, first);
    // The reference is kept to see whether its address survives a step; the string is a copy,
    // because the path behind the reference is about to change.
    const fs::path& shown = *first;
    const std::string entry1 = shown.string();

    // Moving either iterator moves both, so first now shows the second entry without having been
    // stepped.
    ++copy;
    EXPECT_EQ(copy, first);
    EXPECT_NE(first->string(), entry1);
    EXPECT_EQ(&*first, &*copy);
    // The step changed the stored path in place: the old reference is still valid and shows the
    // new entry.
    EXPECT_EQ(&shown, &*copy);
    const std::string entry2 = first->string();

    // Passing the last entry makes copy an end iterator by dropping its share. first keeps its
    // share, and with it the last entry, until it is stepped itself.
    ++copy;
    EXPECT_EQ(copy, directory_iterator());
    EXPECT_NE(first, directory_iterator());
    EXPECT_NE(first, copy);
    EXPECT_EQ(first->string(), entry2);
    ++first;
    EXPECT_EQ(first, directory_iterator());
}

TEST_F(iterate_test, separately_constructed_iterators_are_unequal)
{
    make_dir("d");
    make_file("d/a");
    const directory_iterator one(p("d"));
    const directory_iterator two(p("d"));
    EXPECT_EQ(*one, *two);
    // Equality asks whether two iterators share a position, not whether they show the same path.
    // End iterators hold none and so are equal.
    EXPECT_NE(one, two);
    EXPECT_NE(one, directory_iterator());
    EXPECT_EQ(directory_iterator(), directory_iterator());
}

TEST_F(iterate_test, construction_failures)
{
    make_file("file");
    const char* who = "tavik::filesystem::directory_iterator constructor";
    struct row {
        std::string dir;
        int err;
        fs::error_code ec;
    };
    // "file/below" fails because a regular file stands where a directory is needed, hence ENOTDIR
    // and not ENOENT. The empty path is passed on and reported as ENOENT.
    const row rows[] = {{at("missing"), ENOENT, fs::not_found_error},
                        {at("file"), ENOTDIR, fs::not_directory_error},
                        {at("file/below"), ENOTDIR, fs::not_directory_error},
                        {"", ENOENT, fs::not_found_error}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.dir);
        // A stale number must not leak into the report.
        errno = EINTR;
        expect_system_error([&] { directory_iterator it{fs::path(r.dir, fs::native)}; }, who, r.dir,
                            r.err, r.ec);
    }
}

// Run as an unprivileged user: root reads every directory.
TEST_F(iterate_test, unreadable_directory_is_refused)
{
    make_dir("locked");
    ASSERT_EQ(::chmod(at("locked").c_str(), 0), 0);
    const fs::path locked = p("locked");
    // Dropped privileges would spoil the tests that follow, so this runs in a child. Its status
    // tells the outcome: 1 privileges kept, 2 directory opened, 3 wrong error, 0 as expected.
    EXPECT_EQ(tavik_test::in_child([&] {
                  if (!tavik_test::drop_privileges())
                      return 1;
                  try {
                      directory_iterator it(locked);
                      return 2;
                  } catch (const fs::filesystem_error& e) {
                      return e.native_error() == EACCES && e.error() == fs::security_error &&
                                     e.path1() == locked
                                 ? 0
                                 : 3;
                  }
              }),
              0);
}

TEST_F(iterate_test, end_iterator_misuse_is_asserted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    directory_iterator end;
    // The pattern is the text of the asserted expression, so renaming that member in the library
    // means changing both patterns.
    EXPECT_DEATH(*end, "m_imp.get\\(\\)");
    EXPECT_DEATH(++end, "m_imp.get\\(\\)");
}

TEST_F(iterate_test, is_empty)
{
    make_file("empty_file");
    make_file("one_byte", "x");
    make_dir("empty_dir");
    make_dir("dot_only");
    make_file("dot_only/.x");
    make_dir("with_dir");
    make_dir("with_dir/sub");
    // The link targets are relative names, which the system resolves from the directory holding
    // the link, not from the working directory.
    ASSERT_EQ(::symlink("empty_dir", at("link_empty_dir").c_str()), 0);
    ASSERT_EQ(::symlink("with_dir", at("link_full_dir").c_str()), 0);
    ASSERT_EQ(::symlink("one_byte", at("link_one_byte").c_str()), 0);
    // A file is empty when it has no bytes, a directory when it has no entry besides "." and "..",
    // so .x alone makes dot_only non-empty. Links are judged by their targets.
    const std::pair<const char*, bool> rows[] = {
        {"empty_file", true},     {"one_byte", false},      {"empty_dir", true},
        {"dot_only", false},      {"with_dir", false},      {"link_empty_dir", true},
        {"link_full_dir", false}, {"link_one_byte", false}, {"with_dir/sub", true}};
    for (const auto& [rel, expected] : rows) {
        EXPECT_EQ(fs::_is_empty(p(rel)), expected) << rel;
        EXPECT_EQ(fs::is_empty(p(rel)), expected) << rel;
    }
}

TEST_F(iterate_test, is_empty_failures)
{
    make_file("file");
    ASSERT_EQ(::symlink("missing", at("dangling").c_str()), 0);
    struct row {
        const char* rel;
        int err;
        fs::error_code ec;
    };
    // For the dangling link the missing thing is the target, yet the error names the link, the
    // path that was passed in.
    const row rows[] = {{"missing", ENOENT, fs::not_found_error},
                        {"dangling", ENOENT, fs::not_found_error},
                        {"file/below", ENOTDIR, fs::not_directory_error}};
    for (const row& r : rows)
        expect_system_error([&] { fs::is_empty(p(r.rel)); }, "tavik::filesystem::is_empty",
                            at(r.rel), r.err, r.ec);
    expect_system_error([] { fs::is_empty(fs::path()); }, "tavik::filesystem::is_empty", "", ENOENT,
                        fs::not_found_error);
}

TEST_F(iterate_test, stream_closes_when_the_last_share_goes)
{
    make_dir("d");
    make_file("d/a");
    // The test program has descriptors of its own open, so only the difference from this count
    // says anything.
    const int before = tavik_test::open_descriptor_count();
    ASSERT_GT(before, 0);
    {
        directory_iterator it(p("d"));
        directory_iterator copy = it;
        // Two iterators but one more descriptor, as the copy did not open the directory again.
        EXPECT_EQ(tavik_test::open_descriptor_count(), before + 1);
        ++it; // past the only entry: it lets go, copy still holds the stream
        EXPECT_EQ(it, directory_iterator());
        EXPECT_EQ(tavik_test::open_descriptor_count(), before + 1);
        // Assigning the end iterator drops the last share, which closes the stream here and not at
        // the end of the block.
        copy = it;
        EXPECT_EQ(tavik_test::open_descriptor_count(), before);
    }
    EXPECT_EQ(tavik_test::open_descriptor_count(), before);
}

TEST_F(iterate_test, no_descriptor_stays_open)
{
    make_dir("d");
    make_dir("empty");
    make_file("file");
    for (int i = 0; i < 3; ++i)
        make_file("d/f" + std::to_string(i));
    const int before = tavik_test::open_descriptor_count();
    ASSERT_GT(before, 0);

    // Each round leaves iteration in another way: at the end, by destroying shared copies midway,
    // by an exception out of the loop, and by a failed constructor. Fifty rounds add up even a
    // leak of one descriptor.
    for (int i = 0; i < 50; ++i) {
        entry_strings(p("d"));
        EXPECT_FALSE(fs::is_empty(p("d")));
        EXPECT_TRUE(fs::is_empty(p("empty")));
        {
            std::vector<directory_iterator> copies(3, directory_iterator(p("d")));
            ++copies[1];
        }
        try {
            for (const fs::path& entry : directory_iterator(p("d")))
                throw std::runtime_error(entry.string());
        } catch (const std::runtime_error&) {
        }
        try {
            directory_iterator failed(p("file"));
        } catch (const fs::filesystem_error&) {
        }
    }
    EXPECT_EQ(tavik_test::open_descriptor_count(), before);
}

} // namespace
