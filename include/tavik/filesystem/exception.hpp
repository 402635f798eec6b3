#ifndef TAVIK_FILESYSTEM_EXCEPTION_HPP
#define TAVIK_FILESYSTEM_EXCEPTION_HPP

#include <tavik/filesystem/config.hpp>
#include <tavik/filesystem/path.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace tavik {
namespace filesystem {

/// The portable category of a failure.
enum error_code : std::int32_t {
    no_error = 0,
    system_error,
    other_error,
    security_error,
    read_only_error,
    io_error,
    path_error,
    not_found_error,
    not_directory_error,
    busy_error,
    already_exists_error,
    not_empty_error,
    is_directory_error,
    out_of_space_error,
    out_of_memory_error,
    out_of_resource_error
};

/// The one exception type of the library: who failed, up to two paths, the
/// system error number and its portable category, and a composed message.
/// Copies share one immutable record, so copying never allocates.
class TAVIK_FILESYSTEM_DECL filesystem_error : public std::exception {
public:
    /// "who: message"; category other_error, no path, no system error.
    filesystem_error(const std::string& who, const std::string& message);
    /// "who: \"path1\": message" with the category ec and no system error.
    filesystem_error(const std::string& who, const path& path1, const std::string& message,
                     error_code ec);
    /// "who: \"path1\", \"path2\": message" with the category ec and no
    /// system error.
    filesystem_error(const std::string& who, const path& path1, const path& path2,
                     const std::string& message, error_code ec);
    /// "who: \"path1\": " followed by the system's text for sys_err_code.
    filesystem_error(const std::string& who, const path& path1, std::int32_t sys_err_code);
    /// "who: \"path1\", \"path2\": " followed by the system's text for sys_err_code.
    filesystem_error(const std::string& who, const path& path1, const path& path2,
                     std::int32_t sys_err_code);

    ~filesystem_error() noexcept override;

    /// The composed message; empty when it could not be built.
    const char* what() const noexcept override;
    const std::string& who() const noexcept;
    const path& path1() const noexcept;
    const path& path2() const noexcept;
    /// The system error number; 0 when the failure was not a system call's.
    std::int32_t native_error() const noexcept { return m_sys_err; }
    error_code error() const noexcept { return m_err; }

private:
    struct m_imp;

    template <class Compose>
    void m_set_record(const std::string& who, const path& path1, const path& path2,
                      Compose compose) noexcept;

    std::shared_ptr<const m_imp> m_imp_ptr;
    std::int32_t m_sys_err;
    error_code m_err;
};

namespace detail {

/// The calling thread's errno.
TAVIK_FILESYSTEM_DECL std::int32_t system_error_code() noexcept;

} // namespace detail

} // namespace filesystem
} // namespace tavik

#endif
