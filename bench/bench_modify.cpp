// Removing a tree of 100,000 files in 1,000 directories, copying a 1 GiB
// file and copying a 3 GiB sparse file that holds 1 MiB of data, against
// std::filesystem and the shell's rm and cp. Each case runs
// once: making the tree or the file, outside the timed region, takes longer
// than using it. The files live under $TAVIK_BENCH_DIR (default /var/tmp),
// which should be a real disk rather than tmpfs.

#include "run_command.hpp"

#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/path.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// 1,000 directories of 100 files each give the 100,000 files.
const int tree_dirs = 1000;
const int files_per_dir = 100;
const std::size_t big_file_size = std::size_t{1} << 30;

// The process id keeps two runs at the same time apart: process 4711 gets
// "/var/tmp/tavik_bench_4711_tree" for "tree" when the variable is not set.
std::string scratch(const char* leaf)
{
    // A variable that is set but empty counts as unset; otherwise the names would land in the root
    // directory.
    const char* dir = std::getenv("TAVIK_BENCH_DIR");
    return std::string(dir && *dir ? dir : "/var/tmp") + "/tavik_bench_" +
           std::to_string(::getpid()) + "_" + leaf;
}

// lstat does not follow links, so a dangling symbolic link still counts as an entry. Any lstat
// error reads as "not there".
bool entry_exists(const std::string& name)
{
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
}

// Empty files, so that the removal and not the freeing of data is measured;
// written back before the clock starts.
bool make_tree(const std::string& top)
{
    // mkdir fails when the name is taken, so a leftover tree is reported as a failure instead of
    // being measured with unknown contents.
    if (::mkdir(top.c_str(), 0755) != 0)
        return false;
    for (int d = 0; d < tree_dirs; ++d) {
        const std::string dir = top + "/d" + std::to_string(d);
        if (::mkdir(dir.c_str(), 0755) != 0)
            return false;
        for (int f = 0; f < files_per_dir; ++f) {
            const int fd = ::creat((dir + "/f" + std::to_string(f)).c_str(), 0644);
            if (fd < 0)
                return false;
            ::close(fd);
        }
    }
    ::sync();
    return true;
}

// Times remove(top) by hand. The removal uses up its input, so every iteration needs a new tree,
// and making that tree must stay off the clock.
template <class Remove>
void remove_tree(benchmark::State& state, Remove remove)
{
    const std::string top = scratch("tree");
    for (auto _ : state) {
        if (!make_tree(top)) {
            state.SkipWithError("cannot make the tree");
            break;
        }
        // The steady clock never jumps when the system time is adjusted.
        const auto start = std::chrono::steady_clock::now();
        remove(top);
        const auto stop = std::chrono::steady_clock::now();
        // The cases are registered with UseManualTime, so the reported time is the one handed over
        // here, in seconds.
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        // The removers' return values are ignored, so this look at the disk is what tells a failed
        // removal from a fast one.
        if (entry_exists(top)) {
            state.SkipWithError("the tree is still there");
            break;
        }
    }
    // The top, 1,000 directories and 100,000 files: 1 + 1000 * (1 + 100) = 101,001 paths.
    state.counters["paths"] = 1 + tree_dirs * (1 + files_per_dir);
}

// The 1 GiB source, made once, read once so that the page cache holds it,
// and removed at exit.
class big_source {
public:
    // Errors are not reported from here: a failed open or a short write leaves a missing or
    // smaller file, which ready() detects by its size.
    big_source() : m_name(scratch("source"))
    {
        const std::size_t chunk = std::size_t{1} << 20;
        // 1 MiB held as 131,072 words of 8 bytes, so that each generator result fills one word.
        std::unique_ptr<std::uint64_t[]> buf(new std::uint64_t[chunk / 8]);
        // The fixed seed gives the same bytes on every run.
        std::mt19937_64 gen(1);
        const int fd = ::creat(m_name.c_str(), 0644);
        // 1,024 chunks of 1 MiB make the 1 GiB; a failed open skips the loop altogether.
        for (std::size_t done = 0; fd >= 0 && done < big_file_size; done += chunk) {
            for (std::size_t i = 0; i < chunk / 8; ++i)
                buf[i] = gen();
            if (::write(fd, buf.get(), chunk) != static_cast<ssize_t>(chunk))
                break;
        }
        if (fd >= 0)
            ::close(fd);
        ::sync();
        const int in = ::open(m_name.c_str(), O_RDONLY);
        // The data is not used. The loop runs to the end of the file only to pull the pages into
        // the cache, so that the first copier does not pay for disk reads that later ones avoid.
        while (in >= 0 && ::read(in, buf.get(), chunk) > 0)
            ;
        if (in >= 0)
            ::close(in);
    }
    // Since the destructor deletes the file, the object must be passed by reference: a copy going
    // out of scope would remove the file under the original.
    ~big_source() { ::unlink(m_name.c_str()); }
    const std::string& name() const { return m_name; }
    bool ready() const
    {
        struct stat st;
        return ::stat(m_name.c_str(), &st) == 0 &&
               static_cast<std::size_t>(st.st_size) == big_file_size;
    }

private:
    std::string m_name;
};

