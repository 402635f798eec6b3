// Everything that calls the operating system: status queries, modifying
// operations, the working directory, directory iteration.

#include <tavik/filesystem/operations.hpp>

#include "system_error.hpp"
