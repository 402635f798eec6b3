// The commands that only work on path text: normalize, complete.

#include "commands.hpp"

#include <tavik/filesystem/operations.hpp>

#include <iostream>

namespace tavik_fs {

int normalize_command(const invocation& args)
{
    for (fs::path ph : args.paths)
        std::cout << ph.normalize().string() << '\n';
    return exit_done;
}

int complete_command(const invocation& args)
{
    for (const fs::path& ph : args.paths)
        std::cout << fs::complete(ph).string() << '\n';
    return exit_done;
}

} // namespace tavik_fs
