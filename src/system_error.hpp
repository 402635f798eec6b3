#ifndef TAVIK_FILESYSTEM_SRC_SYSTEM_ERROR_HPP
#define TAVIK_FILESYSTEM_SRC_SYSTEM_ERROR_HPP

// The one place where a failure of a public operation becomes
// filesystem_error: the who-string is "tavik::filesystem::" and the
// operation's name, and the paths are the operation's own.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/path.hpp>
#include <tavik/throw_exception.hpp>

#include <cstdint>
#include <string>

namespace tavik {
namespace filesystem {
namespace detail {

/// One call of a public operation, as its errors name it: made where the
/// operation begins, with its name (a string literal such as "remove") and
/// the paths it was given, none, one or two, which must outlive it.
class operation {
public:
    explicit operation(const char* name) noexcept : m_name(name) {}
    operation(const char* name, const path& ph1) noexcept : m_name(name), m_ph1(&ph1) {}
    operation(const char* name, const path& ph1, const path& ph2) noexcept
        : m_name(name), m_ph1(&ph1), m_ph2(&ph2)
    {
    }

    /// "tavik::filesystem::" followed by the name.
    std::string who() const { return std::string("tavik::filesystem::") + m_name; }

    /// Throws for a failed system call with the number err; left out, it is
    /// errno, so call it right after the failure. An operation without a
    /// path names the empty one.
    [[noreturn]] void fail(std::int32_t err = system_error_code()) const
    {
        throw_exception(error(err));
    }

    /// The exception fail(err) throws, for a caller that hands it on instead.
    filesystem_error error(std::int32_t err) const
    {
        if (m_ph2)
            return filesystem_error(who(), *m_ph1, *m_ph2, err);
        return filesystem_error(who(), m_ph1 ? *m_ph1 : path(), err);
    }

    /// Throws for a condition the library finds itself: message, the
    /// category ec (other_error where there is no path) and no system error.
    [[noreturn]] void refuse(const std::string& message, error_code ec = other_error) const
    {
        if (!m_ph1)
            throw_exception(filesystem_error(who(), message));
        if (m_ph2)
            throw_exception(filesystem_error(who(), *m_ph1, *m_ph2, message, ec));
        throw_exception(filesystem_error(who(), *m_ph1, message, ec));
    }

private:
    const char* m_name;
    const path* m_ph1 = nullptr;
    const path* m_ph2 = nullptr;
};

} // namespace detail
} // namespace filesystem
} // namespace tavik

#endif
