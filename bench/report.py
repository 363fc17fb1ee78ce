#!/usr/bin/python3
"""Turns bench/run's measurements into the table on standard output,
docs/benchmarks.md and the plot docs/benchmarks.png."""
import json
import pathlib
import platform
import subprocess
import sys

out = pathlib.Path(sys.argv[1])
sizes = [int(s) for s in sys.argv[2:]]
docs = pathlib.Path(__file__).resolve().parent.parent / "docs"
docs.mkdir(exist_ok=True)


def medians(path):
    data = json.loads(path.read_text())
    return {r["command"]: r["median"] for r in data["results"]}


def cpu_seconds(path, command):
    """Mean user plus system time of one command: what it cost the machine,
    next to the wall time it took."""
    data = json.loads(path.read_text())
    r = next(r for r in data["results"] if r["command"] == command)
    return r["user"] + r["system"]


rows = []
scaled = []
for n in sizes:
    m = medians(out / f"info-{n}.json")
    loop_sets = int((out / f"loop-sets-{n}.txt").read_text())
    loop = medians(out / f"loop-{n}.json")
    m.update({k: v * n / loop_sets for k, v in loop.items()})
    if loop_sets < n:
        scaled.append(f"{n} sets: the per-set loop ran over {loop_sets} sets and its time is scaled by {n / loop_sets:g}.")
    rss = int((out / f"rss-{n}.txt").read_text().split()[-1])
    m["pelvorn cpu"] = cpu_seconds(out / f"info-{n}.json", "pelvorn")
    m["floor cpu"] = cpu_seconds(out / f"info-{n}.json", "floor")
    rows.append((n, m, rss))
search = medians(out / "search.json")

tools = ["pelvorn", "floor", "pyshp", "ogrinfo folder", "ogrinfo per set"]
lines = ["| sets | " + " | ".join(f"{t} (s)" for t in tools)
         + " | pelvorn / floor | pyshp / pelvorn | ogrinfo folder / pelvorn | ogrinfo per set / pelvorn"
         + " | pelvorn CPU (s) | floor CPU (s) | pelvorn peak RSS (KiB) |",
         "|" + "---|" * (len(tools) + 8)]
for n, m, rss in rows:
    p = m["pelvorn"]
    lines.append(f"| {n} | " + " | ".join(f"{m[t]:.4f}" for t in tools)
                 + f" | {p / m['floor']:.2f} | {m['pyshp'] / p:.1f} | {m['ogrinfo folder'] / p:.1f}"
                 + f" | {m['ogrinfo per set'] / p:.1f} | {m['pelvorn cpu']:.4f} | {m['floor cpu']:.4f} | {rss} |")
table = "\n".join(lines)
search_line = (f"| 100000 rows | {search['pelvorn']:.4f} | {search['sqlite3 shell']:.4f} | "
               f"{search['pelvorn'] / search['sqlite3 shell']:.2f} |")
rss_growth = rows[-1][2] - rows[0][2]

n, m, _ = rows[-1]
p = m["pelvorn"]
targets = [
    (f"pelvorn at most 1.5 x the floor at {n} sets", p / m["floor"], p / m["floor"] <= 1.5),
    ("at least 3.5 x faster than pyshp", m["pyshp"] / p, m["pyshp"] / p >= 3.5),
    ("at least 10 x faster than one ogrinfo over the folder", m["ogrinfo folder"] / p,
     m["ogrinfo folder"] / p >= 10),
    (f"peak memory at {n} sets within 1024 KiB of {rows[0][0]} sets", rss_growth, rss_growth <= 1024),
    ("catalogue search at most 1.2 x the sqlite3 shell", search["pelvorn"] / search["sqlite3 shell"],
     search["pelvorn"] / search["sqlite3 shell"] <= 1.2),
]
target_lines = "\n".join(f"| {name} | {value:.2f} | {'met' if ok else 'MISSED'} |" for name, value, ok in targets)

(out / "plot.dat").write_text("\n".join(
    f"{n} " + " ".join(f"{m[t]:.6f}" for t in tools) for n, m, _ in rows) + "\n")
