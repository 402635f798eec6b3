// Modifying operations: setting a modification time, creating and removing,
// renaming and copying, with their errors.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/path.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = tavik::filesystem;
using tavik_test::drop_privileges;
using tavik_test::entry_exists;
using tavik_test::error_mismatch;
using tavik_test::expected_error;
using tavik_test::in_child;
using tavik_test::random_bytes;
using tavik_test::read_file;
using tavik_test::write_file;

namespace {

// Runs the operations that change the file system, from last_write_time to copy_file, on real
// entries in a temporary directory, and checks both the resulting tree and the errors. Set-up is
// done with plain system calls and small helpers; mode_of gives the permission bits of an entry
// without following a link, or 0 if there is none. Steps that cannot be undone in a process, such
// as dropping privileges or lowering limits, run in a child whose exit status tells which check
// failed. The copy tests take sources from two places, to reach both the copy in the kernel and
// the one through a buffer.
mode_t mode_of(const std::string& name)
{
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class modify_test : public tavik_test::temp_dir_test {
protected:
    void make_dir(const std::string& rel, mode_t mode = 0755) const
    {
        ASSERT_EQ(::mkdir(at(rel).c_str(), mode), 0) << rel;
        // mkdir cuts the mode by the umask, so it is set again here: with a umask of 022, a wanted
        // 0777 would otherwise end up as 0755.
        ASSERT_EQ(::chmod(at(rel).c_str(), mode), 0) << rel;
    }
    void make_link(const std::string& target, const std::string& rel) const
    {
        // The target is stored as written and need not exist. Tests rely on this for dangling
        // links.
        ASSERT_EQ(::symlink(target.c_str(), at(rel).c_str()), 0) << rel;
    }
};

// last_write_time

TEST_F(modify_test, last_write_time_sets_modification_and_keeps_access_time)
{
    write_file(at("f"), "x");
    make_link("f", "link");
    // The first entry is the access time, the second the modification time. The odd nanoseconds
    // show up a call that rounds the access time to seconds or microseconds while writing it back.
    const timespec times[2] = {{1000000000, 987654321}, {1100000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at("f").c_str(), times, 0), 0);

    // The access time stays to the nanosecond; a link leads to its target.
    for (const char* name : {"f", "link"}) {
        SCOPED_TRACE(name);
        // Each round sets a different time. Otherwise the round through the link would pass on the
        // value that the first round left in the file.
        const std::time_t new_time = name[0] == 'f' ? 1234567890 : 1300000000;
        fs::last_write_time(p(name), new_time);
        struct stat st;
        ASSERT_EQ(::stat(at("f").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, new_time);
        EXPECT_EQ(st.st_mtim.tv_nsec, 0);
        EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
        EXPECT_EQ(st.st_atim.tv_nsec, 987654321);
        EXPECT_EQ(fs::last_write_time(p(name)), new_time);
    }
}

TEST_F(modify_test, last_write_time_of_missing_path_throws)
{
    // error_mismatch gives an empty string when the error matches, so a failure prints the
    // difference. The expected fields are the function named, the system number and the two paths,
    // the second empty here.
    EXPECT_EQ(error_mismatch([&] { fs::last_write_time(p("none"), 0); },
                             {"tavik::filesystem::last_write_time", ENOENT, at("none"), ""}),
              "");
}

// create_directory

TEST_F(modify_test, create_directory_results)
{
    write_file(at("file"), "x");
    make_dir("dir");
    EXPECT_TRUE(fs::create_directory(p("new")));
    EXPECT_TRUE(fs::is_directory(p("new")));
    // An existing directory is no error: the result just says that nothing was created.
    EXPECT_FALSE(fs::create_directory(p("dir")));
}

TEST_F(modify_test, create_directory_errors)
{
    write_file(at("file"), "x");
    make_link(at("none"), "dangling");
    // This error carries a message and category of its own and no system number, so its text is
    // compared in full.
    try {
        fs::create_directory(p("file"));
        ADD_FAILURE() << "no error for an existing file";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.who(), "tavik::filesystem::create_directory");
        EXPECT_EQ(std::string(e.what()), "tavik::filesystem::create_directory: \"" + at("file") +
                                             "\": path exists and is not a directory");
        EXPECT_EQ(e.error(), fs::not_directory_error);
        EXPECT_EQ(e.native_error(), 0);
    }
    EXPECT_EQ(error_mismatch([&] { fs::create_directory(p("none/sub")); },
                             {"tavik::filesystem::create_directory", ENOENT, at("none/sub"), ""}),
              "");
    // The name is taken by the link, so mkdir reports that it exists. The following is_directory
    // looks for the link's target, finds none, and its error comes through under its own name.
    EXPECT_EQ(error_mismatch([&] { fs::create_directory(p("dangling")); },
                             {"tavik::filesystem::is_directory", ENOENT, at("dangling"), ""}),
              "");
}

// remove

TEST_F(modify_test, remove_what_is_there)
{
    write_file(at("file"), "x");
    make_dir("empty");
    make_dir("target");
    write_file(at("target/kept"), "x");
    make_link(at("none"), "dangling");
    make_link(at("target"), "dir_link");

    // A missing entry gives false and no error. For the two links, the link itself is removed,
    // whether or not it leads anywhere.
    const struct {
        const char* rel;
        bool removed;
    } table[] = {
        {"none", false}, {"file", true}, {"empty", true}, {"dangling", true}, {"dir_link", true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.rel);
        EXPECT_EQ(fs::remove(p(row.rel)), row.removed);
        EXPECT_FALSE(entry_exists(at(row.rel)));
    }
    // target was reached by name through dir_link; its contents must outlive the link.
    EXPECT_EQ(read_file(at("target/kept")), "x");
}

TEST_F(modify_test, remove_of_non_empty_directory_says_not_empty)
{
    make_dir("d");
    write_file(at("d/f"), "x");
    EXPECT_EQ(error_mismatch([&] { fs::remove(p("d")); },
                             {"tavik::filesystem::remove", ENOTEMPTY, at("d"), ""}),
              "");
    // The refusal must come before any loss: plain remove does not go into the directory.
    EXPECT_EQ(read_file(at("d/f")), "x");
}

// A path whose last name is "." or ".." stands for a directory that cannot
// be removed through it: both removals refuse it before touching anything,
// however the separators run.
TEST_F(modify_test, removal_through_dot_or_dot_dot_is_refused)
{
    write_file(at("top"), "x");
    make_dir("d");
    write_file(at("d/f"), "x");
    make_dir("d/sub");
    write_file(at("d/sub/g"), "x");
    // The relative names below are meant from inside d, where ".." is the directory holding the
    // file top.
    const tavik_test::scoped_chdir in_d(at("d"));

    const std::string refused[] = {
        ".",
        "..",
        "./..",
        "sub/..",
        "sub/../..",
        "sub//.",
        "sub/..//",
        "sub//..///",
        at("d/.."),
        at("d//."),
        at("d/sub/../.."),
        at("d/sub/.."),
        at("d/sub//..//"),
    };
    // Both removals run over the same names, since remove_all could do far more damage with ".."
    // than remove, which stops at a non-empty directory.
    const struct {
        const char* who;
        std::function<void(const fs::path&)> call;
    } removals[] = {
        {"tavik::filesystem::remove", [](const fs::path& ph) { fs::remove(ph); }},
        {"tavik::filesystem::remove_all", [](const fs::path& ph) { fs::remove_all(ph); }},
    };
    for (const auto& removal : removals) {
        for (const std::string& name : refused) {
            const fs::path ph(name, fs::native);
            SCOPED_TRACE(std::string(removal.who) + " " + ph.string());
            // EINVAL has no category of its own, so the error arrives as system_error.
            tavik_test::expect_system_error([&] { removal.call(ph); }, removal.who, ph.string(),
                                            EINVAL, fs::system_error);
        }
    }
    // One file for each level that the refused names could reach: above d, in d, and in d/sub.
    for (const char* kept : {"top", "d/f", "d/sub/g"})
        EXPECT_EQ(read_file(at(kept)), "x") << kept;

    // Names that only begin with dots are removed as usual.
    for (const char* name : {"...", "..b", ".c"}) {
        SCOPED_TRACE(name);
        write_file(at("d/") + name, "x");
        EXPECT_TRUE(fs::remove(fs::path(name, fs::native)));
        make_dir(std::string("d/") + name);
        // Dots in the middle of a path are allowed, as only the last name is judged. The count is
        // 1 for the empty directory itself.
        EXPECT_EQ(fs::remove_all(fs::path(std::string("sub/../") + name, fs::native)), 1u);
        EXPECT_FALSE(entry_exists(at("d/") + name));
    }
}

// remove_all

TEST_F(modify_test, remove_all_counts)
{
    write_file(at("file"), "x");
    make_dir("tree");
    write_file(at("tree/a"), "x");
    write_file(at("tree/.b"), "x");
    make_dir("tree/empty");
    make_dir("deep");
    make_dir("deep/1");
    make_dir("deep/1/2");
    write_file(at("deep/1/2/f"), "x");
    make_link("deep", "deep/1/link_up");
    make_dir("target");
    write_file(at("target/kept"), "x");
    make_link(at("target"), "dir_link");
    make_link(at("none"), "dangling");

    // The count includes the starting entry. "tree" gives 4: itself, a, .b and empty. "deep" gives
    // 5: itself, 1, 2, f and the link, which is counted but not followed.
    const struct {
        const char* rel;
        unsigned long count;
    } table[] = {
        {"none", 0}, {"file", 1}, {"tree", 4}, {"deep", 5}, {"dir_link", 1}, {"dangling", 1},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.rel);
        EXPECT_EQ(fs::remove_all(p(row.rel)), row.count);
        EXPECT_FALSE(entry_exists(at(row.rel)));
    }
    // dir_link counted as one entry, so nothing behind it may have been removed.
    EXPECT_EQ(read_file(at("target/kept")), "x");
}

TEST_F(modify_test, remove_all_of_tree_deeper_than_path_max)
{
    make_dir("top");
    const std::string name(200, 'd');
    // The tree is built through directory descriptors, one level at a time, because a full path of
    // this length is refused by the system.
    int fd = ::open(at("top").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // With a PATH_MAX of 4096 this is 20 + 5 = 25 levels. Each adds 201 bytes with its separator,
    // so the deepest path is over 5025 bytes long.
    const int levels = PATH_MAX / 200 + 5;
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        // The descriptor moves down with the tree: the parent is closed first, so the depth does
        // not add to the number of open files.
        fd = next;
        ASSERT_GE(fd, 0);
        const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(file, 0);
        ::close(file);
    }
    ::close(fd);
    // Checks the premise: in a shorter tree, a removal by full path names would pass as well.
    ASSERT_GT(at("top").size() + levels * (name.size() + 1), std::size_t{PATH_MAX});

    // One for top, then a directory and a file for each level: 1 + 2 * 25 = 51.
    EXPECT_EQ(fs::remove_all(p("top")), 1u + 2u * levels);
    EXPECT_FALSE(entry_exists(at("top")));
}

TEST_F(modify_test, remove_all_errors_name_the_entry)
{
    // Made and removed by an unprivileged child, so that permissions hold.
    make_dir("open", 0777);
    // Only the owner may look inside, so the child cannot even read the status of closed/x.
    make_dir("closed", 0700);
    EXPECT_EQ(
        in_child([&] {
            if (!drop_privileges())
                return 100;
            // In the first row sub can be listed but not written, so removing f fails and the
            // error names f. In the second row sub cannot be listed at all, so the iterator's
            // constructor fails and names sub.
            const struct {
                const char* locked; // made with mode, under top
                mode_t mode;
                expected_error error;
            } table[] = {
                {"open/t1/sub",
                 0555,
                 {"tavik::filesystem::remove", EACCES, at("open/t1/sub/f"), ""}},
                {"open/t2/sub",
                 0,
                 {"tavik::filesystem::directory_iterator constructor", EACCES, at("open/t2/sub"),
                  ""}},
            };
            int row = 0;
            for (const auto& c : table) {
                ++row;
                // Cuts the last name off: "open/t1/sub" is locked, but removal starts at
                // "open/t1", so the error has to come from further down.
                const std::string top = at(c.locked).substr(0, at(c.locked).rfind('/'));
                // Exit statuses are ten times the row plus the step: 23 means that in the second
                // row the error was wrong. 99 is the last check, 100 a failure to drop privileges.
                if (::mkdir(top.c_str(), 0755) != 0 || ::mkdir(at(c.locked).c_str(), 0755))
                    return 10 * row + 1;
                write_file(at(c.locked) + "/f", "x");
                if (::chmod(at(c.locked).c_str(), c.mode) != 0)
                    return 10 * row + 2;
                if (!error_mismatch([&] { fs::remove_all(fs::path(top, fs::native)); }, c.error)
                         .empty())
                    return 10 * row + 3;
                // The mode is opened again before looking, since a directory of mode 0 hides its
                // contents. It also lets the tree be cleaned up afterwards.
                if (::chmod(at(c.locked).c_str(), 0755) != 0 || !entry_exists(at(c.locked) + "/f"))
                    return 10 * row + 4;
            }
            // remove_all has to know first whether the path is a directory, so an unreadable
            // status ends it there, under the name is_directory.
            return error_mismatch([&] { fs::remove_all(p("closed/x")); },
                                  {"tavik::filesystem::is_directory", EACCES, at("closed/x"), ""})
                           .empty()
                       ? 0
                       : 99;
        }),
        0);
}

TEST_F(modify_test, remove_of_entry_in_protected_directory_is_refused)
{
    make_dir("d");
    write_file(at("d/f"), "x");
    make_dir("closed", 0700);
    // Removing a name needs write permission on the directory, not on the file. d has mode 0755
    // and belongs to another user than the child, which is enough for a refusal.
    EXPECT_EQ(in_child([&] {
                  if (!drop_privileges())
                      return 100;
                  if (!error_mismatch([&] { fs::remove(p("d/f")); },
                                      {"tavik::filesystem::remove", EACCES, at("d/f"), ""})
                           .empty())
                      return 1;
                  // Its status cannot be read, so it may exist: removal is tried.
                  return error_mismatch([&] { fs::remove(p("closed/x")); },
                                        {"tavik::filesystem::remove", EACCES, at("closed/x"), ""})
                                 .empty()
                             ? 0
                             : 2;
              }),
              0);
    EXPECT_EQ(read_file(at("d/f")), "x");
}

// rename

TEST_F(modify_test, rename_to_free_name_moves)
{
    write_file(at("a"), "contents");
    make_dir("d");
    fs::rename(p("a"), p("b"));
    EXPECT_FALSE(entry_exists(at("a")));
    EXPECT_EQ(read_file(at("b")), "contents");
    // Directories move the same way as files when the new name is free.
    fs::rename(p("d"), p("e"));
    EXPECT_TRUE(fs::is_directory(p("e")));
}

TEST_F(modify_test, rename_never_replaces_an_entry)
{
    write_file(at("from"), "from");
    make_dir("from_dir");
    write_file(at("file"), "file");
    make_dir("empty_dir");
    make_link(at("none"), "dangling");
    make_link(at("file"), "link");

    // The system's plain rename would replace a file, a link or an empty directory without a word,
    // and would do nothing for two equal names. Here each of these is refused with EEXIST.
    const struct {
        const char* from;
        const char* to;
    } table[] = {
        {"from", "file"}, {"from", "dangling"},      {"from", "link"},    {"from", "empty_dir"},
        {"from", "from"}, {"from_dir", "empty_dir"}, {"missing", "file"}, // the entry in the way is
                                                                          // the refusal
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.from) + " -> " + row.to);
        // Read without following links. As mode_of gives 0 for a missing entry, the check after
        // the call also notices a target that has gone.
        const mode_t to_mode = mode_of(at(row.to));
        EXPECT_EQ(error_mismatch([&] { fs::rename(p(row.from), p(row.to)); },
                                 {"tavik::filesystem::rename", EEXIST, at(row.from), at(row.to)}),
                  "");
        EXPECT_EQ(mode_of(at(row.to)), to_mode);
    }
    EXPECT_EQ(read_file(at("from")), "from");
    EXPECT_EQ(read_file(at("file")), "file");
    // Together these two lines say that the link is still there and still dangling, so nothing was
    // created through it either.
    EXPECT_TRUE(fs::symbolic_link_exists(p("dangling")));
    EXPECT_FALSE(fs::exists(p("dangling")));
    EXPECT_TRUE(fs::is_directory(p("from_dir")));
}

