#!/usr/bin/env python3
"""Ratios of every case to the ceiling of the same run.

    norvakit_bench --benchmark_repetitions=5 --benchmark_format=json > run.json
    bench/ratios.py run.json             # every case
    bench/ratios.py --summary run.json   # one line per plug-in and path
    bench/ratios.py --summary a.json b.json   # the least of each figure over runs

Reads the "min" aggregate of each case when the run has repetitions, else
its single result; prints a Markdown table of ns_per_speaker_sample, its
ratio to ceiling/K (K the case's loudspeaker count, the last number of its
name; for poly.halmo~, SxK, per source-speaker-sample), and the case's own
ratio_to_ceiling, timed against the same loop in alternating batches, which
a busy machine disturbs least.
"""
import json
import sys


def summary(rows):
    """One line per plug-in and path, one column per count: 64-bit / 32-bit
    ratio_to_ceiling; poly.halmo~'s grid in a table of its own."""
    for grid in (False, True):
        table, counts = {}, []
        for name, (_, inter) in rows.items():
            if name.startswith("ceiling/") or inter is None:
                continue
            plugin, path, chain, k = name.split("/")
            if ("x" in k) != grid:
                continue
            table.setdefault((plugin, path), {}).setdefault(k, {})[chain] = inter
            if k not in counts:
                counts.append(k)
        if not table:
            continue
        print("| case | " + " | ".join(counts) + " |")
        print("|---|" + "---:|" * len(counts))
        for (plugin, path), by_k in table.items():
            cells = []
            for k in counts:
                c = by_k.get(k, {})
                cells.append(f"{c['64-bit']:.2f} / {c['32-bit']:.2f}" if "64-bit" in c and "32-bit" in c else "")
            print(f"| {plugin} {path} | " + " | ".join(cells) + " |")
        print()


def read(path):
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
    return rows


def least(a, b):
    """The smaller of two figures, None standing for none."""
    return b if a is None else a if b is None else min(a, b)


def main(paths, short=False):
    rows = {}
    for path in paths:
        for name, (ns, inter) in read(path).items():
            if name in rows:
                ns, inter = min(ns, rows[name][0]), least(inter, rows[name][1])
            rows[name] = (ns, inter)
    if short:
        summary(rows)
        return
    ceiling = {int(n.split("/")[1]): v[0] for n, v in rows.items() if n.startswith("ceiling/")}
    print("| case | ns per speaker-sample | ratio to ceiling/K | ratio, interleaved |")
    print("|---|---:|---:|---:|")
    for name, (ns, interleaved) in rows.items():
        k = int(name.rsplit("/", 1)[1].split("x")[-1])
        ratio = ns / ceiling[k] if k in ceiling else float("nan")
        inter = f"{interleaved:.2f}" if interleaved is not None else ""
        print(f"| {name} | {ns:.3f} | {ratio:.2f} | {inter} |")


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "--summary"]
    main(args or ["/dev/stdin"], "--summary" in sys.argv)
