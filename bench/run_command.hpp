#ifndef TAVIK_BENCH_RUN_COMMAND_HPP
#define TAVIK_BENCH_RUN_COMMAND_HPP

// How a benchmark runs a rival command (rm, cp) as a whole process.

#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace tavik_bench {

/// Runs a program found on PATH and waits for it; true when it exits with 0.
inline bool run_command(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace tavik_bench

#endif
