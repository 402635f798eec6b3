// Builds two paths from arbitrary bytes (each with a checker of its own; the
// first zero byte separates their sources), appends and orders them.

#include "fuzz_support.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace fs = tavik::filesystem;
using tavik_fuzz::require;

namespace {

// Appending is parsing both texts joined by one separator, the right
// operand's root directory dropped.
std::string appended_model(const fs::path& lhs, const fs::path& rhs)
{
    // The empty operands are dealt with first: joining would otherwise add a separator with
    // nothing on one side, and l.back() below needs a non-empty text.
    if (rhs.empty())
        return lhs.string();
    if (lhs.empty())
        return fs::path(rhs.string(), fs::no_check).string();
    const std::string& l = lhs.string();
    const std::string& r = rhs.string();
    // is_complete() serves as the number of characters to skip, 1 for a leading '/' and 0
    // otherwise. "/a" and "/b" join to "/a/b"; "/" and "b" join to "/b", because the left text
    // already ends with the separator.
    const std::string joined = l + (l.back() == '/' ? "" : "/") + r.substr(rhs.is_complete());
    return fs::path(joined, fs::no_check).string();
}

void check_append(const fs::path& a, const fs::path& b, bool plain)
{
    // require puts the subject between double quotes, so the inner quotes here make a failure read
    // "a" / "b".
    const std::string subject = a.string() + "\" / \"" + b.string();
    const fs::path a_before = a, b_before = b;
    const fs::path c = a / b;
    require(a.string() == a_before.string() && b.string() == b_before.string(),
            "operator/ leaves both operands unchanged", subject);
    fs::path d = a;
    require(&(d /= b) == &d, "operator/= returns the path it changed", subject);
    require(d.string() == c.string(), "operator/= and operator/ agree", subject);
    // A name that begins with '/' is split differently when parsed again, so
    // the model holds where no name holds a '/'.
    if (plain) {
        require(c.string() == appended_model(a, b), "appending parses the joined texts", subject);
        require(tavik_fuzz::single_separators(c.string()),
                "appending single-separator paths keeps single separators", subject);
    }

    // Here the right operand is the object being changed. An operator/= that read its operand
    // after starting to write would give a different result from appending the separate copy
    // a_before.
    fs::path self = a;
    const fs::path& same = self;
    self /= same;
    require(self.string() == (a / a_before).string(), "p /= p appends a copy of p", subject);
}

// The reference is std::lexicographical_compare over the element lists, not a comparison of the
// stored strings. The remaining checks tie the other operators and the hash to operator< and
// operator==.
void check_order(const fs::path& a, const fs::path& b)
{
    const std::string subject = a.string() + "\" and \"" + b.string();
    const std::vector<std::string> ea = tavik_fuzz::forward_elements(a);
    const std::vector<std::string> eb = tavik_fuzz::forward_elements(b);
    const bool less = std::lexicographical_compare(ea.begin(), ea.end(), eb.begin(), eb.end());
    require((a < b) == less, "operator< orders the elements lexicographically", subject);
    require(!(a < b && b < a), "operator< is asymmetric", subject);
    require((a == b) == (ea == eb), "operator== compares the elements", subject);
    // Written as an implication: unequal paths may share a hash, equal ones may not differ in it.
    require(a != b || std::hash<fs::path>()(a) == std::hash<fs::path>()(b),
            "equal paths hash alike", subject);
    require((a <= b) == !(b < a) && (a >= b) == !(a < b) && (a > b) == (b < a),
            "the other comparisons follow operator<", subject);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Two bytes are needed to pick the checkers; what follows them may be empty.
    if (size < 2)
        return 0;
    const tavik_fuzz::checker_choice& lhs_choice = tavik_fuzz::pick_checker(data[0]);
    const tavik_fuzz::checker_choice& rhs_choice = tavik_fuzz::pick_checker(data[1]);
    const std::uint8_t* text = data + 2;
    const std::size_t text_size = size - 2;
    // With the text bytes 'a', 0, 'b', lhs_size is 1 and rhs_offset is 2, so the sources are "a"
    // and "b". Without a zero byte the left source takes everything and the right one is empty.
    // Further zero bytes stay in the right source, where try_build requires them to be refused.
    const std::uint8_t* split = static_cast<const std::uint8_t*>(std::memchr(text, 0, text_size));
    const std::size_t lhs_size = split ? static_cast<std::size_t>(split - text) : text_size;
    const std::size_t rhs_offset = split ? lhs_size + 1 : text_size;
    const std::string lhs_src = tavik_fuzz::source_text(text, lhs_size);
    const std::string rhs_src = tavik_fuzz::source_text(text + rhs_offset, text_size - rhs_offset);
    fs::path a, b;
    if (!tavik_fuzz::try_build(lhs_src, lhs_choice, a) ||
        !tavik_fuzz::try_build(rhs_src, rhs_choice, b))
        return 0;
    // Both sources must qualify, since the appended path holds the names of both.
    const bool plain =
        tavik_fuzz::names_hold_no_slash(lhs_src) && tavik_fuzz::names_hold_no_slash(rhs_src);
    // Appending depends on the order of its operands, so both orders are run. check_order compares
    // both ways itself and needs one call.
    check_append(a, b, plain);
    check_append(b, a, plain);
    check_order(a, b);
    return 0;
}
