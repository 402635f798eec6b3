// exists, is_directory and file_size over 100,000 existing files (100
// directories of 1,000): tavik, std::filesystem, and a bare stat (the floor).

#include "scratch_dir.hpp"
#include "support.hpp"

#include <tavik/filesystem/operations.hpp>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <vector>

namespace fs = tavik::filesystem;

namespace {

constexpr std::size_t dir_count = 100;
constexpr std::size_t files_per_dir = 1000;

// Creates the files on the first call and returns the same list afterwards. paths converts this
// one list for each path type, so the contenders query the same files in the same order.
const std::vector<std::string>& file_names()
{
    // Declared before names because the initializer below creates files through it. Being static,
    // it keeps them on disk until the program exits.
    static const tavik_bench::scratch_dir scratch;
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        made.reserve(dir_count * files_per_dir);
        for (std::size_t d = 0; d < dir_count; ++d) {
            const std::string dir = "dir_" + std::to_string(d);
            scratch.make_dir(dir);
            for (std::size_t f = 0; f < files_per_dir; ++f) {
                const std::string rel = dir + "/" + tavik_bench::scratch_dir::entry_name(f);
                // made.size() counts the files so far over all directories, so sizes cycle through
                // 0 to 4,999 without restarting in each one: the first file of dir_1 is 1,000
                // bytes long, the first of dir_5 is empty again.
                scratch.make_file(rel, static_cast<off_t>(made.size() % 5000));
                made.push_back(scratch.at(rel));
            }
        }
        tavik_bench::scratch_dir::settle();
        return made;
    }();
    return names;
}

// Keeps one static list per path type, so the cost of constructing paths stays out of the query
// times.
template <class Path>
const std::vector<Path>& paths()
{
    static const std::vector<Path> made = [] {
        std::vector<Path> result;
        result.reserve(file_names().size());
        for (const std::string& name : file_names()) {
            // Only the library's own path takes fs::native as a second argument. The branch not
            // taken is never instantiated, so it need not compile for the type at hand.
            if constexpr (std::is_same_v<Path, fs::path>)
                result.emplace_back(name, fs::native);
            else
                result.emplace_back(name);
        }
        return result;
    }();
    return made;
}

// Runs query over every path; the sum keeps the calls from being dropped.
template <class Path, class Query>
void over_all(benchmark::State& state, Query query)
{
    // Fetched before the loop, because the first call creates 100,000 files and that must not be
    // timed.
    const std::vector<Path>& all = paths<Path>();
    for (auto _ : state) {
        std::uintmax_t sum = 0;
        // A bool adds 0 or 1 and a size its bytes, so a pass in which every query succeeds gives
        // 100,000 for exists, 0 for is_directory and 249,950,000 for file_size (20 cycles of
        // 12,497,500).
        for (const Path& p : all)
            sum += static_cast<std::uintmax_t>(query(p));
        benchmark::DoNotOptimize(sum);
    }
    tavik_bench::set_items_per_iteration(state, all.size());
}

// A failed stat yields mode 0, which S_ISDIR reports as not a directory.
struct stat raw_stat(const std::string& name)
{
    struct stat st;
    if (::stat(name.c_str(), &st) != 0)
        st.st_mode = 0;
    return st;
}

void exists_tavik(benchmark::State& s)
{
    over_all<fs::path>(s, [](const fs::path& p) { return fs::exists(p); });
}
void exists_std(benchmark::State& s)
{
    over_all<std::filesystem::path>(s, [](const auto& p) { return std::filesystem::exists(p); });
}
// Calls stat directly rather than through raw_stat, since the return code alone is the answer.
void exists_floor(benchmark::State& s)
{
    over_all<std::string>(s, [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    });
}

void is_directory_tavik(benchmark::State& s)
{
    over_all<fs::path>(s, [](const fs::path& p) { return fs::is_directory(p); });
}
void is_directory_std(benchmark::State& s)
{
    over_all<std::filesystem::path>(s,
                                    [](const auto& p) { return std::filesystem::is_directory(p); });
}
void is_directory_floor(benchmark::State& s)
{
    over_all<std::string>(s, [](const std::string& p) { return S_ISDIR(raw_stat(p).st_mode); });
}

void file_size_tavik(benchmark::State& s)
{
    over_all<fs::path>(s, [](const fs::path& p) { return fs::file_size(p); });
}
void file_size_std(benchmark::State& s)
{
    over_all<std::filesystem::path>(s, [](const auto& p) { return std::filesystem::file_size(p); });
}
void file_size_floor(benchmark::State& s)
{
    over_all<std::string>(s, [](const std::string& p) { return raw_stat(p).st_size; });
}

BENCHMARK(exists_tavik)->Name("exists_100k/tavik")->Unit(benchmark::kMillisecond);
BENCHMARK(exists_std)->Name("exists_100k/std")->Unit(benchmark::kMillisecond);
BENCHMARK(exists_floor)->Name("exists_100k/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(is_directory_tavik)->Name("is_directory_100k/tavik")->Unit(benchmark::kMillisecond);
BENCHMARK(is_directory_std)->Name("is_directory_100k/std")->Unit(benchmark::kMillisecond);
BENCHMARK(is_directory_floor)->Name("is_directory_100k/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(file_size_tavik)->Name("file_size_100k/tavik")->Unit(benchmark::kMillisecond);
BENCHMARK(file_size_std)->Name("file_size_100k/std")->Unit(benchmark::kMillisecond);
BENCHMARK(file_size_floor)->Name("file_size_100k/floor")->Unit(benchmark::kMillisecond);

} // namespace
