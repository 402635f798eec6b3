// Status queries: existence, links, directories, equivalence, size, time.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = tavik::filesystem;
using tavik_test::expect_system_error;
using tavik_test::in_child;

namespace {

// A file "f" (5 bytes), an empty file "empty", a directory "d", a link
// "link_d" to it, a link "link_f" to f, a dangling link "dangling", a hard
// link "hard" to f and a file "g" of f's size and time.
class status_test : public tavik_test::temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        tavik_test::write_file(at("f"), "12345");
        tavik_test::write_file(at("g"), "abcde");
        tavik_test::write_file(at("empty"), "");
        ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
        // The link text is relative, so the kernel resolves it against the directory that holds
        // the link, not against the working directory of the test.
        ASSERT_EQ(::symlink("d", at("link_d").c_str()), 0);
        ASSERT_EQ(::symlink("f", at("link_f").c_str()), 0);
        ASSERT_EQ(::symlink("missing", at("dangling").c_str()), 0);
        // The hard link shares the inode of f, so it also takes on the time set below, and
        // equivalent() must see the two names as one file.
        ASSERT_EQ(::link(at("f").c_str(), at("hard").c_str()), 0);
        // The times are set after the writes, because writing would move them again. With equal
        // size (5 bytes) and equal time, f and g differ in identity and contents alone, so an
        // equivalence test that compared size and time would wrongly call them the same file.
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        for (const char* name : {"f", "g"})
            ASSERT_EQ(::utimensat(AT_FDCWD, at(name).c_str(), times, 0), 0);
    }
};

TEST_F(status_test, exists_and_symbolic_link_exists)
{
    struct row {
        const char* rel;
        bool exists;
        bool link;
    };
    // The dangling row tells the two queries apart: exists() follows the link to nothing, while
    // symbolic_link_exists() looks at the link itself. The last two rows fail with ENOTDIR and
    // ENOENT, and both must count as absence instead of throwing.
    const row rows[] = {{"f", true, false},        {"d", true, false},
                        {"link_d", true, true},    {"link_f", true, true},
                        {"dangling", false, true}, {"missing", false, false},
                        {"f/below", false, false}, {"missing/x", false, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.rel);
        EXPECT_EQ(fs::exists(p(r.rel)), r.exists);
        EXPECT_EQ(fs::symbolic_link_exists(p(r.rel)), r.link);
    }
    EXPECT_FALSE(fs::exists(fs::path()));
    EXPECT_FALSE(fs::symbolic_link_exists(fs::path()));
}

TEST_F(status_test, is_directory_follows_links)
{
    // Each path here can be queried; those that cannot make is_directory() throw and are covered
    // by the next test.
    const std::pair<const char*, bool> rows[] = {
        {"d", true}, {"link_d", true}, {"f", false}, {"link_f", false}, {"empty", false}};
    for (const auto& [rel, expected] : rows)
        EXPECT_EQ(fs::is_directory(p(rel)), expected) << rel;
}

// Every query that reports a failed stat, on the two ways a path can be
// missing and on a link whose target is.
TEST_F(status_test, failed_stat_is_reported)
{
    // Each query is paired with the function name its exception must carry. The std::function
    // gives the three lambdas one type, so they fit in one array.
    const std::pair<const char*, std::function<void(const fs::path&)>> queries[] = {
        {"tavik::filesystem::is_directory", [](const fs::path& ph) { fs::is_directory(ph); }},
        {"tavik::filesystem::file_size", [](const fs::path& ph) { fs::file_size(ph); }},
        {"tavik::filesystem::last_write_time", [](const fs::path& ph) { fs::last_write_time(ph); }},
    };
    struct row {
        const char* rel;
        int err;
        fs::error_code ec;
    };
    // For the dangling link it is the target that is missing, yet the error must name the link,
    // the path the caller passed in.
    const row rows[] = {{"missing", ENOENT, fs::not_found_error},
                        {"dangling", ENOENT, fs::not_found_error},
                        {"f/below", ENOTDIR, fs::not_directory_error}};
    for (const auto& query : queries)
        for (const row& r : rows) {
            SCOPED_TRACE(r.rel);
            expect_system_error([&] { query.second(p(r.rel)); }, query.first, at(r.rel), r.err,
                                r.ec);
        }
    // An empty path makes stat fail with ENOENT, so it is reported like a missing file, with an
    // empty path in the error.
    expect_system_error([] { fs::is_directory(fs::path()); }, "tavik::filesystem::is_directory", "",
                        ENOENT, fs::not_found_error);
}

