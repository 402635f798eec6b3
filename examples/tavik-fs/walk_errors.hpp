#ifndef TAVIK_FS_WALK_ERRORS_HPP
#define TAVIK_FS_WALK_ERRORS_HPP

// A walk goes on past what it cannot read: each error is reported on
// stderr with the library's message, and the command's exit status says
// that one happened.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/walk.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tavik_fs {

namespace fs = tavik::filesystem;

class walk_errors {
public:
    /// Reported at once, for a walk on one thread whose results stream out;
    /// otherwise kept until print(), so that a parallel walk's errors come
    /// out in a fixed order too.
    enum class timing { at_once, sorted_at_end };

    explicit walk_errors(timing when) : m_when(when) {}

    /// For walk_options::on_error: notes the error and goes on. Any thread.
    fs::walk_action record(const fs::filesystem_error& error);
    /// Reports, for an error met outside the walk.
    void report(const std::exception& error);
    /// Prints what was kept, ordered by the paths concerned.
    void print();
    bool any() const { return m_count != 0; }

private:
    timing m_when;
    std::mutex m_mutex;
    unsigned long m_count = 0;
    std::vector<std::pair<std::string, std::string>> m_kept; // path, message
};

} // namespace tavik_fs

#endif
