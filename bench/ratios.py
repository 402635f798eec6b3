#!/usr/bin/env python3
"""Compares each benchmark "<operation>/<implementation>" with the tavik one.

An implementation is named "tavik", "std", "floor" or after some other rival;
"tavik_..." and "std_..." count as "tavik" and "std".

Reads the JSON files written by --benchmark_out and prints, per operation and
rival implementation, the median time of each and the ratio rival / tavik
(above 1: tavik is faster). A "tavik" benchmark may carry a counter
"target_speedup" (least acceptable ratio against "std") and a counter
"floor_limit" (most tavik's time may be, as a multiple of the "floor" time);
the row then says whether it is met, and the exit status is 1 when any target
is missed.
"""

import json
import sys

TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def median_runs(paths):
    """{run_name: (seconds per iteration, counters)}, medians when repeated."""
    runs = {}
    single = {}
    for path in paths:
        with open(path) as f:
            for b in json.load(f)["benchmarks"]:
                if b.get("error_occurred"):
                    continue
                seconds = b["real_time"] * TIME_UNITS[b["time_unit"]]
                if b["run_type"] == "aggregate":
                    if b["aggregate_name"] == "median":
                        runs[b["run_name"]] = (seconds, b)
                else:
                    single.setdefault(b["run_name"], (seconds, b))
    for name, value in single.items():
        runs.setdefault(name, value)
    return runs


def split_name(run_name):
    """("remove_tree", "tavik_remove_all") from
    "remove_tree/tavik_remove_all/iterations:1/manual_time": the harness's
    own suffixes dropped."""
    parts = [p for p in run_name.split("/")
             if ":" not in p and p not in ("manual_time", "real_time", "process_time")]
    return parts[0], "/".join(parts[1:])


def is_implementation(name, family):
    """"tavik" and "tavik_remove_all" are both tavik's."""
    return name == family or name.startswith(family + "_")


def show(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def main(paths):
    runs = median_runs(paths)
    operations = {}
    for name, value in runs.items():
        operation, implementation = split_name(name)
        operations.setdefault(operation, {})[implementation] = value

    rows = []
    missed = False
    for operation, impls in operations.items():
        tavik = [impl for impl in impls if is_implementation(impl, "tavik")]
        if len(tavik) != 1:
            continue
        tavik_seconds, tavik_run = impls[tavik[0]]
        target = tavik_run.get("target_speedup")
        floor_limit = tavik_run.get("floor_limit")
        for rival, (seconds, _) in impls.items():
            if rival == tavik[0]:
                continue
            ratio = seconds / tavik_seconds
            verdict = ""
            if is_implementation(rival, "std") and target:
                met = ratio >= target
                missed |= not met
                verdict = f">= {target:g}x " + ("met" if met else "MISSED")
            elif rival == "floor" and floor_limit:
                met = tavik_seconds <= floor_limit * seconds
                missed |= not met
                verdict = (f"tavik within {floor_limit:g}x of floor "
                           + ("met" if met else "MISSED"))
            rows.append((operation, rival, show(tavik_seconds), show(seconds),
                         f"{ratio:.2f}x", verdict))

    header = ("operation", "vs", "tavik", "rival", "rival/tavik", "target")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for row in rows:
        print("| " + " | ".join(row) + " |")
    print("\nTimes are medians per iteration; rival/tavik above 1 means tavik is faster.")
    return 1 if missed else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: ratios.py RESULT.json...")
    sys.exit(main(sys.argv[1:]))
