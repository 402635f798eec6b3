#!/usr/bin/env bash
# Times one benchmark executable built from an earlier revision of the
# library and from the working tree, in alternating rounds, so that load
# that comes and goes on a shared machine falls on both alike. Both sides run
# the working tree's benchmark sources; only the library differs.
#   bench/compare_with.sh REVISION [EXECUTABLE [ROUNDS [FILTER]]]
#   e.g. bench/compare_with.sh main bench_path 5 'less|equal'
# Prints, per benchmark, the median time of each side over the rounds and
# the ratio working tree / revision (below 1: the working tree is faster).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
revision=${1:?usage: bench/compare_with.sh REVISION [EXECUTABLE [ROUNDS [FILTER]]]}
exe=${2:-bench_path}
rounds=${3:-5}
filter=${4:-.}
work=$root/build/compare
now_build=$root/build/bench

# The revision's library and build files, with today's benchmark sources.
rm -rf "$work/src"
mkdir -p "$work/src"
git -C "$root" archive "$revision" | tar -x -C "$work/src"
cp "$root"/bench/*.cpp "$root"/bench/*.hpp "$work/src/bench/"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVIK_FILESYSTEM_BUILD_BENCHMARKS=ON -DTAVIK_FILESYSTEM_BUILD_TESTS=OFF \
    -DTAVIK_FILESYSTEM_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$work/build" -j8 --target "$exe" >/dev/null
# The working tree, configured as bench/run.sh configures it.
cmake -S "$root" -B "$now_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVIK_FILESYSTEM_BUILD_BENCHMARKS=ON -DTAVIK_FILESYSTEM_BUILD_TESTS=OFF \
    -DTAVIK_FILESYSTEM_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$now_build" -j8 --target "$exe" >/dev/null

results=$work/results
rm -rf "$results"
mkdir -p "$results"
for ((round = 1; round <= rounds; ++round)); do
    for side in revision now; do
        if [[ $side == revision ]]; then binary=$work/build/bench/$exe; else binary=$now_build/bench/$exe; fi
        "$binary" --benchmark_filter="$filter" --benchmark_out_format=json \
            --benchmark_out="$results/$side-$round.json" >/dev/null 2>&1
    done
done

python3 - "$revision" "$results" <<'EOF'
import glob, json, statistics, sys

revision, results = sys.argv[1], sys.argv[2]
units = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
times = {}
for side in ("revision", "now"):
    for path in sorted(glob.glob(f"{results}/{side}-*.json")):
        for b in json.load(open(path))["benchmarks"]:
            times.setdefault(b["name"], {}).setdefault(side, []).append(
                b["real_time"] * units[b["time_unit"]])

def show(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"

print(f"| benchmark | {revision} | working tree | working tree / {revision} |")
print("|---|---|---|---|")
for name, sides in times.items():
    if len(sides) != 2:
        continue
    before = statistics.median(sides["revision"])
    after = statistics.median(sides["now"])
    print(f"| {name} | {show(before)} | {show(after)} | {after / before:.2f} |")
print(f"\nMedians of {len(next(iter(times.values()))['now'])} alternating rounds.")
EOF
