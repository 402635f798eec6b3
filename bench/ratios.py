#!/usr/bin/env python3
"""Compares each benchmark "<operation>/<implementation>" with "<operation>/tavik".

Reads the JSON files written by --benchmark_out and prints, per operation and
rival implementation, the median time of each and the ratio rival / tavik
(above 1: tavik is faster). A "tavik" benchmark may carry a counter
"target_speedup" (least acceptable ratio against "std"); the row then says
whether it is met, and the exit status is 1 when any target is missed.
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


def show(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def main(paths):
    runs = median_runs(paths)
    operations = {}
    for name, value in runs.items():
        operation, _, implementation = name.rpartition("/")
        operations.setdefault(operation, {})[implementation] = value

    rows = []
    missed = False
    for operation, impls in operations.items():
        if "tavik" not in impls:
            continue
        tavik_seconds, tavik_run = impls["tavik"]
        target = tavik_run.get("target_speedup")
        for rival, (seconds, _) in impls.items():
            if rival == "tavik":
                continue
            ratio = seconds / tavik_seconds
            verdict = ""
            if rival == "std" and target:
                met = ratio >= target
                missed |= not met
                verdict = f">= {target:g}x " + ("met" if met else "MISSED")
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
