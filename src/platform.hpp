#ifndef TAVIK_FILESYSTEM_SRC_PLATFORM_HPP
#define TAVIK_FILESYSTEM_SRC_PLATFORM_HPP

// Which calls beyond POSIX.1-2008 the library makes. Each one has a POSIX
// path beside it where it is used; building with TAVIK_FILESYSTEM_POSIX_ONLY
// turns every one off, so that the POSIX paths are the ones tested.

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#if !defined(TAVIK_FILESYSTEM_POSIX_ONLY) && defined(__linux__)
#define TAVIK_FILESYSTEM_LINUX 1
#else
#define TAVIK_FILESYSTEM_LINUX 0
#endif

// renameat2(RENAME_NOREPLACE): a rename that refuses an existing target
// atomically; without it, rename checks the target first.
#if TAVIK_FILESYSTEM_LINUX && defined(RENAME_NOREPLACE)
#define TAVIK_FILESYSTEM_HAS_RENAMEAT2 1
#else
#define TAVIK_FILESYSTEM_HAS_RENAMEAT2 0
#endif

// copy_file_range: copies inside the kernel; without it, through a buffer.
#if TAVIK_FILESYSTEM_LINUX && defined(__GLIBC__) &&                                                \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 27))
#define TAVIK_FILESYSTEM_HAS_COPY_FILE_RANGE 1
#else
#define TAVIK_FILESYSTEM_HAS_COPY_FILE_RANGE 0
#endif

// lseek SEEK_DATA/SEEK_HOLE: copy_file copies only a sparse file's data and
// keeps its holes; without them, every byte is copied and the holes fill.
#if !defined(TAVIK_FILESYSTEM_POSIX_ONLY) && defined(SEEK_DATA) && defined(SEEK_HOLE)
#define TAVIK_FILESYSTEM_HAS_SEEK_DATA 1
#else
#define TAVIK_FILESYSTEM_HAS_SEEK_DATA 0
#endif

// memrchr: a backward byte search many bytes at a time; without it, a loop.
#if TAVIK_FILESYSTEM_LINUX
#define TAVIK_FILESYSTEM_HAS_MEMRCHR 1
#else
#define TAVIK_FILESYSTEM_HAS_MEMRCHR 0
#endif

// d_type in a directory entry: the entry's type without a status query;
// without it, each type is taken with fstatat.
#if TAVIK_FILESYSTEM_LINUX && defined(_DIRENT_HAVE_D_TYPE)
#define TAVIK_FILESYSTEM_HAS_DIRENT_TYPE 1
#else
#define TAVIK_FILESYSTEM_HAS_DIRENT_TYPE 0
#endif

// Linux holds every name of every file system to NAME_MAX: a directory
// entry record is sized without asking each directory, which POSIX leaves
// to fpathconf(_PC_NAME_MAX).
#if TAVIK_FILESYSTEM_LINUX
#define TAVIK_FILESYSTEM_HAS_FIXED_NAME_MAX 1
#else
#define TAVIK_FILESYSTEM_HAS_FIXED_NAME_MAX 0
#endif

#endif
