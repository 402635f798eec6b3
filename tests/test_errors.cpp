// filesystem_error: the message forms, the categories, shared copies.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/path.hpp>
#include <tavik/throw_exception.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace fs = tavik::filesystem;

namespace {

// Checks what a filesystem_error reports for its constructor forms: the composed text, the native
// number, the category and up to two paths. Tests first build an error directly and read its
// accessors; later ones throw, copy or assign it, to check that copies share one record and that
// the record lives on after its source. Expected system messages are asked of strerror at run time
// through text_of, so the tests do not depend on how the C library words them.
std::string text_of(int err)
{
    return std::strerror(err);
}

TEST(filesystem_error, who_and_message)
{
    const fs::filesystem_error e("tavik::filesystem::path", "m");
    EXPECT_STREQ(e.what(), "tavik::filesystem::path: m");
    EXPECT_EQ(e.who(), "tavik::filesystem::path");
    EXPECT_EQ(e.native_error(), 0);
    EXPECT_EQ(e.error(), fs::other_error);
    EXPECT_TRUE(e.path1().empty());
    EXPECT_TRUE(e.path2().empty());
}

TEST(filesystem_error, path_message_and_category)
{
    // A number left in errno must not reach this form. The caller gives the category itself, so
    // native_error() has to stay 0 although errno holds ENOENT.
    errno = ENOENT;
    const fs::filesystem_error e("tavik::filesystem::file_size", fs::path("d/x"),
                                 "invalid: is a directory", fs::is_directory_error);
    EXPECT_STREQ(e.what(), "tavik::filesystem::file_size: \"d/x\": invalid: is a directory");
    EXPECT_EQ(e.error(), fs::is_directory_error);
    EXPECT_EQ(e.native_error(), 0);
    EXPECT_EQ(e.path1().string(), "d/x");
    EXPECT_TRUE(e.path2().empty());
}

TEST(filesystem_error, two_paths_message_and_category)
{
    errno = ENOENT;
    const fs::filesystem_error e("tavik::filesystem::copy_file", fs::path("d"), fs::path("t"),
                                 "source is a directory", fs::is_directory_error);
    EXPECT_STREQ(e.what(), "tavik::filesystem::copy_file: \"d\", \"t\": source is a directory");
    EXPECT_EQ(e.error(), fs::is_directory_error);
    EXPECT_EQ(e.native_error(), 0);
    EXPECT_EQ(e.path1().string(), "d");
    EXPECT_EQ(e.path2().string(), "t");
}

TEST(filesystem_error, one_path_and_system_number)
{
    // With a system number, the one argument supplies three results: the number itself, strerror's
    // text at the end of the message, and the category looked up from it, here ENOENT to
    // not_found_error.
    const fs::filesystem_error e("tavik::filesystem::is_directory", fs::path("/no/such"), ENOENT);
    EXPECT_EQ(std::string(e.what()),
              "tavik::filesystem::is_directory: \"/no/such\": " + text_of(ENOENT));
    EXPECT_EQ(e.native_error(), ENOENT);
    EXPECT_EQ(e.error(), fs::not_found_error);
    EXPECT_EQ(e.path1().string(), "/no/such");
    EXPECT_TRUE(e.path2().empty());
}

TEST(filesystem_error, two_paths_and_system_number)
{
    const fs::filesystem_error e("tavik::filesystem::rename", fs::path("a"), fs::path("b"), EEXIST);
    EXPECT_EQ(std::string(e.what()), "tavik::filesystem::rename: \"a\", \"b\": " + text_of(EEXIST));
    EXPECT_EQ(e.error(), fs::already_exists_error);
    EXPECT_EQ(e.path1().string(), "a");
    EXPECT_EQ(e.path2().string(), "b");
}

TEST(filesystem_error, empty_path_and_quotes_are_verbatim)
{
    // An empty path still takes its place in the message as a bare pair of quotes, so the reader
    // can tell that a path was given and was empty.
    const fs::filesystem_error empty("w", fs::path(), EIO);
    EXPECT_EQ(std::string(empty.what()), "w: \"\": " + text_of(EIO));
    // The inner quote is not escaped. The text is therefore for people to read; code that needs
    // the path should take it from path1().
    const fs::filesystem_error quoted("w", fs::path("a\"b", fs::native), EIO);
    EXPECT_EQ(std::string(quoted.what()), "w: \"a\"b\": " + text_of(EIO));
}

// A path longer than the system takes (a deep tree's, say) is shown by its
// two ends and the number of bytes left out; path1() and path2() keep it.
TEST(filesystem_error, paths_too_long_for_the_system_are_shortened_in_the_message)
{
    std::string deep;
    // Each round adds three bytes, such as "d7/", so 10000 rounds and "leaf" make 30004 bytes,
    // well past PATH_MAX on Linux, which is 4096.
    for (int i = 0; i < 10000; ++i)
        deep += "d" + std::to_string(i % 10) + "/";
    deep += "leaf";
    const fs::path long_path(deep, fs::native);
    // The first and last 256 bytes are shown and the rest is counted: 30004 - 512 gives "[...
    // 29492 bytes left out ...]".
    const std::string shown = deep.substr(0, 256) + "[... " + std::to_string(deep.size() - 512) +
                              " bytes left out ...]" + deep.substr(deep.size() - 256);
    const fs::filesystem_error one("tavik::filesystem::remove", long_path, ENOTEMPTY);
    EXPECT_EQ(one.what(), "tavik::filesystem::remove: \"" + shown + "\": " + text_of(ENOTEMPTY));
    EXPECT_EQ(one.path1().string(), deep);
    // Shortening is decided for each path by itself: "a" stays whole while the long second path is
    // cut.
    const fs::filesystem_error two("tavik::filesystem::rename", fs::path("a"), long_path, EEXIST);
    EXPECT_EQ(two.what(),
              "tavik::filesystem::rename: \"a\", \"" + shown + "\": " + text_of(EEXIST));
    EXPECT_EQ(two.path2().string(), deep);
    const fs::filesystem_error message("tavik::filesystem::file_size", long_path,
                                       "invalid: is a directory", fs::is_directory_error);
    EXPECT_EQ(message.what(),
              "tavik::filesystem::file_size: \"" + shown + "\": invalid: is a directory");
    // Up to the limit, a path is shown whole.
    const std::string at_limit(PATH_MAX, 'x');
    // Exactly PATH_MAX bytes still count as fitting, which fixes the edge of the rule. The
    // temporary error lives until the comparison is done, so the pointer from what() stays valid
    // for it.
    EXPECT_EQ(fs::filesystem_error("w", fs::path(at_limit, fs::native), EEXIST).what(),
              "w: \"" + at_limit + "\": " + text_of(EEXIST));
}

TEST(filesystem_error, errno_mapping)
{
    // The rows up to EMFILE have a category of their own; those from 0 on fall back to
    // system_error, including 99999, which is no known number. EMFILE and ENFILE differ on purpose
    // here: the first maps to out_of_resource_error, the second to the fallback.
    const std::pair<int, fs::error_code> table[] = {
        {EACCES, fs::security_error},
        {EROFS, fs::read_only_error},
        {EIO, fs::io_error},
        {ENAMETOOLONG, fs::path_error},
        {ENOENT, fs::not_found_error},
        {ENOTDIR, fs::not_directory_error},
        {EAGAIN, fs::busy_error},
        {EBUSY, fs::busy_error},
        {ETXTBSY, fs::busy_error},
        {EEXIST, fs::already_exists_error},
        {ENOTEMPTY, fs::not_empty_error},
        {EISDIR, fs::is_directory_error},
        {ENOSPC, fs::out_of_space_error},
        {ENOMEM, fs::out_of_memory_error},
        {EMFILE, fs::out_of_resource_error},
        {0, fs::system_error},
        {EPERM, fs::system_error},
        {EINVAL, fs::system_error},
        {ELOOP, fs::system_error},
        {ENFILE, fs::system_error},
        {EXDEV, fs::system_error},
        {99999, fs::system_error},
    };
    for (const auto& [err, ec] : table) {
        SCOPED_TRACE(err);
        const fs::filesystem_error one("w", fs::path("p"), err);
        const fs::filesystem_error two("w", fs::path("p"), fs::path("q"), err);
        EXPECT_EQ(one.error(), ec);
        EXPECT_EQ(two.error(), ec);
        EXPECT_EQ(one.native_error(), err);
        // This holds for 0 too: the number form appends strerror's text even then and does not
        // treat 0 as "no message".
        EXPECT_EQ(std::string(one.what()), "w: \"p\": " + text_of(err));
    }
}

TEST(filesystem_error, thrown_copy_shares_the_record_and_outlives_the_source)
{
    // Held on the heap so that the source can be destroyed while the caught copy is still in use.
    auto source =
        std::make_unique<fs::filesystem_error>("w", fs::path("a"), fs::path("b"), ENOTEMPTY);
    const char* const source_text = source->what();
    try {
        tavik::throw_exception(*source);
    } catch (const fs::filesystem_error& caught) {
        // Both sides are const char pointers, which EXPECT_EQ compares by address and not by text.
        // Equal addresses show that both errors read the same buffer; the next two checks do
        // likewise with who() and path1().
        EXPECT_EQ(caught.what(), source_text) << "the copy composed its own message";
        EXPECT_EQ(&caught.who(), &source->who());
        EXPECT_EQ(&caught.path1(), &source->path1());
        // From here the caught copy is what keeps the record alive, so the checks below would read
        // freed memory if it merely pointed into the source.
        source.reset();
        EXPECT_EQ(std::string(caught.what()), "w: \"a\", \"b\": " + text_of(ENOTEMPTY));
        EXPECT_EQ(caught.who(), "w");
        EXPECT_EQ(caught.path2().string(), "b");
        EXPECT_EQ(caught.native_error(), ENOTEMPTY);
        EXPECT_EQ(caught.error(), fs::not_empty_error);
        return;
    }
    FAIL() << "nothing thrown";
}

TEST(filesystem_error, assignment_releases_the_old_record)
{
    fs::filesystem_error target("old", fs::path("x"), EIO);
    {
        // The source ends with this block, before the checks. It has two paths where the target
        // had one, so a field left over from the old record would show.
        const fs::filesystem_error source("new", fs::path("y"), fs::path("z"), EBUSY);
        target = source;
    }
    EXPECT_EQ(target.who(), "new");
    EXPECT_EQ(target.path2().string(), "z");
    EXPECT_EQ(target.error(), fs::busy_error);
    EXPECT_EQ(target.native_error(), EBUSY);
}

TEST(filesystem_error, caught_as_std_exception)
{
    try {
        tavik::throw_exception(fs::filesystem_error("w", "m"));
    } catch (const std::exception& e) {
        // Caught through the standard base class, the error must still give its composed text by
        // way of the virtual what().
        EXPECT_STREQ(e.what(), "w: m");
    }
}

TEST(system_error_code, reads_this_threads_errno)
{
    // errno belongs to the thread, so the value stored here is the one the call on the next line
    // has to return.
    errno = EXDEV;
    EXPECT_EQ(fs::detail::system_error_code(), EXDEV);
}

} // namespace
