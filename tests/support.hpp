#ifndef TAVIK_FILESYSTEM_TESTS_SUPPORT_HPP
#define TAVIK_FILESYSTEM_TESTS_SUPPORT_HPP

// Helpers shared by the tests: a fresh temporary directory per test, files
// of given contents, a forked child for what must run with other privileges,
// limits or mounts, a working directory changed for one scope, the check of a
// failed call's filesystem_error, and the count of open descriptors.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/operations.hpp>
#include <tavik/filesystem/path.hpp>
#include <tavik/throw_exception.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tavik_test {

/// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class temp_dir_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavik_fs_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // Let a child that drops privileges reach the directory.
        ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    }
    void TearDown() override
    {
        if (!m_dir.empty()) {
            // Restore search rights a test may have taken away, then remove.
            std::system(
                ("chmod -R u+rwx '" + m_dir + "' 2>/dev/null; rm -rf '" + m_dir + "'").c_str());
        }
    }
    /// The full name of rel inside the temporary directory.
    std::string at(const std::string& rel) const { return m_dir + "/" + rel; }
    /// rel inside the temporary directory as a path, whatever its names.
    tavik::filesystem::path p(const std::string& rel) const
    {
        return tavik::filesystem::path(at(rel), tavik::filesystem::native);
    }
    const std::string& dir() const { return m_dir; }

private:
    std::string m_dir;
};

/// Writes contents to name, replacing what was there.
inline void write_file(const std::string& name, const std::string& contents)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << contents;
    ASSERT_TRUE(out.good()) << name;
}

/// True when there is an entry at name (a dangling link included).
inline bool entry_exists(const std::string& name)
{
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
}

/// The whole contents of name.
inline std::string read_file(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::ostringstream contents;
    // An empty file sets failbit on contents, which is still the empty text.
    contents << in.rdbuf();
    return contents.str();
}

/// size bytes of reproducible random data.
inline std::string random_bytes(std::size_t size, unsigned seed = 1)
{
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(gen());
    return bytes;
}

/// Every string of up to max_length characters from alphabet, shortest first.
inline std::vector<std::string> strings_over(const std::string& alphabet, std::size_t max_length)
{
    std::vector<std::string> strings = {""};
    for (std::size_t from = 0; strings.back().size() < max_length;) {
        const std::size_t to = strings.size();
        for (; from < to; ++from)
            for (char c : alphabet)
                strings.push_back(strings[from] + c);
    }
    return strings;
}

/// The descriptors open in this process, in ascending order (the one that
/// reads the list is left out).
inline std::vector<int> open_descriptors()
{
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return fds;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != ::dirfd(dir))
            fds.push_back(fd);
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

/// The filesystem_error a failed system call should give.
struct expected_error {
    std::string who;
    int err;
    std::string path1;
    std::string path2;
};

/// Empty when f throws filesystem_error as expected, message included; else
/// what happened. Usable in a forked child, where expectations cannot report.
template <class F>
std::string error_mismatch(F f, const expected_error& x)
{
    try {
        f();
    } catch (const tavik::filesystem::filesystem_error& e) {
        const std::string paths =
            "\"" + x.path1 + "\"" + (x.path2.empty() ? "" : ", \"" + x.path2 + "\"");
        if (e.who() == x.who && e.native_error() == x.err && e.path1().string() == x.path1 &&
            e.path2().string() == x.path2 &&
            e.what() == x.who + ": " + paths + ": " + std::strerror(x.err))
            return "";
        return std::string("threw \"") + e.what() + "\"";
    }
    return "threw nothing";
}