TEST_F(modify_test, rename_errors)
{
    make_dir("d");
    write_file(at("d/f"), "x");
    EXPECT_EQ(error_mismatch([&] { fs::rename(p("none"), p("b")); },
                             {"tavik::filesystem::rename", ENOENT, at("none"), at("b")}),
              "");
    // The new name is free, so this is not the EEXIST case: a directory cannot be moved to a place
    // below itself, and the system says EINVAL.
    EXPECT_EQ(error_mismatch([&] { fs::rename(p("d"), p("d/sub")); },
                             {"tavik::filesystem::rename", EINVAL, at("d"), at("d/sub")}),
              "");
    // The child may read d but not write to it, and renaming changes the directory's entries even
    // when both names lie in it.
    EXPECT_EQ(in_child([&] {
                  if (!drop_privileges())
                      return 100;
                  return error_mismatch([&] { fs::rename(p("d/f"), p("d/g")); },
                                        {"tavik::filesystem::rename", EACCES, at("d/f"), at("d/g")})
                                 .empty()
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(read_file(at("d/f")), "x");
}

// A target that appears while rename runs is never replaced: either the
// rename is refused or the newcomer could not be created.
TEST_F(modify_test, rename_against_a_target_appearing)
{
#if defined(TAVIK_FILESYSTEM_POSIX_ONLY)
    GTEST_SKIP() << "a POSIX-only build renames by check-then-rename, which a target appearing "
                    "in between can beat";
#endif
    int refused = 0;
    for (int round = 0; round < 2000; ++round) {
        write_file(at("from"), "from");
        std::atomic<bool> go{false};
        // Holds the inode of the file the thread managed to create, or stays 0. It is a plain
        // variable because it is read after join, which orders the two accesses.
        ino_t created = 0;
        std::thread intruder([&] {
            // The thread spins instead of sleeping, so that it reaches open at nearly the same
            // moment as rename starts.
            while (!go.load())
                ;
            // O_EXCL makes this succeed only while "to" is free, so at most one of the two sides
            // can win the name.
            const int fd = ::open(at("to").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd >= 0) {
                struct stat st;
                ::fstat(fd, &st);
                created = st.st_ino;
                ::close(fd);
            }
        });
        go = true;
        bool renamed = true;
        try {
            fs::rename(p("from"), p("to"));
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.native_error(), EEXIST);
            renamed = false;
            ++refused;
        }
        intruder.join();
        struct stat st;
        ASSERT_EQ(::stat(at("to").c_str(), &st), 0);
        // If the thread created the file, "to" must be that very inode and the rename must have
        // failed. If not, the rename took the name first and must have succeeded.
        if (created != 0) {
            ASSERT_EQ(st.st_ino, created) << "round " << round;
            ASSERT_FALSE(renamed) << "round " << round;
        } else {
            ASSERT_TRUE(renamed) << "round " << round;
        }
        ::unlink(at("from").c_str());
        ::unlink(at("to").c_str());
    }
    // Recorded but not checked, because which side wins a round is up to the scheduler.
    RecordProperty("refused", refused);
}

// copy_file

// Files on a second file system, where the kernel declines to copy into the
// test directory and the copy goes through the buffer.
std::string other_file_system_dir(const std::string& dir)
{
    struct stat here, shm;
    // Different device numbers mean different file systems. If /dev/shm is missing or on the same
    // one, the given directory comes back, and "elsewhere" sources are then no different from the
    // others.
    if (::stat(dir.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
        here.st_dev != shm.st_dev)
        return "/dev/shm";
    return dir;
}

class copy_test : public modify_test {
protected:
    void SetUp() override
    {
        modify_test::SetUp();
        // The process number keeps test programs that run side by side apart, as /dev/shm is
        // shared between them.
        m_source_dir =
            other_file_system_dir(dir()) + "/tavik_fs_copy_" + std::to_string(::getpid());
        ASSERT_EQ(::mkdir(m_source_dir.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        // This directory may lie outside the temporary one, so the base class's clean-up would not
        // reach it.
        std::system(("rm -rf '" + m_source_dir + "'").c_str());
        modify_test::TearDown();
    }
    // A source in the test directory (copied in the kernel) and one on
    // another file system (copied through the buffer).
    std::string source(bool elsewhere, const std::string& leaf) const
    {
        return elsewhere ? m_source_dir + "/" + leaf : at(leaf);
    }

private:
    std::string m_source_dir;
};

TEST_F(copy_test, copies_every_byte)
{
    // The sizes sit around the copy's buffer of 32768 bytes: empty, one byte, one less, exact, one
    // more, two full buffers. The last is 160 full buffers and 7 bytes.
    const std::size_t sizes[] = {0, 1, 32767, 32768, 32769, 65536, 5 * 1024 * 1024 + 7};
    for (bool elsewhere : {false, true}) {
        for (std::size_t size : sizes) {
            SCOPED_TRACE(std::to_string(size) + (elsewhere ? " through the buffer" : ""));
            const std::string from = source(elsewhere, "src" + std::to_string(size));
            const std::string to = at("dst" + std::to_string(size) + (elsewhere ? "e" : ""));
            // The size serves as the seed, so the bytes are the same in each run but differ from
            // one size to the next.
            const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
            write_file(from, bytes);
            fs::copy_file(fs::path(from, fs::native), fs::path(to, fs::native));
            // Compared as a truth value so that a failure does not print megabytes of random
            // bytes.
            EXPECT_TRUE(read_file(to) == bytes);
        }
    }
}

// The data regions of an open file, as (start, end) pairs.
std::vector<std::pair<off_t, off_t>> data_regions(const std::string& name)
{
    std::vector<std::pair<off_t, off_t>> regions;
    const int fd = ::open(name.c_str(), O_RDONLY);
    // SEEK_DATA finds the next start of data and SEEK_HOLE its end; the end of the file counts as
    // a hole, so data at the very end closes too. With no data left, lseek returns -1 and the loop
    // stops. Regions follow file system blocks: with blocks of 4096, 5000 bytes at 1 MiB + 100
    // show as 1048576 to 1056768.
    for (off_t data = 0; fd >= 0 && (data = ::lseek(fd, data, SEEK_DATA)) >= 0;) {
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        regions.emplace_back(data, hole);
        data = hole;
    }
    ::close(fd);
    return regions;
}

blkcnt_t blocks_of(const std::string& name)
{
    struct stat st;
    // Counted in units of 512 bytes on Linux, whatever the file system's own block size. This is
    // the space in use, which for a sparse file is less than its size.
    return ::stat(name.c_str(), &st) == 0 ? st.st_blocks : -1;
}

// Sparse sources: data at a few offsets (at the start or after a hole) and
// holes between and after (or nothing but a hole).
class sparse_copy_test : public copy_test {
protected:
    struct layout {
        const char* name;
        off_t size;
        std::vector<std::pair<off_t, std::size_t>> data; // offset, length
    };
    static std::vector<layout> layouts()
    {
        const off_t mib = off_t{1} << 20;
        // The first layout starts with data and ends in a hole. The second starts with a hole, and
        // its last 7 bytes end exactly at the file's size. The third has no data at all, so a copy
        // that looks for the first region finds none.
        return {
            {"data first", 8 * mib, {{0, 4096}, {mib + 100, 5000}, {6 * mib, 65536}}},
            {"hole first", 4 * mib, {{2 * mib, 100000}, {4 * mib - 7, 7}}},
            {"only a hole", 2 * mib, {}},
        };
    }
    // Writes the layout's data regions (random bytes) and sets its size.
    static void make_sparse(const std::string& name, const layout& l)
    {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        // Writing beyond the current end leaves a hole in between, so the gaps come from the
        // offsets alone.
        for (const auto& [offset, length] : l.data) {
            const std::string bytes = random_bytes(length, static_cast<unsigned>(offset));
            ASSERT_EQ(::pwrite(fd, bytes.data(), length, offset), static_cast<ssize_t>(length));
        }
        // Sets the final size without writing. This makes the hole at the end and, in the layout
        // without data, the whole file.
        ASSERT_EQ(::ftruncate(fd, l.size), 0);
        ASSERT_EQ(::close(fd), 0);
    }
};

TEST_F(sparse_copy_test, copies_every_byte)
{
    for (bool elsewhere : {false, true}) {
        for (const layout& l : layouts()) {
            SCOPED_TRACE(std::string(l.name) + (elsewhere ? " from another file system" : ""));
            const std::string from = source(elsewhere, std::string("src ") + l.name);
            const std::string to = at(std::string("dst ") + l.name + (elsewhere ? " e" : ""));
            make_sparse(from, l);
            fs::copy_file(fs::path(from, fs::native), fs::path(to, fs::native));
            EXPECT_EQ(fs::file_size(fs::path(to, fs::native)), l.size);
            // Holes read as zero bytes, so comparing contents also shows that no stray bytes
            // landed in them.
            EXPECT_TRUE(read_file(to) == read_file(from));
            ::unlink(to.c_str());
        }
    }
}

TEST_F(sparse_copy_test, target_keeps_the_holes)
{
#if defined(TAVIK_FILESYSTEM_POSIX_ONLY)
    GTEST_SKIP() << "a POSIX-only build cannot tell data from holes and copies every byte";
#endif
    for (bool elsewhere : {false, true}) {
        for (const layout& l : layouts()) {
            SCOPED_TRACE(std::string(l.name) + (elsewhere ? " from another file system" : ""));
            const std::string from = source(elsewhere, std::string("src ") + l.name);
            const std::string to = at(std::string("dst ") + l.name + (elsewhere ? " e" : ""));
            make_sparse(from, l);
            fs::copy_file(fs::path(from, fs::native), fs::path(to, fs::native));
            EXPECT_EQ(data_regions(to), data_regions(from));
            // The same data may take slightly different space in two files, hence a tenth to
            // spare: 200 blocks allow 220. For the file without data, a source using 0 blocks
            // leaves no room at all.
            EXPECT_LE(blocks_of(to), blocks_of(from) + blocks_of(from) / 10);
            ::unlink(to.c_str());
        }
    }
}

TEST_F(copy_test, target_gets_source_permission_bits_less_umask)
{
    // The umask belongs to the whole process, so the old one is put back at the end for the tests
    // that follow.
    const mode_t old_mask = ::umask(027);
    // Set-ID and sticky bits are not handed on, as copy tools do.
    for (mode_t mode : {0777, 0640, 0400, 04755, 02750, 06777, 01777}) {
        SCOPED_TRACE(mode);
        const std::string from = at("src" + std::to_string(mode));
        const std::string to = at("dst" + std::to_string(mode));
        write_file(from, "x");
        // chmod is not subject to the umask, so the source has the full mode, special bits
        // included.
        ASSERT_EQ(::chmod(from.c_str(), mode), 0);
        fs::copy_file(fs::path(from, fs::native), fs::path(to, fs::native));
        // For 04755, the mask 0777 drops the set-ID bit to leave 0755, and the umask 027 then
        // gives 0750. With 0400 the target ends up without a write bit, yet the copy must still be
        // able to fill it.
        EXPECT_EQ(mode_of(to), mode & 0777 & ~mode_t{027});
    }
    ::umask(old_mask);
}

TEST_F(copy_test, files_that_report_size_zero_are_copied_whole)
{
    // The kernel makes up these contents when they are read and reports a size of 0. A copy that
    // trusted the size would stop before the first byte.
    for (const char* name : {"/proc/version", "/proc/self/cmdline", "/sys/kernel/ostype"}) {
        SCOPED_TRACE(name);
        struct stat st;
        // Not every system or sandbox offers all three names; a missing one is passed over.
        if (::stat(name, &st) != 0)
            continue;
        EXPECT_EQ(st.st_size, 0);
        const std::string to = at(std::to_string(st.st_ino));
        fs::copy_file(fs::path(name, fs::native), fs::path(to, fs::native));
        const std::string contents = read_file(to);
        EXPECT_FALSE(contents.empty());
        EXPECT_EQ(contents, read_file(name));
    }
}

TEST_F(copy_test, existing_target_is_refused_and_kept)
{
    write_file(at("from"), "from");
    write_file(at("to"), "to");
    make_link(at("none"), "dangling");
    // Copying a file onto itself must be refused before the target is opened for writing, or its
    // contents would be lost. For the dangling link, writing through it would create "none", which
    // the last check rules out.
    for (const char* to : {"to", "from", "dangling"}) {
        SCOPED_TRACE(to);
        EXPECT_EQ(error_mismatch([&] { fs::copy_file(p("from"), p(to)); },
                                 {"tavik::filesystem::copy_file", EEXIST, at("from"), at(to)}),
                  "");
    }
    EXPECT_EQ(read_file(at("to")), "to");
    EXPECT_EQ(read_file(at("from")), "from");
    EXPECT_FALSE(fs::exists(p("dangling")));
}

TEST_F(copy_test, missing_source_creates_no_target)
{
    EXPECT_EQ(error_mismatch([&] { fs::copy_file(p("none"), p("to")); },
                             {"tavik::filesystem::copy_file", ENOENT, at("none"), at("to")}),
              "");
    // A target created before the source was known to exist would be left behind here.
    EXPECT_FALSE(entry_exists(at("to")));
}

TEST_F(copy_test, permission_errors_create_no_target)
{
    write_file(at("secret"), "x");
    ASSERT_EQ(::chmod(at("secret").c_str(), 0600), 0);
    write_file(at("public"), "x");
    make_dir("open", 0777);
    make_dir("shut", 0755);
    EXPECT_EQ(
        in_child([&] {
            if (!drop_privileges())
                return 100;
            // The first row fails at the source, which the child may not read, the second at the
            // target's directory, which it may not write. Both errors name both paths, so the
            // number alone does not tell which side refused.
            const struct {
                const char* from;
                const char* to;
            } table[] = {{"secret", "open/a"}, {"public", "shut/b"}};
            int row = 0;
            for (const auto& c : table) {
                ++row;
                // The child returns the row for a wrong error and 10 plus the row for a target
                // left behind, so 12 means that shut/b was created.
                if (!error_mismatch([&] { fs::copy_file(p(c.from), p(c.to)); },
                                    {"tavik::filesystem::copy_file", EACCES, at(c.from), at(c.to)})
                         .empty())
                    return row;
                if (entry_exists(at(c.to)))
                    return 10 + row;
            }
            return 0;
        }),
        0);
}

// With the file size limit lowered, writes end short and then fail for real.
TEST_F(copy_test, write_failure_keeps_what_was_written)
{
    const std::string bytes = random_bytes(100000);
    // Falls inside the second buffer: after 32768 bytes there is room for 7232 more, so that write
    // ends short, and the next one fails with EFBIG.
    const rlim_t limit = 40000;
    for (bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "through the buffer" : "in the kernel");
        const std::string from = source(elsewhere, elsewhere ? "big_elsewhere" : "big");
        const std::string to = at(elsewhere ? "limited_elsewhere" : "limited");
        write_file(from, bytes);
        EXPECT_EQ(in_child([&] {
                      // Passing the limit also sends SIGXFSZ, which by default ends the process.
                      // Ignored, it leaves the failed write to report EFBIG.
                      std::signal(SIGXFSZ, SIG_IGN);
                      // The hard limit is lowered as well, which an unprivileged process cannot
                      // take back, so this is done in the child.
                      const rlimit rl = {limit, limit};
                      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
                          return 100;
                      if (!error_mismatch(
                               [&] {
                                   fs::copy_file(fs::path(from, fs::native),
                                                 fs::path(to, fs::native));
                               },
                               {"tavik::filesystem::copy_file", EFBIG, from, to})
                               .empty())
                          return 1;
                      return 0;
                  }),
                  0);
        // The partial target stays in place and holds exactly the first 40000 bytes. Callers who
        // want none must remove it themselves.
        EXPECT_TRUE(read_file(to) == bytes.substr(0, limit));
    }
}

// The source is opened before anything else and judged by that open file:
// a thread keeps swapping a secret (0600) and a public file (0644) by name,
// and no copy may carry the secret's bytes with more than the secret's mode.
TEST_F(copy_test, source_swapped_meanwhile_never_widens_the_mode)
{
    const std::string secret = at("secret"), open = at("public");
    write_file(secret, "secret bytes");
    write_file(open, "public bytes");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
    // With 022, the modes 0600 and 0644 both pass unchanged, so the mode of a copy shows which
    // file it was taken from.
    const mode_t old_mask = ::umask(022);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // RENAME_EXCHANGE swaps the two names in one step, so both exist at each moment and the copy
    // cannot fail for a missing source. The thread ends when told to or when a swap fails.
    std::thread swapper([&] {
        while (!stop.load() &&
               ::renameat2(AT_FDCWD, secret.c_str(), AT_FDCWD, open.c_str(), RENAME_EXCHANGE) == 0)
            ++swaps;
    });
    int secret_copies = 0;
    // The loop ends after 2000 copies or three seconds, whichever comes first, so a slow machine
    // does not hold up the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string to = at("copy");
        // Both names in turn, so that the secret is copied whatever the
        // swaps' rhythm.
        const std::string& from = i % 2 == 0 ? secret : open;
        fs::copy_file(fs::path(from, fs::native), fs::path(to, fs::native));
        const std::string contents = read_file(to);
        if (contents == "secret bytes") {
            ++secret_copies;
            // The contents say which file was read, so the mode must be that file's own. Reading
            // the mode by name and the bytes through another open could pair 0644 with the
            // secret's bytes.
            ASSERT_EQ(mode_of(to), 0600u) << "copy " << i;
        } else {
            ASSERT_EQ(contents, "public bytes") << "copy " << i;
        }
        // copy_file refuses an existing target, so the name has to be free for the next round.
        ASSERT_EQ(::unlink(to.c_str()), 0);
    }
    stop = true;
    swapper.join();
    ::umask(old_mask);
    // These two checks guard the test itself: without swaps, or without a copy of the secret, the
    // loop above would have shown nothing.
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(secret_copies, 0);
}

// A FIFO would block for ever and a device may never end; a directory has
// nothing to copy. Each is refused, saying what it is, before a target is
// made. A child that blocked would be stopped by its alarm.
TEST_F(copy_test, source_that_is_not_a_regular_file_is_refused)
{
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
    make_dir("dir");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const std::string sock_name = at("socket");
    // sun_path is a short fixed array, 108 bytes on Linux, so the length is checked before the
    // name is copied. The strict comparison leaves room for the final zero.
    ASSERT_LT(sock_name.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock_name.c_str());
    // bind is what creates the socket's entry in the directory; no connection is needed for the
    // test.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

    // The kind appears in the message for each of them, but only the directory has a category of
    // its own.
    const struct {
        std::string from;
        const char* kind;
        fs::error_code ec;
    } table[] = {
        {at("fifo"), "a FIFO", fs::other_error},
        {"/dev/zero", "a character device", fs::other_error},
        {at("dir"), "a directory", fs::is_directory_error},
        {sock_name, "a socket", fs::other_error},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.from);
        const std::string to = at("copy");
        const std::string message = "tavik::filesystem::copy_file: \"" + row.from + "\", \"" + to +
                                    "\": source is " + row.kind + ", not a regular file";
        // The child returns 1 for a wrong text, name or path, 2 for a wrong category or number,
        // and 3 if the copy was accepted.
        EXPECT_EQ(in_child([&] {
                      ::alarm(10);
                      try {
                          fs::copy_file(fs::path(row.from, fs::native), fs::path(to, fs::native));
                      } catch (const fs::filesystem_error& e) {
                          if (e.what() != message || e.who() != "tavik::filesystem::copy_file" ||
                              e.path1().string() != row.from || e.path2().string() != to)
                              return 1;
                          return e.error() == row.ec && e.native_error() == 0 ? 0 : 2;
                      }
                      return 3;
                  }),
                  0);
        EXPECT_FALSE(entry_exists(to));
    }
    ::close(sock);
}

// An interruption by a signal, produced for real: a seccomp filter hands the
// copy's first transfer call to a supervising thread, which holds it and
// sends a signal whose handler does not restart calls, so the call fails
// with EINTR; the copy goes on and is whole. While the call is held, the
// supervisor also checks that both descriptors are close-on-exec.
void ignore_signal(int) {}

bool close_on_exec(int fd)
{
    // The flag is set for each descriptor on its own. Without it, the descriptor would stay open
    // in a program started by exec while the copy runs.
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// A descriptor of this process that names file, or -1.
int descriptor_of(const std::string& file)
{
    DIR* fds = ::opendir("/proc/self/fd");
    int found = -1;
    while (const dirent* ent = ::readdir(fds)) {
        char target[PATH_MAX + 1];
        const std::string link = std::string("/proc/self/fd/") + ent->d_name;
        // Each entry here is a link to the open file's path, so file must be spelled as the kernel
        // reports it. readlink adds no final zero, which is why the length is used. For "." and
        // ".." it fails, and they are passed over.
        const ssize_t len = ::readlink(link.c_str(), target, PATH_MAX);
        if (len > 0 && std::string(target, static_cast<std::size_t>(len)) == file)
            found = std::stoi(ent->d_name);
    }
    ::closedir(fds);
    return found;
}

// A child's status when the sandbox refuses a seccomp listener.
constexpr int no_seccomp_listener = 77;

// In the calling thread only: read calls of 32768 bytes (the copy's buffer)
// and every copy_file_range go to the returned listener; -1 when refused.
int notify_transfers()
{
    // The filter loads 32 bits at a time, but each argument has 64. The count is read's third
    // argument, two places after the first, and its low half comes second on big-endian machines.
    // Arguments start at byte 16, so the result is 32, or 36 on big-endian.
    const std::uint32_t count_offset =
        offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t) +
        (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? sizeof(std::uint32_t) : 0);
    // The last two numbers of a jump say how many instructions to skip when equal and when not.
    // copy_file_range skips 3 and lands on the notification. Calls other than read skip 3 to the
    // permission. A read goes on to load its count: 32768 falls through to the notification, other
    // counts skip 1. Adding an instruction means counting these again.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_copy_file_range, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, count_offset),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 32768, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without this flag, an unprivileged thread may not install a filter.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    // On success the call returns the listener's descriptor. Without a flag to synchronise
    // threads, the filter holds for the calling thread alone.
    return static_cast<int>(
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
}

TEST_F(copy_test, interrupted_transfer_is_retried)
{
    const std::string bytes = random_bytes(200000);
    const struct {
        bool elsewhere;
        long interrupted_call;
        const char* name;
    } cases[] = {
        {true, __NR_read, "read through the buffer"},
        {false, __NR_copy_file_range, "copy in the kernel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(TAVIK_FILESYSTEM_POSIX_ONLY)
        if (c.interrupted_call == __NR_copy_file_range)
            continue; // a POSIX-only build copies through the buffer alone
#endif
        const std::string from = source(c.elsewhere, std::string("src_") + c.name);
        // The source fell back to the test directory, where the kernel does the copying. The
        // buffer's reads would not come up, so the case is passed over with a note.
        if (c.elsewhere && from.compare(0, dir().size(), dir()) == 0) {
            std::printf("skipped \"%s\": no second file system to copy from\n", c.name);
            continue;
        }
        write_file(from, bytes);
        const std::string to = at(std::string("dst_") + c.name);
        // The filter cannot be taken off again, so the whole case runs in a child. Its status is 0
        // when all went well, 1 nothing interrupted, 2 a descriptor without close-on-exec, 3 the
        // held call was not cancelled in time, 4 the copy failed, 5 the contents differ, 77 no
        // listener.
        const int status = in_child([&] {
            ::alarm(20);
            struct sigaction sa = {};
            sa.sa_handler = ignore_signal; // no SA_RESTART: the held call fails with EINTR
            ::sigaction(SIGUSR1, &sa, nullptr);
            const pthread_t copier = ::pthread_self();
            std::atomic<int> listener{-1};
            std::atomic<bool> done{false};
            std::atomic<int> supervisor_status{1}; // 1: nothing was interrupted
            // Started before the filter is installed, because a thread inherits the filters of the
            // one that creates it. Otherwise the supervisor's own calls could be held, with nobody
            // to release them.
            std::thread supervisor([&] {
                // Waits until the listener is published below, or until done says that there will
                // be none.
                while (listener.load() < 0 && !done.load())
                    ;
                while (!done.load()) {
                    // The wait is limited to 50 milliseconds so that the thread looks at done
                    // again even when no call arrives.
                    pollfd pfd = {listener.load(), POLLIN, 0};
                    if (::poll(&pfd, 1, 50) <= 0)
                        continue;
                    // The kernel demands a zeroed structure here and refuses the request
                    // otherwise.
                    seccomp_notif req = {};
                    if (::ioctl(pfd.fd, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0)
                        continue;
                    // Status 1 means that nothing has been interrupted yet, so just the first
                    // matching call takes this branch. Later ones go on to the reply below.
                    if (supervisor_status.load() == 1 && req.data.nr == c.interrupted_call) {
                        // The copier is stopped inside its call at this point, so both files are
                        // open and can be looked up by name.
                        const int in = descriptor_of(from), out = descriptor_of(to);
                        if (in < 0 || out < 0 || !close_on_exec(in) || !close_on_exec(out))
                            supervisor_status = 2;
                        ::pthread_kill(copier, SIGUSR1);
                        // The signal cancels the held call.
                        int waited = 0;
                        // The id stays valid while the call is held and turns invalid once the
                        // signal has cancelled it. At one millisecond a round this waits about
                        // five seconds; reaching 5000 gives status 3.
                        while (::ioctl(pfd.fd, SECCOMP_IOCTL_NOTIF_ID_VALID, &req.id) == 0 &&
                               ++waited < 5000)
                            ::usleep(1000);
                        if (supervisor_status.load() == 1)
                            supervisor_status = waited < 5000 ? 0 : 3;
                        // A cancelled call has nobody waiting for an answer, so no reply is sent.
                        continue;
                    }
                    seccomp_notif_resp resp = {};
                    resp.id = req.id;
                    // Lets the kernel carry out the held call as if there were no filter. A call
                    // left without a reply would block the copier.
                    resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                    ::ioctl(pfd.fd, SECCOMP_IOCTL_NOTIF_SEND, &resp);
                }
            });
            const int fd = notify_transfers();
            if (fd < 0) {
                // done releases the supervisor from its first loop. It has to be joined before the
                // variables it refers to go out of scope.
                done = true;
                supervisor.join();
                return no_seccomp_listener;
            }
            // Storing the descriptor starts the supervisor's main loop, so it is listening by the
            // time the copy's calls are held, or soon after.
            listener = fd;
            int result = 0;
            try {
                fs::copy_file(fs::path(from, fs::native), fs::path(to, fs::native));
            } catch (const fs::filesystem_error& e) {
                std::fprintf(stderr, "%s\n", e.what());
                result = 4;
            }
            // Set after the copy has returned or thrown, because the supervisor must keep
            // answering for as long as the copier can be held.
            done = true;
            supervisor.join();
            if (result == 0 && read_file(to) != bytes)
                result = 5;
            // A failed or incomplete copy is reported first; otherwise the supervisor's finding
            // decides, which is 0 only after a real interruption.
            return result != 0 ? result : supervisor_status.load();
        });
        if (status == no_seccomp_listener)
            GTEST_SKIP() << "no seccomp listener here (the sandbox or valgrind refuses it)";
        EXPECT_EQ(status, 0);
    }
}

TEST(copy_file_error, names_both_paths)
{
    errno = ENOSPC;
    try {
        // No number is passed: the function takes it from errno, set above, so callers must not
        // let another call change errno in between.
        fs::detail::throw_copy_file_error(fs::path("a"), fs::path("b"));
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.who(), "tavik::filesystem::copy_file");
        EXPECT_EQ(e.native_error(), ENOSPC);
        EXPECT_EQ(e.error(), fs::out_of_space_error);
        EXPECT_EQ(std::string(e.what()),
                  std::string("tavik::filesystem::copy_file: \"a\", \"b\": ") +
                      std::strerror(ENOSPC));
    }
}

} // namespace
