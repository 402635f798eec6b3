#ifndef TAVIK_FILESYSTEM_PATH_HPP
#define TAVIK_FILESYSTEM_PATH_HPP

#include <tavik/filesystem/config.hpp>

#include <cstddef>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <string>

namespace tavik {
namespace filesystem {

/// A name checker: true when the one name it is given is acceptable.
using name_check_function = bool (*)(const std::string& name);

/// Always true: on POSIX every name is a valid native name.
TAVIK_FILESYSTEM_DECL bool native(const std::string& name);
/// Always true.
TAVIK_FILESYSTEM_DECL bool no_check(const std::string& name);
/// Not empty, and only the characters A-Z a-z 0-9 . _ -
TAVIK_FILESYSTEM_DECL bool portable_posix_name(const std::string& name);
/// Not empty, none of the codes 0-31 or < > : " / \ |, no trailing space,
/// no trailing '.' except for "." and "..".
TAVIK_FILESYSTEM_DECL bool windows_name(const std::string& name);
/// Valid on POSIX and Windows alike, and starting with neither '.' nor '-';
/// "", "." and ".." are accepted.
TAVIK_FILESYSTEM_DECL bool portable_name(const std::string& name);
/// As windows_name, and neither '*' nor '?', and not a device name (CON,
/// PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, in any case) alone or before an
/// extension ("aux.h"): the names a Windows file system can hold as files.
TAVIK_FILESYSTEM_DECL bool windows_file_system_name(const std::string& name);
/// As portable_name, and no '.' at all.
TAVIK_FILESYSTEM_DECL bool portable_directory_name(const std::string& name);
/// As portable_name, and at most one '.', followed by at most three characters.
TAVIK_FILESYSTEM_DECL bool portable_file_name(const std::string& name);

/// A path in the library's generic grammar: an optional root directory "/"
/// followed by elements ("." , ".." or names) separated by '/'. Building one
/// from a string tests every name with a checker and throws filesystem_error
/// (who "tavik::filesystem::path") for a refused name.
class TAVIK_FILESYSTEM_DECL path {
public:
    class iterator;

    /// The empty path; does not read the default name check.
    path() = default;
    /// Parses src with the default name check (and so freezes it).
    path(const std::string& src);
    /// Parses src with the default name check (and so freezes it).
    path(const char* src);
    /// Parses src with checker; does not read the default name check.
    path(const std::string& src, name_check_function checker);
    /// Parses src with checker; does not read the default name check.
    path(const char* src, name_check_function checker);

    /// Appends rhs without testing any name; never throws filesystem_error.
    path& operator/=(const path& rhs);
    /// A copy of this path with rhs appended; neither operand changes.
    path operator/(const path& rhs) const;

    /// The generic form.
    const std::string& string() const noexcept { return m_path; }
    /// The host's form of the path (on POSIX, the generic form).
    std::string native_file_string() const { return m_path; }
    /// The host's form of the path as a directory (on POSIX, the generic form).
    std::string native_directory_string() const { return native_file_string(); }
    bool empty() const noexcept { return m_path.empty(); }

    /// Always "": the generic grammar has no root name.
    std::string root_name() const;
    /// "/" for an absolute path, else "".
    std::string root_directory() const;
    /// root_directory() as a path, built with the default name check (which
    /// it therefore freezes).
    path root_path() const;
    /// The path less its root directory.
    path relative_path() const;
    /// The last element; "/" for the path "/".
    std::string leaf() const;
    /// Everything before the leaf; the root directory stays.
    path branch_path() const;

    /// True when the path begins with the root directory.
    bool is_complete() const noexcept;
    bool has_root_path() const noexcept;
    /// Always false.
    bool has_root_name() const noexcept;
    bool has_root_directory() const noexcept;
    bool has_relative_path() const;
    /// True when leaf() is not empty.
    bool has_leaf() const noexcept;
    bool has_branch_path() const;

    /// Removes, in place, each ".." that cancels the name before it, each
    /// ".." directly after the root directory and each "." but a leading one,
    /// reading a run of '/' as one separator, as the system does. A path that
    /// cancels out completely becomes "."; a relative path stays relative.
    /// Linear in the length. Returns this path.
    path& normalize();

    iterator begin() const;
    iterator end() const;

    /// Element-wise lexicographical order.
    bool operator<(const path& that) const;
    /// True when both paths have the same elements.
    bool operator==(const path& that) const;
    bool operator!=(const path& that) const { return !(*this == that); }
    bool operator>(const path& that) const { return that < *this; }
    bool operator<=(const path& that) const { return !(that < *this); }
    bool operator>=(const path& that) const { return !(*this < that); }

    /// True until the default name check is first read or set.
    static bool default_name_check_writable() noexcept;
    /// Replaces the default name check, once and before it is first read;
    /// later calls throw filesystem_error "default name check already set".
    static void default_name_check(name_check_function new_check);
    /// The default name check; reading it ends the period in which it may be
    /// replaced.
    static name_check_function default_name_check() noexcept;

