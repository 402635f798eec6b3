// Reading every entry's path in one directory of 100,000 files: tavik's
// directory_iterator, std::filesystem::directory_iterator, and bare
// opendir/readdir loops that form the same paths: the floor, and the floor
// with the reads tavik makes (readdir_r, and readdir_r after asking sysconf).

#include "scratch_dir.hpp"
#include "support.hpp"

#include <tavik/filesystem/operations.hpp>

#include <benchmark/benchmark.h>

#include <climits>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

namespace fs = tavik::filesystem;

namespace {

constexpr std::size_t entry_count = 100000;

// The statics build the files on the first call, so every case reads the same directory. Callers
// fetch the name before their timing loop, which keeps the creation of the files out of the
// measured time.
const std::string& big_dir_name()
{
    // Declared before name because the lambda below writes through it; it is also destroyed after
    // name at exit.
    static const tavik_bench::scratch_dir scratch;
    static const std::string name = [] {
        scratch.make_dir("big");
        for (std::size_t i = 0; i < entry_count; ++i)
            scratch.make_file("big/" + tavik_bench::scratch_dir::entry_name(i));
        tavik_bench::scratch_dir::settle();
        return scratch.at("big");
    }();
    return name;
}

void finish(benchmark::State& state, std::size_t entries)
{
    // entries holds the count of the last iteration, since the callers reset it each time round. A
    // reader that stops early, or that counts "." and "..", ends up here.
    if (entries != entry_count)
        state.SkipWithError("wrong number of entries");
    tavik_bench::set_items_per_iteration(state, entry_count);
}

void iterate_tavik(benchmark::State& state)
{
    const fs::path dir(big_dir_name(), fs::native);
    std::size_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        std::size_t chars = 0;
        // The iterator is made inside the timed loop, so opening and closing the directory count
        // along with the reads.
        for (const fs::path& entry : fs::directory_iterator(dir)) {
            chars += entry.string().size();
            ++entries;
        }
        // Keeps chars alive, so the compiler cannot drop the reads of the path lengths that feed
        // it.
        benchmark::DoNotOptimize(chars);
    }
    finish(state, entries);
    tavik_bench::set_target_speedup(state, 1.8);
}

void iterate_std(benchmark::State& state)
{
    const std::filesystem::path dir(big_dir_name());
    std::size_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        std::size_t chars = 0;
        for (const std::filesystem::directory_entry& entry :
             std::filesystem::directory_iterator(dir)) {
            // native() gives a reference to the stored string, so taking the length copies
            // nothing.
            chars += entry.path().native().size();
            ++entries;
        }
        benchmark::DoNotOptimize(chars);
    }
    finish(state, entries);
}

// The floor: one read per entry through read(stream, record), the path
// formed in one reused string.
template <class Read>
void iterate_floor_with(benchmark::State& state, Read read)
{
    const std::string& dir = big_dir_name();
    // Room for the struct and a name of NAME_MAX bytes with its terminating null, however short
    // d_name is declared.
    std::unique_ptr<char[]> record(new char[sizeof(dirent) + NAME_MAX + 1]);
    // Starts a dirent's lifetime in the raw buffer. The type is trivial, so freeing the buffer is
    // all the cleanup it needs.
    dirent* const entry_record = ::new (record.get()) dirent;
    std::size_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        std::size_t chars = 0;
        DIR* stream = ::opendir(dir.c_str());
        std::string entry = dir + "/";
        // Length of the directory name with its slash: for "/x/big/" it is 7, and each file name
        // is written from there.
        const std::size_t base = entry.size();
        while (const dirent* e = read(stream, entry_record)) {
            // The raw stream also reports the directory itself and its parent; counting them would
            // give 100,002 entries.
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            // Cuts off the previous name but keeps the string's capacity, so once it has grown
            // there are no more allocations.
            entry.resize(base);
            entry += e->d_name;
            chars += entry.size();
            ++entries;
        }
        ::closedir(stream);
        benchmark::DoNotOptimize(chars);
    }
    finish(state, entries);
}

// Takes the unused record so that it fits the same Read parameter as the re-entrant readers. The
// result belongs to the stream and lasts until its next read, which is long enough for the loop.
const dirent* plain_read(DIR* stream, dirent*)
{
    return ::readdir(stream);
}

// The re-entrant read tavik uses when the system offers it.
const dirent* reentrant_read(DIR* stream, dirent* record)
{
    // At the end of the directory readdir_r returns 0 and sets result to null, so the end and an
    // error both reach the loop as null.
    dirent* result = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return ::readdir_r(stream, record, &result) == 0 ? result : nullptr;
#pragma GCC diagnostic pop
}

// As tavik reads: the thread-safe functions option asked at every read.
const dirent* reentrant_read_asking(DIR* stream, dirent* record)
{
    // The answer is thrown away: the cost of asking is what this case adds to reentrant_read.
    benchmark::DoNotOptimize(::sysconf(_SC_THREAD_SAFE_FUNCTIONS));
    return reentrant_read(stream, record);
}

// BENCHMARK registers functions that take only the state, so each reader gets a thin wrapper of
// its own.
void iterate_floor(benchmark::State& state)
{
    iterate_floor_with(state, plain_read);
}
void iterate_floor_readdir_r(benchmark::State& state)
{
    iterate_floor_with(state, reentrant_read);
}
void iterate_floor_readdir_r_sysconf(benchmark::State& state)
{
    iterate_floor_with(state, reentrant_read_asking);
}

BENCHMARK(iterate_tavik)->Name("iterate_100k/tavik")->Unit(benchmark::kMillisecond);
BENCHMARK(iterate_std)->Name("iterate_100k/std")->Unit(benchmark::kMillisecond);
BENCHMARK(iterate_floor)->Name("iterate_100k/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(iterate_floor_readdir_r)
    ->Name("iterate_100k/floor_readdir_r")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(iterate_floor_readdir_r_sysconf)
    ->Name("iterate_100k/floor_readdir_r_sysconf")
    ->Unit(benchmark::kMillisecond);

} // namespace
