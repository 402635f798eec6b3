#ifndef TAVIK_FILESYSTEM_SRC_DIRECTORY_READER_HPP
#define TAVIK_FILESYSTEM_SRC_DIRECTORY_READER_HPP

// The one place that reads directories: directory_iterator, remove_all and
// walk all read through it. It owns the stream, leaves "." and ".." out,
// tells the end from an error, and reports each entry's type where the
// directory read gives it.

#include <tavik/filesystem/operations.hpp>

#include "posix_handles.hpp"

#include <cstddef>
#include <dirent.h>
#include <memory>

namespace tavik {
namespace filesystem {
namespace detail {

class directory_reader {
public:
    directory_reader() noexcept = default;
    directory_reader(const directory_reader&) = delete;
    directory_reader& operator=(const directory_reader&) = delete;

    /// Opens the directory dir; false, with errno set, when it cannot.
    bool open(const char* dir);
    /// Reads the directory open as fd and owns the descriptor from then on;
    /// false, with errno set and fd still its owner's, when it cannot.
    bool open(scoped_fd& fd);
    bool is_open() const noexcept { return m_dir.is_open(); }
    /// The descriptor under the stream; the reader still owns it.
    int fd() const noexcept { return ::dirfd(m_dir.get()); }
    /// Closes the stream and its descriptor.
    void close() noexcept { m_dir.reset(); }

    /// Reads the next entry other than "." and ".."; false at the end of
    /// the directory or on a read error, which error() then tells (0 at
    /// the end).
    bool next();
    /// The name read last; valid until the next read.
    const char* name() const noexcept { return m_record->d_name; }
    /// The type of the entry read last as the directory reports it;
    /// unknown where it reports none.
    file_type type() const noexcept { return m_type; }
    int error() const noexcept { return m_error; }

private:
    void make_record();

    scoped_dir m_dir;
    // The record every read fills, allocated once per stream. A system may
    // declare d_name shorter than the names a directory delivers, so its
    // size comes from the directory's name-length limit.
    std::unique_ptr<char[]> m_storage;
    std::size_t m_storage_size = 0;
    dirent* m_record = nullptr;
    file_type m_type = file_type::unknown;
    int m_error = 0;
};

} // namespace detail
} // namespace filesystem
} // namespace tavik

#endif
