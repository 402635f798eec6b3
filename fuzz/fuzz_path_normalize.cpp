// Builds a path from arbitrary bytes with one of the checkers and normalizes
// it; where no name can hold a '/', the result is checked against a model
// that cancels elements on a stack.

#include "fuzz_support.hpp"

namespace fs = tavik::filesystem;
using tavik_fuzz::require;

namespace {

// Each ".." cancels the name before it, a ".." right after the root
// directory goes, any other ".." stays, and nothing left is ".".
std::string normalized_model(const fs::path& p)
{
    if (p.empty())
        return std::string();
    bool absolute = false;
    std::vector<std::string> kept;
    for (const std::string& element : tavik_fuzz::forward_elements(p)) {
        if (element == "/") {
            absolute = true;
        } else if (element != "..") {
            kept.push_back(element);
        } else if (!kept.empty() && kept.back() != "..") {
            kept.pop_back();
        } else if (!absolute) {
            kept.push_back(element);
        }
    }
    std::string text = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i)
        text += (i == 0 ? "" : "/") + kept[i];
    return text.empty() ? "." : text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavik_fuzz::one_path_input input;
    if (!tavik_fuzz::read_one_path(data, size, input))
        return 0;
    const std::string& src = input.src;
    const fs::path& p = input.built;
    const std::string& s = p.string();

    fs::path once = p;
    require(&once.normalize() == &once, "normalize returns the path it changed", s);
    require(once.empty() == p.empty(), "only the empty path normalizes to the empty path", s);
    fs::path twice = once;
    twice.normalize();
    require(twice.string() == once.string(), "normalizing twice changes nothing more", s);

    if (!tavik_fuzz::names_hold_no_slash(src))
        return 0;
    require(once.string() == normalized_model(p), "normalize cancels as the model does", s);
    require(tavik_fuzz::single_separators(once.string()), "normalize keeps single separators", s);
    return 0;
}
