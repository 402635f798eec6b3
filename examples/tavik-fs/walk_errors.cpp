/*
 * Collects the errors of a walk under one mutex and writes them to stderr, either as they happen
 * or sorted at the end. The count goes up in both cases, so any() does not depend on whether
 * messages were kept or already printed. Results are flushed before errors are written, which
 * keeps the two streams in order on a shared terminal.
 */
#include "walk_errors.hpp"

#include "output.hpp"
#include "tree_order.hpp"

#include <algorithm>
#include <iostream>

namespace tavik_fs {

fs::walk_action walk_errors::record(const fs::filesystem_error& error)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    if (m_when == timing::at_once) {
        results() << std::flush;
        std::cerr << "tavik-fs: " << shown(error.what()) << '\n';
    } else {
        m_kept.emplace_back(error.path1().string(), shown(error.what()));
    }
    return fs::walk_action::proceed;
}

// Prints immediately whatever the timing, so under sorted_at_end this message comes ahead of the
// kept ones.
void walk_errors::report(const std::exception& error)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    results() << std::flush;
    std::cerr << "tavik-fs: " << shown(error.what()) << '\n';
}

void walk_errors::print()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // comes_before is false for equal paths, so the message breaks the tie and two errors on one
    // path also print in a fixed order.
    std::sort(m_kept.begin(), m_kept.end(), [](const auto& a, const auto& b) {
        return comes_before(a.first, b.first, tree_order::pre) ||
               (a.first == b.first && a.second < b.second);
    });
    results() << std::flush;
    for (const auto& kept : m_kept)
        std::cerr << "tavik-fs: " << kept.second << '\n';
    // A second print() repeats nothing, while m_count stays and any() remains true.
    m_kept.clear();
}

} // namespace tavik_fs