// Run as an unprivileged user: root searches every directory.
TEST_F(status_test, below_unsearchable_directory_exists_but_cannot_be_queried)
{
    ASSERT_EQ(::mkdir(at("locked").c_str(), 0755), 0);
    tavik_test::write_file(at("locked/f"), "x");
    // Mode 0666 leaves out the search bit, so an unprivileged stat of a name inside fails with
    // EACCES. The file has to be written before this, while the directory can still be entered.
    ASSERT_EQ(::chmod(at("locked").c_str(), 0666), 0);
    const fs::path below = p("locked/f");
    const fs::path missing_below = p("locked/missing");
    // Privileges are dropped in a child so that the test process keeps its own. The exit code
    // tells what went wrong: 1 privileges not dropped, 2 exists() said no, 3 nothing thrown, 4 the
    // wrong error, 0 as expected.
    EXPECT_EQ(in_child([&] {
                  if (!tavik_test::drop_privileges())
                      return 1;
                  // With EACCES the system does not say whether the name is there, and exists()
                  // must then answer true, even for locked/missing, which was never created.
                  if (!fs::exists(below) || !fs::exists(missing_below))
                      return 2;
                  try {
                      fs::is_directory(below);
                      return 3;
                  } catch (const fs::filesystem_error& e) {
                      return e.native_error() == EACCES && e.error() == fs::security_error ? 0 : 4;
                  }
              }),
              0);
}