/// Runs body in a forked child and returns its exit status (0 = success);
/// the body reports failure by returning non-zero. Nothing of the child's
/// state (privileges, limits) reaches the parent.
inline int in_child(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // An exception must not carry the child on into the rest of the test.
        try {
            ::_exit(body());
        } catch (...) {
            ::_exit(125);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// Drops root to an unprivileged user (nobody) in the calling process;
/// false when it cannot.
inline bool drop_privileges()
{
    if (::geteuid() != 0)
        return true;
    return ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

/// The name with every symbolic link resolved, as getcwd reports it.
inline std::string real_path(const std::string& name)
{
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved) == nullptr) {
        ADD_FAILURE() << "realpath " << name;
        return name;
    }
    return resolved;
}

/// Makes dir the working directory until the end of the scope.
class scoped_chdir {
public:
    explicit scoped_chdir(const std::string& dir)
        : m_old(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        EXPECT_GE(m_old, 0);
        EXPECT_EQ(::chdir(dir.c_str()), 0) << dir;
    }
    ~scoped_chdir()
    {
        if (m_old >= 0) {
            EXPECT_EQ(::fchdir(m_old), 0);
            ::close(m_old);
        }
    }
    scoped_chdir(const scoped_chdir&) = delete;
    scoped_chdir& operator=(const scoped_chdir&) = delete;

private:
    int m_old;
};

/// Runs call and expects the filesystem_error a failed system call gives:
/// who, the one path ph, the number err, its category ec and the message.
template <class Call>
void expect_system_error(Call call, const std::string& who, const std::string& ph, int err,
                         tavik::filesystem::error_code ec)
{
    try {
        call();
        ADD_FAILURE() << who << " did not throw for \"" << ph << '"';
    } catch (const tavik::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.what(), who + ": \"" + ph + "\": " + std::strerror(err));
        EXPECT_EQ(e.who(), who);
        EXPECT_EQ(e.path1().string(), ph);
        EXPECT_TRUE(e.path2().empty());
        EXPECT_EQ(e.native_error(), err) << std::strerror(e.native_error());
        EXPECT_EQ(e.error(), ec);
    }
}

/// How many descriptors the process has open.
inline int open_descriptor_count()
{
    return static_cast<int>(open_descriptors().size());
}

// What a child returns when the sandbox refuses it what the test needs.
inline constexpr int refused_by_sandbox = 77;

// A child cannot reach gtest's expectations: it says what went wrong on
// stderr, and its exit status carries the failure.
inline int failed(const std::string& why)
{
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
}

// Mounts a tmpfs of bytes bytes and inodes inodes (the root directory takes
// one) on dir, in a mount namespace of this process's own; false, saying
// why, when the sandbox refuses.
inline bool mount_small_tmpfs(const std::string& dir, std::size_t bytes, int inodes)
{
    const std::string options =
        "size=" + std::to_string(bytes) + ",nr_inodes=" + std::to_string(inodes);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        std::fprintf(stderr, "no tmpfs in a new mount namespace: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

// Lowers the soft descriptor limit so that exactly free more descriptors can
// be opened (each open takes the lowest number not in use).
inline bool leave_descriptors(int free)
{
    // UBSan checks an object's dynamic type through a pipe when its cache
    // misses: an error thrown and an iteration state dropped first fill the
    // cache for the polymorphic types the failing operations will use.
    try {
        tavik::throw_exception(tavik::filesystem::filesystem_error("", tavik::filesystem::path(),
                                                                   tavik::filesystem::path(), 0));
    } catch (const tavik::filesystem::filesystem_error&) {
    }
    {
        const tavik::filesystem::directory_iterator fills_the_cache(tavik::filesystem::path("/"));
    }
    const std::vector<int> open = tavik_test::open_descriptors();
    rlim_t limit = 0;
    for (int left = free;; ++limit) {
        if (std::binary_search(open.begin(), open.end(), static_cast<int>(limit)))
            continue;
        if (left-- == 0)
            break;
    }
    rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return false;
    rl.rlim_cur = limit;
    return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// Raises the soft descriptor limit back to the hard one.
inline bool restore_descriptors()
{
    rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return false;
    rl.rlim_cur = rl.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

} // namespace tavik_test

#endif
