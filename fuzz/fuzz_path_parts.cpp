// Builds a path from arbitrary bytes with one of the checkers, then takes it
// apart, splits its leaf at the extension and walks it both ways. The properties that rest on
// single separators are checked where no name can hold a '/'.

#include "fuzz_support.hpp"

#include <tavik/filesystem/convenience.hpp>

#include <algorithm>
#include <functional>

namespace fs = tavik::filesystem;
using tavik_fuzz::require;

namespace {

// The checks before the early return hold for whatever checker built the path. Those after it
// assume that no name holds a '/', since such a name would be split differently on a second parse.
void check_stored_form(const fs::path& p, bool plain)
{
    const std::string& s = p.string();
    require(s.find('\0') == std::string::npos, "no zero character is stored", s);
    const bool absolute = !s.empty() && s[0] == '/';
    require(p.is_complete() == absolute && p.has_root_directory() == absolute &&
                p.has_root_path() == absolute,
            "a path is complete exactly when it begins with '/'", s);
    require(p.root_directory() == (absolute ? "/" : ""), "root_directory is the leading '/'", s);
    require(p.root_name().empty() && !p.has_root_name(), "there is no root name", s);
    // The test on size and s[3] limits the match to a whole element: "/.." and "/../a" are
    // rejected, while "/..a" and "/..." are ordinary names and pass.
    require(!(absolute && s.compare(0, 3, "/..") == 0 && (s.size() == 3 || s[3] == '/')),
            "an absolute path never starts with \"..\"", s);
    if (!plain)
        return;
    require(tavik_fuzz::single_separators(s), "names without '/' leave single separators", s);
    // Parsed with no_check, so that a name the default check refuses cannot stop the comparison.
    const fs::path again(s, fs::no_check);
    require(again.string() == s, "parsing the stored form again keeps it", s);
    require(again == p && !(again < p) && !(p < again), "a path equals its reparsed self", s);
    require(std::hash<fs::path>()(again) == std::hash<fs::path>()(p), "equal paths hash alike", s);
}

// Takes the path apart in two ways, leaf from branch and root from the rest, and for plain paths
// requires both pairs to append back to the stored text. For "/a/b" the second pair is "/" and
// "a/b".
void check_decomposition(const fs::path& p, bool plain)
{
    const std::string& s = p.string();
    const std::string leaf = p.leaf();
    const fs::path branch = p.branch_path();
    const fs::path relative = p.relative_path();
    require(p.has_leaf() == !leaf.empty() && leaf.empty() == p.empty(),
            "only the empty path has no leaf", s);
    require(p.has_branch_path() == !branch.empty(), "has_branch_path agrees with branch_path", s);
    require(p.has_relative_path() == !relative.empty(),
            "has_relative_path agrees with relative_path", s);
    require(p.root_path().string() == p.root_directory(), "root_path is the root directory", s);
    // Strictly shorter, so taking the branch again and again comes to an end. The empty path is
    // exempt, having nothing shorter.
    require(branch.string().size() < s.size() || s.empty(), "the branch is shorter than the path",
            s);
    if (!plain)
        return;
    require((branch / fs::path(leaf, fs::no_check)).string() == s,
            "branch_path() / leaf() rebuilds the path", s);
    require((p.root_path() / relative).string() == s,
            "root_path() / relative_path() rebuilds the path", s);
    require(tavik_fuzz::single_separators(branch.string()) &&
                tavik_fuzz::single_separators(relative.string()),
            "the parts keep single separators", s);
}

void check_extension(const fs::path& p, bool plain)
{
    const std::string& s = p.string();
    const std::string extension = fs::extension(p);
    require(fs::basename(p) + extension == p.leaf(), "basename + extension is the leaf", s);
    // The search from index 1 rules out a second dot: for a leaf "a.tar.gz" an extension of
    // ".tar.gz" would fail here, while ".gz" passes.
    require(extension.empty() ||
                (extension[0] == '.' && extension.find('.', 1) == std::string::npos),
            "an extension is one '.' and what follows it", s);
    if (!plain)
        return;
    // The path may have been built with a checker laxer than the default, so putting the same leaf
    // back can be refused. That is accepted if the message quotes basename + extension as its
    // source and names something the default check, passed as null, refuses.
    try {
        require(fs::change_extension(p, extension).string() == s,
                "changing to the same extension keeps the path", s);
    } catch (const fs::filesystem_error& e) {
        tavik_fuzz::require_invalid_name(e, fs::basename(p) + extension, nullptr);
    }
}

// Compares the two iteration directions with each other and with the path. The element helpers
// also bound the number of steps, so an iterator that fails to advance ends in a failed property.
void check_walks(const fs::path& p, bool plain)
{
    const std::string& s = p.string();
    const std::vector<std::string> forward = tavik_fuzz::forward_elements(p);
    const std::vector<std::string> backward = tavik_fuzz::backward_elements(p);
    require(forward.empty() == p.empty() && backward.empty() == p.empty(),
            "only the empty path has no elements", s);
    // front() needs a non-empty list, which the check above has established for a non-empty path.
    require(p.empty() || backward.front() == p.leaf(), "the backward walk starts at the leaf", s);
    if (!plain)
        return;
    // The sizes are compared first because this form of std::equal takes the second range's length
    // on trust and would read past a shorter one.
    require(forward.size() == backward.size() &&
                std::equal(forward.begin(), forward.end(), backward.rbegin()),
            "the backward walk is the forward walk reversed", s);
    // Starts from the empty path, so the first append has to yield the first element alone,
    // without a separator in front.
    fs::path rebuilt;
    for (const std::string& element : forward) {
        require(!element.empty(), "no element is empty", s);
        require(element != "." || s == ".", "\".\" stands only as the whole path", s);
        rebuilt /= fs::path(element, fs::no_check);
    }
    require(rebuilt.string() == s, "appending the elements rebuilds the path", s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tavik_fuzz::one_path_input input;
    if (!tavik_fuzz::read_one_path(data, size, input))
        return 0;
    const std::string& src = input.src;
    const fs::path& p = input.built;
    const tavik_fuzz::checker_choice& choice = *input.choice;
    // Reached after a successful build, so the checker accepted all the names in src. If it
    // refuses names with a '/', then src cannot have held "//".
    require(!choice.refuses_slash || tavik_fuzz::names_hold_no_slash(src),
            "a checker that refuses '/' accepts no source holding \"//\"", src);
    // Judged from the source, not from the stored path. It can be false just for the checkers that
    // let a '/' through, and the four checks then skip their stricter half.
    const bool plain = tavik_fuzz::names_hold_no_slash(src);
    check_stored_form(p, plain);
    check_decomposition(p, plain);
    check_extension(p, plain);
    check_walks(p, plain);
    return 0;
}
