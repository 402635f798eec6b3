// Failures of the system produced for real in forked children: a full file
// system (a small tmpfs in a mount namespace of the child's own), the
// descriptor limit lowered, permissions denied to an unprivileged child (the
// file size limit is met in test_modify). Each must come out as the
// filesystem_error of the operation, naming its paths, and leave everything
// outside the operation's own target as it was.

#include <tavik/filesystem/convenience.hpp>
#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/path.hpp>
#include <tavik/throw_exception.hpp>

#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = tavik::filesystem;
using tavik_test::error_mismatch;
using tavik_test::failed;
using tavik_test::in_child;
using tavik_test::leave_descriptors;
using tavik_test::mount_small_tmpfs;
using tavik_test::refused_by_sandbox;
using tavik_test::restore_descriptors;

namespace {

// Every entry below dir (type and mode; size and contents of files), keyed
// by its name relative to dir.
std::map<std::string, std::string> snapshot(const std::string& dir)
{
    // The map is keyed by relative name, so two snapshots of one tree can be compared entry by
    // entry whatever order readdir returns. A directory that cannot be opened yields an empty map,
    // and an entry whose lstat fails is left out.
    std::map<std::string, std::string> entries;
    DIR* stream = ::opendir(dir.c_str());
    if (!stream)
        return entries;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string full = dir + "/" + name;
        struct stat st;
        // lstat keeps a symbolic link as a link: its own mode and text length are recorded, and
        // the recursion below does not follow it out of the tree or round a loop.
        if (::lstat(full.c_str(), &st) != 0)
            continue;
        // A directory's own size follows its entries, which are listed anyway.
        std::string facts = std::to_string(st.st_mode);
        if (!S_ISDIR(st.st_mode))
            facts += " " + std::to_string(st.st_size);
        // Contents are read for regular files alone; reading a link would give its target's bytes,
        // and a pipe could block.
        if (S_ISREG(st.st_mode))
            facts += " " + tavik_test::read_file(full);
        // A regular file of mode 0644 holding "12345" becomes "33188 5 12345". The mode includes
        // the type bits, so a file replaced by a directory of the same name also shows as a
        // change.
        entries[name] = facts;
        if (S_ISDIR(st.st_mode))
            for (const auto& [below, below_facts] : snapshot(full))
                entries[name + "/" + below] = below_facts;
    }
    ::closedir(stream);
    return entries;
}

// Empty when after holds what before held, leaving out target and what lies
// below it; else the first difference.
std::string changes_outside(const std::map<std::string, std::string>& before,
                            const std::map<std::string, std::string>& after,
                            const std::string& target = "")
{
    // The slash is part of the compared prefix, so the target small/a covers small/a/b but not
    // small/ab. An empty target leaves nothing out.
    const auto inside = [&](const std::string& name) {
        return !target.empty() &&
               (name == target || name.compare(0, target.size() + 1, target + "/") == 0);
    };
    // This pass finds entries that vanished or changed, the next one those that are new; both are
    // needed, since neither map need hold all names of the other.
    for (const auto& [name, facts] : before)
        if (!inside(name) && (!after.count(name) || after.at(name) != facts))
            return "changed or gone: " + name;
    for (const auto& [name, facts] : after)
        if (!inside(name) && !before.count(name))
            return "appeared: " + name;
    return "";
}

class system_failure_test : public tavik_test::temp_dir_test {
protected:
    // Runs body in a child; skips the test when the child found the
    // sandbox refusing what it needs.
    void expect_in_child(const std::function<int()>& body, const char* refusal)
    {
        // GTEST_SKIP returns from this helper and not from the test that called it, so a test
        // should make this call its last statement, as those below do.
        const int status = in_child(body);
        if (status == refused_by_sandbox)
            GTEST_SKIP() << refusal;
        EXPECT_EQ(status, 0);
    }
};

// A full file system

