#ifndef TAVIK_FILESYSTEM_CONFIG_HPP
#define TAVIK_FILESYSTEM_CONFIG_HPP

// The library is built with hidden visibility; only what carries this macro
// is part of its binary interface.
#if defined(_WIN32)
#if defined(TAVIK_FILESYSTEM_BUILDING)
#define TAVIK_FILESYSTEM_DECL __declspec(dllexport)
#else
#define TAVIK_FILESYSTEM_DECL __declspec(dllimport)
#endif
#else
#define TAVIK_FILESYSTEM_DECL __attribute__((visibility("default")))
#endif

#endif
