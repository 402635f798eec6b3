// Functions built only on paths and operations.

#include <tavik/filesystem/convenience.hpp>
#include <tavik/filesystem/operations.hpp>
