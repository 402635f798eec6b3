// Reading one directory stream, entry by entry.

#include "directory_reader.hpp"

#include "platform.hpp"

#include <tavik/filesystem/exception.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <unistd.h>

namespace tavik {
namespace filesystem {
namespace detail {

namespace {

// Used when a directory reports no name-length limit.
constexpr long fallback_name_max = NAME_MAX > 255 ? NAME_MAX : 255;

// One read into entry; returns the error number, 0 also at the end of the
// directory, where *result is null. The plain read copies only the name
// into entry, so the type comes back through type.
int readdir_r_simulator(DIR* dirp, dirent* entry, dirent** result, unsigned char& type)
{
#if !TAVIK_FILESYSTEM_HAS_DIRENT_TYPE
    (void)type;
#endif
    if (::sysconf(_SC_THREAD_SAFE_FUNCTIONS) >= 0) {
        // Deprecated by glibc, but it is the re-entrant read the system says it offers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const int err = ::readdir_r(dirp, entry, result);
#pragma GCC diagnostic pop
#if TAVIK_FILESYSTEM_HAS_DIRENT_TYPE
        if (*result != nullptr)
            type = entry->d_type;
#endif
        return err;
    }
    // readdir tells the end from an error only through errno.
    errno = 0;
    *result = nullptr;
    const dirent* read = ::readdir(dirp);
    if (read == nullptr)
        return system_error_code();
    std::strcpy(entry->d_name, read->d_name);
#if TAVIK_FILESYSTEM_HAS_DIRENT_TYPE
    type = read->d_type;
#endif
    *result = entry;
    return 0;
}

file_type reported_type(unsigned char type) noexcept
{
#if TAVIK_FILESYSTEM_HAS_DIRENT_TYPE
    switch (type) {
    case DT_REG:
        return file_type::regular;
    case DT_DIR:
        return file_type::directory;
    case DT_LNK:
        return file_type::symlink;
    case DT_BLK:
        return file_type::block;
    case DT_CHR:
        return file_type::character;
    case DT_FIFO:
        return file_type::fifo;
    case DT_SOCK:
        return file_type::socket;
    default:
        return file_type::unknown;
    }
#else
    (void)type;
    return file_type::unknown;
#endif
}

} // namespace

bool directory_reader::open(const char* dir)
{
    m_dir.reset(::opendir(dir));
    if (!m_dir.is_open())
        return false;
    make_record();
    return true;
}

bool directory_reader::open(scoped_fd& fd)
{
    m_dir.reset(::fdopendir(fd.get()));
    if (!m_dir.is_open())
        return false;
    fd.release();
    make_record();
    return true;
}

void directory_reader::make_record()
{
#if TAVIK_FILESYSTEM_HAS_FIXED_NAME_MAX
    long name_max = NAME_MAX;
#else
    long name_max = ::fpathconf(fd(), _PC_NAME_MAX);
#endif
    if (name_max < 0)
        name_max = fallback_name_max;
    const std::size_t size =
        std::max(sizeof(dirent), offsetof(dirent, d_name) + static_cast<std::size_t>(name_max) + 1);
    // A reader used for one directory after another keeps its record.
    if (size > m_storage_size) {
        m_storage.reset(new char[size]);
        m_storage_size = size;
    }
    m_record = ::new (m_storage.get()) dirent;
}

bool directory_reader::next()
{
    for (;;) {
        dirent* result = nullptr;
        unsigned char type = 0;
        m_error = readdir_r_simulator(m_dir.get(), m_record, &result, type);
        if (m_error != 0 || result == nullptr)
            return false;
        if (!dot_or_dot_dot(m_record->d_name)) {
            m_type = reported_type(type);
            return true;
        }
    }
}

} // namespace detail
} // namespace filesystem
} // namespace tavik
