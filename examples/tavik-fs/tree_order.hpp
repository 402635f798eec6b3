#ifndef TAVIK_FS_TREE_ORDER_HPP
#define TAVIK_FS_TREE_ORDER_HPP

// The fixed order in which check and du print what a parallel walk
// collected: the order of a depth-first walk whose siblings come in byte
// order of their names, so that "a/x" comes before "a b" although ' ' sorts
// before '/'.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tavik_fs {

/// Directory before what it holds (pre), or after it (post).
enum class tree_order { pre, post };

/// True when the path a comes before b; both below one root, written as the
/// walk writes them.
inline bool comes_before(std::string_view a, std::string_view b, tree_order order)
{
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    const bool a_ends = i == a.size() || a[i] == '/';
    const bool b_ends = i == b.size() || b[i] == '/';
    if (a_ends && b_ends) {
        // Equal names so far: the same path, or one holds the other.
        if (a.size() == b.size())
            return false;
        return (a.size() < b.size()) == (order == tree_order::pre);
    }
    // The name that ends here is the shorter, and comes first.
    if (a_ends || b_ends)
        return a_ends;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
}

} // namespace tavik_fs

#endif
