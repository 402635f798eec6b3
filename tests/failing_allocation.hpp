#ifndef TAVIK_FILESYSTEM_TESTS_FAILING_ALLOCATION_HPP
#define TAVIK_FILESYSTEM_TESTS_FAILING_ALLOCATION_HPP

// Control over the global operator new of a test executable that links
// failing_allocation.cpp: refuse a chosen allocation, and count the blocks
// not yet given back.

namespace tavik_test {

/// Lets n allocations through, refuses the next one and lets all after it through.
void fail_nth_allocation(long n) noexcept;
/// Lets n allocations through and refuses every one after them.
void fail_allocations_from(long n) noexcept;
/// Lets every allocation through.
void allow_all_allocations() noexcept;
/// True when an allocation was refused since the last of the calls above.
bool allocation_refused() noexcept;
/// Blocks from operator new not yet deleted.
long live_allocations() noexcept;

} // namespace tavik_test

#endif
