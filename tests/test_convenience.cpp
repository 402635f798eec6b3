// create_directories, and the extension and base name of a path's leaf.

#include <tavik/filesystem/convenience.hpp>
#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = tavik::filesystem;

namespace {

// Checks how a leaf splits into base name and extension, how an extension is replaced, and how
// chains of missing directories are created. The first three tests are tables that compare strings
// and touch no disk. The create_directories tests work under the fixture's temporary directory and
// confirm results through system calls and helpers, so the library does not vouch for itself.
// Error cases catch filesystem_error and compare its origin, path and codes. The permission case
// runs in a child process and reports back through its exit status.
TEST(extension_and_basename, table)
{
    const struct {
        const char* stored;
        const char* leaf;
        const char* extension;
        const char* basename;
    } cases[] = {
        {"", "", "", ""},
        {"/", "/", "", "/"},
        {"a", "a", "", "a"},
        {"a.txt", "a.txt", ".txt", "a"},
        {"d/a.txt", "a.txt", ".txt", "a"},
        {"a/b.tar.gz", "b.tar.gz", ".gz", "b.tar"},
        {"a.", "a.", ".", "a"},
        {".profile", ".profile", ".profile", ""},
        {".", ".", ".", ""},
        {"..", "..", ".", "."},
        {"a.d/b", "b", "", "b"},
        {"/x.y/.z.w", ".z.w", ".w", ".z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // no_check lets in leaves such as "a." and ".profile", which the default check refuses, so
        // the split can be tested on them.
        const fs::path p(c.stored, fs::no_check);
        ASSERT_EQ(p.leaf(), c.leaf);
        EXPECT_EQ(fs::extension(p), c.extension);
        EXPECT_EQ(fs::basename(p), c.basename);
        // The split falls at the last dot of the leaf and the dot goes with the extension, so the
        // two halves always rejoin: "b.tar.gz" gives "b.tar" and ".gz", ".." gives "." and ".". A
        // dot in a directory name, as in "a.d/b", plays no part.
        EXPECT_EQ(fs::basename(p) + fs::extension(p), p.leaf());
    }
}

TEST(change_extension, table)
{
    // The new extension is appended to the base name as it stands. No dot is supplied, so "x"
    // turns "d/a.txt" into "d/ax", and a slash inside it adds a level, as in "d/a.x/y". An empty
    // one just strips the old extension.
    const struct {
        const char* ph;
        const char* new_extension;
        const char* result;
    } cases[] = {
        {"d/a.txt", ".htm", "d/a.htm"}, {"a.txt", ".htm", "a.htm"},
        {"d/a", ".txt", "d/a.txt"},     {"d/a.tar.gz", ".zip", "d/a.tar.zip"},
        {"d/a.txt", "", "d/a"},         {"d/a.txt", "x", "d/ax"},
        {"/a.txt", ".c", "/a.c"},       {"/", "x", "/x"},
        {"d/a.txt", ".x/y", "d/a.x/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ph) + " with " + c.new_extension);
        const fs::path p(c.ph);
        const fs::path changed = fs::change_extension(p, c.new_extension);
        EXPECT_EQ(changed.string(), c.result);
        // The change is made on a copy; the source path keeps its text.
        EXPECT_EQ(p.string(), c.ph);
    }
}

TEST(change_extension, the_new_leaf_must_pass_the_default_check)
{
    // Each source is acceptable by itself, so the exception comes from the new leaf. That leaf is
    // checked alone: "d/a.txt" with "." is reported as name "a." in path "a.", without the "d/".
    const struct {
        const char* ph;
        const char* new_extension;
        const char* refused;
    } cases[] = {
        {"d/a.txt", ".", "a."},
        {"", ".x", ".x"},
        {"d/a.txt", ".x y", "a.x y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ph) + " with " + c.new_extension);
        try {
            const fs::path changed = fs::change_extension(fs::path(c.ph), c.new_extension);
            ADD_FAILURE() << "accepted as " << changed;
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.who(), "tavik::filesystem::path");
            EXPECT_EQ(std::string(e.what()),
                      std::string("tavik::filesystem::path: invalid name \"") + c.refused +
                          "\" in path: \"" + c.refused + "\"");
            EXPECT_EQ(e.error(), fs::other_error);
        }
    }
}

class create_directories_test : public tavik_test::temp_dir_test {
protected:
    // lstat does not follow links, so a symbolic link to a directory yields false here, as does a
    // missing entry.
    static bool is_dir(const std::string& name)
    {
        struct stat st;
        return ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

TEST_F(create_directories_test, creates_every_missing_level)
{
    EXPECT_TRUE(fs::create_directories(p("a/b/c")));
    EXPECT_TRUE(is_dir(at("a")));
    EXPECT_TRUE(is_dir(at("a/b")));
    EXPECT_TRUE(is_dir(at("a/b/c")));

    // "a/b" is already there, so only the last level is new; creating that one level is enough for
    // true.
    EXPECT_TRUE(fs::create_directories(p("a/b/d")));
    EXPECT_TRUE(is_dir(at("a/b/d")));
}

TEST_F(create_directories_test, relative_chains_stop_at_the_working_directory)
{
    // A relative chain has no root to end at: the branch of "x" is empty, and the climb must stop
    // there. The scoped change of directory makes the results land where at() looks.
    tavik_test::scoped_chdir restore(dir());
    EXPECT_TRUE(fs::create_directories(fs::path("x/y")));
    EXPECT_TRUE(is_dir(at("x/y")));
    EXPECT_TRUE(fs::create_directories(fs::path("z")));
    EXPECT_TRUE(is_dir(at("z")));
    EXPECT_FALSE(fs::create_directories(fs::path("x/y")));
}

TEST_F(create_directories_test, nothing_to_do)
{
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(at("d").c_str(), at("link").c_str()), 0);
    EXPECT_FALSE(fs::create_directories(fs::path()));
    EXPECT_FALSE(fs::create_directories(fs::path("/")));
    EXPECT_FALSE(fs::create_directories(p("d")));
    EXPECT_FALSE(fs::create_directories(p("link")));
    // A link to a directory above is followed like the directory.
    EXPECT_TRUE(fs::create_directories(p("link/e/f")));
    // Looking under "d" and not under "link" shows that the new levels went into the link's
    // target.
    EXPECT_TRUE(is_dir(at("d/e/f")));
}

TEST_F(create_directories_test, a_file_in_the_way)
{
    tavik_test::write_file(at("f"), "keep");
    // The error names the existing file and not the requested target: for "f/b/c" the path
    // reported is "f".
    const struct {
        const char* target;
        const char* in_the_way;
    } cases[] = {
        {"f", "f"},
        {"f/b", "f"},
        {"f/b/c", "f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        try {
            fs::create_directories(p(c.target));
            ADD_FAILURE() << "no error";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.who(), "tavik::filesystem::create_directories");
            EXPECT_EQ(e.path1().string(), at(c.in_the_way));
            EXPECT_EQ(std::string(e.what()), "tavik::filesystem::create_directories: \"" +
                                                 at(c.in_the_way) +
                                                 "\": path exists and is not a directory");
            EXPECT_EQ(e.error(), fs::not_directory_error);
            // No system error code accompanies this failure; error() alone carries the reason.
            EXPECT_EQ(e.native_error(), 0);
        }
        EXPECT_EQ(tavik_test::read_file(at("f")), "keep");
        EXPECT_FALSE(tavik_test::entry_exists(at("f/b")));
    }
}

TEST_F(create_directories_test, errors_of_create_directory_pass_through)
{
    // Mode 0555 denies creating entries inside, but a superuser would bypass it. The child
    // therefore drops its privileges first, which leaves the parent's own untouched.
    ASSERT_EQ(::mkdir(at("ro").c_str(), 0555), 0);
    const std::string target = at("ro/x/y");
    const std::string refused = at("ro/x");
    const int status = tavik_test::in_child([&] {
        if (!tavik_test::drop_privileges())
            return 10;
        try {
            fs::create_directories(fs::path(target, fs::native));
            return 1;
        } catch (const fs::filesystem_error& e) {
            // The failure must surface at "ro/x", the first missing level, under the name of
            // create_directory, even though the request was for "ro/x/y" through
            // create_directories.
            if (e.who() != "tavik::filesystem::create_directory")
                return 2;
            if (e.path1().string() != refused)
                return 3;
            if (e.native_error() != EACCES)
                return 4;
        }
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(tavik_test::entry_exists(refused));
}

} // namespace
