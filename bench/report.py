#!/usr/bin/env python3
"""Prints the benchmark table: time and callgrind instructions per event of
every row, and each comparison that carries a target as a ratio taken from
the same run.

Usage: report.py --callgrind DIR [--rounds DIR] RESULTS.json...

RESULTS are Google Benchmark JSON files (--benchmark_out_format=json); with
repetitions, the median is used.  DIR holds the callgrind dumps written by
InstructionWindow, labelled "<row>|<iterations>"; a row's figure is taken
from its dump with the most iterations, so that first-call costs (lazy
binding, cold caches) weigh least.  The --rounds DIR holds alternating runs
of two rows, "round-N-ROW.json"; a comparison of those rows is the median of
the rounds' ratios.
"""

import argparse
import glob
import json
import re
import sys

# (row, baseline, most allowed row/baseline in time, what the target says)
# A target with "min" instead asks the ratio to be at least the figure.
COMPARISONS = [
    ("forward/Append/A", "anchor/spdlog_sink", ("max", 0.5), "at most 0.5x spdlog's sink path"),
    ("forward/Append/A", "anchor/floor", ("max", 1.5), "within 1.5x of the floor"),
    ("loopback/udp/appender", "loopback/udp/raw_send", ("max", 1.1), "at most 1.1x a raw send"),
    ("loopback/udp/appender", "loopback/udp/spdlog_udp_sink", ("max", 1.0),
     "no slower than spdlog's UDP sink"),
    ("loopback/tcp/appender", "loopback/tcp/raw_send", ("max", 1.35), "at most 1.35x a raw send"),
]

# Comparisons measured in alternating rounds (scripts/bench): (row, baseline).
ROUND_COMPARISONS = [("loopback/tcp/appender", "loopback/tcp/raw_send")]

# Contention rows: aggregate events per second at N threads over 1 thread.
CONTENTION_TARGETS = {"contention/appender": (8, 0.5, "8 threads keep at least half of 1")}


def load_runs(paths):
    """Row name -> (seconds per event, threads) from the JSON files."""
    runs = {}
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError):
            print(f"report: no results in {path}", file=sys.stderr)
            continue
        medians = {}
        plain = {}
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                continue
            name = b.get("run_name", b["name"])
            per_second = b.get("items_per_second")
            if not per_second:
                continue
            entry = (1.0 / per_second, int(b.get("threads", 1)))
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    medians[name] = entry
            else:
                plain.setdefault(name, entry)
        plain.update(medians)
        runs.update(plain)
    return runs


def load_rounds(directory):
    """Round number -> row -> seconds per event, from DIR/round-N-ROW.json."""
    rounds = {}
    for path in glob.glob(f"{directory}/round-*.json"):
        match = re.fullmatch(r"round-(\d+)-.*\.json", path.rsplit("/", 1)[-1])
        if not match:
            continue
        for name, (seconds, _) in load_runs([path]).items():
            rounds.setdefault(int(match.group(1)), {})[name] = seconds
    return rounds


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def base_row(name):
    """'contention/appender/threads:4/real_time' -> ('contention/appender', 4)."""
    threads = 1
    parts = []
    for part in name.split("/"):
        match = re.fullmatch(r"threads:(\d+)", part)
        if match:
            threads = int(match.group(1))
        elif part not in ("real_time", "process_time"):
            parts.append(part)
    return "/".join(parts), threads


TRIGGER = "desc: Trigger: Client Request: "


def load_instructions(directory):
    """Row -> instructions per event, from the dump with the most iterations."""
    best = {}
    for path in glob.glob(f"{directory}/*"):
        label = None
        total = None
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if line.startswith(TRIGGER):
                        label = line[len(TRIGGER):].strip()
                    elif line.startswith("summary:") or line.startswith("totals:"):
                        total = int(line.split()[1])
                        break
        except OSError:
            continue
        if label is None or total is None or "|" not in label:
            continue
        row, iterations = label.rsplit("|", 1)
        iterations = int(iterations)
        if iterations <= 0:
            continue
        if row not in best or iterations > best[row][0]:
            best[row] = (iterations, total / iterations)
    return {row: per_event for row, (_, per_event) in best.items()}


def fmt_ns(seconds):
    return f"{seconds * 1e9:10.1f}" if seconds is not None else f"{'-':>10}"


def fmt_instr(count):
    return f"{count:10.0f}" if count is not None else f"{'-':>10}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--callgrind", default=None)
    parser.add_argument("--rounds", default=None)
    parser.add_argument("results", nargs="+")
    args = parser.parse_args()

    runs = load_runs(args.results)
    rounds = load_rounds(args.rounds) if args.rounds else {}
    instructions = load_instructions(args.callgrind) if args.callgrind else {}

    print(f"{'row':<44} {'ns/event':>10} {'instr/event':>11} {'events/s':>12}")
    for name in runs:
        seconds, _ = runs[name]
        row, threads = base_row(name)
        count = instructions.get(row) if threads == 1 else None
        print(f"{name:<44} {fmt_ns(seconds)} {fmt_instr(count):>11} {1.0 / seconds:12.3e}")

    def find(row):
        for name, (seconds, _) in runs.items():
            base, threads = base_row(name)
            if base == row and threads == 1:
                return seconds
        return None

    print()
    print(f"{'comparison':<62} {'time':>6} {'instr':>6}  target")
    missed = 0
    for row, baseline, (kind, limit), words in COMPARISONS:
        a, b = find(row), find(baseline)
        label = f"{row} / {baseline}"
        ratios = [r[row] / r[baseline] for r in rounds.values() if row in r and baseline in r]
        if (row, baseline) in ROUND_COMPARISONS and ratios:
            # The median of the rounds decides; the single run above is shown too.
            if a is not None and b is not None:
                print(f"{label:<62} {a / b:6.2f} {'-':>6}  (one run)")
            label = f"  median of {len(ratios)} alternating rounds"
            words += f" (rounds: {' '.join(f'{r:.2f}' for r in sorted(ratios))})"
            a, b = median(ratios), 1.0
        if a is None or b is None:
            print(f"{label:<62} {'-':>6} {'-':>6}  {words}: not measured")
            continue
        ratio = a / b
        ia, ib = instructions.get(row), instructions.get(baseline)
        iratio = f"{ia / ib:6.2f}" if ia and ib else f"{'-':>6}"
        met = ratio <= limit if kind == "max" else ratio >= limit
        missed += 0 if met else 1
        print(f"{label:<62} {ratio:6.2f} {iratio}  {words}: {'met' if met else 'MISSED'}")

    by_row = {}
    for name, (seconds, _) in runs.items():
        row, threads = base_row(name)
        if row.startswith("contention/"):
            by_row.setdefault(row, {})[threads] = 1.0 / seconds
    for row, figures in sorted(by_row.items()):
        if 1 not in figures:
            continue
        for threads in sorted(figures):
            if threads == 1:
                continue
            ratio = figures[threads] / figures[1]
            label = f"{row}: {threads} threads / 1 thread"
            target = CONTENTION_TARGETS.get(row)
            if target and target[0] == threads:
                met = ratio >= target[1]
                missed += 0 if met else 1
                print(f"{label:<62} {ratio:6.2f} {'-':>6}  {target[2]}: {'met' if met else 'MISSED'}")
            else:
                print(f"{label:<62} {ratio:6.2f} {'-':>6}  (events per second, all threads)")
    print()
    print(f"{missed} target(s) missed" if missed else "every target met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
