#include "output.hpp"

#include <iostream>
#include <unistd.h>

namespace tavik_fs {

namespace {

constexpr std::chrono::milliseconds redraw_interval(250);

// The line on screen, if any, that results() must erase first.
progress_line* shown_progress = nullptr;

} // namespace

std::string counted(unsigned long n, const char* one, const char* many)
{
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

std::ostream& results()
{
    // Only a line on the same screen as the results is in their way.
    static const bool results_on_terminal = ::isatty(STDOUT_FILENO) == 1;
    if (shown_progress && results_on_terminal)
        shown_progress->erase();
    return std::cout;
}

progress_line::progress_line(const char* activity)
    : m_activity(activity), m_enabled(::isatty(STDERR_FILENO) == 1)
{
    if (m_enabled)
        shown_progress = this;
}

progress_line::~progress_line()
{
    if (m_enabled) {
        erase();
        shown_progress = nullptr;
    }
}

void progress_line::count()
{
    ++m_count;
    if (!m_enabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first entry draws at once; later ones only when the line is due.
    if (m_count != 1 && now - m_drawn < redraw_interval)
        return;
    const std::string line =
        std::string(m_activity) + ": " + counted(m_count, "entry", "entries") + " visited";
    // The count only grows, so the new text covers the old.
    std::cerr << '\r' << line << std::flush;
    m_width = line.size();
    m_drawn = now;
}

void progress_line::erase()
{
    if (m_width == 0)
        return;
    std::cerr << '\r' << std::string(m_width, ' ') << '\r' << std::flush;
    m_width = 0;
}

} // namespace tavik_fs
