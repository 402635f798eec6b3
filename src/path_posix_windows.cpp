// The path grammar: construction, name checks, decomposition, element
// iteration, ordering and normalization. Nothing here touches the disk.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/path.hpp>
#include <tavik/throw_exception.hpp>

#include <array>
#include <atomic>
#include <cassert>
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

name_check_function default_check = portable_name;
// Every path built with the default check clears the flag, from whatever
// thread builds it; atomic, so that concurrent builds are no data race. No
// ordering is needed: the check itself is set, if at all, before any build.
std::atomic<bool> safe_to_write_check{true};

bool is_dot_or_dot_dot(const std::string& name)
{
    return name == "." || name == "..";
}

// Where the last element of the first end_pos characters of str begins.
std::size_t leaf_pos(const std::string& str, std::size_t end_pos)
{
    if (end_pos != 0 && str[end_pos - 1] == '/')
        return end_pos - 1;
    const std::size_t p = str.rfind('/', end_pos != 0 ? end_pos - 1 : std::string::npos);
    return p == std::string::npos ? 0 : p + 1;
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
    if (name.empty())
        return false;
    for (char c : name)
        if (!posix_table[static_cast<unsigned char>(c)])
            return false;
    return true;
}

bool windows_name(const std::string& name)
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

bool portable_name(const std::string& name)
{
    if (name.empty() || is_dot_or_dot_dot(name))
        return true;
    return windows_name(name) && portable_posix_name(name) && name[0] != '.' && name[0] != '-';
}

bool portable_directory_name(const std::string& name)
{
    if (is_dot_or_dot_dot(name))
        return true;
    return portable_name(name) && name.find('.') == std::string::npos;
}

bool portable_file_name(const std::string& name)
{
    if (is_dot_or_dot_dot(name))
        return true;
    if (!portable_name(name))
        return false;
    const std::size_t pos = name.find('.');
    if (pos == std::string::npos)
        return true;
    return name.find('.', pos + 1) == std::string::npos && pos + 5 > name.size();
}

// The default name check.

bool path::default_name_check_writable() noexcept
{
    return safe_to_write_check.load(std::memory_order_relaxed);
}

void path::default_name_check(name_check_function new_check)
{
    assert(new_check);
    if (!safe_to_write_check.load(std::memory_order_relaxed))
        throw_exception(filesystem_error("tavik::filesystem::default_name_check",
                                         "default name check already set"));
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
    // The assertion's text is part of the contract: keep its spacing.
    // clang-format off
    assert(src.size() == std::strlen( src.c_str() ));
    // clang-format on

    if (src.empty())
        return;
    // The scan below extends m_path while it reads src: read a copy instead.
    if (&src == &m_path) {
        const std::string copy(src);
        m_path_append(copy, checker);
        return;
    }

    const std::size_t n = src.size();
    m_path.reserve(m_path.size() + n + 1);
    std::size_t i = 0;
    if (src[0] == '/') {
        ++i;
        if (m_path.empty())
            m_path = "/";
    }

    std::string name;
    while (i < n) {
        if (m_path.size() == 1 && m_path[0] == '.')
            m_path.clear();

        if (src[i] == '.' && (i + 1 == n || src[i + 1] == '/')) {
            if (m_path.empty())
                m_path = ".";
            ++i;
        } else {
            if (!m_path.empty() && m_path.back() != '/')
                m_path += '/';
            if (src[i] == '.' && i + 1 < n && src[i + 1] == '.' &&
                (i + 2 == n || src[i + 2] == '/')) {
                m_path += "..";
                i += 2;
            } else {
                // A name runs to the next '/', and may begin with one.
                std::size_t e = src.find('/', i + 1);
                if (e == std::string::npos)
                    e = n;
                name.assign(src, i, e - i);
                if (!checker(name))
                    throw_exception(
                        filesystem_error("tavik::filesystem::path",
                                         "invalid name \"" + name + "\" in path: \"" + src + "\""));
                m_path += name;
                i = e;
            }
        }
        if (i < n)
            ++i;
    }

    // An absolute path has no parent to step up to from its root.
    while (m_path.size() > 2 && m_path[0] == '/' && m_path[1] == '.' && m_path[2] == '.' &&
           (m_path.size() == 3 || m_path[3] == '/'))
        m_path.erase(1, 3);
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
    return path(m_path.substr(start), no_check);
}

std::string path::leaf() const
{
    return m_path.substr(leaf_pos(m_path, m_path.size()));
}

path path::branch_path() const
{
    std::size_t end_pos = leaf_pos(m_path, m_path.size());
    // Drop the separator before the leaf, unless it is the root directory.
    if (end_pos != 0 && m_path[end_pos - 1] == '/' && !detail::is_absolute_root(m_path, end_pos))
        --end_pos;
    return path(m_path.substr(0, end_pos), no_check);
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
    m_path.erase(leaf_pos(m_path, m_path.size()));
    m_path += new_leaf;
}

// Normalization: searches and erases inside m_path, building nothing new.

path& path::normalize()
{
    if (m_path.empty())
        return *this;

    std::size_t beg = 0;
    for (;;) {
        beg = m_path.find("/..", beg);
        if (beg == std::string::npos)
            break;
        std::size_t end = beg + 3;

        // A ".." after another ".." or after a leading "." cancels nothing.
        if ((beg == 1 && m_path[0] == '.') || (beg == 2 && m_path[0] == '.' && m_path[1] == '.') ||
            (beg > 2 && m_path[beg - 3] == '/' && m_path[beg - 2] == '.' &&
             m_path[beg - 1] == '.')) {
            beg = end;
            continue;
        }
        if (end < m_path.size()) {
            if (m_path[end] != '/') {
                beg = end; // a longer name such as "..b"
                continue;
            }
            ++end;
        }

        while (beg > 0) {
            --beg;
            if (m_path[beg] == '/')
                break;
        }
        if (m_path[beg] == '/')
            ++beg;
        m_path.erase(beg, end - beg);
        if (beg > 0)
            --beg;
    }

    if (m_path.empty())
        m_path = ".";
    // An erasure leaves at most one trailing '/', unless names beginning with
    // '/' stood before it: drop them all, or a second call would change more.
    while (m_path.size() > 1 && m_path.back() == '/')
        m_path.pop_back();
    return *this;
}

// Element iteration and ordering.

path::iterator path::begin() const
{
    iterator itr;
    itr.m_path_ptr = this;
    itr.m_pos = 0;
    itr.m_name.assign(m_path, 0, element_end(m_path, 0));
    return itr;
}

path::iterator path::end() const
{
    iterator itr;
    itr.m_path_ptr = this;
    itr.m_pos = m_path.size();
    return itr;
}

void path::iterator::increment()
{
    assert(m_pos < m_path_ptr->m_path.size());
    const std::string& s = m_path_ptr->m_path;
    m_pos = next_element_pos(s, m_pos, m_name.size());
    if (m_pos == s.size()) {
        m_name.clear();
        return;
    }
    m_name.assign(s, m_pos, element_end(s, m_pos) - m_pos);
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
    m_name.assign(s, m_pos, end_pos - m_pos);
}

bool path::operator<(const path& that) const
{
    iterator a = begin();
    const iterator a_end = end();
    iterator b = that.begin();
    const iterator b_end = that.end();
    for (; a != a_end && b != b_end; ++a, ++b) {
        const int c = a->compare(*b);
        if (c != 0)
            return c < 0;
    }
    return a == a_end && b != b_end;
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
