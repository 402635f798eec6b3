// The commands on single files: stat, mkdir, cp, mv, rm.

#include "commands.hpp"
#include "file_format.hpp"
#include "output.hpp"

#include <tavik/filesystem/convenience.hpp>
#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace tavik_fs {

namespace {

/// Runs f for each operand; an error is reported and the next one goes on.
/// Returns exit_error when one failed, else the worst status f returned.
int for_each_operand(const std::vector<fs::path>& operands,
                     const std::function<int(const fs::path&)>& f)
{
    int status = exit_done;
    for (const fs::path& ph : operands) {
        try {
            status = std::max(status, f(ph));
        } catch (const fs::filesystem_error& e) {
            std::cout << std::flush;
            std::cerr << "tavik-fs: " << shown(e.what()) << '\n';
            status = exit_error;
        }
    }
    return status;
}

/// Where cp and mv put each of the sources, all but the last operand.
/// Into the last operand when it is a directory, ends with '/', or there
/// are several sources; then it must be a directory. Else at it.
std::vector<fs::path> targets_for(const invocation& args, const char* who)
{
    const fs::path& to = args.paths.back();
    const std::string& typed = args.operands.back();
    const std::size_t sources = args.paths.size() - 1;
    const bool is_directory = fs::exists(to) && fs::is_directory(to);
    const bool into = is_directory || typed.back() == '/' || sources > 1;
    if (into && !is_directory)
        throw fs::filesystem_error(who, to, ENOTDIR);
    std::vector<fs::path> targets;
    for (std::size_t i = 0; i < sources; ++i)
        targets.push_back(into ? to / fs::path(args.paths[i].leaf(), fs::native) : to);
    return targets;
}

/// A file moved to another file system: copied with its permissions and
/// modification time, then removed. A copy cut short is taken away again.
void move_across_file_systems(const fs::path& from, const fs::path& to)
{
    const fs::file_status st = fs::symlink_status(from);
    if (st.type == fs::file_type::directory || st.type == fs::file_type::symlink)
        throw fs::filesystem_error("tavik-fs mv", from,
                                   std::string("is a ") + type_name(st.type) +
                                       ", which mv does not move to another file system",
                                   fs::other_error);
    try {
        fs::copy_file(from, to);
    } catch (const fs::filesystem_error& e) {
        if (e.native_error() != EEXIST)
            fs::remove(to);
        throw;
    }
    // The copy was made under the umask; the moved file keeps its mode.
    if (::chmod(to.string().c_str(), st.permissions) != 0)
        throw fs::filesystem_error("tavik-fs mv", to, errno);
    fs::last_write_time(to, st.last_write_time);
    fs::remove(from);
}

/// Why rm refuses an operand before touching anything, or "" when it does not.
std::string refusal(const std::string& typed, bool preserve_root)
{
    const std::string text = single_slashes(typed);
    if (text.find_first_not_of('/') == std::string::npos)
        return preserve_root ? "refusing to remove \"/\" (--no-preserve-root allows it)" : "";
    const std::size_t end = text.find_last_not_of('/') + 1;
    const std::size_t begin = text.rfind('/', end - 1) + 1; // npos + 1 is 0
    const std::string last = text.substr(begin, end - begin);
    if (last == "." || last == "..")
        return "refusing to remove " + quoted(typed) + ": its last element is \"" + last + "\"";
    return "";
}

/// "0644".
std::string octal_permissions(unsigned permissions)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", permissions & 07777);
    return text;
}

} // namespace

int stat_command(const invocation& args)
{
    bool first = true;
    return for_each_operand(args.paths, [&](const fs::path& ph) {
        // The owner is not in the library's status; the rest is taken from it.
        struct stat owner;
        if (::lstat(ph.string().c_str(), &owner) != 0)
            throw fs::filesystem_error("tavik-fs stat", ph, errno);
        const fs::file_status st = fs::symlink_status(ph);
        std::cout << (first ? "" : "\n") << "path: " << shown(ph.string()) << '\n'
                  << "type: " << type_name(st.type) << '\n'
                  << "permissions: " << mode_text(st.type, st.permissions) << " ("
                  << octal_permissions(st.permissions) << ")\n"
                  << "owner: " << owner.st_uid << '\n'
                  << "group: " << owner.st_gid << '\n'
                  << "size: " << st.size << '\n'
                  << "modified: " << iso_time(st.last_write_time) << '\n'
                  << "links: " << st.link_count << '\n';
        if (st.type == fs::file_type::symlink)
            std::cout << "target: " << shown(fs::read_symlink(ph).string()) << '\n';
        first = false;
        return exit_done;
    });
}

int mkdir_command(const invocation& args)
{
    return for_each_operand(args.paths, [&](const fs::path& dir) {
        if (args.has("-p")) {
            fs::create_directories(dir);
            return exit_done;
        }
        if (fs::create_directory(dir))
            return exit_done;
        std::cerr << "tavik-fs: mkdir: " << quoted(dir.string()) << " is already a directory\n";
        return exit_no;
    });
}

int cp_command(const invocation& args)
{
    const std::vector<fs::path> targets = targets_for(args, "tavik-fs cp");
    std::size_t i = 0;
    const std::vector<fs::path> sources(args.paths.begin(), args.paths.end() - 1);
    return for_each_operand(sources, [&](const fs::path& from) {
        const fs::path& to = targets[i++];
        // copy_file would leave an empty file behind for a directory.
        if (fs::exists(from) && fs::is_directory(from))
            throw fs::filesystem_error("tavik-fs cp", from, "is a directory; cp copies files",
                                       fs::is_directory_error);
        fs::copy_file(from, to);
        return exit_done;
    });
}

int mv_command(const invocation& args)
{
    const std::vector<fs::path> targets = targets_for(args, "tavik-fs mv");
    std::size_t i = 0;
    const std::vector<fs::path> sources(args.paths.begin(), args.paths.end() - 1);
    return for_each_operand(sources, [&](const fs::path& from) {
        const fs::path& to = targets[i++];
        try {
            fs::rename(from, to);
        } catch (const fs::filesystem_error& e) {
            if (e.native_error() != EXDEV)
                throw;
            move_across_file_systems(from, to);
        }
        return exit_done;
    });
}

int rm_command(const invocation& args)
{
    // Every operand is judged before the first is touched.
    for (const std::string& typed : args.operands) {
        const std::string why = refusal(typed, !args.has("--no-preserve-root"));
        if (!why.empty())
            throw std::runtime_error("rm: " + why);
    }
    fs::remove_options options;
    options.threads = args.threads();
    options.same_file_system = args.has("--one-file-system");
    unsigned long removed = 0;
    const int status = for_each_operand(args.paths, [&](const fs::path& ph) {
        // remove_all walks the tree itself, never through a symbolic link.
        removed += args.has("-r") ? fs::remove_all(ph, options) : fs::remove(ph) ? 1 : 0;
        return exit_done;
    });
    std::cout << counted(removed, "path", "paths") << " removed\n";
    if (status != exit_done)
        return status;
    return removed == 0 ? exit_no : exit_done;
}

} // namespace tavik_fs
