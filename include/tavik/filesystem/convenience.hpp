#ifndef TAVIK_FILESYSTEM_CONVENIENCE_HPP
#define TAVIK_FILESYSTEM_CONVENIENCE_HPP

#include <tavik/filesystem/config.hpp>
#include <tavik/filesystem/path.hpp>

#include <string>

namespace tavik {
namespace filesystem {

/// Creates ph and every missing directory above it, outermost first; false
/// when ph is empty or already a directory; throws "path exists and is not a
/// directory" (who "tavik::filesystem::create_directories") for a
/// non-directory in the way.
TAVIK_FILESYSTEM_DECL bool create_directories(const path& ph);
/// The leaf from its last '.' on, the '.' included; "" when it has none.
TAVIK_FILESYSTEM_DECL std::string extension(const path& ph);
/// The leaf before its last '.'; the whole leaf when it has none.
TAVIK_FILESYSTEM_DECL std::string basename(const path& ph);
/// ph's branch path joined with basename(ph) + new_extension, the new leaf
/// checked by the default name check.
TAVIK_FILESYSTEM_DECL path change_extension(const path& ph, const std::string& new_extension);

} // namespace filesystem
} // namespace tavik

#endif
