// Path values against std::filesystem::path on one corpus of path strings.
// Each iteration covers the whole corpus; items are paths, or elements for
// the walks.

#include "corpus.hpp"
#include "support.hpp"

#include <tavik/filesystem/path.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace fs = tavik::filesystem;
using tavik_bench::set_floor_limit;
using tavik_bench::set_items_per_iteration;
using tavik_bench::set_target_speedup;

namespace {

// Made once and shared, so that the tavik, std and floor cases work on the same characters in the
// same order.
const std::vector<std::string>& plain_strings()
{
    static const std::vector<std::string> corpus = tavik_bench::make_path_corpus();
    return corpus;
}

// 30% of these have ".." elements, so normalization has work to do.
const std::vector<std::string>& strings_with_parents()
{
    static const std::vector<std::string> corpus =
        tavik_bench::make_path_corpus(tavik_bench::corpus_size, 30);
    return corpus;
}

// The vector's range constructor builds each Path directly from its string, so element i of either
// library's vector comes from strings[i].
template <class Path>
std::vector<Path> make_paths(const std::vector<std::string>& strings)
{
    return std::vector<Path>(strings.begin(), strings.end());
}

// Converted once on first use. The cases take this reference before their timing loop, so the
// conversion is not measured.
const std::vector<fs::path>& tavik_paths()
{
    static const std::vector<fs::path> paths = make_paths<fs::path>(plain_strings());
    return paths;
}

const std::vector<std::filesystem::path>& std_paths()
{
    static const std::vector<std::filesystem::path> paths =
        make_paths<std::filesystem::path>(plain_strings());
    return paths;
}

// Counts by walking every path once and remembers the sum. The walk cases ask for it after their
// timing loop, so the first count does not disturb a measurement.
std::size_t tavik_element_count()
{
    static const std::size_t count = [] {
        std::size_t n = 0;
        for (const fs::path& p : tavik_paths())
            for (auto it = p.begin(); it != p.end(); ++it)
                ++n;
        return n;
    }();
    return count;
}

// Kept apart from the tavik count because the two libraries need not split a path into the same
// number of elements; a std walk is divided by what std really visits.
std::size_t std_element_count()
{
    static const std::size_t count = [] {
        std::size_t n = 0;
        // The distance is found by stepping the iterators, so this too is a complete walk of every
        // path.
        for (const std::filesystem::path& p : std_paths())
            n += static_cast<std::size_t>(std::distance(p.begin(), p.end()));
        return n;
    }();
    return count;
}

// Construction.

void construct_tavik(benchmark::State& state)
{
    const auto& strings = plain_strings();
    for (auto _ : state) {
        for (const std::string& s : strings) {
            // The path is destroyed at the end of each round, so the time covers construction and
            // destruction together, as it does in the std and floor cases.
            fs::path p(s);
            benchmark::DoNotOptimize(p);
        }
        // Makes the compiler treat memory as read at this point, so that the stores made while
        // building the paths cannot be dropped.
        benchmark::ClobberMemory();
    }
    set_items_per_iteration(state, strings.size());
    set_target_speedup(state, 2);
}

void construct_std(benchmark::State& state)
{
    const auto& strings = plain_strings();
    for (auto _ : state) {
        for (const std::string& s : strings) {
            std::filesystem::path p(s);
            benchmark::DoNotOptimize(p);
        }
        benchmark::ClobberMemory();
    }
    set_items_per_iteration(state, strings.size());
}

// What any path type must at least do: copy the characters.
void construct_floor(benchmark::State& state)
{
    const auto& strings = plain_strings();
    for (auto _ : state) {
        for (const std::string& s : strings) {
            // Strings too long for the small internal buffer also cost an allocation here, one
            // that a path type owning its characters cannot avoid either.
            std::string copy(s);
            benchmark::DoNotOptimize(copy);
        }
        benchmark::ClobberMemory();
    }
    set_items_per_iteration(state, strings.size());
}

// Element walks. Each element is handed to DoNotOptimize and its length
// summed, so every element is produced and read.

void walk_forward_tavik(benchmark::State& state)
{
    const auto& paths = tavik_paths();
    for (auto _ : state) {
        std::size_t length = 0;
        for (const fs::path& p : paths) {
            // The end iterator is made once per path, so the inner loop pays for steps and
            // comparisons but not for a new end at each element.
            const fs::path::iterator end = p.end();
            for (fs::path::iterator it = p.begin(); it != end; ++it) {
                benchmark::DoNotOptimize(*it);
                // Reading the size makes the walk use the element and not just its address.
                length += it->size();
            }
        }
        benchmark::DoNotOptimize(length);
    }
    // Items are elements here, so the result is the cost of one step and not of one path.
    set_items_per_iteration(state, tavik_element_count());
    set_target_speedup(state, 1.5);
}

void walk_forward_std(benchmark::State& state)
{
    const auto& paths = std_paths();
    for (auto _ : state) {
        std::size_t length = 0;
        for (const std::filesystem::path& p : paths) {
            const std::filesystem::path::iterator end = p.end();
            for (std::filesystem::path::iterator it = p.begin(); it != end; ++it) {
                benchmark::DoNotOptimize(*it);
                length += it->native().size();
            }
        }
        benchmark::DoNotOptimize(length);
    }
    set_items_per_iteration(state, std_element_count());
}

// What any iterator that finds the elements in the generic string must at
// least do: split it at each '/' (the root directory an element of its
// own), copying nothing.
void walk_forward_floor(benchmark::State& state)
{
    const auto& paths = tavik_paths();
    for (auto _ : state) {
        std::size_t length = 0;
        for (const fs::path& p : paths) {
            const std::string_view s = p.string();
            std::size_t pos = 0;
            // For "/usr/lib" this yields "/" and sets pos to 1; the loop then yields "usr" from 1
            // to 4 and "lib" from 5 to 8, and stops with pos at 9.
            if (!s.empty() && s[0] == '/') {
                benchmark::DoNotOptimize(s.substr(0, 1));
                length += 1;
                pos = 1;
            }
            while (pos < s.size()) {
                std::size_t end = s.find('/', pos);
                // No further slash means that the last element runs to the end of the string.
                if (end == std::string_view::npos)
                    end = s.size();
                const std::string_view element = s.substr(pos, end - pos);
                benchmark::DoNotOptimize(element);
                length += element.size();
                // Steps over the slash. A trailing one leaves pos at the size, which ends the loop
                // without an empty element.
                pos = end + 1;
            }
        }
        benchmark::DoNotOptimize(length);
    }
    // Divided by tavik's own count, so that the floor and the tavik walk are compared per same
    // item.
    set_items_per_iteration(state, tavik_element_count());
}

void walk_backward_tavik(benchmark::State& state)
{
    const auto& paths = tavik_paths();
    for (auto _ : state) {
        std::size_t length = 0;
        for (const fs::path& p : paths) {
            const fs::path::iterator begin = p.begin();
            // The for statement has no step: the end iterator refers to no element, so the
            // decrement has to come first in the body, and the loop is over once begin itself has
            // been visited.
            for (fs::path::iterator it = p.end(); it != begin;) {
                --it;
                benchmark::DoNotOptimize(*it);
                length += it->size();
            }
        }
        benchmark::DoNotOptimize(length);
    }
    set_items_per_iteration(state, tavik_element_count());
    set_target_speedup(state, 1.5);
}

// The same decrement-first loop as the tavik case, so that only the iterators differ.
void walk_backward_std(benchmark::State& state)
{
    const auto& paths = std_paths();
    for (auto _ : state) {
        std::size_t length = 0;
        for (const std::filesystem::path& p : paths) {
            const std::filesystem::path::iterator begin = p.begin();
            for (std::filesystem::path::iterator it = p.end(); it != begin;) {
                --it;
                benchmark::DoNotOptimize(*it);
                length += it->native().size();
            }
        }
        benchmark::DoNotOptimize(length);
    }
    set_items_per_iteration(state, std_element_count());
}

// The forward floor in reverse. For "/usr/lib" the first search from the end finds the slash at 4
// and yields "lib", the next finds the one at 0 and yields "usr", and the root comes last.
void walk_backward_floor(benchmark::State& state)
{
    const auto& paths = tavik_paths();
    for (auto _ : state) {
        std::size_t length = 0;
        for (const fs::path& p : paths) {
            const std::string_view s = p.string();
            // Marks where the root directory stops, so that the loop below never takes its slash
            // for a separator. A path of just "/" skips the loop and yields only the root.
            const std::size_t root = !s.empty() && s[0] == '/' ? 1 : 0;
            for (std::size_t end = s.size(); end > root;) {
                // end is greater than root here, hence at least 1, so end - 1 cannot wrap round.
                std::size_t start = s.rfind('/', end - 1);
                // Without a slash the element is the first of a relative path and starts at 0;
                // otherwise it starts just after the slash.
                start = start == std::string_view::npos ? 0 : start + 1;
                const std::string_view element = s.substr(start, end - start);
                benchmark::DoNotOptimize(element);
                length += element.size();
                // Moves to the slash before the element. When start is 0 nothing is left, and
                // subtracting 1 would wrap to a huge value.
                end = start == 0 ? 0 : start - 1;
            }
            if (root != 0) {
                benchmark::DoNotOptimize(s.substr(0, 1));
                length += 1;
            }
        }
        benchmark::DoNotOptimize(length);
    }
    set_items_per_iteration(state, tavik_element_count());
}

// Normalization. normalize() works in place, so it normalizes a copy;
// lexically_normal() builds its result from a const path.

void normalize_tavik(benchmark::State& state)
{
    // Built on every call but before the timing loop. The originals must stay unnormalized,
    // because each iteration needs the same work again.
    const std::vector<fs::path> paths = make_paths<fs::path>(strings_with_parents());
    for (auto _ : state) {
        for (const fs::path& p : paths) {
            // The copy is part of the measured time. lexically_normal() has to build a new path as
            // well, so both cases end up with a separate result.
            fs::path copy(p);
            copy.normalize();
            benchmark::DoNotOptimize(copy);
        }
        benchmark::ClobberMemory();
    }
    set_items_per_iteration(state, paths.size());
    set_target_speedup(state, 4);
}

void normalize_std(benchmark::State& state)
{
    const std::vector<std::filesystem::path> paths =
        make_paths<std::filesystem::path>(strings_with_parents());
    for (auto _ : state) {
        for (const std::filesystem::path& p : paths) {
            std::filesystem::path normal = p.lexically_normal();
            benchmark::DoNotOptimize(normal);
        }
        benchmark::ClobberMemory();
    }
    set_items_per_iteration(state, paths.size());
}

// Decomposition.

void leaf_tavik(benchmark::State& state)
{
    const auto& paths = tavik_paths();
    for (auto _ : state) {
        for (const fs::path& p : paths) {
            // The leaf comes back as a string, whereas filename() in the std case returns a whole
            // path; each case pays for the result type of its own library.
            std::string leaf = p.leaf();
            benchmark::DoNotOptimize(leaf);
        }
        benchmark::ClobberMemory();
    }
    set_items_per_iteration(state, paths.size());
    set_target_speedup(state, 1.5);
}

void leaf_std(benchmark::State& state)
{
    const auto& paths = std_paths();
    for (auto _ : state) {
        for (const std::filesystem::path& p : paths) {
            // Building a path from the name includes whatever parsing std does for a new path, not
            // just the copying of its characters.
            std::filesystem::path leaf = p.filename();
            benchmark::DoNotOptimize(leaf);
        }
        benchmark::ClobberMemory();
    }
    set_items_per_iteration(state, paths.size());
}

void branch_path_tavik(benchmark::State& state)
{
    const auto& paths = tavik_paths();
    for (auto _ : state) {
        for (const fs::path& p : paths) {
            // The result is a new path object, made and destroyed in every round as in the std
            // case.
            fs::path branch = p.branch_path();
            benchmark::DoNotOptimize(branch);
        }
        benchmark::ClobberMemory();
    }
    set_items_per_iteration(state, paths.size());
    set_target_speedup(state, 1.5);
}

void branch_path_std(benchmark::State& state)
{
    const auto& paths = std_paths();
    for (auto _ : state) {
        for (const std::filesystem::path& p : paths) {
            std::filesystem::path branch = p.parent_path();
            benchmark::DoNotOptimize(branch);
        }
        benchmark::ClobberMemory();
    }
    set_items_per_iteration(state, paths.size());
}

// Decomposition and element walk together, as a caller taking paths apart
// does: the leaf, the branch path, then every element in order.

void decompose_walk_tavik(benchmark::State& state)
{
    const auto& paths = tavik_paths();
    for (auto _ : state) {
        std::size_t length = 0;
        for (const fs::path& p : paths) {
            std::string leaf = p.leaf();
            benchmark::DoNotOptimize(leaf);
            fs::path branch = p.branch_path();
            benchmark::DoNotOptimize(branch);
            // The elements are bound by reference, so the loop itself adds no string copies to
            // what the iterator does.
            for (const std::string& element : p) {
                benchmark::DoNotOptimize(element);
                length += element.size();
            }
        }
        benchmark::DoNotOptimize(length);
    }
    // Items are whole paths here, unlike in the plain walks: one item is a leaf, a branch and all
    // the elements of one path.
    set_items_per_iteration(state, paths.size());
    // Of the cases in this group only this one sets a limit, and it is a floor limit where the
    // other tavik cases set a target speedup.
    set_floor_limit(state, 1.2);
}

// The same three steps in the same order, with filename() and parent_path() in place of leaf() and
// branch_path().
void decompose_walk_std(benchmark::State& state)
{
    const auto& paths = std_paths();
    for (auto _ : state) {
        std::size_t length = 0;
        for (const std::filesystem::path& p : paths) {
            std::filesystem::path leaf = p.filename();
            benchmark::DoNotOptimize(leaf);
            std::filesystem::path branch = p.parent_path();
            benchmark::DoNotOptimize(branch);
            for (const std::filesystem::path& element : p) {
                benchmark::DoNotOptimize(element);
                length += element.native().size();
            }
        }
        benchmark::DoNotOptimize(length);
    }
    set_items_per_iteration(state, paths.size());
}

// The copies the design requires and nothing else: the leaf and the branch
// as new strings, and each element copied into one string per walk, as an
// iterator that holds its element must (emptied and appended to, the
// cheapest way to reuse its room). One backward search finds both the leaf
// and the branch.
void decompose_walk_floor(benchmark::State& state)
{
    const auto& paths = tavik_paths();
    for (auto _ : state) {
        std::size_t length = 0;
        for (const fs::path& p : paths) {
            const std::string& s = p.string();
            const std::size_t slash = s.rfind('/');
            // The leaf starts after the last slash. In "/usr/lib" that slash is at 4, so the leaf
            // is "lib" from 5; with no slash the whole string is the leaf.
            const std::size_t leaf_start = slash == std::string::npos ? 0 : slash + 1;
            std::string leaf(s.data() + leaf_start, s.size() - leaf_start);
            benchmark::DoNotOptimize(leaf);
            // The branch excludes the slash, except when that slash is the root: "/usr/lib" gives
            // "/usr", "/etc" gives "/" and "name" gives an empty branch.
            const std::size_t branch_end = slash == std::string::npos ? 0 : slash == 0 ? 1 : slash;
            std::string branch(s.data(), branch_end);
            benchmark::DoNotOptimize(branch);
            // A new string for every path, since a new walk starts with a new iterator and so
            // cannot reuse the room of the previous one.
            std::string element;
            std::size_t pos = 0;
            if (!s.empty() && s[0] == '/') {
                element.assign(1, '/');
                benchmark::DoNotOptimize(element);
                length += element.size();
                // The root has been handed out, so the split goes on after its slash.
                pos = 1;
            }
            while (pos < s.size()) {
                std::size_t end = s.find('/', pos);
                if (end == std::string::npos)
                    end = s.size();
                // clear() keeps the capacity, so a later element allocates only if it is longer
                // than the room gained so far.
                element.clear();
                element.append(s.data() + pos, end - pos);
                benchmark::DoNotOptimize(element);
                length += element.size();
                pos = end + 1;
            }
        }
        benchmark::DoNotOptimize(length);
    }
    set_items_per_iteration(state, paths.size());
}

// Comparison over pairs of paths: neighbours in sorted order, which share
// leading elements as the keys of a sorted container do, and each path with
// an equal copy of itself, which only a walk to the end decides.

template <class Path>
std::vector<std::pair<Path, Path>> make_pairs(const std::vector<std::string>& strings)
{
    // Sorted in a copy, because the corpus is shared and const. The order is that of the plain
    // strings, which need not agree with the order operator< gives to paths.
    std::vector<std::string> sorted(strings);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::pair<Path, Path>> pairs;
    // n strings make n - 1 neighbour pairs and n equal pairs, so 2n is enough: three strings give
    // 5 pairs in room for 6.
    pairs.reserve(2 * strings.size());
    // Testing i + 1 rather than comparing with size() - 1 keeps an empty corpus from wrapping
    // below zero.
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i)
        pairs.emplace_back(Path(sorted[i]), Path(sorted[i + 1]));
    // Both sides are built separately, so an equal pair is two objects and cannot be settled by
    // comparing addresses.
    for (const std::string& s : strings)
        pairs.emplace_back(Path(s), Path(s));
    return pairs;
}