// The file is built on the first call and shared by the copy cases that follow. copy_big_file
// makes that first call in its ready() check, before any clock starts.
const big_source& source()
{
    static const big_source file;
    return file;
}

// Runs copy(from, to) against the shared source and checks the size of the result. The copiers
// return nothing that is looked at, so an incomplete target is the sign of failure.
template <class Copy>
void copy_big_file(benchmark::State& state, Copy copy)
{
    if (!source().ready()) {
        state.SkipWithError("cannot make the source");
        return;
    }
    const std::string target = scratch("target");
    // The target is removed first because std::filesystem::copy_file and the O_EXCL open in
    // copy_through_buffer refuse an existing file. The sync writes out pending data, so that it
    // does not compete with the timed copy.
    for (auto _ : state) {
        ::unlink(target.c_str());
        ::sync();
        const auto start = std::chrono::steady_clock::now();
        copy(source().name(), target);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        struct stat st;
        const bool complete = ::stat(target.c_str(), &st) == 0 &&
                              static_cast<std::size_t>(st.st_size) == big_file_size;
        ::unlink(target.c_str());
        // The target is already gone at this point, so a failed run leaves no large file behind
        // either.
        if (!complete) {
            state.SkipWithError("the copy is incomplete");
            break;
        }
    }
    // This is a total for the run, not a figure per iteration; it is right because the cases are
    // registered with Iterations(1). Raising that number means multiplying here.
    state.SetBytesProcessed(static_cast<std::int64_t>(big_file_size));
}

// What the copy does without the kernel's help: 32 KiB through user space.
void copy_through_buffer(const std::string& from, const std::string& to)
{
    const std::size_t buf_sz = 32768;
    const std::unique_ptr<char[]> buf(new char[buf_sz]);
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    // O_EXCL demands a new file, which the caller provides for by unlinking the target beforehand.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ssize_t sz;
    // The inner loop finishes partial writes: if 20,000 of 32,768 bytes are written, done becomes
    // 20,000 and the next write sends the remaining 12,768. If either open failed, nothing is
    // read.
    while (in >= 0 && out >= 0 && (sz = ::read(in, buf.get(), buf_sz)) > 0)
        for (ssize_t done = 0, w; done < sz && (w = ::write(out, buf.get() + done, sz - done)) > 0;
             done += w)
            ;
    ::close(in);
    ::close(out);
}

// The 3 GiB sparse source: 16 pieces of 64 KiB of random bytes spread over
// it, holes everywhere else; written back and its data read once.
const off_t sparse_file_size = off_t{3} << 30;
// 16 pieces of 64 KiB are 1 MiB of data, 1/3072 of the file's size.
const int sparse_pieces = 16;
const std::size_t sparse_piece_size = std::size_t{64} << 10;

