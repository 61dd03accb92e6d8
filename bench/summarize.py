#!/usr/bin/env python3
"""The bench scripts' one reader of Google Benchmark's JSON output.

summarize.py OUT.json --unit UNIT --title TITLE [--precision N] [--column NAME]
             [--ratio 'A|B|TEXT' ...]

Benchmarks are named CASE/SIDE/ROUND (rounds taking turns); each CASE/SIDE gets one line:
its rounds, the median of their real times in UNIT (ns, us, ms, s) and min..max. A --ratio
prints TEXT: median(A) / median(B) for two CASE/SIDE names, when both ran. --column names a
counter of the benchmarks to show beside each line (the last round's value).
"""
import argparse
import json
import statistics
import sys

UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--unit", default="us", choices=sorted(UNITS))
    p.add_argument("--title", default="case")
    p.add_argument("--precision", type=int, default=1)
    p.add_argument("--column")
    p.add_argument("--ratio", action="append", default=[])
    args = p.parse_args()
    data = json.load(open(args.out))
    times, column = {}, {}
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            print("error in", b["name"], b.get("error_message", ""))
            continue
        parts = b["name"].split("/")
        if len(parts) < 3:
            continue
        name = parts[0] + "/" + parts[1]
        seconds = b["real_time"] * UNITS[b.get("time_unit", "ns")]
        times.setdefault(name, []).append(seconds / UNITS[args.unit])
        if args.column and args.column in b:
            column[name] = int(b[args.column])
    width = max([len(args.title)] + [len(n) for n in times]) + 1
    f = f".{args.precision}f"
    head = f"{args.title:<{width}} {'rounds':>6} {'median ' + args.unit:>10} {'min..max ' + args.unit:>20}"
    if args.column:
        head += f" {args.column:>10}"
    print(head)
    medians = {}
    for name, v in sorted(times.items()):
        medians[name] = statistics.median(v)
        spread = f"{min(v):{f}}..{max(v):{f}}"
        line = f"{name:<{width}} {len(v):>6} {medians[name]:>10{f}} {spread:>20}"
        if args.column:
            line += f" {column.get(name, ''):>10}"
        print(line)
    for r in args.ratio:
        a, b, text = r.split("|", 2)
        if a in medians and b in medians and medians[b] > 0:
            print(f"{text}: {medians[a] / medians[b]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
