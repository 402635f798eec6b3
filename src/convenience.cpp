// Functions built only on paths and operations.

#include <tavik/filesystem/convenience.hpp>
#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>

#include "system_error.hpp"

#include <cstddef>
#include <string>

namespace tavik {
namespace filesystem {

bool create_directories(const path& ph)
{
    if (ph.empty() || exists(ph)) {
        if (!ph.empty() && !is_directory(ph))
            detail::operation("create_directories", ph)
                .refuse("path exists and is not a directory", not_directory_error);
        return false;
    }
    // Outermost first; the recursion stops at an existing directory or at the
    // empty branch path of a one-element relative path.
    create_directories(ph.branch_path());
    create_directory(ph);
    return true;
}

std::string extension(const path& ph)
{
    const std::string leaf = ph.leaf();
    const std::size_t n = leaf.rfind('.');
    return n == std::string::npos ? std::string() : leaf.substr(n);
}

std::string basename(const path& ph)
{
    std::string leaf = ph.leaf();
    const std::size_t n = leaf.rfind('.');
    if (n != std::string::npos)
        leaf.erase(n);
    return leaf;
}

path change_extension(const path& ph, const std::string& new_extension)
{
    const path branch = ph.branch_path();
    // The new leaf goes through the default name check; the joining does not.
    const path new_leaf(basename(ph) + new_extension);
    return branch / new_leaf;
}

} // namespace filesystem
} // namespace tavik
