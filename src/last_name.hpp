#ifndef TAVIK_FILESYSTEM_SRC_LAST_NAME_HPP
#define TAVIK_FILESYSTEM_SRC_LAST_NAME_HPP

// What remove and remove_all refuse before touching anything.

#include <tavik/filesystem/path.hpp>

#include <cstddef>
#include <string>

namespace tavik {
namespace filesystem {
namespace detail {

/// True when the last name the system resolves in ph is "." or "..", runs
/// of '/' taken as one separator and trailing ones ignored: removing such a
/// path would empty the directory it stands for, or its parent, before the
/// system refuses the last step.
inline bool names_dot_or_dot_dot(const path& ph)
{
    const std::string& s = ph.string();
    const std::size_t last = s.find_last_not_of('/');
    if (last == std::string::npos)
        return false;
    const std::size_t slash = s.find_last_of('/', last);
    const std::size_t first = slash == std::string::npos ? 0 : slash + 1;
    return s.compare(first, last + 1 - first, ".") == 0 ||
           s.compare(first, last + 1 - first, "..") == 0;
}

} // namespace detail
} // namespace filesystem
} // namespace tavik

#endif
