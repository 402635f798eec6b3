#include "output.hpp"

#include <iostream>
#include <unistd.h>

namespace tavik_fs {

namespace {

constexpr std::chrono::milliseconds redraw_interval(250);

// The line on screen, if any, that results() must erase first.
progress_line* shown_progress = nullptr;

/// The length of the UTF-8 sequence at the start of text that encodes a
/// character other than a control character, or 0 when there is none there.
std::size_t printable_utf8(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return lead >= 0x20 && lead != 0x7f ? 1 : 0;
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (byte(i) & 0x3f);
    }
    // Overlong forms, surrogates, beyond U+10FFFF, and the C1 controls.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff ||
        (code >= 0x80 && code <= 0x9f))
        return 0;
    return length;
}

void append_escaped(std::string& out, std::string_view text, bool in_quotes)
{
    static const char hex[] = "0123456789abcdef";
    while (!text.empty()) {
        const std::size_t length = printable_utf8(text);
        if (length != 0) {
            if (in_quotes && (text[0] == '"' || text[0] == '\\'))
                out += '\\';
            out.append(text.data(), length);
            text.remove_prefix(length);
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[0]);
        text.remove_prefix(1);
        out += '\\';
        if (c == '\n')
            out += 'n';
        else if (c == '\t')
            out += 't';
        else if (c == '\r')
            out += 'r';
        else
            out.append({'x', hex[c >> 4], hex[c & 0xf]});
    }
}

} // namespace

std::string counted(unsigned long n, const char* one, const char* many)
{
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

std::string shown(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text, false);
    return out;
}

std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    append_escaped(out, text, true);
    out += '"';
    return out;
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
    // Off a terminal nothing is counted: the threads of a walk would
    // contend for the one counter.
    if (m_enabled)
        draw(m_count.fetch_add(1, std::memory_order_relaxed) + 1);
}

void progress_line::draw(unsigned long n)
{
    // A thread that finds the line being drawn leaves it to that thread.
    std::unique_lock<std::mutex> lock(m_screen, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first entry draws at once; later ones only when the line is due.
    if (n != 1 && now - m_drawn < redraw_interval)
        return;
    const std::string line =
        std::string(m_activity) + ": " + counted(n, "entry", "entries") + " visited";
    // The count only grows, so the new text covers the old.
    std::cerr << '\r' << line << std::flush;
    m_width = line.size();
    m_drawn = now;
}

void progress_line::erase()
{
    const std::lock_guard<std::mutex> lock(m_screen);
    if (m_width == 0)
        return;
    std::cerr << '\r' << std::string(m_width, ' ') << '\r' << std::flush;
    m_width = 0;
}

} // namespace tavik_fs
