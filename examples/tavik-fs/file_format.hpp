#ifndef TAVIK_FS_FILE_FORMAT_HPP
#define TAVIK_FS_FILE_FORMAT_HPP

// How a file's type, permissions and time are written, as ls and stat
// write them.

#include <tavik/filesystem/operations.hpp>

#include <ctime>
#include <string>

namespace tavik_fs {

namespace fs = tavik::filesystem;

/// "regular file", "directory", "symbolic link", "FIFO", ...
const char* type_name(fs::file_type type);
/// The mark ls -F puts after a name: "/" a directory, "@" a symbolic link,
/// "|" a FIFO, "=" a socket, none for the rest.
const char* type_mark(fs::file_type type);
/// The type and permissions as ls -l writes them, "drwxr-xr-x".
std::string mode_text(fs::file_type type, unsigned permissions);
/// The time in UTC, ISO 8601: "2001-09-09T01:46:40Z".
std::string iso_time(std::time_t time);

} // namespace tavik_fs

#endif
