// The path grammar: construction, name checks, decomposition, element
// iteration, ordering and normalization. Nothing here touches the disk.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/path.hpp>

#include "platform.hpp"
#include "system_error.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

namespace tavik {
namespace filesystem {

namespace {

// The characters portable_posix_name allows.
constexpr std::string_view valid_posix =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";

// The codes 1 to 31, the seven characters Windows refuses, and the zero that
// ends the array: windows_name refuses every one of them, the zero included.
constexpr char invalid_chars[39] = {1,  2,  3,  4,  5,  6,   7,   8,   9,   10,  11,   12,  13,
                                    14, 15, 16, 17, 18, 19,  20,  21,  22,  23,  24,   25,  26,
                                    27, 28, 29, 30, 31, '<', '>', ':', '"', '/', '\\', '|', 0};
constexpr std::string_view windows_invalid_chars(invalid_chars, sizeof invalid_chars);

using char_table = std::array<bool, 256>;

// One lookup per character instead of a search through a set per character.
constexpr char_table make_table(std::string_view members)
{
    char_table table{};
    for (char c : members)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}

constexpr char_table posix_table = make_table(valid_posix);
constexpr char_table windows_invalid_table = make_table(windows_invalid_chars);

// Classes of characters for telling in one pass whether a string is already
// the generic form of a path whose names portable_name accepts.
enum char_class : unsigned char { refused, name_first, dash, dot, separator, class_count };

constexpr std::array<unsigned char, 256> make_class_table()
{
    std::array<unsigned char, 256> table{};
    for (char c : valid_posix)
        table[static_cast<unsigned char>(c)] = name_first;
    table['-'] = dash;
    table['.'] = dot;
    table['/'] = separator;
    return table;
}

using follow_table = std::array<std::array<bool, class_count>, class_count>;

// follows[a][b]: a character of class b may come right after one of class a.
// A name begins with neither '.' nor '-' (which also rules out "", "." and
// "..") and does not end in '.'.
constexpr follow_table make_follow_table()
{
    follow_table table{};
    for (unsigned a = 0; a < class_count; ++a)
        for (unsigned b = 0; b < class_count; ++b)
            table[a][b] =
                b != refused && (a != separator || b == name_first) && (b != separator || a != dot);
    return table;
}

constexpr std::array<unsigned char, 256> char_classes = make_class_table();
constexpr follow_table follows = make_follow_table();

name_check_function default_check = portable_name;
// Every path built with the default check clears the flag, from whatever
// thread builds it; atomic, so that concurrent builds are no data race. No
// ordering is needed: the check itself is set, if at all, before any build.
std::atomic<bool> safe_to_write_check{true};

bool is_dot_or_dot_dot(std::string_view name)
{
    return name == "." || name == "..";
}

// The name rules work on views, so that parsing can test a name where it
// stands in the source string.

bool is_portable_posix_name(std::string_view name)
{
    if (name.empty())
        return false;
    // No early exit: names are short and mostly valid, and one branch per
    // character costs more than the lookups it saves.
    bool valid = true;
    for (char c : name)
        valid &= posix_table[static_cast<unsigned char>(c)];
    return valid;
}

bool is_windows_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (windows_invalid_table[static_cast<unsigned char>(c)])
            return false;
    if (name.back() == ' ')
        return false;
    return name.back() != '.' || name.size() == 1 || name == "..";
}

bool is_portable_name(std::string_view name)
{
    if (name.empty() || is_dot_or_dot_dot(name))
        return true;
    // Every POSIX-portable character is valid on Windows too, so of the
    // Windows rules only the one about a trailing '.' is left.
    return is_portable_posix_name(name) && name.back() != '.' && name[0] != '.' && name[0] != '-';
}

bool is_portable_directory_name(std::string_view name)
{
    if (is_dot_or_dot_dot(name))
        return true;
    return is_portable_name(name) && name.find('.') == std::string_view::npos;
}

bool is_portable_file_name(std::string_view name)
{
    if (is_dot_or_dot_dot(name))
        return true;
    if (!is_portable_name(name))
        return false;
    const std::size_t pos = name.find('.');
    if (pos == std::string_view::npos)
        return true;
    return name.find('.', pos + 1) == std::string_view::npos && pos + 5 > name.size();
}

// True when every element of src is a name that portable_name accepts and
// that is neither "." nor "..", with no empty element and no trailing '/'.
// Parsing such a string with that check yields the string itself. One
// lookup per character and no branch on it: names are short, and a
// mispredicted end of each name would cost more than the whole scan.
bool is_plain_portable(std::string_view src)
{
    std::size_t i = !src.empty() && src[0] == '/' ? 1 : 0;
    unsigned char prev = separator;
    bool plain = true;
    for (; i < src.size(); ++i) {
        const unsigned char c = char_classes[static_cast<unsigned char>(src[i])];
        plain &= follows[prev][c];
        prev = c;
    }
    return plain && (prev == name_first || prev == dash);
}

// Where the last element of the first end_pos characters of str begins.
std::size_t leaf_pos(const std::string& str, std::size_t end_pos)
{
    if (end_pos != 0 && str[end_pos - 1] == '/')
        return end_pos - 1;
    // memrchr searches many bytes at a time; directory iteration calls this
    // for every entry it reads.
    const std::size_t len = end_pos != 0 ? end_pos : str.size();
#if TAVIK_FILESYSTEM_HAS_MEMRCHR
    const void* p = ::memrchr(str.data(), '/', len);
    return p != nullptr ? static_cast<std::size_t>(static_cast<const char*>(p) - str.data()) + 1
                        : 0;
#else
    const std::size_t slash = std::string_view(str.data(), len).rfind('/');
    return slash != std::string_view::npos ? slash + 1 : 0;
#endif
}

// One past the element that begins at pos (the root directory is one element).
std::size_t element_end(std::string_view s, std::size_t pos)
{
    if (pos == 0 && !s.empty() && s[0] == '/')
        return 1;
    const std::size_t e = s.find('/', pos);
    return e == std::string_view::npos ? s.size() : e;
}

// Where the element after the one at pos, of length len, begins; s.size()
// at the end.
std::size_t next_element_pos(std::string_view s, std::size_t pos, std::size_t len)
{
    pos += len;
    if (pos < s.size() && s[pos] == '/')
        ++pos;
    return pos;
}

// How many leading characters a and b share.
std::size_t common_prefix(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    // Eight at a time up to the word that differs; paths compared are often
    // neighbours in a sorted set, with long common beginnings.
    for (std::uint64_t x, y; i + 8 <= n; i += 8) {
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y)
            break;
    }
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// The order of the element walks of a and b, as the iterators would find
// it, with no element copied: below 0 when a's elements come first.
int compare_elements(std::string_view a, std::string_view b)
{
    // Both walks take the same steps through the characters they share, so
    // they can start at the element in which the first difference lies:
    // after the last '/' before it, which ends an element or is skipped as a
    // separator (the root directory at 0 is an element of its own).
    const std::size_t same = common_prefix(a, b);
    if (same == a.size() && same == b.size())
        return 0;
    const std::size_t slash = a.substr(0, same).rfind('/');
    std::size_t pa = 0;
    std::size_t pb = 0;
    if (slash == 0) {
        pa = next_element_pos(a, 0, 1);
        pb = next_element_pos(b, 0, 1);
    } else if (slash != std::string_view::npos) {
        pa = pb = slash + 1;
    }
    for (;;) {
        if (pa == a.size() || pb == b.size())
            return (pa == a.size() ? 0 : 1) - (pb == b.size() ? 0 : 1);
        const std::size_t ea = element_end(a, pa);
        const std::size_t eb = element_end(b, pb);
        const int c = a.substr(pa, ea - pa).compare(b.substr(pb, eb - pb));
        if (c != 0)
            return c;
        pa = next_element_pos(a, pa, ea - pa);
        pb = next_element_pos(b, pb, eb - pb);
    }
}

// The high bit of each byte of w that equals c, and no other bit.
std::uint64_t bytes_equal(std::uint64_t w, char c)
{
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fu;
    const std::uint64_t x = w ^ (0x0101010101010101u * static_cast<unsigned char>(c));
    return ~(((x & low7) + low7) | x | low7);
}

// True when parsing s with no_check gives s itself: no empty element (so no
// run of '/' and no trailing '/' but in "/" itself), no "." element but as
// the whole string, and no ".." right after the root directory. Nearly
// every part of a path is in that form, so the test looks at eight
// positions at a time with no branch: the words read at i, i + 1 and i + 2
// hold s[k], s[k + 1] and s[k + 2] in the same byte, whatever the byte order.
bool is_stored_form(std::string_view s)
{
    const std::size_t n = s.size();
    if (n < 2)
        return true;
    const char* const c = s.data();
    // Somewhere a '/' followed by '/', or by '.' and then '/'.
    std::uint64_t bad = 0;
    const auto test_eight_at = [&](std::size_t i) {
        std::uint64_t w0, w1, w2;
        std::memcpy(&w0, c + i, 8);
        std::memcpy(&w1, c + i + 1, 8);
        std::memcpy(&w2, c + i + 2, 8);
        bad |= bytes_equal(w0, '/') &
               (bytes_equal(w1, '/') | (bytes_equal(w1, '.') & bytes_equal(w2, '/')));
    };
    if (n >= 10) {
        // The last block overlaps the one before it rather than leaving a rest.
        for (std::size_t i = 0; i + 10 < n; i += 8)
            test_eight_at(i);
        test_eight_at(n - 10);
    } else {
        for (std::size_t i = 0; i + 2 < n; ++i)
            bad |= (c[i] == '/') & ((c[i + 1] == '/') | ((c[i + 1] == '.') & (c[i + 2] == '/')));
    }
    // The last two characters, the first two, and the root directory's "..".
    bad |= c[n - 1] == '/';
    bad |= (c[n - 2] == '/') & (c[n - 1] == '.');
    bad |= (c[0] == '.') & (c[1] == '/');
    bad |= n > 2 && c[0] == '/' && c[1] == '.' && c[2] == '.' && (n == 3 || c[3] == '/');
    return bad == 0;
}

} // namespace

namespace detail {

// True when the first len characters of s are exactly the root directory.
bool is_absolute_root(const std::string& s, std::size_t len)
{
    return len == 1 && s[0] == '/';
}

} // namespace detail

// Name checkers.

bool native(const std::string&)
{
    return true;
}

bool no_check(const std::string&)
{
    return true;
}

bool portable_posix_name(const std::string& name)
{
    return is_portable_posix_name(name);
}

bool windows_name(const std::string& name)
{
    return is_windows_name(name);
}

bool portable_name(const std::string& name)
{
    return is_portable_name(name);
}

bool portable_directory_name(const std::string& name)
{
    return is_portable_directory_name(name);
}

bool portable_file_name(const std::string& name)
{
    return is_portable_file_name(name);
}

namespace {

// Windows opens a device, not a file, for these names in any case, alone or
// with any extension, and it ignores spaces before the extension in that
// test: "nul", "Aux.h", "com1.tar.gz", "con .txt".
bool is_windows_device_name(std::string_view name)
{
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    char text[4];
    if (stem.size() == 3) {
        for (std::size_t i = 0; i < 3; ++i)
            text[i] = upper(stem[i]);
        const std::string_view three(text, 3);
        return three == "CON" || three == "PRN" || three == "AUX" || three == "NUL";
    }
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
        for (std::size_t i = 0; i < 3; ++i)
            text[i] = upper(stem[i]);
        const std::string_view three(text, 3);
        return three == "COM" || three == "LPT";
    }
    return false;
}

} // namespace