// Each Path type has its own static vector, built once and used by both compare_less and
// compare_equal. The strings behind it are the same for either type.
template <class Path>
const std::vector<std::pair<Path, Path>>& comparison_pairs()
{
    static const std::vector<std::pair<Path, Path>> pairs = make_pairs<Path>(plain_strings());
    return pairs;
}

// One body serves both libraries, so the loops around operator< are identical and only the
// operator differs.
template <class Path>
void compare_less(benchmark::State& state)
{
    const auto& pairs = comparison_pairs<Path>();
    for (auto _ : state) {
        std::size_t less = 0;
        for (const auto& [a, b] : pairs) {
            // The comparison adds 0 or 1, and handing the running sum over after every pair keeps
            // the compiler from skipping any comparison.
            less += a < b;
            benchmark::DoNotOptimize(less);
        }
    }
    set_items_per_iteration(state, pairs.size());
    // The template is also instantiated for std::filesystem::path, which must not be given a
    // target of its own.
    if constexpr (std::is_same_v<Path, fs::path>)
        set_target_speedup(state, 1);
}

// Uses the same pairs as compare_less. Neighbours may be told apart early, while the equal pairs
// have to be compared in full.
template <class Path>
void compare_equal(benchmark::State& state)
{
    const auto& pairs = comparison_pairs<Path>();
    for (auto _ : state) {
        std::size_t equal = 0;
        for (const auto& [a, b] : pairs) {
            equal += a == b;
            benchmark::DoNotOptimize(equal);
        }
    }
    set_items_per_iteration(state, pairs.size());
    if constexpr (std::is_same_v<Path, fs::path>)
        set_target_speedup(state, 1);
}

