// Prints the generic form of each argument, or why it is not a portable path.

#include <tavik/filesystem/exception.hpp>
#include <tavik/filesystem/path.hpp>

#include <iostream>

namespace fs = tavik::filesystem;

int main(int argc, char* argv[])
{
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            const fs::path ph(argv[i]); // checked with the default check, portable_name
            std::cout << ph.string() << '\n';
        } catch (const fs::filesystem_error& e) {
            std::cerr << e.what() << '\n';
            status = 1;
        }
    }
    return status;
}
