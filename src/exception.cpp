// filesystem_error: the portable categories and the composed messages.

#include <tavik/filesystem/exception.hpp>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>

namespace tavik {
namespace filesystem {

namespace {

struct ec_xlate {
    std::int32_t sys_ec;
    error_code ec;
};

const ec_xlate ec_table[] = {
    {EACCES, security_error},       {EROFS, read_only_error},      {EIO, io_error},
    {ENAMETOOLONG, path_error},     {ENOENT, not_found_error},     {ENOTDIR, not_directory_error},
    {EAGAIN, busy_error},           {EBUSY, busy_error},           {ETXTBSY, busy_error},
    {EEXIST, already_exists_error}, {ENOTEMPTY, not_empty_error},  {EISDIR, is_directory_error},
    {ENOSPC, out_of_space_error},   {ENOMEM, out_of_memory_error}, {EMFILE, out_of_resource_error},
};
static_assert(sizeof ec_table / sizeof ec_table[0] == 15, "one row per mapped error");

const path empty_path;
const std::string empty_string;

error_code lookup_error(std::int32_t sys_err_code)
{
    for (const ec_xlate& row : ec_table)
        if (row.sys_ec == sys_err_code)
            return row.ec;
    return system_error;
}

// strerror_r comes in two shapes; these pick the text out of either.
[[maybe_unused]] const char* strerror_text(int result, const char* buffer)
{
    return result == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* strerror_text(const char* result, const char*)
{
    return result;
}

// strerror's text for the number, read without strerror's shared buffer.
std::string system_message(std::int32_t sys_err_code)
{
    char buffer[256] = "";
    return strerror_text(strerror_r(sys_err_code, buffer, sizeof buffer), buffer);
}

// A path as a message shows it: whole when the system could take it, else
// its two ends and how much of it is left out, since deep trees give paths
// of many kilobytes; path1() and path2() keep it whole.
std::string shown(const path& ph)
{
#if defined(PATH_MAX)
    constexpr std::size_t longest = PATH_MAX;
#else
    constexpr std::size_t longest = 4096;
#endif
    std::string s = ph.native_file_string();
    if (s.size() <= longest)
        return s;
    constexpr std::size_t kept = 256;
    return s.substr(0, kept) + "[... " + std::to_string(s.size() - 2 * kept) +
           " bytes left out ...]" + s.substr(s.size() - kept);
}

std::string other_error_prep(const std::string& who, const std::string& message)
{
    return who + ": " + message;
}

std::string other_error_prep(const std::string& who, const path& path1, const std::string& message)
{
    return who + ": \"" + shown(path1) + "\": " + message;
}

std::string other_error_prep(const std::string& who, const path& path1, const path& path2,
                             const std::string& message)
{
    return who + ": \"" + path1.native_file_string() + "\", \"" + path2.native_file_string() +
           "\": " + message;
}

std::string system_error_prep(const std::string& who, const path& path1, std::int32_t sys_err_code)
{
    return who + ": \"" + shown(path1) + "\": " + system_message(sys_err_code);
}

std::string system_error_prep(const std::string& who, const path& path1, const path& path2,
                              std::int32_t sys_err_code)
{
    return who + ": \"" + shown(path1) + "\", \"" + shown(path2) +
           "\": " + system_message(sys_err_code);
}

} // namespace

struct filesystem_error::m_imp {
    std::string m_who;
    path m_path1;
    path m_path2;
    std::string m_what;
};

// The record is built in one guarded block: when memory runs out the
// exception still carries its category and number, with no text.
template <class Compose>
void filesystem_error::m_set_record(const std::string& who, const path& path1, const path& path2,
                                    Compose compose) noexcept
{
    try {
        auto imp = std::make_shared<m_imp>();
        imp->m_who = who;
        imp->m_what = compose();
        imp->m_path1 = path1;
        imp->m_path2 = path2;
        m_imp_ptr = std::move(imp);
    } catch (...) {
        m_imp_ptr.reset();
    }
}

filesystem_error::filesystem_error(const std::string& who, const std::string& message)
    : m_sys_err(0), m_err(other_error)
{
    m_set_record(who, empty_path, empty_path, [&] { return other_error_prep(who, message); });
}

filesystem_error::filesystem_error(const std::string& who, const path& path1,
                                   const std::string& message, error_code ec)
    : m_sys_err(0), m_err(ec)
{
    m_set_record(who, path1, empty_path, [&] { return other_error_prep(who, path1, message); });
}

filesystem_error::filesystem_error(const std::string& who, const path& path1, const path& path2,
                                   const std::string& message, error_code ec)
    : m_sys_err(0), m_err(ec)
{
    m_set_record(who, path1, path2, [&] { return other_error_prep(who, path1, path2, message); });
}

filesystem_error::filesystem_error(const std::string& who, const path& path1,
                                   std::int32_t sys_err_code)
    : m_sys_err(sys_err_code), m_err(lookup_error(sys_err_code))
{
    m_set_record(who, path1, empty_path,
                 [&] { return system_error_prep(who, path1, sys_err_code); });
}

filesystem_error::filesystem_error(const std::string& who, const path& path1, const path& path2,
                                   std::int32_t sys_err_code)
    : m_sys_err(sys_err_code), m_err(lookup_error(sys_err_code))
{
    m_set_record(who, path1, path2,
                 [&] { return system_error_prep(who, path1, path2, sys_err_code); });
}

filesystem_error::~filesystem_error() noexcept = default;

const char* filesystem_error::what() const noexcept
{
    return m_imp_ptr ? m_imp_ptr->m_what.c_str() : empty_string.c_str();
}

const std::string& filesystem_error::who() const noexcept
{
    return m_imp_ptr ? m_imp_ptr->m_who : empty_string;
}

const path& filesystem_error::path1() const noexcept
{
    return m_imp_ptr ? m_imp_ptr->m_path1 : empty_path;
}

const path& filesystem_error::path2() const noexcept
{
    return m_imp_ptr ? m_imp_ptr->m_path2 : empty_path;
}

namespace detail {

std::int32_t system_error_code() noexcept
{
    return errno;
}

} // namespace detail

} // namespace filesystem
} // namespace tavik