TEST_F(status_test, equivalent)
{
    struct row {
        std::string a, b;
        bool expected;
    };
    // Identity decides, not spelling: d/../f and f lead to one inode. When one side cannot be
    // queried the answer is false, in either position, and nothing is thrown.
    const row rows[] = {
        {"f", "f", true},         {"f", "hard", true},     {"f", "link_f", true},
        {"f", "d/../f", true},    {"d", "link_d", true},   {"f", "g", false},
        {"f", "empty", false},    {"f", "missing", false}, {"missing", "f", false},
        {"dangling", "f", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(fs::equivalent(p(r.a), p(r.b)), r.expected) << r.a << " " << r.b;
}

TEST_F(status_test, equivalent_of_two_unqueryable_paths_reports_the_first)
{
    // With both sides failing there is no answer to give, so the call throws. The two paths fail
    // with different numbers, ENOENT and ENOTDIR, so swapping them shows that path and number both
    // come from the first argument.
    expect_system_error([&] { fs::equivalent(p("missing"), p("f/below")); },
                        "tavik::filesystem::equivalent", at("missing"), ENOENT,
                        fs::not_found_error);
    expect_system_error([&] { fs::equivalent(p("f/below"), p("missing")); },
                        "tavik::filesystem::equivalent", at("f/below"), ENOTDIR,
                        fs::not_directory_error);
}

TEST_F(status_test, file_size)
{
    // For link_f the size is that of the target, 5, and not the length of the link's text "f",
    // which is 1.
    const std::pair<const char*, std::intmax_t> rows[] = {
        {"f", 5}, {"empty", 0}, {"link_f", 5}, {"hard", 5}};
    for (const auto& [rel, expected] : rows)
        EXPECT_EQ(fs::file_size(p(rel)), expected) << rel;
}

TEST_F(status_test, file_size_beyond_32_bits_is_exact)
{
    // This is 5368709123, above 2^32; cut to 32 bits it would read 1073741827. The conversion
    // comes before the shift because 5 << 30 does not fit in a 32-bit int.
    const std::intmax_t size = (std::intmax_t(5) << 30) + 3;
    const int fd = ::open(at("sparse").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Growing the file with ftruncate writes no data. The result is kept and checked after the
    // close, since a failing ASSERT returns at once and would leave the descriptor open.
    const int truncated = ::ftruncate(fd, static_cast<off_t>(size));
    ::close(fd);
    ASSERT_EQ(truncated, 0);
    EXPECT_EQ(fs::file_size(p("sparse")), size);
    EXPECT_TRUE(fs::possible_large_file_size_support());
}

TEST_F(status_test, file_size_of_a_directory)
{
    for (const char* rel : {"d", "link_d"}) {
        // This failure comes from no system call's error number: native_error() is 0 and the
        // message ends in a text of its own, so the parts are checked one by one.
        try {
            fs::file_size(p(rel));
            ADD_FAILURE() << rel;
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.what(),
                      "tavik::filesystem::file_size: \"" + at(rel) + "\": invalid: is a directory");
            EXPECT_EQ(e.error(), fs::is_directory_error);
            EXPECT_EQ(e.native_error(), 0);
            EXPECT_EQ(e.path1().string(), at(rel));
            EXPECT_TRUE(e.path2().empty());
        }
    }
}

TEST_F(status_test, last_write_time_is_whole_seconds_through_links)
{
    // One nanosecond short of the next second: rounding would give 1234567891, while dropping the
    // fraction gives the expected 1234567890.
    const timespec times[2] = {{1234567890, 999999999}, {1234567890, 999999999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("f").c_str(), times, 0), 0);
    EXPECT_EQ(fs::last_write_time(p("f")), 1234567890);
    EXPECT_EQ(fs::last_write_time(p("link_f")), 1234567890);
}

// The text is the link's own: relative, absolute, dangling, longer than a
// first guess at its size, and with bytes no checker would take.
TEST_F(status_test, read_symlink_gives_the_text_the_link_holds)
{
    // The long target has 300 + 1 + 700 = 1001 bytes. readlink cuts the text without an error when
    // the buffer is too small, so a result that fills the buffer may be incomplete; the 256-byte
    // target below meets that case for a buffer of exactly that size.
    const std::string long_target = std::string(300, 'x') + "/" + std::string(700, 'y');
    const std::pair<const char*, std::string> links[] = {
        {"t_rel", "d"},       {"t_abs", "/no/such/target"}, {"t_odd", "a b/c:d/\xff"},
        {"t_self", "t_self"}, {"t_long", long_target},      {"t_256", std::string(256, 'z')},
    };
    for (const auto& [rel, target] : links) {
        SCOPED_TRACE(rel);
        // The link t_self points to itself; following it would end in ELOOP, so reading it back
        // shows that the link is not followed.
        ASSERT_EQ(::symlink(target.c_str(), at(rel).c_str()), 0);
        EXPECT_EQ(fs::read_symlink(p(rel)).string(), target);
    }
    EXPECT_EQ(fs::read_symlink(p("link_f")).string(), "f");
    EXPECT_EQ(fs::read_symlink(p("dangling")).string(), "missing");
}

TEST_F(status_test, read_symlink_of_anything_but_a_link_is_reported)
{
    const char* const who = "tavik::filesystem::read_symlink";
    // readlink answers EINVAL for a path that exists but is no link, and this number is expected
    // to map to the general system_error.
    expect_system_error([&] { fs::read_symlink(p("f")); }, who, at("f"), EINVAL, fs::system_error);
    expect_system_error([&] { fs::read_symlink(p("d")); }, who, at("d"), EINVAL, fs::system_error);
    expect_system_error([&] { fs::read_symlink(p("missing")); }, who, at("missing"), ENOENT,
                        fs::not_found_error);
    expect_system_error([&] { fs::read_symlink(p("f/below")); }, who, at("f/below"), ENOTDIR,
                        fs::not_directory_error);
}

} // namespace