    /// For the library's own use: parses src and appends it with checker.
    void m_path_append(const std::string& src, name_check_function checker);
    /// For the library's own use: replaces the leaf by new_leaf as it stands.
    void m_replace_leaf(const char* new_leaf);
    /// For the library's own use: keeps the first size characters, which
    /// must end an element.
    void m_truncate(std::size_t size) noexcept { m_path.resize(size); }

private:
    std::string m_path;
};

/// A bidirectional iterator over the elements of a path. The path must
/// outlive the iterator and must not change while the iterator is in use.
class TAVIK_FILESYSTEM_DECL path::iterator {
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    iterator() = default;

    reference operator*() const noexcept { return dereference(); }
    pointer operator->() const noexcept { return &dereference(); }
    iterator& operator++()
    {
        increment();
        return *this;
    }
    iterator operator++(int)
    {
        iterator old(*this);
        increment();
        return old;
    }
    iterator& operator--()
    {
        decrement();
        return *this;
    }
    iterator operator--(int)
    {
        iterator old(*this);
        decrement();
        return old;
    }
    bool operator==(const iterator& rhs) const noexcept { return equal(rhs); }
    bool operator!=(const iterator& rhs) const noexcept { return !equal(rhs); }

private:
    friend class path;

    const std::string& dereference() const noexcept { return m_name; }
    bool equal(const iterator& rhs) const noexcept
    {
        return m_path_ptr == rhs.m_path_ptr && m_pos == rhs.m_pos;
    }
    // Inline, so that a walk makes no call into the library per step.
    void increment();
    void decrement();
    // Stops the program with the assertion that increment() was called at
    // the end; out of line, so that it holds however the caller is built.
    void increment_past_end() const;

    std::string m_name;
    const path* m_path_ptr = nullptr;
    std::size_t m_pos = 0;
};

inline path::iterator path::begin() const
{
    iterator itr;
    itr.m_path_ptr = this;
    itr.m_pos = 0;
    // The first element: the root directory, or everything up to the first '/'.
    std::size_t len = 1;
    if (m_path.empty() || m_path[0] != '/') {
        const void* slash = std::memchr(m_path.data(), '/', m_path.size());
        len = slash != nullptr
                  ? static_cast<std::size_t>(static_cast<const char*>(slash) - m_path.data())
                  : m_path.size();
    }
    itr.m_name.append(m_path.data(), len);
    return itr;
}

inline path::iterator path::end() const
{
    iterator itr;
    itr.m_path_ptr = this;
    itr.m_pos = m_path.size();
    return itr;
}

inline void path::iterator::increment()
{
    const std::string& s = m_path_ptr->m_path;
    if (m_pos >= s.size())
        increment_past_end();
    // Past the current element and the one '/' that ends it.
    m_pos += m_name.size();
    if (m_pos < s.size() && s[m_pos] == '/')
        ++m_pos;
    if (m_pos == s.size()) {
        m_name.clear();
        return;
    }
    const void* slash = std::memchr(s.data() + m_pos, '/', s.size() - m_pos);
    const std::size_t end =
        slash != nullptr ? static_cast<std::size_t>(static_cast<const char*>(slash) - s.data())
                         : s.size();
    m_name.clear();
    m_name.append(s.data() + m_pos, end - m_pos);
}

/// Writes the generic form.
TAVIK_FILESYSTEM_DECL std::ostream& operator<<(std::ostream& os, const path& ph);

} // namespace filesystem
} // namespace tavik

/// Consistent with path's operator==: paths with the same elements hash alike.
template <>
struct TAVIK_FILESYSTEM_DECL std::hash<tavik::filesystem::path> {
    std::size_t operator()(const tavik::filesystem::path& ph) const noexcept;
};

/// The general template returns a reference into a copy of the base iterator
/// that is gone before the caller reads it, and path::iterator holds the
/// element it refers to; this one keeps that copy while the reference is used.
template <>
class std::reverse_iterator<tavik::filesystem::path::iterator> {
public:
    using iterator_type = tavik::filesystem::path::iterator;
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    reverse_iterator() = default;
    explicit reverse_iterator(const iterator_type& it) : current(it) {}

    iterator_type base() const { return current; }
    /// Valid until this iterator is dereferenced again or destroyed.
    reference operator*() const
    {
        m_element = current;
        return *--m_element;
    }
    pointer operator->() const { return &**this; }
    reverse_iterator& operator++()
    {
        --current;
        return *this;
    }
    reverse_iterator operator++(int)
    {
        reverse_iterator old(*this);
        --current;
        return old;
    }
    reverse_iterator& operator--()
    {
        ++current;
        return *this;
    }
    reverse_iterator operator--(int)
    {
        reverse_iterator old(*this);
        ++current;
        return old;
    }

protected:
    iterator_type current;

private:
    mutable iterator_type m_element;
};

#endif
