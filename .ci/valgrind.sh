#!/usr/bin/env bash
# Runs every unit test executable of the default build under valgrind's
# memcheck; an error or a leak in any process fails the run. Run from
# anywhere; builds the default preset first if needed.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
cmake --preset default >/dev/null
cmake --build --preset default

jobs=$(nproc)
((jobs > 8)) && jobs=8
logs=build/default/valgrind
mkdir -p "$logs"

# Fair scheduling lets the stress tests' threads take turns, as the kernel
# would, instead of one spinning thread holding valgrind's lock.
# Forked children run under valgrind too, and an error there fails the child
# and so its test. Executed programs (death tests re-run the test binary) are
# not traced: they are checked where they run as the test itself.
# nouserintercepts keeps the failing operator new that the out-of-memory
# tests define themselves; valgrind still sees the malloc beneath it.
# Left out: valgrind applies a lowered descriptor limit only after the
# kernel's open has run, so an open that must fail with EMFILE there has
# already created its file, which that test checks does not happen. And the
# walk over a million entries and the walk and removal of 100,000 levels:
# they take minutes here, and the resident size one checks is valgrind's
# own; the closing and reopening of ancestors they rely on runs here in
# walk_bounds.ten_free_descriptors and remove_all_with_few_descriptors.
export GTEST_FILTER=-system_failure_test.copy_without_descriptors_creates_no_target:walk_bounds.flat_memory_for_a_huge_directory:walk_bounds.any_depth_with_bounded_descriptors:remove_all_tree.any_depth_with_ten_free_descriptors
run_one() {
    local test=$1 log=$VALGRIND_LOGS/$(basename "$1").log
    if timeout 900 valgrind -q --error-exitcode=1 --leak-check=full --fair-sched=yes \
        --show-leak-kinds=definite,indirect,possible \
        --errors-for-leak-kinds=definite,indirect,possible \
        --trace-children=no --soname-synonyms=somalloc=nouserintercepts \
        "$test" >"$log" 2>&1; then
        echo "valgrind: $(basename "$test"): clean"
    else
        echo "valgrind: $(basename "$test") FAILED:" >&2
        grep -v '^\[' "$log" | head -60 >&2
        return 1
    fi
}
export -f run_one
export VALGRIND_LOGS=$logs

tests=$(find build/default/tests -maxdepth 1 -type f -executable -name 'test_*' | sort)
count=$(wc -w <<<"$tests")
if ! xargs -n1 -P"$jobs" bash -c 'run_one "$1"' _ <<<"$tests"; then
    status=1
fi
echo "valgrind: $count test executables, took $((SECONDS - start)) s"
exit "${status:-0}"
