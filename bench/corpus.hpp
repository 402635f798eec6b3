#ifndef TAVIK_BENCH_CORPUS_HPP
#define TAVIK_BENCH_CORPUS_HPP

// Deterministic test data for the benchmarks: realistic names and path
// strings that every checker of the library accepts (portable_name included),
// the same on every run and every standard library, so figures compare.

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_bench {

constexpr std::uint32_t default_seed = 20240611u;
constexpr std::size_t corpus_size = 100000;

/// Names of directories and files as they occur in source trees and system
/// directories. The engine's sequence is fixed by the standard; the
/// standard's distributions are not, so draws are mapped by hand.
class name_source {
public:
    explicit name_source(std::uint32_t seed = default_seed) : m_engine(seed) {}

    /// A number in [0, n), n > 0.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(m_engine() % n); }
    /// True in percent cases out of 100.
    bool chance(unsigned percent) { return below(100) < percent; }

    template <std::size_t N>
    std::string_view pick(const std::array<std::string_view, N>& words)
    {
        return words[below(N)];
    }

    /// A word of letters such as "kaltoro", 2 to 5 syllables.
    std::string word()
    {
        static constexpr std::array<std::string_view, 24> syllables = {
            "ka", "lo", "mi", "ne",  "tor", "sa", "vi", "ren", "do", "pa", "qu", "el",
            "ix", "ba", "zu", "fen", "gra", "po", "st", "ar",  "ul", "th", "co", "de"};
        std::string w;
        const std::size_t count = 2 + below(4);
        for (std::size_t i = 0; i < count; ++i)
            w += pick(syllables);
        return w;
    }

    std::string directory_name()
    {
        static constexpr std::array<std::string_view, 48> common = {
            "src",        "include",       "lib",        "lib64",
            "bin",        "usr",           "local",      "share",
            "etc",        "var",           "tmp",        "home",
            "opt",        "build",         "tests",      "test",
            "docs",       "doc",           "examples",   "third_party",
            "vendor",     "assets",        "images",     "config",
            "scripts",    "tools",         "modules",    "node_modules",
            "packages",   "internal",      "detail",     "core",
            "utils",      "platform",      "linux",      "x86_64-linux-gnu",
            "python3.11", "site-packages", "v2",         "2024",
            "Release",    "Debug",         "CMakeFiles", "Documents",
            "Downloads",  "Projects",      "cache",      "data"};
        switch (below(8)) {
        case 0:
            return word();
        case 1:
            return word() + (chance(50) ? "_" : "-") + word();
        case 2:
            return word() + std::to_string(below(100));
        default:
            return std::string(pick(common));
        }
    }

    std::string file_name()
    {
        static constexpr std::array<std::string_view, 20> stems = {
            "main",     "README",  "LICENSE",  "Makefile",    "CMakeLists", "index",    "config",
            "utils",    "setup",   "__init__", "test_main",   "app",        "module",   "types",
            "settings", "version", "common",   "string_view", "parser",     "CHANGELOG"};
        static constexpr std::array<std::string_view, 24> extensions = {
            ".cpp", ".hpp", ".h",    ".c",      ".txt",  ".md",  ".py",   ".json",
            ".so",  ".o",   ".a",    ".tar.gz", ".png",  ".jpg", ".html", ".css",
            ".js",  ".log", ".conf", ".xml",    ".yaml", ".sh",  ".rs",   ".go"};
        switch (below(10)) {
        case 0:
            // Versioned shared objects: "libfoo-1.2.so", "libbar.so.6".
            if (chance(50))
                return "lib" + word() + "-" + std::to_string(below(10)) + "." +
                       std::to_string(below(20)) + ".so";
            return "lib" + word() + ".so." + std::to_string(below(10));
        case 1:
            return std::string(pick(stems));
        case 2:
        case 3:
        case 4:
            return word() + std::string(pick(extensions));
        case 5:
            return word() + "_" + word() + std::string(pick(extensions));
        default:
            return std::string(pick(stems)) + std::string(pick(extensions));
        }
    }

private:
    std::mt19937 m_engine;
};

/// count path strings of 1 to 12 elements, most of 3 to 6, about 45%
/// absolute, most ending in a file name. In parent_percent of them one or
/// two elements are ".." (a leading "/.." included).
inline std::vector<std::string> make_path_corpus(std::size_t count = corpus_size,
                                                 unsigned parent_percent = 0,
                                                 std::uint32_t seed = default_seed)
{
    // Relative frequency of 1, 2, ... 12 elements.
    static constexpr std::array<unsigned, 12> length_weights = {6, 10, 14, 16, 15, 12,
                                                                9, 7,  5,  3,  2,  1};
    unsigned weight_sum = 0;
    for (unsigned w : length_weights)
        weight_sum += w;

    name_source names(seed);
    std::vector<std::string> corpus;
    corpus.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t elements = 0;
        for (std::size_t draw = names.below(weight_sum); draw >= length_weights[elements];
             ++elements)
            draw -= length_weights[elements];
        ++elements;

        std::size_t parent_at[2] = {elements, elements};
        if (names.chance(parent_percent)) {
            parent_at[0] = names.below(elements);
            if (elements > 2 && names.chance(30))
                parent_at[1] = names.below(elements);
        }

        std::string s = names.chance(45) ? "/" : "";
        for (std::size_t e = 0; e < elements; ++e) {
            if (e != 0)
                s += '/';
            if (e == parent_at[0] || e == parent_at[1])
                s += "..";
            else if (e + 1 == elements && names.chance(80))
                s += names.file_name();
            else
                s += names.directory_name();
        }
        corpus.push_back(std::move(s));
    }
    return corpus;
}

} // namespace tavik_bench

#endif