class sparse_source {
public:
    // The flag written is carried through every step, so the first failure skips the rest and ends
    // up in m_ready. A size check as in big_source would not do: ftruncate can give the full size
    // whatever the pieces hold.
    sparse_source() : m_name(scratch("sparse_source"))
    {
        std::mt19937_64 gen(2);
        std::vector<std::uint64_t> piece(sparse_piece_size / 8);
        // Opened for reading too, because the same descriptor reads the pieces back below.
        const int fd = ::open(m_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
        bool written = fd >= 0;
        for (int i = 0; written && i < sparse_pieces; ++i) {
            for (std::uint64_t& word : piece)
                word = gen();
            // pwrite at scattered offsets leaves the ranges between them unwritten, and those are
            // the holes. Piece 1 starts at 201,326,592 + 12,345 = 201,338,937.
            written = ::pwrite(fd, piece.data(), sparse_piece_size, offset(i)) ==
                      static_cast<ssize_t>(sparse_piece_size);
        }
        // The last piece ends before the 3 GiB mark, so this extends the file and turns its tail
        // into a hole.
        written = written && ::ftruncate(fd, sparse_file_size) == 0;
        ::sync();
        for (int i = 0; written && i < sparse_pieces; ++i)
            written = ::pread(fd, piece.data(), sparse_piece_size, offset(i)) ==
                      static_cast<ssize_t>(sparse_piece_size);
        if (fd >= 0)
            ::close(fd);
        m_ready = written;
    }
    ~sparse_source() { ::unlink(m_name.c_str()); }
    const std::string& name() const { return m_name; }
    bool ready() const { return m_ready; }

private:
    // Piece i starts i/16 of the way in, off any block boundary.
    static off_t offset(int i) { return sparse_file_size / sparse_pieces * i + 12345; }

    std::string m_name;
    bool m_ready = false;
};

// Built on first use like source(), and to be held by reference for the same reason: the
// destructor unlinks the file.
const sparse_source& sparse()
{
    static const sparse_source file;
    return file;
}

// Space actually taken on disk, which for a sparse file is far below its size; -1 when stat fails.
blkcnt_t allocated_blocks(const std::string& name)
{
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 ? st.st_blocks : -1;
}

// Besides the time: the target's allocated blocks against the source's.
template <class Copy>
void copy_sparse_file(benchmark::State& state, Copy copy)
{
    if (!sparse().ready()) {
        state.SkipWithError("cannot make the sparse source");
        return;
    }
    const std::string target = scratch("sparse_target");
    double allocated = 0;
    for (auto _ : state) {
        ::unlink(target.c_str());
        ::sync();
        const auto start = std::chrono::steady_clock::now();
        copy(sparse().name(), target);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        // The target has to be examined before it is unlinked, since its block count is gone
        // afterwards.
        struct stat st;
        const bool complete = ::stat(target.c_str(), &st) == 0 && st.st_size == sparse_file_size;
        // About 1 when the copy keeps the holes. A copy that writes them out as zeros allocates 3
        // GiB for 1 MiB of data, a ratio in the region of 3,000.
        allocated = static_cast<double>(st.st_blocks) /
                    static_cast<double>(allocated_blocks(sparse().name()));
        ::unlink(target.c_str());
        if (!complete) {
            state.SkipWithError("the copy is incomplete");
            break;
        }
    }
    state.counters["allocated_vs_source"] = allocated;
}

namespace tfs = tavik::filesystem;

// The captured lambda becomes the Remove argument, and the case is named
// "remove_tree/tavik_remove_all". Manual time leaves the making of the tree out of the result.
BENCHMARK_CAPTURE(remove_tree, tavik_remove_all,
                  [](const std::string& top) { tfs::remove_all(tfs::path(top, tfs::native)); })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(remove_tree, std_remove_all,
                  [](const std::string& top) { std::filesystem::remove_all(top); })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// Unlike the two library cases, the time here includes what it takes to start the command and wait
// for it.
BENCHMARK_CAPTURE(remove_tree, rm_rf,
                  [](const std::string& top) {
                      tavik_bench::run_command({"rm", "-rf", top});
                  })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(copy_big_file, tavik_copy_file,
                  [](const std::string& from, const std::string& to) {
                      tfs::copy_file(tfs::path(from, tfs::native), tfs::path(to, tfs::native));
                  })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_big_file, std_copy_file,
                  [](const std::string& from, const std::string& to) {
                      // The strings convert to paths implicitly. Without options copy_file treats
                      // an existing target as an error, which is why the target is unlinked first.
                      std::filesystem::copy_file(from, to);
                  })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_big_file, cp,
                  [](const std::string& from, const std::string& to) {
                      tavik_bench::run_command({"cp", from, to});
                  })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// A plain function with the same two string parameters fits the Copy argument without a lambda.
BENCHMARK_CAPTURE(copy_big_file, buffer_loop_32k, copy_through_buffer)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(copy_sparse_file, tavik_copy_file,
                  [](const std::string& from, const std::string& to) {
                      tfs::copy_file(tfs::path(from, tfs::native), tfs::path(to, tfs::native));
                  })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// With no options given, cp decides for itself how to treat the holes; allocated_vs_source shows
// what it did.
BENCHMARK_CAPTURE(copy_sparse_file, cp,
                  [](const std::string& from, const std::string& to) {
                      tavik_bench::run_command({"cp", from, to});
                  })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy_sparse_file, std_copy_file,
                  [](const std::string& from, const std::string& to) {
                      std::filesystem::copy_file(from, to);
                  })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