plot = f"""set terminal pngcairo size 900,560
set output '{docs / "benchmarks.png"}'
set logscale xy
set xlabel 'shapefile sets'
set ylabel 'median seconds'
set key top left
set grid
plot """ + ", ".join(
    f"'{out / 'plot.dat'}' using 1:{i + 2} with linespoints title '{t}'" for i, t in enumerate(tools))
subprocess.run(["gnuplot"], input=plot, text=True, check=True)

cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
doc = f"""# Benchmarks

Made by `bench/run` in one run on one machine ({cpu}, {platform.system()} {platform.release()});
these machines are noisy, so read the ratios rather than the times. Each
tool reads the same generated sets (`bench/make_sets.cpp`: point sets of
1 to 5 records, 3 to 12 fields, nine in ten with a `.prj`), with the page
cache warm; times are hyperfine medians.

- **pelvorn**: `pelvorn -o info -f SET...`, output to a file. From 512 sets
  on it opens the files of the next sets on a second thread; its CPU time
  (user plus system, hyperfine means) is given next to the floor's.
- **floor**: `bench/floor.c`, which opens the same files, reads each header
  with one read and writes about as much text per set through one stream.
- **pyshp**: `bench/pyshp_headers.py`, one Python process reading every set.
- **ogrinfo folder**: `ogrinfo -ro -so -al FOLDER`, one GDAL process.
- **ogrinfo per set**: one `ogrinfo -ro -so -al SET.shp` per set, as a shell loop.

{table}

{" ".join(scaled)}

Peak memory of pelvorn grows by {rss_growth} KiB from {rows[0][0]} to {rows[-1][0]} sets (the
argument list itself is part of it).

![time against sets](benchmarks.png)

## Targets

| target | measured | |
|---|---|---|
{target_lines}

The floor bounds what a reader of these files can reach on one thread: at {n} sets it is
{m["pyshp"] / m["floor"]:.2f} x faster than pyshp and {m["ogrinfo folder"] / m["floor"]:.2f} x faster than one
ogrinfo over the folder, and pelvorn runs at {p / m["floor"]:.2f} x the floor.

## Where pelvorn's time goes

Per set pelvorn makes four `openat`, four `pread` and four `close` calls
and formats about 2 KiB of text into a 64 KiB output buffer (`strace -c`,
`perf` and `valgrind --tool=callgrind` on 10,000 and 1,000 sets, December
2026). Those system calls are most of the time, as they are for the floor:
on this virtual machine entering the kernel is dear (a `perf` profile puts a
fifth of all samples on the interrupt re-enable of system call entry). So
from 512 sets on a second thread opens the main, index and attribute files
of the sets ahead (at most 16 sets) while the main thread reports them and
opens each `.prj`; both threads take sets from one counter, so the one that
gets to a set first opens it and neither waits long for the other. Measured
alone at 10,000 sets this took pelvorn from about 0.27 s to about 0.20 s of
wall time, for about 0.1 s more CPU time (each open and close costs more
once two threads share the descriptor table). Below a few hundred sets
starting the thread costs as much as it saves, so those runs keep to one.
The first read of each file happens as it is opened and is positioned, so it
also refuses directories and pipes in place of a file (EISDIR, ESPIPE)
without the `fstat` per file that an earlier version made; the floor reads
with plain `read` and writes through a 4 KiB buffer. Formatting costs less
than the floor's since bounding boxes go through `std::to_chars` and field
lines are built directly (both checked byte for byte against printf in the
tests); before that, printf's exact conversion of the sixteen box values per
set was about 40 % of pelvorn's own instructions. libpq, which costs about
15 ms to load, is loaded only by runs that connect to a server.

## Catalogue search

`pelvorn -o check` against an embedded catalogue of 100,000 rows that all
qualify, next to the `sqlite3` shell running the statement pelvorn printed
(`-line` output, the closest to pelvorn's row report).

| catalogue | pelvorn (s) | sqlite3 shell (s) | pelvorn / sqlite3 |
|---|---|---|---|
{search_line}
"""
(docs / "benchmarks.md").write_text(doc)
print(table)
print()
print("search: pelvorn %.4f s, sqlite3 %.4f s, ratio %.2f" % (
    search["pelvorn"], search["sqlite3 shell"], search["pelvorn"] / search["sqlite3 shell"]))
print(f"peak RSS growth {rss_growth} KiB")
print(target_lines)