bool windows_file_system_name(const std::string& name)
{
    if (!is_windows_name(name))
        return false;
    if (is_dot_or_dot_dot(name))
        return true;
    // The wildcards of the Windows shell and API cannot be in a stored name.
    // One pass: find_first_of would search the set once per character.
    for (char c : name)
        if (c == '*' || c == '?')
            return false;
    return !is_windows_device_name(name);
}

namespace {

// The library's own checkers test the name in place; any other checker is
// handed a copy in scratch.
bool accepts(name_check_function checker, std::string_view name, std::string& scratch)
{
    if (checker == portable_name)
        return is_portable_name(name);
    if (checker == no_check || checker == native)
        return true;
    if (checker == portable_posix_name)
        return is_portable_posix_name(name);
    if (checker == windows_name)
        return is_windows_name(name);
    if (checker == portable_directory_name)
        return is_portable_directory_name(name);
    if (checker == portable_file_name)
        return is_portable_file_name(name);
    scratch.assign(name.data(), name.size());
    return checker(scratch);
}

// A zero character would end the string the system is given, so a path
// holding one names some other file: refuse it as input, not as a
// programming error, since the string may come from anyone. The message
// shows each zero as a backslash and '0', so that it does not end the text.
[[noreturn]] void throw_zero_character(std::string_view src, std::size_t pos)
{
    std::string shown;
    shown.reserve(src.size() + 8);
    for (char c : src) {
        if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    detail::operation("path").refuse("zero character at position " + std::to_string(pos) +
                                     " in path: \"" + shown + "\"");
}

// Parses src and appends it to out, the generic form of a path.
void append_generic(std::string& out, std::string_view src, name_check_function checker)
{
    if (src.empty())
        return;

    const std::size_t n = src.size();
    out.reserve(out.size() + n + 1);
    std::size_t i = 0;
    if (src[0] == '/') {
        ++i;
        if (out.empty())
            out.push_back('/');
    }

    std::string scratch;
    while (i < n) {
        // A leading "." gives way to what follows, but not to a name that
        // begins with '/': dropping it there would turn ".//x" into the
        // absolute "/x".
        if (out.size() == 1 && out[0] == '.' && src[i] != '/')
            out.clear();

        if (src[i] == '.' && (i + 1 == n || src[i + 1] == '/')) {
            if (out.empty())
                out.push_back('.');
            ++i;
        } else {
            if (!out.empty() && out.back() != '/')
                out.push_back('/');
            if (src[i] == '.' && i + 1 < n && src[i + 1] == '.' &&
                (i + 2 == n || src[i + 2] == '/')) {
                out.push_back('.');
                out.push_back('.');
                i += 2;
            } else {
                // A name runs to the next '/', and may begin with one.
                std::size_t e = src.find('/', i + 1);
                if (e == std::string_view::npos)
                    e = n;
                const std::string_view name = src.substr(i, e - i);
                if (!accepts(checker, name, scratch))
                    detail::operation("path").refuse("invalid name \"" + std::string(name) +
                                                     "\" in path: \"" + std::string(src) + "\"");
                out.append(name);
                i = e;
            }
        }
        if (i < n)
            ++i;
    }

    // An absolute path has no parent to step up to from its root.
    while (out.size() > 2 && out[0] == '/' && out[1] == '.' && out[2] == '.' &&
           (out.size() == 3 || out[3] == '/'))
        out.erase(1, 3);
}

// Sets out to the path that sub, a part of a path, builds with no_check:
// most parts are in stored form already and are copied as they stand.
void assign_sub_path(std::string& out, std::string_view sub)
{
    if (is_stored_form(sub))
        out = std::string(sub.data(), sub.size());
    else
        append_generic(out, sub, no_check);
}

} // namespace

// The default name check.

bool path::default_name_check_writable() noexcept
{
    return safe_to_write_check.load(std::memory_order_relaxed);
}

void path::default_name_check(name_check_function new_check)
{
    assert(new_check);
    if (!safe_to_write_check.load(std::memory_order_relaxed))
        detail::operation("default_name_check").refuse("default name check already set");
    default_check = new_check;
    safe_to_write_check.store(false, std::memory_order_relaxed);
}

name_check_function path::default_name_check() noexcept
{
    safe_to_write_check.store(false, std::memory_order_relaxed);
    return default_check;
}

// Construction and appending.

path::path(const std::string& src)
{
    m_path_append(src, default_name_check());
}

path::path(const char* src)
{
    assert(src != 0);
    m_path_append(src, default_name_check());
}

path::path(const std::string& src, name_check_function checker)
{
    m_path_append(src, checker);
}

path::path(const char* src, name_check_function checker)
{
    assert(src != 0);
    m_path_append(src, checker);
}

path& path::operator/=(const path& rhs)
{
    m_path_append(rhs.m_path, no_check);
    return *this;
}

path path::operator/(const path& rhs) const
{
    path result(*this);
    result /= rhs;
    return result;
}

void path::m_path_append(const std::string& src, name_check_function checker)
{
    assert(checker);
    // The common case, a string already in generic form under the default
    // check, is copied as it stands. Such a string holds no zero character,
    // so the test for one below may wait.
    if (m_path.empty() && checker == portable_name && is_plain_portable(src)) {
        m_path = src;
        return;
    }
    // Before anything is appended, so a refused source leaves the path as it was.
    if (const void* zero = std::memchr(src.data(), 0, src.size()))
        throw_zero_character(src,
                             static_cast<std::size_t>(static_cast<const char*>(zero) - src.data()));

    // The scan extends m_path while it reads src: read a copy instead.
    if (&src == &m_path) {
        const std::string copy(src);
        append_generic(m_path, copy, checker);
        return;
    }
    append_generic(m_path, src, checker);
}

// Decomposition.

std::string path::root_name() const
{
    return std::string();
}

std::string path::root_directory() const
{
    return is_complete() ? std::string("/") : std::string();
}

path path::root_path() const
{
    return path(root_directory());
}

path path::relative_path() const
{
    const std::size_t start = is_complete() ? 1 : 0;
    path result;
    assign_sub_path(result.m_path, std::string_view(m_path).substr(start));
    return result;
}

std::string path::leaf() const
{
    const std::size_t pos = leaf_pos(m_path, m_path.size());
    return std::string(m_path.data() + pos, m_path.size() - pos);
}

path path::branch_path() const
{
    std::size_t end_pos = leaf_pos(m_path, m_path.size());
    // Drop the separator before the leaf, unless it is the root directory.
    if (end_pos != 0 && m_path[end_pos - 1] == '/' && !detail::is_absolute_root(m_path, end_pos))
        --end_pos;
    path result;
    assign_sub_path(result.m_path, std::string_view(m_path).substr(0, end_pos));
    return result;
}

bool path::is_complete() const noexcept
{
    return !m_path.empty() && m_path[0] == '/';
}

bool path::has_root_path() const noexcept
{
    return is_complete();
}

bool path::has_root_name() const noexcept
{
    return false;
}

bool path::has_root_directory() const noexcept
{
    return is_complete();
}

bool path::has_relative_path() const
{
    return !relative_path().empty();
}

bool path::has_leaf() const noexcept
{
    // leaf() is empty exactly when the path is.
    return !m_path.empty();
}

bool path::has_branch_path() const
{
    return !branch_path().empty();
}

void path::m_replace_leaf(const char* new_leaf)
{
    const std::size_t pos = leaf_pos(m_path, m_path.size());
    // Room first, so that running out of memory leaves the old leaf in place.
    m_path.reserve(pos + std::strlen(new_leaf));
    m_path.erase(pos);
    m_path += new_leaf;
}

// Normalization: one pass inside m_path. The kept elements are written back
// over the text already read, and a ".." that cancels one steps the write
// position back over it; every character is written and stepped over at most
// once, so the time is linear in the length.

path& path::normalize()
{
    if (m_path.empty())
        return *this;

    char* const s = m_path.data();
    const std::size_t n = m_path.size();
    const bool absolute = s[0] == '/';

    // Up to the first '/' that ends the path or is followed by '/' or '.',
    // every element but the first is a name, and all of them stay: most
    // paths end the pass here.
    std::size_t first_change = 0;
    for (;;) {
        const void* slash = std::memchr(s + first_change, '/', n - first_change);
        if (slash == nullptr)
            return *this;
        first_change = static_cast<std::size_t>(static_cast<const char*>(slash) - s);
        if (first_change + 1 == n || s[first_change + 1] == '/' || s[first_change + 1] == '.')
            break;
        ++first_change;
    }

    // [0, w) holds the result so far; [0, fixed) of it no ".." can cancel:
    // the root directory, or a leading "." or "..".
    std::size_t w = std::max<std::size_t>(first_change, 1);
    std::size_t fixed = 0;
    if (absolute)
        fixed = 1;
    else if (s[0] == '.' && s[1] == '/')
        fixed = 1;
    else if (s[0] == '.' && s[1] == '.' && s[2] == '/')
        fixed = 2;
    for (std::size_t r = w; r < n;) {
        // A run of '/' is one separator, as the system reads it.
        while (r < n && s[r] == '/')
            ++r;
        if (r == n)
            break;
        const void* slash = std::memchr(s + r, '/', n - r);
        const std::size_t e =
            slash != nullptr ? static_cast<std::size_t>(static_cast<const char*>(slash) - s) : n;
        const std::size_t len = e - r;
        const bool dot = len == 1 && s[r] == '.';
        const bool dot_dot = len == 2 && s[r] == '.' && s[r + 1] == '.';
        if (dot_dot && w > fixed) {
            // Cancel the last kept element and the separator before it; the
            // root directory stays.
            std::size_t start = w;
            while (start > fixed && s[start - 1] != '/')
                --start;
            w = start > 1 ? start - 1 : start;
        } else if (dot) {
            // "." names the directory it stands in; only a leading one,
            // which the pass never reaches, stays.
        } else if (!(dot_dot && absolute)) {
            // A ".." right after the root directory goes: there is no parent
            // to step up to.
            if (w != 0 && s[w - 1] != '/')
                s[w++] = '/';
            std::memmove(s + w, s + r, len);
            w += len;
            if (dot_dot)
                fixed = w;
        }
        r = e;
    }
    m_path.resize(w);
    if (m_path.empty())
        m_path = ".";
    return *this;
}

// Element iteration and ordering.

void path::iterator::increment_past_end() const
{
    assert(m_pos < m_path_ptr->m_path.size());
}

void path::iterator::decrement()
{
    assert(m_pos);
    const std::string& s = m_path_ptr->m_path;
    std::size_t end_pos = m_pos;
    // Skip the separator before the current element, but keep a root
    // directory in the first position as an element of its own.
    if (s[end_pos - 1] == '/' && !detail::is_absolute_root(s, end_pos))
        --end_pos;
    m_pos = leaf_pos(s, end_pos);
    m_name.clear();
    m_name.append(s.data() + m_pos, end_pos - m_pos);
}

bool path::operator<(const path& that) const
{
    return compare_elements(m_path, that.m_path) < 0;
}

bool path::operator==(const path& that) const
{
    return compare_elements(m_path, that.m_path) == 0;
}

std::ostream& operator<<(std::ostream& os, const path& ph)
{
    return os << ph.string();
}

} // namespace filesystem
} // namespace tavik

std::size_t
std::hash<tavik::filesystem::path>::operator()(const tavik::filesystem::path& ph) const noexcept
{
    // Hash the elements, as operator== compares them, without copying any.
    const std::string_view s = ph.string();
    const std::hash<std::string_view> element_hash;
    std::size_t h = 0;
    std::size_t len = 0;
    for (std::size_t pos = 0; pos < s.size();
         pos = tavik::filesystem::next_element_pos(s, pos, len)) {
        len = tavik::filesystem::element_end(s, pos) - pos;
        h = h * 1099511628211u ^ element_hash(s.substr(pos, len));
    }
    return h;
}
