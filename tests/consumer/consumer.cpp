// Uses the library the way an outside program does: builds and hashes paths,
// and catches the exception thrown from inside the shared library by its type.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/path.hpp>

#include <iostream>
#include <unordered_set>

int main()
{
    namespace fs = tavik::filesystem;

    const fs::path ph = fs::path("usr") / "lib";
    const std::unordered_set<fs::path> seen{ph};
    if (ph.string() != "usr/lib" || seen.count("usr/lib") != 1) {
        std::cerr << "appending gave \"" << ph << "\"\n";
        return 1;
    }
    try {
        const fs::path refused("a:b");
        std::cerr << "\"a:b\" was accepted as \"" << refused << "\"\n";
        return 1;
    } catch (const fs::filesystem_error& e) {
        if (e.who() != "tavik::filesystem::path" || e.error() != fs::other_error) {
            std::cerr << "unexpected refusal: " << e.what() << '\n';
            return 1;
        }
    }
    std::cout << "consumer ok\n";
    return 0;
}
