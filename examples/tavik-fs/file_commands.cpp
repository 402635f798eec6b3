// The commands on single files: stat, mkdir, cp, mv, rm.

#include "commands.hpp"
#include "output.hpp"

#include <tavik/filesystem/convenience.hpp>
#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>

#include <ctime>
#include <iostream>
#include <string>

namespace tavik_fs {

namespace {

const char* yes_no(bool answer)
{
    return answer ? "yes" : "no";
}

/// The time in UTC, "2024-05-01 12:00:00 UTC".
std::string utc_time(std::time_t time)
{
    char text[64];
    const std::tm* utc = std::gmtime(&time);
    if (!utc || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", utc) == 0)
        return std::to_string(time) + " seconds after 1970";
    return text;
}

/// Where cp and mv put from: into to when to is a directory, else at to.
fs::path target_for(const fs::path& from, const fs::path& to)
{
    if (fs::exists(to) && fs::is_directory(to))
        return to / fs::path(from.leaf(), fs::native);
    return to;
}

} // namespace

int stat_command(const invocation& args)
{
    const fs::path& ph = args.paths.front();
    const bool exists = fs::exists(ph);
    const bool link = fs::symbolic_link_exists(ph);
    std::cout << "path: " << ph.string() << '\n'
              << "exists: " << yes_no(exists) << '\n'
              << "symbolic link: " << yes_no(link) << '\n';
    if (!exists)
        return link ? exit_done : exit_no;
    // From here on a symbolic link is followed: these describe its target.
    const bool directory = fs::is_directory(ph);
    std::cout << "directory: " << yes_no(directory) << '\n';
    if (!directory)
        std::cout << "size: " << fs::file_size(ph) << '\n';
    std::cout << "modified: " << utc_time(fs::last_write_time(ph)) << '\n';
    return exit_done;
}

int mkdir_command(const invocation& args)
{
    const fs::path& dir = args.paths.front();
    if (args.has("-p")) {
        fs::create_directories(dir);
        return exit_done;
    }
    if (fs::create_directory(dir))
        return exit_done;
    std::cerr << "tavik-fs: mkdir: \"" << dir.string() << "\" is already a directory\n";
    return exit_no;
}

int cp_command(const invocation& args)
{
    const fs::path& from = args.paths[0];
    // copy_file would leave an empty file behind for a directory.
    if (fs::exists(from) && fs::is_directory(from))
        throw fs::filesystem_error("tavik-fs cp", from, "is a directory; cp copies files",
                                   fs::is_directory_error);
    fs::copy_file(from, target_for(from, args.paths[1]));
    return exit_done;
}

int mv_command(const invocation& args)
{
    const fs::path& from = args.paths[0];
    fs::rename(from, target_for(from, args.paths[1]));
    return exit_done;
}

int rm_command(const invocation& args)
{
    const fs::path& ph = args.paths.front();
    // remove_all walks the tree itself, never through a symbolic link, so it
    // is one call here: no progress line, but nothing outside ph is touched.
    const unsigned long removed = args.has("-r") ? fs::remove_all(ph) : fs::remove(ph) ? 1 : 0;
    std::cout << counted(removed, "path", "paths") << " removed\n";
    return removed == 0 ? exit_no : exit_done;
}

} // namespace tavik_fs
