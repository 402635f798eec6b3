#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time,
# starting from its seed corpus in fuzz/corpus/<target>/. Run from anywhere;
# FUZZ_SECONDS sets the time per target (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
seconds=${FUZZ_SECONDS:-60}
build=build/fuzz
work=fuzz/corpus-work
jobs=$(nproc)
((jobs > 8)) && jobs=8

if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ is missing (the setup installs clang and libclang-rt-14-dev)" >&2
    exit 1
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVIK_FILESYSTEM_BUILD_FUZZERS=ON -DTAVIK_FILESYSTEM_WERROR=ON \
    -DTAVIK_FILESYSTEM_BUILD_TESTS=OFF -DTAVIK_FILESYSTEM_BUILD_BENCHMARKS=OFF \
    -DTAVIK_FILESYSTEM_BUILD_EXAMPLES=OFF -DTAVIK_FILESYSTEM_INSTALL=OFF >/dev/null
cmake --build "$build" -j"$jobs"

failed=0
for seeds in fuzz/corpus/*/; do
    target=$(basename "$seeds")
    # New inputs go to a scratch corpus, so the seeds in the tree stay as written.
    mkdir -p "$work/$target/corpus" "$work/$target/findings"
    log="$work/$target/log"
    if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$work/$target/findings/" "$work/$target/corpus" "$seeds" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz: $target: $runs runs in ${seconds} s, no finding"
    else
        failed=1
        echo "fuzz: $target FAILED; its input is in $work/$target/findings/:" >&2
        grep -a -E 'property failed|ERROR|SUMMARY|^  for ' "$log" >&2 || tail -20 "$log" >&2
    fi
done

echo "fuzz: took $((SECONDS - start)) s"
exit "$failed"