// Normalization of long paths: megabytes MiB of "a/../", built once.
// Each iteration copies the path and normalizes the copy; the floor only
// copies it. A time per byte that stays put up the ladder is linear.

fs::path cancelling_path(std::size_t bytes)
{
    std::string s;
    // Reserving the full size avoids growing, and so copying, megabytes of text step by step.
    s.reserve(bytes);
    // Adds only whole groups of 5 characters, so the string may fall short by up to 4: for 1 MiB,
    // 1,048,576 bytes, it takes 209,715 groups and is 1,048,575 long.
    while (s.size() + 5 <= bytes)
        s += "a/../";
    return fs::path(s);
}

// The size is a template parameter, so each size is a function of its own and can be registered
// without arguments.
template <std::size_t megabytes>
void normalize_long_tavik(benchmark::State& state)
{
    // Shifting by 20 turns MiB into bytes: 16 becomes 16,777,216. The path is built before the
    // loop and stays out of the time.
    const fs::path p = cancelling_path(megabytes << 20);
    for (auto _ : state) {
        fs::path copy(p);
        // Works on the copy, so that p still has everything to cancel in the next iteration.
        copy.normalize();
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
    }
    // The library chooses the number of iterations here, so the total is the size times that
    // number. The size is the nominal one, at most 4 bytes above the real length.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(megabytes << 20));
}