TEST_F(system_failure_test, no_inode_left_for_a_directory)
{
    // The mount point is made here in the parent, but the mount happens in the child's own
    // namespace, so the parent goes on seeing an empty directory.
    ASSERT_EQ(::mkdir(at("small").c_str(), 0755), 0);
    expect_in_child(
        [&] {
            // The root of the mount takes one of the two inodes, which leaves one for the test to
            // use up.
            if (!mount_small_tmpfs(at("small"), 65536, 2))
                return refused_by_sandbox;
            if (::mkdir(at("small/taken").c_str(), 0755) != 0)
                return failed("the one free inode is not there");
            // The snapshot has to be taken in the child, after the mount and after small/taken was
            // made; the parent cannot see into the tmpfs.
            const auto before = snapshot(dir());
            // error_mismatch gives an empty text when the operation threw the error described:
            // function name, error number, first path and second path, the last being empty for
            // operations on one path.
            std::string wrong = error_mismatch(
                [&] { fs::create_directory(p("small/new")); },
                {"tavik::filesystem::create_directory", ENOSPC, at("small/new"), ""});
            if (!wrong.empty())
                return failed("create_directory: " + wrong);
            const std::string changed = changes_outside(before, snapshot(dir()));
            return changed.empty() ? 0 : failed("create_directory: " + changed);
        },
        "the sandbox refuses a tmpfs mount in a new mount namespace");
}

