#ifndef TAVIK_FILESYSTEM_TESTS_FAILING_ALLOCATION_HPP
#define TAVIK_FILESYSTEM_TESTS_FAILING_ALLOCATION_HPP

// Replaces the global operator new of the executable (the library's calls
// included) by one that fails on demand. Include it in exactly one source
// file of an executable of its own.

#include <cstdlib>
#include <new>

namespace tavik_test {

/// Allocations left before the next one fails; negative: never fail.
inline long allocations_left = -1;

} // namespace tavik_test

void* operator new(std::size_t size)
{
    if (tavik_test::allocations_left == 0)
        throw std::bad_alloc();
    if (tavik_test::allocations_left > 0)
        --tavik_test::allocations_left;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

#endif
