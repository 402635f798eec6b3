// Builds a path from arbitrary bytes with one of the checkers and normalizes
// it; the result is checked against a model that reads the stored form as
// the system does and cancels elements on a stack.

#include "fuzz_support.hpp"

namespace fs = tavik::filesystem;
using tavik_fuzz::require;

namespace {

// Runs of '/' are one separator; "." names nothing but as the leading
// element; each ".." cancels the name kept before it, a ".." right after the
// root directory goes, any other ".." stays, and nothing left is ".".
std::string normalized_model(const std::string& stored)
{
    if (stored.empty())
        return std::string();
    const bool absolute = stored[0] == '/';
    std::vector<std::string> kept;
    std::size_t uncancellable = 0;
    for (std::size_t pos = 0; pos < stored.size();) {
        std::size_t end = stored.find('/', pos);
        if (end == std::string::npos)
            end = stored.size();
        const std::string element = stored.substr(pos, end - pos);
        const bool leading = pos == 0;
        pos = end + 1;
        if (element.empty() || (element == "." && !leading))
            continue;
        if (element == ".." && kept.size() > uncancellable) {
            kept.pop_back();
        } else if (element != ".." || !absolute) {
            kept.push_back(element);
            if (element == "." || element == "..")
                uncancellable = kept.size();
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
    const fs::path& p = input.built;
    const std::string& s = p.string();

    fs::path once = p;
    require(&once.normalize() == &once, "normalize returns the path it changed", s);
    require(once.empty() == p.empty(), "only the empty path normalizes to the empty path", s);
    fs::path twice = once;
    twice.normalize();
    require(twice.string() == once.string(), "normalizing twice changes nothing more", s);

    require(once.is_complete() == p.is_complete(), "normalize keeps a path absolute or relative",
            s);
    require(once.string() == normalized_model(s), "normalize cancels as the model does", s);
    require(tavik_fuzz::single_separators(once.string()), "normalize leaves single separators", s);
    return 0;
}