TEST_F(system_failure_test, create_directories_keeps_the_levels_it_made)
{
    ASSERT_EQ(::mkdir(at("small").c_str(), 0755), 0);
    expect_in_child(
        [&] {
            if (!mount_small_tmpfs(at("small"), 65536, 2))
                return refused_by_sandbox;
            const auto before = snapshot(dir());
            // One inode is free, so a is made and b fails; c is never reached. The error therefore
            // names small/a/b, not the whole path asked for, and carries the name of
            // create_directory, which makes the single level.
            const std::string wrong = error_mismatch(
                [&] { fs::create_directories(p("small/a/b/c")); },
                {"tavik::filesystem::create_directory", ENOSPC, at("small/a/b"), ""});
            if (!wrong.empty())
                return failed("create_directories: " + wrong);
            struct stat st;
            if (::stat(at("small/a").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return failed("the level made before the failure is gone");
            // Only small/a may differ from the state before; a change elsewhere counts as a
            // failure.
            const std::string changed = changes_outside(before, snapshot(dir()), "small/a");
            return changed.empty() ? 0 : failed("create_directories: " + changed);
        },
        "the sandbox refuses a tmpfs mount in a new mount namespace");
}

// The source on the full file system itself (copied in the kernel) and on
// another (copied through the buffer): either way the copy stops with
// ENOSPC, and the target keeps what fitted.
TEST_F(system_failure_test, copy_onto_a_full_file_system_keeps_what_fitted)
{
    ASSERT_EQ(::mkdir(at("small").c_str(), 0755), 0);
    // Random bytes make a misplaced or repeated block show up when the copied part is compared
    // with the start of the source.
    const std::string bytes = tavik_test::random_bytes(200000);
    tavik_test::write_file(at("outside"), bytes);
    expect_in_child(
        [&] {
            // The mount offers 3 * 65536 = 196608 bytes. The 120000 bytes of small/inside leave at
            // most 76608, too few for a second copy of it and for the 200000 bytes of outside, so
            // both copies must run out of space.
            if (!mount_small_tmpfs(at("small"), 3 * 65536, 16))
                return refused_by_sandbox;
            tavik_test::write_file(at("small/inside"), bytes.substr(0, 120000));
            const struct {
                const char* from;
                const char* to;
                std::string contents;
            } cases[] = {
                {"small/inside", "small/copy_in_kernel", bytes.substr(0, 120000)},
                {"outside", "small/copy_through_buffer", bytes},
            };
            for (const auto& c : cases) {
                // Both states are taken anew for each case. The partial copy is unlinked at the
                // end of the round, which gives its space back, so the second copy also has room
                // to begin.
                const auto before = snapshot(dir());
                const auto fds_before = tavik_test::open_descriptors();
                const std::string wrong =
                    error_mismatch([&] { fs::copy_file(p(c.from), p(c.to)); },
                                   {"tavik::filesystem::copy_file", ENOSPC, at(c.from), at(c.to)});
                if (!wrong.empty())
                    return failed(std::string("copy_file from ") + c.from + ": " + wrong);
                const std::string kept = tavik_test::read_file(at(c.to));
                // The part kept must be non-empty, shorter than the source and equal to its
                // beginning. A full-length target would mean that the space had not run out at
                // all.
                if (kept.empty() || kept.size() >= c.contents.size() ||
                    c.contents.compare(0, kept.size(), kept) != 0)
                    return failed(std::string(c.to) + " does not hold a part of the source");
                // The target is left out of the comparison because it is meant to appear; the
                // source and all other entries must be unchanged.
                const std::string changed = changes_outside(before, snapshot(dir()), c.to);
                if (!changed.empty())
                    return failed(std::string("copy_file to ") + c.to + ": " + changed);
                if (tavik_test::open_descriptors() != fds_before)
                    return failed("copy_file left a descriptor open");
                ::unlink(at(c.to).c_str());
            }
            return 0;
        },
        "the sandbox refuses a tmpfs mount in a new mount namespace");
}

// No descriptor left to open

TEST_F(system_failure_test, iteration_without_descriptors)
{
    ASSERT_EQ(::mkdir(at("d").c_str(), 0755), 0);
    tavik_test::write_file(at("d/f"), "f");
    // Both cases expect the same function name in the error, because is_empty() reads the
    // directory through a directory_iterator and lets its constructor's exception pass.
    const struct {
        const char* name;
        std::function<void()> op;
    } cases[] = {
        {"directory_iterator", [&] { fs::directory_iterator it(p("d")); }},
        {"is_empty", [&] { fs::is_empty(p("d")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in_child([&] {
                      // The open descriptors are listed before the limit is lowered and again
                      // after it is restored, so that neither listing has to work without a free
                      // descriptor.
                      const auto fds_before = tavik_test::open_descriptors();
                      if (!leave_descriptors(0))
                          return failed("cannot lower the descriptor limit");
                      // The outcome is stored and judged after the limit is raised again, so
                      // reporting a failure does not itself run short of descriptors.
                      const std::string wrong =
                          error_mismatch(c.op, {"tavik::filesystem::directory_iterator constructor",
                                                EMFILE, at("d"), ""});
                      if (!restore_descriptors())
                          return failed("cannot raise the descriptor limit");
                      if (!wrong.empty())
                          return failed(std::string(c.name) + ": " + wrong);
                      return tavik_test::open_descriptors() == fds_before
                                 ? 0
                                 : failed(std::string(c.name) + " left a descriptor open");
                  }),
                  0);
    }
}

TEST_F(system_failure_test, copy_without_descriptors_creates_no_target)
{
    tavik_test::write_file(at("from"), "contents");
    const auto before = snapshot(dir());
    // With no descriptor left the source cannot be opened, with one the target.
    for (const int free : {0, 1}) {
        SCOPED_TRACE(free);
        EXPECT_EQ(in_child([&] {
                      const auto fds_before = tavik_test::open_descriptors();
                      if (!leave_descriptors(free))
                          return failed("cannot lower the descriptor limit");
                      // The same error is expected whether the source or the target could not be
                      // opened: EMFILE with both paths, in the order of the arguments. The caller
                      // cannot tell from it which of the two failed.
                      const std::string wrong = error_mismatch(
                          [&] { fs::copy_file(p("from"), p("to")); },
                          {"tavik::filesystem::copy_file", EMFILE, at("from"), at("to")});
                      if (!restore_descriptors())
                          return failed("cannot raise the descriptor limit");
                      if (!wrong.empty())
                          return failed("copy_file: " + wrong);
                      return tavik_test::open_descriptors() == fds_before
                                 ? 0
                                 : failed("copy_file left a descriptor open");
                  }),
                  0);
        // No target is named here, so even an empty file "to" left behind would be reported. The
        // parent can check this itself, since the child works on the same file system.
        EXPECT_EQ(changes_outside(before, snapshot(dir())), "");
    }
}

// The removal needs a descriptor for the directory it reads and one for the
// directory below, whatever the depth: with none free the top cannot be
// opened, with one its first directory cannot, and two are enough (the
// shallower levels close and reopen). A failure stops inside the tree.
TEST_F(system_failure_test, remove_all_with_few_descriptors)
{
    // Parents come before their children, as mkdir makes one level at a time. The directory beside
    // is no part of the tree and must survive each case.
    for (const char* d : {"tree", "tree/a", "tree/a/b", "tree/a/b/c", "beside"})
        ASSERT_EQ(::mkdir(at(d).c_str(), 0755), 0);
    tavik_test::write_file(at("tree/a/b/c/f"), "f");
    tavik_test::write_file(at("tree/a/x"), "x"); // before or after b in the walk
    tavik_test::write_file(at("beside/g"), "g");
    const auto before = snapshot(dir());
    // The order matters: the two failing cases must leave the tree whole for the one after them,
    // and the last case removes it. In the second, tree holds nothing but a, so no entry can be
    // removed before opening a fails.
    const struct {
        int free;
        std::string failing; // empty: the whole tree is removed
    } cases[] = {{0, "tree"}, {1, "tree/a"}, {2, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.free);
        EXPECT_EQ(in_child([&] {
                      const auto fds_before = tavik_test::open_descriptors();
                      if (!leave_descriptors(c.free))
                          return failed("cannot lower the descriptor limit");
                      std::string wrong;
                      if (c.failing.empty()) {
                          try {
                              // The count covers files and directories, the top included: tree, a,
                              // b, c, c/f and a/x make 6.
                              if (fs::remove_all(p("tree")) != 6)
                                  wrong = "not every path was removed";
                          } catch (const fs::filesystem_error& e) {
                              wrong = e.what();
                          }
                      } else {
                          // The error comes from opening a directory during the walk, so it
                          // carries the name of the iterator's constructor and the path of the
                          // directory that would not open, not that of remove_all.
                          wrong =
                              error_mismatch([&] { fs::remove_all(p("tree")); },
                                             {"tavik::filesystem::directory_iterator constructor",
                                              EMFILE, at(c.failing), ""});
                      }
                      if (!restore_descriptors())
                          return failed("cannot raise the descriptor limit");
                      if (!wrong.empty())
                          return failed("remove_all: " + wrong);
                      return tavik_test::open_descriptors() == fds_before
                                 ? 0
                                 : failed("remove_all left a descriptor open");
                  }),
                  0);
        // After a failing case nothing at all may have changed. After the last one the tree is
        // left out of the comparison, which still covers beside and its file g.
        EXPECT_EQ(changes_outside(before, snapshot(dir()), c.failing.empty() ? "tree" : ""), "");
    }
    EXPECT_FALSE(tavik_test::entry_exists(at("tree")));
}

// Permissions denied: every refused operation leaves the whole tree as it
// was. Setting a time on a file of another owner is EPERM, not EACCES.

TEST_F(system_failure_test, refused_operations_touch_nothing)
{
    // Mode 0755 lets another user search and read these directories but not add or remove entries,
    // so the child gets past the lookups and is refused at the change itself.
    ASSERT_EQ(::mkdir(at("locked").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("locked/sub").c_str(), 0755), 0);
    tavik_test::write_file(at("locked/sub/f"), "contents");
    // The expected paths show where each operation stops. create_directories fails at its first
    // missing level, locked/new, and never tries deeper. remove_all works from the bottom up, so
    // its first refusal is the file locked/sub/f, reported under the name of remove. copy_file may
    // read its source, but is refused when it creates locked/copy.
    const struct {
        const char* name;
        std::function<void()> op;
        tavik_test::expected_error error;
    } cases[] = {
        {"create_directory",
         [&] { fs::create_directory(p("locked/new")); },
         {"tavik::filesystem::create_directory", EACCES, at("locked/new"), ""}},
        {"create_directories",
         [&] { fs::create_directories(p("locked/new/deeper")); },
         {"tavik::filesystem::create_directory", EACCES, at("locked/new"), ""}},
        {"create_directories below",
         [&] { fs::create_directories(p("locked/sub/new")); },
         {"tavik::filesystem::create_directory", EACCES, at("locked/sub/new"), ""}},
        {"remove",
         [&] { fs::remove(p("locked/sub/f")); },
         {"tavik::filesystem::remove", EACCES, at("locked/sub/f"), ""}},
        {"remove_all",
         [&] { fs::remove_all(p("locked")); },
         {"tavik::filesystem::remove", EACCES, at("locked/sub/f"), ""}},
        {"rename",
         [&] { fs::rename(p("locked/sub/f"), p("locked/g")); },
         {"tavik::filesystem::rename", EACCES, at("locked/sub/f"), at("locked/g")}},
        {"copy_file",
         [&] { fs::copy_file(p("locked/sub/f"), p("locked/copy")); },
         {"tavik::filesystem::copy_file", EACCES, at("locked/sub/f"), at("locked/copy")}},
        {"last_write_time",
         [&] { fs::last_write_time(p("locked/sub/f"), 0); },
         {"tavik::filesystem::last_write_time", EPERM, at("locked/sub/f"), ""}},
    };
    // One snapshot serves all cases, because each must leave the tree as it found it; a change
    // made by one case would show up again in the later ones.
    const auto before = snapshot(dir());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(in_child([&] {
                      // Each case gets a child of its own, since privileges are given up for the
                      // whole process; the parent keeps its rights and can still read the tree for
                      // the comparison.
                      if (!tavik_test::drop_privileges())
                          return failed("cannot drop privileges");
                      const std::string wrong = error_mismatch(c.op, c.error);
                      return wrong.empty() ? 0 : failed(std::string(c.name) + ": " + wrong);
                  }),
                  0);
        EXPECT_EQ(changes_outside(before, snapshot(dir())), "");
    }
}

} // namespace
