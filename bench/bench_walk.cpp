// Walking a tree of 202,221 entries in 2,021 directories (tree.hpp): tavik's
// walk against std::filesystem::recursive_directory_iterator and against a
// bare depth-first loop that opens each directory relative to its parent
// (the floor), first reading each entry's path and type, then each size as
// well; and the walk on every hardware thread against one thread.

#include "scratch_dir.hpp"
#include "support.hpp"
#include "tree.hpp"

#include <tavik/filesystem/walk.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = tavik::filesystem;

namespace {

struct tree {
    std::string top;
    std::size_t entries;
};

// Builds the tree on the first call and returns the same one afterwards; the walks only read it,
// so all benchmarks here share it. scratch comes first because the initializer uses it, and being
// static it keeps the tree on disk until exit.
const tree& the_tree()
{
    static const tavik_bench::scratch_dir scratch;
    static const tree made = [] {
        const std::string top = scratch.at("tree");
        const std::size_t entries = tavik_bench::make_tree(top);
        tavik_bench::scratch_dir::settle();
        return tree{top, entries};
    }();
    return made;
}

// entries is the count from the last iteration. A walk that missed something, say 202,220 instead
// of 202,221, ends as an error rather than a figure, since doing less work would look like speed.
void finish(benchmark::State& state, std::size_t entries)
{
    if (entries != the_tree().entries)
        state.SkipWithError("wrong number of entries");
    tavik_bench::set_items_per_iteration(state, the_tree().entries);
}

// What each implementation reads of an entry, summed so that none is skipped.
struct sums {
    // Atomic so that the callback in walk_tavik can add from several threads. Relaxed order is
    // enough, as only the totals matter and they are read after the walk returns.
    std::atomic<std::size_t> entries{0};
    std::atomic<std::size_t> chars{0};
    std::atomic<std::uintmax_t> bytes{0};
};

void walk_tavik(benchmark::State& state, bool sizes, unsigned threads)
{
    const fs::path top(the_tree().top, fs::native);
    fs::walk_options options;
    options.threads = threads;
    std::size_t entries = 0;
    for (auto _ : state) {
        sums s;
        entries = fs::walk(
            top,
            [&](const fs::walk_entry& e) {
                // Adding the type's number to the path length makes the walk deliver both. The sum
                // is never compared with another implementation's.
                s.chars.fetch_add(e.path().string().size() + static_cast<int>(e.type()),
                                  std::memory_order_relaxed);
                if (sizes)
                    s.bytes.fetch_add(e.status().size, std::memory_order_relaxed);
                return fs::walk_action::proceed;
            },
            options);
        benchmark::DoNotOptimize(s.chars.load());
        benchmark::DoNotOptimize(s.bytes.load());
    }
    finish(state, entries);
}

void walk_std(benchmark::State& state, bool sizes)
{
    const std::filesystem::path top(the_tree().top);
    std::size_t entries = 0;
    for (auto _ : state) {
        std::size_t chars = 0;
        std::uintmax_t bytes = 0;
        // recursive_directory_iterator does not yield the directory it starts from, so top is
        // counted here.
        entries = 1;
        for (const std::filesystem::directory_entry& e :
             std::filesystem::recursive_directory_iterator(top)) {
            ++entries;
            // Without sizes a symlink adds 2, a directory 1 and anything else 0. is_symlink is
            // asked first because is_directory follows links.
            if (!sizes) {
                // The entry's cached type, as the directory read gave it.
                chars += e.path().native().size() + (e.is_symlink() ? 2 : e.is_directory());
                continue;
            }
            // Two queries by path for a regular file, one for a directory: 202,220 symlink_status
            // calls and 200,200 file_size calls in a pass.
            const std::filesystem::file_status st = std::filesystem::symlink_status(e.path());
            chars += e.path().native().size() + static_cast<int>(st.type());
            if (std::filesystem::is_regular_file(st))
                bytes += std::filesystem::file_size(e.path());
        }
        benchmark::DoNotOptimize(chars);
        benchmark::DoNotOptimize(bytes);
    }
    finish(state, entries);
}

// The floor: depth first by descriptor, the path formed in one reused
// string, the type from the directory read, with sizes one fstatat each.
std::size_t floor_walk(int dir_fd, std::string& ph, bool sizes, sums& s)
{
    // The stream takes over dir_fd and closedir below closes it, so the caller must not close it
    // as well.
    DIR* stream = ::fdopendir(dir_fd);
    const std::size_t base = ph.size();
    std::size_t entries = 0;
    while (const dirent* e = ::readdir(stream)) {
        // Following "." would descend into the same directory again without end, and ".." would
        // climb out of the tree.
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        // Drops the previous entry's name. With ph "/t" on entry, base is 2, and "/t/dir_0" is cut
        // back to "/t" before "/dir_1" is appended.
        ph.resize(base);
        ph += '/';
        ph += e->d_name;
        ++entries;
        s.chars.fetch_add(ph.size() + e->d_type, std::memory_order_relaxed);
        if (sizes) {
            struct stat st;
            if (::fstatat(::dirfd(stream), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                s.bytes.fetch_add(static_cast<std::uintmax_t>(st.st_size),
                                  std::memory_order_relaxed);
        }
        if (e->d_type == DT_DIR) {
            // Opening by name relative to the parent spares resolving the whole path again. If it
            // fails, the subtree is left out of the count and finish reports the mismatch.
            const int fd = ::openat(::dirfd(stream), e->d_name,
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0)
                entries += floor_walk(fd, ph, sizes, s);
        }
    }
    ph.resize(base);
    ::closedir(stream);
    // Excludes the directory itself, which its parent has counted. A sub_ directory returns 100, a
    // dir_ one 10 + 100 + 100 * 100 = 10,110, and top 20 * 10,111 = 202,220, to which walk_floor
    // adds 1 for top.
    return entries;
}

void walk_floor(benchmark::State& state, bool sizes)
{
    std::size_t entries = 0;
    for (auto _ : state) {
        sums s;
        std::string ph = the_tree().top;
        entries =
            1 + floor_walk(::open(ph.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), ph, sizes, s);
        benchmark::DoNotOptimize(s.chars.load());
        benchmark::DoNotOptimize(s.bytes.load());
    }
    finish(state, entries);
}

// One thread, so that the comparison with std is like for like. The target of 2.4 means that if
// std takes 240 ms, this may take at most 100 ms.
void types_tavik(benchmark::State& state)
{
    walk_tavik(state, false, 1);
    tavik_bench::set_target_speedup(state, 2.4);
}
void types_std(benchmark::State& state)
{
    walk_std(state, false);
}
void types_floor(benchmark::State& state)
{
    walk_floor(state, false);
}
void sizes_tavik(benchmark::State& state)
{
    walk_tavik(state, true, 1);
    tavik_bench::set_target_speedup(state, 2.0);
}
void sizes_std(benchmark::State& state)
{
    walk_std(state, true);
}
void sizes_floor(benchmark::State& state)
{
    walk_floor(state, true);
}
void types_all_threads(benchmark::State& state)
{
    walk_tavik(state, false, 0);
}
// The same walk as types_tavik, but without a target: it is the baseline for types_all_threads
// under the walk_types_threads names.
void types_one_thread(benchmark::State& state)
{
    walk_tavik(state, false, 1);
}
void sizes_all_threads(benchmark::State& state)
{
    walk_tavik(state, true, 0);
}
void sizes_one_thread(benchmark::State& state)
{
    walk_tavik(state, true, 1);
}

// Wall-clock time is used throughout, because the CPU time of the calling thread would leave out
// the work of other threads in the all-threads cases.
BENCHMARK(types_tavik)->Name("walk_types/tavik")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(types_std)->Name("walk_types/std")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(types_floor)->Name("walk_types/floor")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sizes_tavik)->Name("walk_sizes/tavik")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sizes_std)->Name("walk_sizes/std")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sizes_floor)->Name("walk_sizes/floor")->Unit(benchmark::kMillisecond)->UseRealTime();
// Every hardware thread (tavik) against the calling thread alone (one_thread).
BENCHMARK(types_all_threads)
    ->Name("walk_types_threads/tavik")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(types_one_thread)
    ->Name("walk_types_threads/one_thread")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(sizes_all_threads)
    ->Name("walk_sizes_threads/tavik")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(sizes_one_thread)
    ->Name("walk_sizes_threads/one_thread")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
