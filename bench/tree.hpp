#ifndef TAVIK_BENCH_TREE_HPP
#define TAVIK_BENCH_TREE_HPP

// Generated trees for the tree benchmarks. The usual one: 20 directories of
// 10 files and 100 subdirectories each, every subdirectory holding 100
// files: 202,221 entries with the top, 2,021 of them directories; and a flat
// one, one directory of files. Files are holes of 0 to 4,999 bytes, so that
// sizes differ but no data is written.

#include "scratch_dir.hpp"

#include <cstddef>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavik_bench {

struct tree_shape {
    int top_dirs = 20;
    int files_per_top_dir = 10;
    int sub_dirs = 100;
    int files_per_sub_dir = 100;
};

namespace detail {

inline void make_files(int dir_fd, int count, std::size_t& made)
{
    for (int i = 0; i < count; ++i, ++made) {
        const std::string name = scratch_dir::entry_name(made);
        const int fd =
            ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(made % 5000)) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!sized)
            throw std::runtime_error("cannot create " + name);
    }
}

inline int make_dir(int parent_fd, const std::string& name)
{
    if (::mkdirat(parent_fd, name.c_str(), 0755) != 0)
        throw std::runtime_error("cannot create " + name);
    const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + name);
    return fd;
}

} // namespace detail

/// Makes the tree at top (which must not exist) and returns how many
/// entries it has, top included. Made relative to each parent, so quickly.
inline std::size_t make_tree(const std::string& top, const tree_shape& shape = tree_shape())
{
    std::size_t made = 0;
    const int top_fd = detail::make_dir(AT_FDCWD, top);
    for (int d = 0; d < shape.top_dirs; ++d) {
        const int dir_fd = detail::make_dir(top_fd, "dir_" + std::to_string(d));
        detail::make_files(dir_fd, shape.files_per_top_dir, made);
        for (int s = 0; s < shape.sub_dirs; ++s) {
            const int sub_fd = detail::make_dir(dir_fd, "sub_" + std::to_string(s));
            detail::make_files(sub_fd, shape.files_per_sub_dir, made);
            ::close(sub_fd);
        }
        ::close(dir_fd);
    }
    ::close(top_fd);
    return 1 + made + static_cast<std::size_t>(shape.top_dirs) * (1 + shape.sub_dirs);
}

/// Makes a directory top (which must not exist) of count files, and returns
/// how many entries that is, top included.
inline std::size_t make_flat(const std::string& top, int count)
{
    std::size_t made = 0;
    const int top_fd = detail::make_dir(AT_FDCWD, top);
    detail::make_files(top_fd, count, made);
    ::close(top_fd);
    return 1 + made;
}

} // namespace tavik_bench

#endif
