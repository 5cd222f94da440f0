"""Runs every benchmark cell (operation x tool) REPEAT times, each in its own
process, and prints one table: median time (with min and max), median peak RSS,
and the project's ratios against polars and DuckDB (below 1 means the project
is faster/smaller).

The runs alternate: each round runs every operation once with every tool, the
tools' order shuffled from a seed (printed; HOJINAVI_BENCH_SEED, default 1)
for every operation of every round, so that a change of the machine's load falls
on all tools alike and no tool always follows the same one.
HOJINAVI_BENCH_CACHES ("LABEL=DIR LABEL=DIR"): folders holding the two cache
files; for each, the read of both files (cache_read) and the same-day start
(the fetch from today's cache, get_corporate_data; the peers read the same two
files). The ratios are
those of the medians of the same run; "paired" is the median of the per-round
ratios. The I/O floor is the time to read the input file's bytes once."""
import json
import os
import random
import statistics
import subprocess
import sys

bench, peers, data, repeat = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
only = set(sys.argv[5].split(",")) if len(sys.argv) > 5 and sys.argv[5] else None
csv = os.path.join(data, "kihon_joho.csv")
t27 = os.path.join(data, "t27.parquet")

# (label, operation, input, output name or None)
OPS = [
    ("(a) CSV read 1.5 GB, 22 text columns", "csv_read", csv, None),
    ("(b) Parquet write 3M x 27", "pq_write", t27, "out.parquet"),
    ("(b) Parquet read 3M x 27 (own file)", "pq_read", None, "out.parquet"),
    ("(c) sort by 3 keys (export's sort)", "sort", t27, None),
    ("(c) distinct, 10 columns (export's)", "distinct", t27, None),
    ("(c) left join 3M x 1M", "join", t27, None),
    ("(d) CSV write 3M x 27 (export's writer)", "csv_write", t27, "out.csv"),
]
for entry in os.environ.get("HOJINAVI_BENCH_CACHES", "").split():
    name, _, folder = entry.partition("=")
    OPS.append((f"(e) cache read, both files, {name}", "cache_read", folder, None))
    OPS.append((f"(e) same-day start, {name}", "same_day", folder, None))
if only:
    OPS = [o for o in OPS if o[1] in only or (o[1] == "pq_read" and "pq_write" in only)]
seed = int(os.environ.get("HOJINAVI_BENCH_SEED", "1"))
order_rng = random.Random(seed)
print(f"tool order shuffled per operation and round, seed {seed}", file=sys.stderr)
TOOLS = ["project", "polars", "duckdb"]


def command(tool, op, inp, out):
    args = [op] + ([inp] if inp else []) + ([out] if out else [])
    if tool == "project":
        return [bench] + args
    if op == "same_day":
        args = ["cache_read"] + args[1:]  # the peers read the same two files
    return ["node", peers, tool] + args


def run(cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit(f"failed: {' '.join(cmd)}\n{p.stderr}")
    return json.loads(p.stdout.strip().splitlines()[-1])


def key(op, inp):
    return op if op not in ("cache_read", "same_day") else f"{op}:{inp}"


OPS = [(label, key(op, inp), inp, out) for label, op, inp, out in OPS]
times = {(op, t): [] for _, op, _, _ in OPS for t in TOOLS}
rss = {(op, t): [] for _, op, _, _ in OPS for t in TOOLS}
floor_times = {"csv_read": [], "pq_read": []}
for r in range(repeat):
    for label, op, inp, out in OPS:
        order = list(TOOLS)
        order_rng.shuffle(order)
        for tool in order:
            out_path = os.path.join(data, f"{tool}_{out}") if out else None
            # Reading "own file": the file this tool wrote in the write step (of this round).
            in_path = inp if inp else os.path.join(data, f"{tool}_out.parquet")
            base_op = op.split(":", 1)[0]
            cell_out = out_path if base_op != "pq_read" else None
            res = run(command(tool, base_op, in_path, cell_out))
            times[(op, tool)].append(res["seconds"])
            rss[(op, tool)].append(res["rss_mb"])
            print(f"  round {r + 1}: {label:42s} {tool:8s} {res['seconds']:8.3f} s {res['rss_mb']:8.0f} MB",
                  file=sys.stderr)
        if op in floor_times:
            path = csv if op == "csv_read" else os.path.join(data, "project_out.parquet")
            floor_times[op].append(run([bench, "floor", path])["seconds"])

med = statistics.median
sizes = {t: os.path.getsize(os.path.join(data, f"{t}_out.parquet")) for t in TOOLS
         if os.path.exists(os.path.join(data, f"{t}_out.parquet"))}


def paired(op, peer):
    return med([p / q for p, q in zip(times[(op, "project")], times[(op, peer)])])


head = (f"{'operation':42s} | {'project s (min-max)':>21s} {'polars s (min-max)':>21s} {'duckdb s (min-max)':>21s} | "
        f"{'/polars':>7s} {'/duckdb':>7s} {'paired':>13s} | {'project MB':>10s} {'polars MB':>9s} {'duckdb MB':>9s} | "
        f"{'/polars':>7s} | {'I/O floor s':>11s}")
print(head)
print("-" * len(head))


def cell(op, tool):
    v = times[(op, tool)]
    return f"{med(v):7.3f} ({min(v):5.2f}-{max(v):5.2f})"


for label, op, _, _ in OPS:
    pt, lt, dt = (med(times[(op, t)]) for t in TOOLS)
    pm, lm, dm = (med(rss[(op, t)]) for t in TOOLS)
    fl = f"{med(floor_times[op]):11.3f}" if floor_times.get(op) else f"{'':11s}"
    pair = f"{paired(op, 'polars'):5.2f}/{paired(op, 'duckdb'):5.2f}"
    print(f"{label:42s} | {cell(op, 'project'):>21s} {cell(op, 'polars'):>21s} {cell(op, 'duckdb'):>21s} | "
          f"{pt / lt:7.2f} {pt / dt:7.2f} {pair:>13s} | {pm:10.0f} {lm:9.0f} {dm:9.0f} | {pm / lm:7.2f} | {fl}")
print()
if sizes:
    print("Parquet file sizes (MB): " + ", ".join(f"{t} {sizes[t] / 1048576:.1f}" for t in sizes))
print(f"{repeat} alternating rounds; times are medians (min-max); ratios are of the medians, 'paired' the median "
      f"of each round's ratios (/polars//duckdb); RSS = median peak resident set of the process (node peers include "
      f"node itself)")
print(f"machine: {os.cpu_count()} logical CPUs, load average at the end {os.getloadavg()[0]:.1f}")
