#!/usr/bin/env python3
"""Times tavik-fs against the usual tools, whole processes side by side.

    bench/tool_vs_find_du.py [--runs N] [--tool PATH] [--keep]

Builds tavik-fs in Release (build/bench-tool) unless --tool names one,
generates a tree of 2,000 directories holding 200,000 files under
$TAVIK_BENCH_DIR (default /var/tmp, a real disk rather than tmpfs), warms
the cache with one run of every command, then runs each pair in turn, N
rounds (default 7), and keeps each command's best time. Prints one table
of ratios; the exit status is 1 when a target is missed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# 20 top directories of 99 subdirectories each: 2,000 directories, each
# holding 100 files of 0 to 99 bytes.
TOP_DIRS = 20
SUB_DIRS = 99
FILES_PER_DIR = 100


def build_tool():
    build = os.path.join(ROOT, "build", "bench-tool")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DTAVIK_FILESYSTEM_BUILD_TESTS=OFF",
                    "-DTAVIK_FILESYSTEM_BUILD_BENCHMARKS=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j8", "--target", "tavik-fs"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "examples", "tavik-fs")


def make_tree(tree):
    def fill(directory):
        for f in range(FILES_PER_DIR):
            with open(os.path.join(directory, "file_%03d.txt" % f), "wb") as out:
                out.write(b"x" * (f % 100))

    os.mkdir(tree)
    for t in range(TOP_DIRS):
        top = os.path.join(tree, "dir_%02d" % t)
        os.mkdir(top)
        fill(top)
        for s in range(SUB_DIRS):
            sub = os.path.join(top, "sub_%02d" % s)
            os.mkdir(sub)
            fill(sub)


def best_time(command, times):
    """Runs command once, keeping its best time in times."""
    start = time.perf_counter()
    result = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode not in (0, 1):
        sys.exit("%s failed (%d): %s" % (command, result.returncode,
                                          result.stderr.decode(errors="replace")))
    times[command] = min(times.get(command, elapsed), elapsed)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--tool")
    parser.add_argument("--keep", action="store_true", help="leave the generated tree")
    args = parser.parse_args()

    tool = args.tool or build_tool()
    base = os.environ.get("TAVIK_BENCH_DIR") or "/var/tmp"
    scratch = tempfile.mkdtemp(prefix="tavik_tool_bench_", dir=base)
    tree = os.path.join(scratch, "tree")
    try:
        make_tree(tree)
        # (what, tavik-fs's command, the usual command, target: the usual
        # one's time over tavik-fs's must be at least this).
        pairs = [
            ("check vs find", "%s check %s" % (tool, tree), "find %s" % tree, 3.0),
            ("du -s vs du -s", "%s du -s %s" % (tool, tree), "du -s %s" % tree, 3.0),
            ("tree (sorted, 1 thread) vs find | sort", "%s tree %s" % (tool, tree),
             "find %s | LC_ALL=C sort" % tree, 1 / 1.3),
        ]
        times = {}
        for _, ours, theirs, _ in pairs:  # warm the cache
            best_time(ours, {})
            best_time(theirs, {})
        for _ in range(args.runs):
            for _, ours, theirs, _ in pairs:
                best_time(ours, times)
                best_time(theirs, times)
    finally:
        if not args.keep:
            shutil.rmtree(scratch)

    entries = TOP_DIRS * (SUB_DIRS + 1) * (FILES_PER_DIR + 1)
    print("tree: %d entries in %d directories, best of %d runs, %d processors"
          % (entries, TOP_DIRS * (SUB_DIRS + 1), args.runs, os.cpu_count()))
    print("%-40s %10s %10s %8s %8s  %s" % ("comparison", "tavik-fs", "usual", "ratio",
                                           "target", ""))
    missed = False
    for what, ours, theirs, target in pairs:
        ratio = times[theirs] / times[ours]
        met = ratio >= target
        missed |= not met
        print("%-40s %9.3fs %9.3fs %7.2fx %7.2fx  %s"
              % (what, times[ours], times[theirs], ratio, target, "met" if met else "MISSED"))
    print("ratio: the usual command's time over tavik-fs's (above 1: tavik-fs is faster)")
    if args.keep:
        print("tree kept in", tree)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
