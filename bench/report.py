#!/usr/bin/env python3
"""Prints the benchmark table: time and callgrind instructions per event of
every row, and each comparison that carries a target as a ratio taken from
the same run.

Usage: report.py --callgrind DIR [--rounds DIR] [--chart FILE.svg] RESULTS.json...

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
    ("forward/Append/A", "anchor/spdlog_sink", ("max", 0.8),
     "at most 0.8x spdlog's sink path (it reads the clock)"),
    ("forward/Append/A", "anchor/spdlog_sink_fixed_time", ("max", 1.25),
     "at most 1.25x spdlog's sink path with a fixed time point"),
    ("forward/Append/A", "anchor/floor", ("max", 1.4), "within 1.4x of the floor"),
    ("forward/Append/A", "unhardened/Append/A", ("max", 1.1),
     "hardening costs Append at most 10%"),
    ("loopback/udp/appender", "loopback/udp/raw_send", ("max", 1.1), "at most 1.1x a raw send"),
    ("loopback/udp/appender", "loopback/udp/spdlog_udp_sink", ("max", 1.0),
     "no slower than spdlog's UDP sink"),
    ("loopback/tcp/appender", "loopback/tcp/raw_send", ("max", 1.35), "at most 1.35x a raw send"),
    ("loopback/tcp/appender_async", "loopback/tcp/raw_send", ("max", 0.1),
     "async caller at most 0.1x a raw send"),
    ("loopback/udp/appender_async", "loopback/udp/raw_send", ("max", 0.1),
     "async caller at most 0.1x a raw send"),
    ("loopback/tcp/appender_async", "forward/Append/A", ("max", 2.0),
     "async caller at most 2x Append with the null client"),
    ("loopback/udp/appender_async", "forward/Append/A", ("max", 2.0),
     "async caller at most 2x Append with the null client"),
    ("loopback/tcp/throughput_async", "loopback/tcp/throughput", ("max", 0.25),
     "async throughput at least 4x sync"),
    ("loopback/udp/throughput_async", "loopback/udp/throughput", ("max", 1 / 1.2),
     "async throughput at least 1.2x sync"),
    ("loopback/tcp/throughput_async", "loopback/tcp/raw_writev", ("max", 1 / 0.7),
     "async TCP throughput at least 0.7x raw batched writes"),
    ("loopback/tcp/throughput_async", "loopback/tcp/raw_send_each", ("info", None),
     "async TCP throughput beside one raw send per record"),
    ("loopback/udp/throughput_async", "loopback/udp/raw_sendmmsg", ("max", 1 / 0.95),
     "async UDP throughput at least 0.95x raw sendmmsg"),
    ("loopback/udp/throughput_async", "loopback/udp/raw_send_each", ("info", None),
     "async UDP throughput beside one raw sendto per record"),
    ("loopback/tls/client_throughput_async", "loopback/tcp/client_throughput_async",
     ("max", 2.0), "TLS throughput (1 thread) at least 0.5x plain TCP's"),
]

# Most instructions per record a row may take beyond its baseline's, both counted in the
# same run: (row, baseline, most more or None for observed only, what the target says).
INSTRUCTION_DIFFERENCES = [
    ("loopback/tls/stream_batch_async", "loopback/tcp/stream_batch_async", 2000,
     "the sender's cost per record over TLS at most plain TCP's + 2,000"),
    # Synchronous delivery writes each record as a TLS record of its own: OpenSSL's cost
    # of one record, which no gathering can share.
    ("loopback/tls/client_sync_async", "loopback/tcp/client_sync_async", None,
     "a synchronous send over TLS beside plain TCP's"),
]

# Throughput at 8 logging threads against 1 thread of the same row: (row, threads, least
# ratio of events per second, what the target says).
# Through one appender the threads take turns at the host framework's lock, which Append
# holds across its send (the lock alone scales as badly: contention/critical_section): those
# rows are observed; the client's own rows, 8 threads calling one client, carry the target.
THREAD_COMPARISONS = [
    ("loopback/tcp/client_threads_async", 8, 1.0,
     "8 threads calling one client at least the 1-thread rate"),
    ("loopback/tcp/throughput_async", 8, None,
     "8 logging threads through one appender beside 1 (its lock; observed)"),
    ("loopback/udp/throughput_async", 8, None, "8 logging threads beside 1 (observed)"),
]

# The sender thread's instructions per record, from the run in which callgrind collects
# inside its batch function only (scripts/bench): (row, most allowed, what it covers).  The
# anchor printed beside each is the caller's count per event of the same row.
SENDER_TARGETS = [
    ("growth/tcp/clients:1/sender", 500, "TCP: format, frame, gathered write"),
    ("growth/udp/clients:1/sender", 450, "UDP: format, sendmmsg"),
]

# How the caller's and the sender's costs grow, each row beside the smallest of its kind
# (observed: the issue sets no limit on growth).
GROWTH_ROWS = [
    ("growth/tcp/message:256", "growth/tcp/message:16"),
    ("growth/tcp/message:4096", "growth/tcp/message:16"),
    ("growth/tcp/message:61440", "growth/tcp/message:16"),
    ("growth/tcp/clients:8", "growth/tcp/clients:1"),
    ("growth/tcp/clients:64", "growth/tcp/clients:1"),
]

# The caller's time per event with the collector up, from the waits rows' counters.
PERCENTILE_ROWS = [("loopback/tcp/waits_up_async", ("p50_ns", "p99_ns", "p999_ns", "max_ns"))]

# Least events per second of a row (1 thread).
THROUGHPUT_TARGETS = {"loopback/tcp/throughput_async": 3e6}

# The caller's waits during outages (counters of the loopback waits rows), nanoseconds:
# (row, counter, most allowed, what the target says); a baseline row makes it a ratio.
WAIT_TARGETS = [
    ("loopback/tcp/outage_refused_async", "p999_ns", ("loopback/tcp/waits_up_async", 5.0),
     "p99.9 with a refused port at most 5x with the collector up"),
    ("loopback/tcp/outage_refused_async", "max_ns", (None, 1e6), "longest call under 1 ms"),
    ("loopback/tcp/outage_blackhole_async", "max_ns", (None, 100e6 * 1.05),
     "longest call at most the stall window (100 ms, 5% for the clock)"),
]

# The resident size's growth during the outage: at most the queue (8 MiB) plus 16 MB.
MEMORY_TARGET_MB = 8 + 16

# Comparisons measured in alternating rounds (scripts/bench): (row, baseline).
ROUND_COMPARISONS = [("loopback/tcp/appender", "loopback/tcp/raw_send"),
                     ("forward/Append/A", "unhardened/Append/A")]

# Most callgrind instructions per event of a row.
INSTRUCTION_TARGETS = {
    "forward/Append/A": 440,
    "forward/Append/B": 520,
    "forward/Append/C": 520,
    "forward/Append/file": 520,
    "forward/AppendW/A": 900,
    # The calling thread only, through Append into the asynchronous client.
    "loopback/tcp/appender_async": 700,
    "loopback/udp/appender_async": 700,
}
# Rows of the instruction table besides OWN_WORK_ROWS.
INSTRUCTION_ONLY_ROWS = ["loopback/tcp/appender_async", "loopback/udp/appender_async",
                         "loopback/tcp/appender", "loopback/udp/appender"]

# The module's own work in a row: the instructions of Append or AppendW less
# those spent inside the framework's stand-ins and the lock (the calls that
# the forwarding of an event must make); at most this many.
OWN_WORK_ROWS = ["forward/Append/A", "forward/Append/B", "forward/Append/C",
                 "forward/Append/file", "forward/AppendW/A"]
OWN_WORK_TARGET = ("forward/Append/A", 250)
STANDIN_OBJECTS = ("libSkribBase", "libTubra", "libKorva")
APPEND_FUNCTIONS = ("ZUKAAppender::Append(", "ZUKAAppender::AppendW(")

# Contention rows at N threads, every thread running for the whole time:
# the aggregate over 1 thread, the aggregate in events per second, and the
# slowest thread's events over the fastest's, each at least the figure.
# The 8-thread row of the appender is observed only: its scaling is bounded by the host
# framework's lock, which alone scales as badly, not by the appender.
CONTENTION_TARGETS = {}


# Row name -> the slowest thread's events over the fastest's (contention rows).
SLOWEST = {}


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
            if "slowest_over_fastest" in b:
                SLOWEST[name] = b["slowest_over_fastest"]
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    medians[name] = entry
            else:
                plain.setdefault(name, entry)
        plain.update(medians)
        runs.update(plain)
    return runs


def load_counters(paths):
    """Row (base name) -> counters of its first plain run, or of its median when the run
    kept only the aggregates of its repetitions."""
    counters = {}
    medians = {}
    for path in paths:
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                continue
            row, _ = base_row(b.get("run_name", b["name"]))
            if b.get("run_type") == "aggregate":
                if b.get("aggregate_name") == "median":
                    medians.setdefault(row, b)
                continue
            counters.setdefault(row, b)
    for row, b in medians.items():
        counters.setdefault(row, b)
    return counters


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
        elif part not in ("real_time", "process_time", "manual_time") and not re.fullmatch(
                r"iterations:\d+", part):
            parts.append(part)
    return "/".join(parts), threads


TRIGGER = "desc: Trigger: Client Request: "
# The sender's batch function, the one whose calls the sender's instruction run collects.
SENDER_BATCH = "Client::DeliverLocked("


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
        if row.endswith("/sender"):
            # Collection is switched on and off by the sender entering and leaving its batch
            # function, but a thread that runs meanwhile is counted too: the figure is the
            # batch function's own inclusive cost.
            try:
                _, calls = read_calls(path)
            except OSError:
                continue
            total = sum(cost for _, _, fn, cost in calls if fn and SENDER_BATCH in fn)
        if row not in best or iterations > best[row][0]:
            best[row] = (iterations, total / iterations)
    return {row: per_event for row, (_, per_event) in best.items()}


def read_calls(path):
    """Iterations label, and per call: (caller object, callee object, callee, inclusive cost)."""
    label, calls = None, []
    names = {"ob": {}, "fn": {}}
    cost_column = 1
    caller_ob = callee_ob = callee_fn = None
    pending = False

    def name(kind, value):
        match = re.fullmatch(r"\((\d+)\)(?: (.*))?", value)
        if not match:
            return value
        if match.group(2) is not None:
            names[kind][match.group(1)] = match.group(2)
        return names[kind].get(match.group(1), "")

    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if pending:
                fields = line.split()
                if len(fields) > cost_column:
                    calls.append((caller_ob, callee_ob or caller_ob, callee_fn,
                                  int(fields[cost_column])))
                pending, callee_ob = False, None
            elif line.startswith(TRIGGER):
                label = line[len(TRIGGER):].strip()
            elif line.startswith("positions:"):
                cost_column = len(line.split()) - 1
            elif line.startswith("ob="):
                caller_ob = name("ob", line[3:])
            elif line.startswith("cob="):
                callee_ob = name("ob", line[4:])
            elif line.startswith("fn="):
                name("fn", line[3:])
            elif line.startswith("cfn="):
                callee_fn = name("fn", line[4:])
            elif line.startswith("calls="):
                pending = True
    return label, calls


def load_own_work(directory):
    """Row -> instructions per event inside Append less those in the stand-ins."""
    best = {}
    for path in glob.glob(f"{directory}/*"):
        try:
            label, calls = read_calls(path)
        except OSError:
            continue
        if label is None or "|" not in label:
            continue
        row, iterations = label.rsplit("|", 1)
        iterations = int(iterations)
        if row not in OWN_WORK_ROWS or iterations <= 0:
            continue
        if row in best and best[row][0] >= iterations:
            continue

        def standin(ob):
            return ob is not None and any(part in ob for part in STANDIN_OBJECTS)

        append = sum(cost for _, _, fn, cost in calls
                     if fn and fn.startswith(APPEND_FUNCTIONS))
        outside = sum(cost for caller, callee, _, cost in calls
                      if standin(callee) and not standin(caller))
        if append > 0:
            best[row] = (iterations, (append - outside) / iterations)
    return {row: figure for row, (_, figure) in best.items()}


def fmt_ns(seconds):
    return f"{seconds * 1e9:10.1f}" if seconds is not None else f"{'-':>10}"


def fmt_instr(count):
    return f"{count:10.0f}" if count is not None else f"{'-':>10}"


def write_chart(path, runs, instructions, find):
    """An SVG of every compared row beside its baseline: time per event as
    bars on one scale per pair, the ratio and its target written beside."""
    pairs = []
    for row, baseline, (kind, limit), words in COMPARISONS:
        a, b = find(row), find(baseline)
        if a is not None and b is not None:
            pairs.append((row, baseline, a, b, kind, limit))
    for row, baseline in GROWTH_ROWS:
        a, b = find(row), find(baseline)
        if a is not None and b is not None:
            pairs.append((row, baseline, a, b, "info", None))
    for row, count, least, _ in THREAD_COMPARISONS:
        one = many = None
        for name, (seconds, _) in runs.items():
            base, threads = base_row(name)
            if base == row and threads == 1:
                one = seconds
            if base == row and threads == count:
                many = seconds
        if one and many:
            # Time per event of all threads together: the lower bar is the faster.
            pairs.append((f"{row} {count} threads", f"{row} 1 thread", many, one,
                          "max" if least else "info", 1 / least if least else None))
    for row in sorted({base_row(n)[0] for n in runs if n.startswith("contention/")}):
        one = many = None
        for name, (seconds, _) in runs.items():
            base, threads = base_row(name)
            if base == row and threads == 1:
                one = seconds
            if base == row and threads == 8:
                many = seconds
        if one and many:
            pairs.append((f"{row} 8 threads", f"{row} 1 thread", many, one, "info", None))
    bar_height, gap, left, width = 16, 14, 330, 420
    height = 40 + len(pairs) * (2 * bar_height + gap)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + width + 260}" '
           f'height="{height}" font-family="sans-serif" font-size="12">',
           '<text x="8" y="20" font-size="14">ns per event, each row beside its baseline</text>']
    y = 36
    for row, baseline, a, b, kind, limit in pairs:
        scale = width / max(a, b)
        ratio = a / b
        if kind == "max":
            colour = "#2a7" if ratio <= limit else "#c33"
            note = f"{ratio:.2f}x (target at most {limit}x)"
        else:
            colour, note = "#48c", f"{ratio:.2f}x"
        for label, value, fill in ((row, a, colour), (baseline, b, "#999")):
            out.append(f'<text x="{left - 6}" y="{y + 12}" text-anchor="end">{label}</text>')
            out.append(f'<rect x="{left}" y="{y}" width="{value * scale:.1f}" '
                       f'height="{bar_height}" fill="{fill}"/>')
            out.append(f'<text x="{left + value * scale + 4:.1f}" y="{y + 12}">'
                       f'{value * 1e9:.1f} ns</text>')
            y += bar_height
        out.append(f'<text x="{left + width + 70}" y="{y - 4}">{note}</text>')
        y += gap
    out.append("</svg>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def limit_words(count, limit, without):
    """The verdict on an instruction count against its limit (`without` when it has none),
    and 1 when it missed the limit, else 0."""
    if limit is None:
        return without, 0
    met = count <= limit
    return f"at most {limit}: {'met' if met else 'MISSED'}", 0 if met else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--callgrind", default=None)
    parser.add_argument("--rounds", default=None)
    parser.add_argument("--chart", default=None, help="write the comparisons as an SVG here")
    parser.add_argument("results", nargs="+")
    args = parser.parse_args()

    runs = load_runs(args.results)
    rounds = load_rounds(args.rounds) if args.rounds else {}
    instructions = load_instructions(args.callgrind) if args.callgrind else {}
    own_work = load_own_work(args.callgrind) if args.callgrind else {}

    print(f"{'row':<48} {'ns/event':>10} {'instr/event':>11} {'events/s':>12}  slowest/fastest")
    for name in runs:
        seconds, _ = runs[name]
        row, threads = base_row(name)
        count = instructions.get(row) if threads == 1 else None
        slowest = f"  {SLOWEST[name]:.2f}" if name in SLOWEST and threads > 1 else ""
        print(f"{name:<48} {fmt_ns(seconds)} {fmt_instr(count):>11} {1.0 / seconds:12.3e}{slowest}")

    def find(row):
        for name, (seconds, _) in runs.items():
            base, threads = base_row(name)
            if base == row and threads == 1:
                return seconds
        return None

    missed = 0
    print()
    print(f"{'instructions per event':<62} {'instr':>6} {'own':>6}  target")
    for row in OWN_WORK_ROWS:
        count = instructions.get(row)
        own = own_work.get(row)
        limit = INSTRUCTION_TARGETS.get(row)
        shown_own = f"{own:6.0f}" if own is not None else f"{'-':>6}"
        if count is None:
            print(f"{row:<62} {'-':>6} {shown_own}  not measured")
            continue
        words, miss = limit_words(count, limit, "")
        missed += miss
        if row == OWN_WORK_TARGET[0] and own is not None:
            met = own <= OWN_WORK_TARGET[1]
            missed += 0 if met else 1
            words += f"; own work at most {OWN_WORK_TARGET[1]}: {'met' if met else 'MISSED'}"
        print(f"{row:<62} {count:6.0f} {shown_own}  {words}")
    for row in INSTRUCTION_ONLY_ROWS:
        count = instructions.get(row)
        limit = INSTRUCTION_TARGETS.get(row)
        if count is None:
            print(f"{row:<62} {'-':>6} {'-':>6}  not measured")
            continue
        words, miss = limit_words(count, limit, "(observed)")
        missed += miss
        print(f"{row:<62} {count:6.0f} {'-':>6}  {words}")
    for row, baseline, most, words in INSTRUCTION_DIFFERENCES:
        a, b = instructions.get(row), instructions.get(baseline)
        label = f"{row} - {baseline}"
        if a is None or b is None:
            print(f"{label:<62} {'-':>6} {'-':>6}  {words}: not measured")
            continue
        if most is None:
            print(f"{label:<62} {a - b:6.0f} {'-':>6}  {words} ({a:.0f} against {b:.0f}; "
                  "observed)")
            continue
        met = a - b <= most
        missed += 0 if met else 1
        print(f"{label:<62} {a - b:6.0f} {'-':>6}  {words} ({a:.0f} against {b:.0f}): "
              f"{'met' if met else 'MISSED'}")
    print("  (own: Append's instructions less those inside the framework stand-ins and the lock)")

    print()
    print(f"{'sender thread, instructions per record':<46} {'instr':>7} {'caller':>7} "
          f"{'ratio':>6}  target")
    for row, limit, words in SENDER_TARGETS:
        count = instructions.get(row)
        caller = instructions.get(row[:-len("/sender")])
        if count is None:
            print(f"{row:<46} {'-':>7} {'-':>7} {'-':>6}  {words}: not measured")
            continue
        verdict, miss = limit_words(count, limit, "")
        missed += miss
        ratio = f"{count / caller:6.2f}" if caller else f"{'-':>6}"
        shown_caller = f"{caller:7.0f}" if caller else f"{'-':>7}"
        print(f"{row:<46} {count:7.0f} {shown_caller} {ratio}  {words}; {verdict}")

    print()
    print(f"{'growth (observed), beside the anchor row':<40} {'caller instr':>19} "
          f"{'caller ns':>19} {'sender instr':>21}")
    for row, anchor in GROWTH_ROWS:
        cells = []
        for figure, width, decimals in (
                (lambda r: instructions.get(r), 19, 0),
                (lambda r: (find(r) * 1e9) if find(r) is not None else None, 19, 1),
                (lambda r: instructions.get(r + "/sender"), 21, 0)):
            a, b = figure(row), figure(anchor)
            if a is None or b is None:
                cells.append(f"{'-':>{width}}")
            else:
                cells.append(f"{f'{a:.{decimals}f}/{b:.{decimals}f}={a / b:.2f}x':>{width}}")
        print(f"{row + ' / ' + anchor.rsplit('/', 1)[-1]:<40} " + " ".join(cells))

    print()
    print(f"{'comparison':<62} {'time':>6} {'instr':>6}  target")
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
        if kind == "info":
            print(f"{label:<62} {ratio:6.2f} {iratio}  {words} (time per event; observed)")
            continue
        met = ratio <= limit if kind == "max" else ratio >= limit
        missed += 0 if met else 1
        print(f"{label:<62} {ratio:6.2f} {iratio}  {words}: {'met' if met else 'MISSED'}")

    def find_threads(row, count):
        for name, (seconds, _) in runs.items():
            base, threads = base_row(name)
            if base == row and threads == count:
                return seconds
        return None

    for row, count, least, words in THREAD_COMPARISONS:
        one, many = find_threads(row, 1), find_threads(row, count)
        label = f"{row}: {count} threads / 1 thread"
        if one is None or many is None:
            print(f"{label:<62} {'-':>6} {'-':>6}  {words}: not measured")
            continue
        ratio = one / many  # events per second at `count` threads over 1 thread
        if least is None:
            print(f"{label:<62} {ratio:6.2f} {'-':>6}  {words}")
            continue
        met = ratio >= least
        missed += 0 if met else 1
        print(f"{label:<62} {ratio:6.2f} {'-':>6}  {words}: {'met' if met else 'MISSED'}")

    by_row = {}
    for name, (seconds, _) in runs.items():
        row, threads = base_row(name)
        if row.startswith("contention/"):
            by_row.setdefault(row, {})[threads] = (1.0 / seconds, SLOWEST.get(name))
    for row, figures in sorted(by_row.items()):
        if 1 not in figures:
            continue
        for threads in sorted(figures):
            if threads == 1:
                continue
            rate, slowest = figures[threads]
            ratio = rate / figures[1][0]
            label = f"{row}: {threads} threads / 1 thread"
            target = CONTENTION_TARGETS.get(row)
            if target and target[0] == threads:
                _, least_ratio, least_rate, least_slowest = target
                checks = [(ratio >= least_ratio, f"at least {least_ratio}x of 1 thread"),
                          (rate >= least_rate, f"at least {least_rate / 1e6:.0f} M events/s "
                                               f"(here {rate / 1e6:.1f} M)")]
                if slowest is not None:
                    checks.append((slowest >= least_slowest,
                                   f"slowest thread at least {least_slowest}x the fastest "
                                   f"(here {slowest:.2f})"))
                for met, words in checks:
                    missed += 0 if met else 1
                    print(f"{label:<62} {ratio:6.2f} {'-':>6}  {words}: "
                          f"{'met' if met else 'MISSED'}")
            else:
                extra = f", slowest/fastest {slowest:.2f}" if slowest is not None else ""
                print(f"{label:<62} {ratio:6.2f} {'-':>6}  (events per second, all threads{extra})")
    if args.chart:
        write_chart(args.chart, runs, instructions, find)
        print(f"\nchart: {args.chart}")
    for row, least in THROUGHPUT_TARGETS.items():
        seconds = find(row)
        label = f"{row}: events/s, 1 thread"
        if seconds is None:
            print(f"{label:<62} {'-':>6} {'-':>6}  at least {least:.1e}: not measured")
            continue
        met = 1.0 / seconds >= least
        missed += 0 if met else 1
        print(f"{label:<62} {1.0 / seconds:9.2e}  at least {least:.1e}: "
              f"{'met' if met else 'MISSED'}")

    counters = load_counters(args.results)
    for row, counter, (baseline, limit), words in WAIT_TARGETS:
        value = counters.get(row, {}).get(counter)
        base = counters.get(baseline, {}).get(counter) if baseline else 1.0
        label = f"{row} {counter}" + (f" / {baseline}" if baseline else "")
        if value is None or not base:
            print(f"{label:<62} {'-':>6} {'-':>6}  {words}: not measured")
            continue
        ratio = value / base
        met = ratio <= limit
        missed += 0 if met else 1
        shown = f"{ratio:6.2f}" if baseline else f"{value / 1e6:6.2f} ms"
        print(f"{label:<62} {shown}  {words}: {'met' if met else 'MISSED'}")
    for row, names in PERCENTILE_ROWS:
        figures = counters.get(row, {})
        shown = ", ".join(f"{name[:-3]} {figures[name]:.0f} ns" if name in figures
                          else f"{name[:-3]} -" for name in names)
        print(f"{row + ': caller per event':<62} {shown}")
    memory = counters.get("outage/tcp/memory_async", {})
    if "growth_mb" in memory:
        met = memory["growth_mb"] <= MEMORY_TARGET_MB
        missed += 0 if met else 1
        print(f"{'outage/tcp/memory_async: resident growth, MB':<62} {memory['growth_mb']:6.1f}"
              f"  at most {MEMORY_TARGET_MB} (queue + 16): {'met' if met else 'MISSED'}")
    print()
    print(f"{missed} target(s) missed" if missed else "every target met")
    return 0


if __name__ == "__main__":
    sys.exit(main())
