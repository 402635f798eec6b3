// remove_all of the generated tree (tree.hpp, 202,221 entries in 2,021
// directories) and of one flat directory of 100,000 files, on one thread and
// on every hardware thread, against std::filesystem::remove_all and rm -rf
// run as a process. Each case runs once on a fresh copy: making it, outside
// the timed region, takes longer than removing it. The files live under
// $TAVIK_BENCH_DIR (default /var/tmp), a real disk rather than tmpfs.

#include "run_command.hpp"
#include "scratch_dir.hpp"
#include "tree.hpp"

#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/path.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tfs = tavik::filesystem;

namespace {

constexpr int flat_files = 100000;

// Times remove on a fresh tree that make builds.
template <class Make, class Remove>
void remove_fresh(benchmark::State& state, Make make, Remove remove)
{
    const tavik_bench::scratch_dir scratch;
    const std::string top = scratch.at("tree");
    std::size_t entries = 0;
    for (auto _ : state) {
        entries = make(top);
        tavik_bench::scratch_dir::settle();
        const auto start = std::chrono::steady_clock::now();
        remove(top);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        struct stat st;
        if (::lstat(top.c_str(), &st) == 0) {
            state.SkipWithError("the tree is still there");
            break;
        }
    }
    state.counters["paths"] = static_cast<double>(entries);
}

std::size_t make_tree(const std::string& top)
{
    return tavik_bench::make_tree(top);
}

std::size_t make_flat(const std::string& top)
{
    return tavik_bench::make_flat(top, flat_files);
}

void tavik_one_thread(const std::string& top)
{
    tfs::remove_all(tfs::path(top, tfs::native));
}

void tavik_all_threads(const std::string& top)
{
    tfs::remove_options options;
    options.threads = 0;
    tfs::remove_all(tfs::path(top, tfs::native), options);
}

void std_remove_all(const std::string& top)
{
    std::filesystem::remove_all(top);
}

void rm_rf(const std::string& top)
{
    tavik_bench::run_command({"rm", "-rf", top});
}

#define TAVIK_REMOVE_BENCHMARK(make, remove, name)                                                 \
    BENCHMARK_CAPTURE(remove_fresh, remove, make, remove)                                          \
        ->Name(name)                                                                               \
        ->Iterations(1)                                                                            \
        ->UseManualTime()                                                                          \
        ->Unit(benchmark::kMillisecond)

// all_threads is tavik with threads = 0: below 1 against tavik (one thread)
// means faster.
TAVIK_REMOVE_BENCHMARK(make_tree, tavik_one_thread, "remove_tree_202k/tavik");
TAVIK_REMOVE_BENCHMARK(make_tree, tavik_all_threads, "remove_tree_202k/all_threads");
TAVIK_REMOVE_BENCHMARK(make_tree, std_remove_all, "remove_tree_202k/std");
TAVIK_REMOVE_BENCHMARK(make_tree, rm_rf, "remove_tree_202k/rm_rf");
TAVIK_REMOVE_BENCHMARK(make_flat, tavik_one_thread, "remove_flat_100k/tavik");
TAVIK_REMOVE_BENCHMARK(make_flat, tavik_all_threads, "remove_flat_100k/all_threads");
TAVIK_REMOVE_BENCHMARK(make_flat, std_remove_all, "remove_flat_100k/std");
TAVIK_REMOVE_BENCHMARK(make_flat, rm_rf, "remove_flat_100k/rm_rf");

} // namespace
