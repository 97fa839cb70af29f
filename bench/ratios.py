#!/usr/bin/env python3
"""Ratios of every case to the ceiling of the same run.

    norvakit_bench --benchmark_repetitions=5 --benchmark_format=json > run.json
    bench/ratios.py run.json

Reads the "min" aggregate of each case when the run has repetitions, else
its single result; prints a Markdown table of ns_per_speaker_sample, its
ratio to ceiling/K (K the case's loudspeaker count, the last number of its
name; for poly.halmo~, SxK, per source-speaker-sample), and the case's own
ratio_to_ceiling, timed against the same loop in alternating batches, which
a busy machine disturbs least.
"""
import json
import sys


def main(path):
    with open(path) as f:
        run = json.load(f)
    rows = {}
    has_min = any(b.get("aggregate_name") == "min" for b in run["benchmarks"])
    for b in run["benchmarks"]:
        if has_min and b.get("aggregate_name") != "min":
            continue
        if not has_min and b.get("run_type") == "aggregate":
            continue
        rows[b["run_name"]] = (b["ns_per_speaker_sample"], b.get("ratio_to_ceiling"))
    ceiling = {int(n.split("/")[1]): v[0] for n, v in rows.items() if n.startswith("ceiling/")}
    print("| case | ns per speaker-sample | ratio to ceiling/K | ratio, interleaved |")
    print("|---|---:|---:|---:|")
    for name, (ns, interleaved) in rows.items():
        k = int(name.rsplit("/", 1)[1].split("x")[-1])
        ratio = ns / ceiling[k] if k in ceiling else float("nan")
        inter = f"{interleaved:.2f}" if interleaved is not None else ""
        print(f"| {name} | {ns:.3f} | {ratio:.2f} | {inter} |")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "/dev/stdin")
