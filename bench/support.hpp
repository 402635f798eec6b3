#ifndef TAVIK_BENCH_SUPPORT_HPP
#define TAVIK_BENCH_SUPPORT_HPP

// What every benchmark reports the same way, so bench/ratios.py can read it.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

namespace tavik_bench {

/// Each iteration handled per_iteration items (paths, elements, files...).
inline void set_items_per_iteration(benchmark::State& state, std::size_t per_iteration)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * per_iteration));
}

/// On a "<operation>/tavik" benchmark: the least acceptable ratio of the
/// "<operation>/std" time to this one's, checked by bench/ratios.py.
inline void set_target_speedup(benchmark::State& state, double ratio)
{
    state.counters["target_speedup"] = ratio;
}

/// On a "<operation>/tavik" benchmark: the most its time may be, as a
/// multiple of the "<operation>/floor" time, checked by bench/ratios.py.
inline void set_floor_limit(benchmark::State& state, double ratio)
{
    state.counters["floor_limit"] = ratio;
}

} // namespace tavik_bench

#endif
