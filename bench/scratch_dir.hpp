#ifndef TAVIK_BENCH_SCRATCH_DIR_HPP
#define TAVIK_BENCH_SCRATCH_DIR_HPP

// A fresh directory under $TAVIK_BENCH_DIR (default /var/tmp, a real disk
// rather than tmpfs) for the benchmarks that read the disk, removed with
// everything in it at the end.

#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik_bench {

class scratch_dir {
public:
    scratch_dir()
    {
        const char* base = std::getenv("TAVIK_BENCH_DIR");
        std::string pattern =
            std::string(base && *base ? base : "/var/tmp") + "/tavik_bench_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a directory in " + pattern);
        m_dir = pattern;
    }
    ~scratch_dir() { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& dir() const { return m_dir; }
    std::string at(const std::string& rel) const { return m_dir + "/" + rel; }

    void make_dir(const std::string& rel) const
    {
        if (::mkdir(at(rel).c_str(), 0755) != 0)
            throw std::runtime_error("cannot create " + at(rel));
    }
    /// An empty file; size bytes long (a hole) when size is not 0.
    void make_file(const std::string& rel, off_t size = 0) const
    {
        const int fd = ::open(at(rel).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool sized = fd >= 0 && (size == 0 || ::ftruncate(fd, size) == 0);
        if (fd >= 0)
            ::close(fd);
        if (!sized)
            throw std::runtime_error("cannot create " + at(rel));
    }

    /// Writes what was made back to the disk, so that the first benchmark
    /// does not run beside the writeback.
    static void settle() { ::sync(); }

    /// A file name of about the length common in real directories.
    static std::string entry_name(std::size_t i)
    {
        static const char* const extensions[] = {".cpp", ".hpp", ".txt", ".json", ".o", ".log"};
        return "entry_" + std::to_string(i) + extensions[i % 6];
    }

private:
    std::string m_dir;
};

} // namespace tavik_bench

#endif
