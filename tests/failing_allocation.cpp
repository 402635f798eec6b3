// The replaced global operator new and delete behind failing_allocation.hpp.
// The other forms (arrays, nothrow) forward to these in the standard library.

#include "failing_allocation.hpp"

#include <cstdlib>
#include <new>

namespace {

// Allocations still to let through before refusing; negative: never refuse.
long allocations_before_refusal = -1;
bool refuse_only_one = false;
bool refused = false;
long live = 0;

} // namespace

namespace tavik_test {

void fail_nth_allocation(long n) noexcept
{
    allocations_before_refusal = n;
    refuse_only_one = true;
    refused = false;
}

void fail_allocations_from(long n) noexcept
{
    allocations_before_refusal = n;
    refuse_only_one = false;
    refused = false;
}

void allow_all_allocations() noexcept
{
    allocations_before_refusal = -1;
    refused = false;
}

bool allocation_refused() noexcept
{
    return refused;
}

long live_allocations() noexcept
{
    return live;
}

} // namespace tavik_test

void* operator new(std::size_t size)
{
    if (allocations_before_refusal == 0) {
        refused = true;
        if (refuse_only_one)
            allocations_before_refusal = -1;
        throw std::bad_alloc();
    }
    if (allocations_before_refusal > 0)
        --allocations_before_refusal;
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    ++live;
    return p;
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}

void operator delete(void* p) noexcept
{
    if (p)
        --live;
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    ::operator delete(p);
}

void operator delete[](void* p) noexcept
{
    ::operator delete(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    ::operator delete(p);
}
