#ifndef TAVIK_FILESYSTEM_SRC_SYSTEM_ERROR_HPP
#define TAVIK_FILESYSTEM_SRC_SYSTEM_ERROR_HPP

// The one place where "a system call failed" becomes filesystem_error.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/path.hpp>
#include <tavik/throw_exception.hpp>

#include <cstdint>

namespace tavik {
namespace filesystem {
namespace detail {

/// Throws for a failed call on one path with the number err.
[[noreturn]] inline void throw_system_error(const char* who, const path& ph, std::int32_t err)
{
    throw_exception(filesystem_error(who, ph, err));
}

/// Throws for a failed call on one path; call it right after the failure,
/// since it reads errno.
[[noreturn]] inline void throw_system_error(const char* who, const path& ph)
{
    throw_system_error(who, ph, system_error_code());
}

/// Throws for a failed call on two paths with the number err.
[[noreturn]] inline void throw_system_error(const char* who, const path& ph1, const path& ph2,
                                            std::int32_t err)
{
    throw_exception(filesystem_error(who, ph1, ph2, err));
}

/// Throws for a failed call on two paths; reads errno.
[[noreturn]] inline void throw_system_error(const char* who, const path& ph1, const path& ph2)
{
    throw_system_error(who, ph1, ph2, system_error_code());
}

} // namespace detail
} // namespace filesystem
} // namespace tavik

#endif
