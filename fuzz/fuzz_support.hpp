#ifndef TAVIK_FILESYSTEM_FUZZ_SUPPORT_HPP
#define TAVIK_FILESYSTEM_FUZZ_SUPPORT_HPP

// What the fuzz targets share: turning the fuzzer's bytes into a checker and
// a source text, the properties every path must have, and a failure report
// that libFuzzer sees as a crash.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tavik_fuzz {

namespace fs = tavik::filesystem;

/// Stops the run with a message when a property does not hold.
inline void require(bool holds, const char* property, const std::string& subject)
{
    if (holds)
        return;
    std::fprintf(stderr, "property failed: %s\n  for \"%s\"\n", property, subject.c_str());
    std::abort();
}

/// A way to build a path: one of the library's checkers, or the default
/// check through the one-argument constructors (checker null).
struct checker_choice {
    fs::name_check_function check;
    const char* name;
    /// True when the checker refuses every name holding a '/'.
    bool refuses_slash;
};

inline const checker_choice& pick_checker(std::uint8_t selector)
{
    static const checker_choice choices[] = {
        {fs::native, "native", false},
        {fs::no_check, "no_check", false},
        {fs::portable_posix_name, "portable_posix_name", true},
        {fs::windows_name, "windows_name", true},
        {fs::portable_name, "portable_name", true},
        {fs::portable_directory_name, "portable_directory_name", true},
        {fs::portable_file_name, "portable_file_name", true},
        {nullptr, "default", true},
    };
    return choices[selector % (sizeof choices / sizeof choices[0])];
}

/// The bytes as a source text, zero characters included: building refuses them.
inline std::string source_text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

/// Builds src with the chosen checker, through the std::string and the
/// character-pointer constructors alike, and requires both to agree.
inline fs::path build(const std::string& src, const checker_choice& choice)
{
    if (choice.check) {
        fs::path from_string(src, choice.check);
        require(fs::path(src.c_str(), choice.check).string() == from_string.string(),
                "both constructors store the same form", src);
        return from_string;
    }
    fs::path from_string(src);
    require(fs::path(src.c_str()).string() == from_string.string(),
            "both constructors store the same form", src);
    return from_string;
}

/// Requires e to be the refusal of a name in src by check (null: the default).
inline void require_invalid_name(const fs::filesystem_error& e, const std::string& src,
                                 fs::name_check_function check)
{
    const std::string prefix = "tavik::filesystem::path: invalid name \"";
    const std::string suffix = "\" in path: \"" + src + "\"";
    const std::string what = e.what();
    require(e.who() == "tavik::filesystem::path", "a refused name names path as who", src);
    require(e.error() == fs::other_error && e.native_error() == 0,
            "a refused name is other_error with no system error", src);
    require(e.path1().empty() && e.path2().empty(), "a refused name records no path", src);
    require(what.size() >= prefix.size() + suffix.size() &&
                what.compare(0, prefix.size(), prefix) == 0 &&
                what.compare(what.size() - suffix.size(), suffix.size(), suffix) == 0,
            "the message names the refused name and the whole source", src);
    const std::string name =
        what.substr(prefix.size(), what.size() - prefix.size() - suffix.size());
    require(!(check ? check : fs::path::default_name_check())(name),
            "the name in the message is one the checker refuses", src);
}

/// Requires e to be the refusal of src, which holds a zero character, naming
/// where the first one is.
inline void require_zero_character(const fs::filesystem_error& e, const std::string& src)
{
    const std::string expected = "tavik::filesystem::path: zero character at position " +
                                 std::to_string(src.find('\0')) + " in path: \"";
    require(e.who() == "tavik::filesystem::path", "a zero character names path as who", src);
    require(e.error() == fs::other_error && e.native_error() == 0,
            "a zero character is other_error with no system error", src);
    require(e.path1().empty() && e.path2().empty(), "a zero character records no path", src);
    require(std::string(e.what()).compare(0, expected.size(), expected) == 0,
            "the message says where the first zero character is", src);
}

/// Builds src into out; false, with the refusal's message checked, when a
/// name or a zero character was refused.
inline bool try_build(const std::string& src, const checker_choice& choice, fs::path& out)
{
    const bool holds_zero = src.find('\0') != std::string::npos;
    try {
        out = build(src, choice);
    } catch (const fs::filesystem_error& e) {
        if (holds_zero)
            require_zero_character(e, src);
        else
            require_invalid_name(e, src, choice.check);
        return false;
    }
    require(!holds_zero, "a source holding a zero character is refused", src);
    return true;
}

/// One fuzz input read as a checker (its first byte) and a source text.
struct one_path_input {
    const checker_choice* choice = nullptr;
    std::string src;
    fs::path built;
};

/// Reads data into input and builds its path; false when there is nothing
/// more to check (no input, or a refusal, whose message has been checked).
inline bool read_one_path(const std::uint8_t* data, std::size_t size, one_path_input& input)
{
    if (size == 0)
        return false;
    input.choice = &pick_checker(data[0]);
    input.src = source_text(data + 1, size - 1);
    return try_build(input.src, *input.choice, input.built);
}

/// True when no name parsed from src can hold a '/': a name begins with '/'
/// only where a second '/' follows a separator or the root directory.
inline bool names_hold_no_slash(const std::string& src)
{
    return src.find("//") == std::string::npos;
}

/// True when every element is separated by exactly one '/', no element is
/// empty and only "/" ends with '/': the form a path whose names hold no '/'
/// is stored in.
inline bool single_separators(const std::string& s)
{
    return s.find("//") == std::string::npos && (s.size() <= 1 || s.back() != '/');
}

/// The elements from begin() to end(); at most one more step than the path
/// has characters, so a walk that does not advance is caught, not a hang.
inline std::vector<std::string> forward_elements(const fs::path& p)
{
    std::vector<std::string> elements;
    for (fs::path::iterator it = p.begin(); it != p.end(); ++it) {
        elements.push_back(*it);
        require(elements.size() <= p.string().size(), "the forward walk ends", p.string());
    }
    return elements;
}

/// The elements from end() back to begin(), in the order visited.
inline std::vector<std::string> backward_elements(const fs::path& p)
{
    std::vector<std::string> elements;
    for (fs::path::iterator it = p.end(); it != p.begin();) {
        --it;
        elements.push_back(*it);
        require(elements.size() <= p.string().size(), "the backward walk ends", p.string());
    }
    return elements;
}

} // namespace tavik_fuzz

#endif
