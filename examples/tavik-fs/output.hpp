#ifndef TAVIK_FS_OUTPUT_HPP
#define TAVIK_FS_OUTPUT_HPP

// Results go to stdout; the progress of a long walk goes to stderr, and only
// when stderr is a terminal, so scripts and pipes see clean output.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace tavik_fs {

/// "1 path", "3 paths".
std::string counted(unsigned long n, const char* one, const char* many);

/// text as it can be shown unambiguously: UTF-8 passes, control characters
/// (a newline included) and bytes that are not UTF-8 become "\n", "\t",
/// "\r" or "\xHH".
std::string shown(std::string_view text);
/// text between double quotes, escaped as by shown and with '"' and '\'
/// escaped too, so that the field ends where it seems to.
std::string quoted(std::string_view text);

/// Standard output; when it is the terminal that shows a progress line, the
/// line is erased first, so that results and progress never mix.
std::ostream& results();

/// One line on stderr, "ACTIVITY: N entries visited", redrawn a few times a
/// second while it lives and erased when it ends; nothing at all when stderr
/// is not a terminal. One at a time; count() may be called from any thread.
class progress_line {
public:
    explicit progress_line(const char* activity);
    ~progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    /// Counts one more entry, redrawing the line when it is due.
    void count();
    /// Takes the line off the screen until the next redraw.
    void erase();

private:
    void draw(unsigned long n);

    const char* m_activity;
    bool m_enabled;
    std::atomic<unsigned long> m_count{0};
    std::mutex m_screen;     // held while the line is drawn or erased
    std::size_t m_width = 0; // characters on screen; 0 when erased
    std::chrono::steady_clock::time_point m_drawn;
};

} // namespace tavik_fs

#endif
