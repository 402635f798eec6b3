#!/usr/bin/env bash
# Builds the benchmarks in Release, runs every one of them with repetitions
# and prints how tavik compares with its rivals.
#   bench/run.sh [REPETITIONS [FILTER]]     e.g. bench/run.sh 3 'construct|leaf'
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
repetitions=${1:-5}
filter=${2:-.}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVIK_FILESYSTEM_BUILD_BENCHMARKS=ON -DTAVIK_FILESYSTEM_BUILD_TESTS=OFF \
    -DTAVIK_FILESYSTEM_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j8

results=$build/results
rm -rf "$results"
mkdir -p "$results"
for exe in "$build"/bench/bench_*; do
    [[ -f $exe && -x $exe ]] || continue
    [[ -n $("$exe" --benchmark_list_tests --benchmark_filter="$filter" 2>/dev/null) ]] || continue
    "$exe" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
        --benchmark_filter="$filter" \
        --benchmark_out="$results/$(basename "$exe").json" --benchmark_out_format=json
done

shopt -s nullglob
files=("$results"/*.json)
if ((${#files[@]} == 0)); then
    echo "no benchmark matches '$filter'" >&2
    exit 1
fi
echo
python3 "$root/bench/ratios.py" "${files[@]}"