// The same loop without normalize(), so the difference between the two times is the cost of
// normalizing alone.
template <std::size_t megabytes>
void normalize_long_floor(benchmark::State& state)
{
    const fs::path p = cancelling_path(megabytes << 20);
    for (auto _ : state) {
        fs::path copy(p);
        benchmark::DoNotOptimize(copy);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(megabytes << 20));
}

} // namespace

// Names are "<operation>/<implementation>": bench/ratios.py compares every
// implementation of an operation with its "tavik" one.
BENCHMARK(construct_tavik)->Name("construct/tavik");
BENCHMARK(construct_std)->Name("construct/std");
// The floor copies bare strings. It is registered under the same operation name, which puts it
// into the comparison with the tavik case.
BENCHMARK(construct_floor)->Name("construct/floor");
BENCHMARK(walk_forward_tavik)->Name("walk_forward/tavik");
BENCHMARK(walk_forward_std)->Name("walk_forward/std");
BENCHMARK(walk_forward_floor)->Name("walk_forward/floor");
BENCHMARK(walk_backward_tavik)->Name("walk_backward/tavik");
BENCHMARK(walk_backward_std)->Name("walk_backward/std");
BENCHMARK(walk_backward_floor)->Name("walk_backward/floor");
BENCHMARK(normalize_tavik)->Name("normalize/tavik");
BENCHMARK(normalize_std)->Name("normalize/std");
BENCHMARK(leaf_tavik)->Name("leaf/tavik");
BENCHMARK(leaf_std)->Name("leaf/std");
BENCHMARK(branch_path_tavik)->Name("branch_path/tavik");
BENCHMARK(branch_path_std)->Name("branch_path/std");
BENCHMARK(decompose_walk_tavik)->Name("decompose_walk/tavik");
BENCHMARK(decompose_walk_std)->Name("decompose_walk/std");
BENCHMARK(decompose_walk_floor)->Name("decompose_walk/floor");
// The two instantiations of one template get the names that tell the implementations apart.
BENCHMARK(compare_less<fs::path>)->Name("less/tavik");
BENCHMARK(compare_less<std::filesystem::path>)->Name("less/std");
BENCHMARK(compare_equal<fs::path>)->Name("equal/tavik");
BENCHMARK(compare_equal<std::filesystem::path>)->Name("equal/std");
// The sizes go up by a factor of 4, so linear work shows as roughly four times the time from one
// to the next, and quadratic work as sixteen times.
BENCHMARK(normalize_long_tavik<1>)->Name("normalize_1M/tavik")->Unit(benchmark::kMillisecond);
BENCHMARK(normalize_long_floor<1>)->Name("normalize_1M/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(normalize_long_tavik<4>)->Name("normalize_4M/tavik")->Unit(benchmark::kMillisecond);
BENCHMARK(normalize_long_floor<4>)->Name("normalize_4M/floor")->Unit(benchmark::kMillisecond);
BENCHMARK(normalize_long_tavik<16>)->Name("normalize_16M/tavik")->Unit(benchmark::kMillisecond);
BENCHMARK(normalize_long_floor<16>)->Name("normalize_16M/floor")->Unit(benchmark::kMillisecond);
