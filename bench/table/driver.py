"""Runs every benchmark cell (operation x tool) REPEAT times, each in its own
process, and prints one table: best time, median peak RSS, and the project's
ratios against polars and DuckDB (below 1 means the project is faster/smaller).
The I/O floor is the time to read the input file's bytes once."""
import json
import os
import statistics
import subprocess
import sys

bench, peers, data, repeat = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
csv = os.path.join(data, "kihon_joho.csv")
t27 = os.path.join(data, "t27.parquet")

# (label, operation, input, output name or None)
OPS = [
    ("(a) CSV read 1.5 GB, 22 text columns", "csv_read", csv, None),
    ("(b) Parquet write 3M x 27", "pq_write", t27, "out.parquet"),
    ("(b) Parquet read 3M x 27 (own file)", "pq_read", None, "out.parquet"),
    ("(c) sort by 3 keys", "sort", t27, None),
    ("(c) distinct, 10 columns", "distinct", t27, None),
    ("(c) left join 3M x 1M", "join", t27, None),
    ("(d) CSV write 3M x 27", "csv_write", t27, "out.csv"),
]
TOOLS = ["project", "polars", "duckdb"]


def command(tool, op, inp, out):
    args = [op] + ([inp] if inp else []) + ([out] if out else [])
    if tool == "project":
        return [bench] + args
    return ["node", peers, tool] + args


def run(cmd):
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit(f"failed: {' '.join(cmd)}\n{p.stderr}")
    return json.loads(p.stdout.strip().splitlines()[-1])


def floor(path):
    return min(run([bench, "floor", path])["seconds"] for _ in range(repeat))


results = {}
for label, op, inp, out in OPS:
    for tool in TOOLS:
        out_path = os.path.join(data, f"{tool}_{out}") if out else None
        # Reading "own file": the file this tool wrote in the write step.
        in_path = inp if inp else os.path.join(data, f"{tool}_out.parquet")
        cell_out = out_path if op != "pq_read" else None
        times, rss = [], []
        for _ in range(repeat):
            r = run(command(tool, op, in_path, cell_out))
            times.append(r["seconds"])
            rss.append(r["rss_mb"])
        results[(op, tool)] = (min(times), statistics.median(rss))
        print(f"  {label:40s} {tool:8s} {min(times):8.3f} s {statistics.median(rss):8.0f} MB", file=sys.stderr)

floors = {"csv_read": floor(csv), "pq_read": floor(os.path.join(data, "project_out.parquet"))}
sizes = {t: os.path.getsize(os.path.join(data, f"{t}_out.parquet")) for t in TOOLS}

head = (f"{'operation':40s} | {'project s':>9s} {'polars s':>9s} {'duckdb s':>9s} | {'/polars':>7s} {'/duckdb':>7s} | "
        f"{'project MB':>10s} {'polars MB':>9s} {'duckdb MB':>9s} | {'/polars':>7s} | {'I/O floor s':>11s}")
print(head)
print("-" * len(head))
for label, op, _, _ in OPS:
    (pt, pm), (lt, lm), (dt, dm) = (results[(op, t)] for t in TOOLS)
    fl = f"{floors[op]:11.3f}" if op in floors else f"{'':11s}"
    print(f"{label:40s} | {pt:9.3f} {lt:9.3f} {dt:9.3f} | {pt / lt:7.2f} {pt / dt:7.2f} | "
          f"{pm:10.0f} {lm:9.0f} {dm:9.0f} | {pm / lm:7.2f} | {fl}")
print()
print("Parquet file sizes (MB): " + ", ".join(f"{t} {sizes[t] / 1048576:.1f}" for t in TOOLS))
print(f"best of {repeat} runs per cell; RSS = median peak resident set of the process (node peers include node itself)")
print(f"machine: {os.cpu_count()} logical CPUs, load average at the end {os.getloadavg()[0]:.1f}")
