// Every operation under memory exhaustion: the global operator new of this
// executable refuses the Nth allocation (or the Nth and all after it), for
// N = 0, 1, ... until the operation runs through without a refusal. At every
// N the operation completes with its usual result or throws std::bad_alloc
// or filesystem_error; it gives back every block and every descriptor.

#include <tavik/filesystem/convenience.hpp>
#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/path.hpp>

#include "failing_allocation.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = tavik::filesystem;

namespace {

// An operation renders its result as text, so a run under exhaustion can be
// compared with a run without it.
using operation = std::function<std::string()>;

// How one run ended. run_once fills result only for completed and filesystem_error; for the other
// two endings it stays empty.
struct outcome {
    enum kind { completed, out_of_memory, filesystem_error, other } how = completed;
    std::string result; // the operation's text, or the error's what()
};

// One run with allocations refused as arm() sets up; nothing allocates while
// armed but the operation itself.
outcome run_once(const operation& op, const std::function<void()>& arm, bool& refused)
{
    outcome out;
    // Holding the exception here postpones its classification until allocations work again:
    // copying what() into out.result may itself allocate, and a refusal there would escape from
    // run_once instead of being recorded.
    std::exception_ptr failure;
    arm();
    try {
        out.result = op();
    } catch (...) {
        failure = std::current_exception();
    }
    // Read before the allocator is disarmed and whichever way op ended, so the flag also tells of
    // a refusal that op swallowed.
    refused = tavik_test::allocation_refused();
    tavik_test::allow_all_allocations();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::bad_alloc&) {
            out.how = outcome::out_of_memory;
        } catch (const fs::filesystem_error& e) {
            out.how = outcome::filesystem_error;
            out.result = e.what();
        } catch (...) {
            out.how = outcome::other;
        }
    }
    return out;
}

// Runs op for N = 0, 1, ... in both refusal modes; reset restores what op
// changes on disk before every run.
void expect_safe_under_exhaustion(
    const operation& op, const std::function<void()>& reset = [] {})
{
    // The first run sets up what stays for the process (statics, the
    // library's own lazily built state), and gives the expected outcome.
    reset();
    bool refused = false;
    // The baseline may be a filesystem_error as well as a completion, so operations meant to fail
    // can be tested too; the two other endings stop the test here.
    const outcome expected = run_once(op, tavik_test::allow_all_allocations, refused);
    ASSERT_NE(expected.how, outcome::other);
    ASSERT_NE(expected.how, outcome::out_of_memory);

    // Refusing a single allocation lets later ones succeed, which exercises code that recovers and
    // carries on. Refusing all from n on also denies memory to whatever runs after the first
    // failure, such as the building of an error message.
    for (const bool only_one : {true, false}) {
        long n = 0;
        for (;; ++n) {
            SCOPED_TRACE((only_one ? "refusing allocation " : "refusing from allocation ") +
                         std::to_string(n));
            // The bound turns an operation that is refused at each n into a failure instead of an
            // endless loop.
            ASSERT_LT(n, 100000) << "the operation never ran through";
            reset();
            const std::vector<int> fds_before = tavik_test::open_descriptors();
            // The order of the two snapshots matters: the vector fds_before owns heap memory, so
            // it must exist before blocks are counted, or the later count would include it and
            // report a leak.
            const long live_before = tavik_test::live_allocations();
            {
                // The braces end the life of out before the block count is compared; its result
                // string may own a heap block that would otherwise show up as leaked.
                const outcome out = run_once(
                    op,
                    [&] {
                        only_one ? tavik_test::fail_nth_allocation(n)
                                 : tavik_test::fail_allocations_from(n);
                    },
                    refused);
                EXPECT_NE(out.how, outcome::other);
                // Without a refusal the run must match the baseline in both ending and text. With
                // one, std::bad_alloc is accepted, and so is a filesystem_error where the baseline
                // completed; but a run that completes like the baseline must give the same full
                // result.
                if (!refused) {
                    EXPECT_EQ(out.how, expected.how);
                    EXPECT_EQ(out.result, expected.result);
                } else if (out.how == expected.how && out.how == outcome::completed) {
                    EXPECT_EQ(out.result, expected.result) << "completed with a wrong result";
                } else if (out.how == expected.how && out.how == outcome::filesystem_error &&
                           !out.result.empty()) {
                    EXPECT_EQ(out.result, expected.result) << "an error with a wrong message";
                }
            }
            EXPECT_EQ(tavik_test::live_allocations(), live_before) << "blocks leaked";
            EXPECT_EQ(tavik_test::open_descriptors(), fds_before) << "descriptors left open";
            // The first n without a refusal ends the loop. For an operation that makes three
            // allocations, n = 0, 1 and 2 are refused, n = 3 runs through and n stays at 3 for the
            // check below.
            if (!refused)
                break;
        }
        EXPECT_GT(n, 0) << "the operation allocates nothing, so nothing was refused";
    }
}

// Long enough that no string holding it fits the small-string buffer.
const std::string long_relative = "a_directory_name_of_some_length/and_another_one/file.txt";

std::string elements_forward(const fs::path& p)
{
    std::string text;
    for (fs::path::iterator it = p.begin(); it != p.end(); ++it)
        text += *it + "|";
    return text;
}

std::string elements_backward(const fs::path& p)
{
    std::string text;
    // The walk starts at end(), which has no element, so the decrement has to come before the
    // dereference.
    for (fs::path::iterator it = p.end(); it != p.begin();)
        text += *--it + "|";
    return text;
}

TEST(out_of_memory, path_operations)
{
    const fs::path p("/" + long_relative);
    // Each name in q is cancelled by the ".." after it, so p / q in the "normalize" case comes
    // back to the text of p.
    const fs::path q("x_long_enough_to_allocate_on_its_own/../y_also_rather_long/..");
    const struct {
        const char* name;
        operation op;
    } cases[] = {
        {"construct with the default check", [] { return fs::path(long_relative).string(); }},
        {"construct from characters",
         [] { return fs::path(long_relative.c_str(), fs::portable_posix_name).string(); }},
        {"construct a refused name",
         [] { return fs::path(long_relative + "/a:b", fs::windows_name).string(); }},
        {"append", [&] { return (p / q).string(); }},
        {"append to itself",
         [&] {
             fs::path r = p;
             // The alias makes source and destination one object, so an append that reallocates
             // must not go on reading from the old buffer. r is a fresh copy because p is shared
             // by all runs.
             const fs::path& same = r;
             return (r /= same).string();
         }},
        {"leaf and branch", [&] { return p.leaf() + "|" + p.branch_path().string(); }},
        {"relative and root", [&] { return p.relative_path().string() + p.root_path().string(); }},
        {"has parts",
         [&] {
             return std::to_string(p.has_branch_path()) + std::to_string(p.has_relative_path());
         }},
        {"walk forward", [&] { return elements_forward(p); }},
        {"walk backward", [&] { return elements_backward(p); }},
        {"normalize",
         [&] {
             fs::path r = p / q;
             return r.normalize().string();
         }},
        {"replace the leaf",
         [&] {
             fs::path r = p;
             r.m_replace_leaf("a_replacement_leaf_long_enough_to_allocate");
             return r.string();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_safe_under_exhaustion(c.op);
    }
}

// Ordering and equality compare the elements where they stand: with every
// allocation refused they still give their results.
TEST(out_of_memory, comparisons_allocate_nothing)
{
    const fs::path p("/" + long_relative);
    // Extra slashes at the front and the end make same differ from p in text but not in elements,
    // which is why the comparisons below expect the two to be equal and neither to be less.
    const fs::path same("//" + long_relative + "/", fs::native);
    const fs::path q("x_long_enough_to_allocate_on_its_own/../y_also_rather_long/..");
    // The three paths are built before allocations are refused, and only bools on the stack are
    // written until they are allowed again; the assertions come afterwards because the test
    // library may allocate.
    tavik_test::fail_allocations_from(0);
    const bool results[] = {p < q, q < p, p == q, p != q, p == same, same < p, p < same};
    const bool refused = tavik_test::allocation_refused();
    tavik_test::allow_all_allocations();
    EXPECT_FALSE(refused);
    const bool expected[] = {true, false, false, true, true, false, false};
    EXPECT_TRUE(std::equal(std::begin(results), std::end(results), std::begin(expected)));
}

TEST(out_of_memory, completion_and_convenience)
{
    const fs::path p("/" + long_relative + ".tar.gz");
    const struct {
        const char* name;
        operation op;
    } cases[] = {
        {"current_path", [] { return fs::current_path().string(); }},
        {"system_complete", [] { return fs::system_complete(long_relative).string(); }},
        {"complete", [&] { return fs::complete(long_relative, p).string(); }},
        {"extension and basename", [&] { return fs::extension(p) + "|" + fs::basename(p); }},
        {"change_extension",
         [&] { return fs::change_extension(p, ".a_new_extension_long_enough").string(); }},
        {"change_extension to a refused name",
         [&] { return fs::change_extension(p, ".x:y").string(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_safe_under_exhaustion(c.op);
    }
}

// Only the first successful initial_path call reads the working directory,
// so its calls are run in a fresh process (a death test's), where none has
// succeeded yet: each one that runs out of memory must leave the next to try
// again, and the one that succeeds keeps the working directory whole.
TEST(out_of_memory, initial_path_until_a_first_call_succeeds)
{
    // The threadsafe style runs the executable again for the death test, so the statement starts
    // with no initial_path call behind it, whatever tests ran earlier in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit status: 0 after at least one turn of the loop and then a
    // whole result, 2 for a wrong path, 3 if even the first call met no refusal, 4 if a thousand
    // turns never ended. Only 0 passes.
    EXPECT_EXIT(
        {
            const std::string expected = fs::current_path().string();
            for (long n = 0; n < 1000; ++n) {
                tavik_test::fail_nth_allocation(n);
                try {
                    const fs::path& kept = fs::initial_path();
                    // A call may succeed even though an allocation was refused; the loop then goes
                    // on, and a later call that meets no refusal ends the child.
                    const bool refused = tavik_test::allocation_refused();
                    tavik_test::allow_all_allocations();
                    if (kept.string() != expected)
                        std::_Exit(2);
                    // Nothing to refuse at once: an earlier call had succeeded.
                    if (!refused)
                        std::_Exit(n > 0 ? 0 : 3);
                } catch (const std::bad_alloc&) {
                    tavik_test::allow_all_allocations();
                }
            }
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(out_of_memory, filesystem_error_construction_and_copies)
{
    const fs::path p1("/" + long_relative), p2(long_relative + ".copy");
    // The texts hold only error codes: should an exception built under exhaustion lose its
    // message, the run may still complete, but it must report the right code.
    const struct {
        const char* name;
        operation op;
    } cases[] = {
        {"who and message",
         [] {
             const fs::filesystem_error e("tavik::filesystem::path", long_relative);
             return std::to_string(e.error());
         }},
        {"one path and a message",
         [&] {
             const fs::filesystem_error e("tavik::filesystem::file_size", p1,
                                          "invalid: is a directory", fs::is_directory_error);
             return std::to_string(e.error());
         }},
        {"two paths, thrown and caught",
         [&]() -> std::string {
             try {
                 throw fs::filesystem_error("tavik::filesystem::copy_file", p1, p2, ENOSPC);
             } catch (const fs::filesystem_error& e) {
                 // Copying while the original is still being handled puts the copy constructor
                 // under refusal too, and both codes are then read from the copy.
                 const fs::filesystem_error copy(e);
                 return std::to_string(copy.native_error()) + std::to_string(copy.error());
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_safe_under_exhaustion(c.op);
    }
}

class out_of_memory_on_disk : public tavik_test::temp_dir_test {};

TEST_F(out_of_memory_on_disk, status_queries)
{
    // The first 31 characters of long_relative are its first element,
    // "a_directory_name_of_some_length", so the name holds no '/' and the file lands directly in
    // the temporary directory.
    const std::string file = at(long_relative.substr(0, 31) + ".file");
    tavik_test::write_file(file, "contents");
    const std::string missing = at("missing/" + long_relative);
    const struct {
        const char* name;
        operation op;
    } cases[] = {
        {"exists",
         [&] { return std::to_string(fs::exists(missing)) + std::to_string(fs::exists(file)); }},
        {"symbolic_link_exists", [&] { return std::to_string(fs::symbolic_link_exists(file)); }},
        {"is_directory", [&] { return std::to_string(fs::is_directory(dir())); }},
        {"is_directory on a missing path",
         [&] { return std::to_string(fs::is_directory(missing)); }},
        {"equivalent", [&] { return std::to_string(fs::equivalent(file, file)); }},
        {"equivalent on missing paths",
         [&] { return std::to_string(fs::equivalent(missing, missing + "2")); }},
        {"file_size", [&] { return std::to_string(fs::file_size(file)); }},
        {"file_size of a directory", [&] { return std::to_string(fs::file_size(dir())); }},
        {"last_write_time", [&] { return std::to_string(fs::last_write_time(file) > 0); }},
        {"last_write_time on a missing path",
         [&] { return std::to_string(fs::last_write_time(missing)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_safe_under_exhaustion(c.op);
    }
}

TEST_F(out_of_memory_on_disk, directory_iteration)
{
    // Names longer than the placeholder leaf, so replacing it allocates too.
    for (const char* name : {"an_entry_name_well_past_any_small_string_buffer",
                             "another_entry_name_longer_than_the_first_one_was"})
        tavik_test::write_file(at(name), "");
    ASSERT_EQ(::mkdir(at("empty_directory_of_a_long_enough_name").c_str(), 0755), 0);
    // The member function needs this-> here, because the local dir already hides it within its own
    // initializer.
    const fs::path dir(this->dir(), fs::native);
    const struct {
        const char* name;
        operation op;
    } cases[] = {
        {"walk",
         [&] {
             std::vector<std::string> names;
             for (fs::directory_iterator it(dir), end; it != end; ++it)
                 names.push_back(it->leaf());
             // The order in which a directory lists its entries is unspecified, so the names are
             // sorted to make the text comparable between runs.
             std::sort(names.begin(), names.end());
             std::string text;
             for (const std::string& name : names)
                 text += name + "|";
             return text;
         }},
        {"copies sharing one position",
         [&] {
             fs::directory_iterator it(dir);
             fs::directory_iterator copy = it;
             // This takes the leaf of the old entry while copy moves on. As the two iterators
             // share one position, it has moved too, and both comparisons below hold, giving "11".
             // The directory has three entries, so a second one is there to read.
             const std::string first = (copy++)->leaf();
             return std::to_string(first != it->leaf()) + std::to_string(copy == it);
         }},
        {"is_empty", [&] { return std::to_string(fs::is_empty(dir)); }},
        {"is_empty of an empty directory",
         [&] { return std::to_string(fs::is_empty(at("empty_directory_of_a_long_enough_name"))); }},
        {"opening a missing directory",
         [&] {
             return std::to_string(fs::directory_iterator(at("missing")) ==
                                   fs::directory_iterator());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_safe_under_exhaustion(c.op);
    }
}

TEST_F(out_of_memory_on_disk, modifying_operations)
{
    const std::string name = long_relative.substr(0, 31);
    const std::string file = at(name + ".file"), moved = at(name + ".moved");
    const std::string copy = at(name + ".copy"), tree = at(name + ".tree");
    const std::string contents = tavik_test::random_bytes(70000);
    const auto make_file = [&] { tavik_test::write_file(file, contents); };
    // Clears whatever an earlier run left before building again, as mkdir fails on a directory
    // that exists. The list goes from parent to child because mkdir creates one level only. The
    // tree ends up with three nested directories and two files.
    const auto make_tree = [&] {
        std::system(("rm -rf '" + tree + "'").c_str());
        for (const std::string& d : {tree, tree + "/" + name, tree + "/" + name + "/" + name})
            ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
        tavik_test::write_file(tree + "/" + name + "/f", "x");
        tavik_test::write_file(tree + "/" + name + "/" + name + "/g", "y");
    };
    const struct {
        const char* name;
        operation op;
        // Runs before the baseline and before each n. These operations consume, create or change
        // files, so without it a run would start from what the previous one left.
        std::function<void()> reset;
    } cases[] = {
        {"last_write_time set",
         [&] {
             fs::last_write_time(file, 1000000000);
             return std::to_string(fs::last_write_time(file));
         },
         make_file},
        {"remove", [&] { return std::to_string(fs::remove(file)); }, make_file},
        {"remove_all", [&] { return std::to_string(fs::remove_all(tree)); }, make_tree},
        {"remove_all of a missing path",
         [&] { return std::to_string(fs::remove_all(tree + "/missing")); }, [] {}},
        {"rename",
         [&] {
             // A completed rename gives "01": gone from the old name, present at the new one. The
             // reset then removes the target and writes the source again.
             fs::rename(file, moved);
             return std::to_string(fs::exists(file)) + std::to_string(fs::exists(moved));
         },
         [&] {
             ::unlink(moved.c_str());
             make_file();
         }},
        {"rename onto an existing file",
         [&] {
             fs::rename(file, file);
             return std::string();
         },
         make_file},
        {"copy_file",
         [&] {
             // The reset unlinks the copy first, so a leftover from a refused run cannot be in the
             // way, and a completed run must report all 70000 bytes.
             fs::copy_file(file, copy);
             return std::to_string(fs::file_size(copy));
         },
         [&] {
             ::unlink(copy.c_str());
             make_file();
         }},
        {"create_directories",
         [&] { return std::to_string(fs::create_directories(tree + "/" + name + "/" + name)); },
         [&] { std::system(("rm -rf '" + tree + "'").c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_safe_under_exhaustion(c.op, c.reset);
    }
}

TEST_F(out_of_memory_on_disk, create_directory)
{
    const std::string made = at(long_relative.substr(0, 31));
    // The reset undoes the directory a previous run made, so create_directory has something to
    // create each time; before the first run rmdir finds nothing and its failure is ignored.
    expect_safe_under_exhaustion([&] { return std::to_string(fs::create_directory(made)); },
                                 [&] { ::rmdir(made.c_str()); });
    const std::string file = at("a_regular_file_in_the_way_of_a_directory");
    tavik_test::write_file(file, "");
    // This case and the next need no reset: a regular file stands at the one path and the other
    // has no parent directory, so no run leaves a new directory for the following one.
    expect_safe_under_exhaustion([&] { return std::to_string(fs::create_directory(file)); });
    expect_safe_under_exhaustion(
        [&] { return std::to_string(fs::create_directory(at("no/such/parent/x"))); });
}

} // namespace
