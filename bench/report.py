#!/usr/bin/python3
"""Turns bench/run's measurements into the tables on standard output,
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


def results(path):
    """Median and CPU time (user plus system, hyperfine means) per command."""
    data = json.loads(path.read_text())
    return {r["command"]: (r["median"], r["user"] + r["system"]) for r in data["results"]}


rows = []
scaled = []
for n in sizes:
    m = {k: v[0] for k, v in results(out / f"info-{n}.json").items()}
    cpu = {k: v[1] for k, v in results(out / f"info-{n}.json").items()}
    m.update({k: v[0] for k, v in results(out / f"tools-{n}.json").items()})
    loop_sets = int((out / f"loop-sets-{n}.txt").read_text())
    m.update({k: v[0] * n / loop_sets for k, v in results(out / f"loop-{n}.json").items()})
    if loop_sets < n:
        scaled.append(f"{n} sets: the per-set loop ran over {loop_sets} sets and its time is scaled by {n / loop_sets:g}.")
    rss = int((out / f"rss-{n}.txt").read_text().split()[-1])
    rows.append((n, m, cpu, rss))

tools = ["pelvorn", "floor uring", "floor threads", "floor plain", "pyshp", "ogrinfo folder",
         "ogrinfo per set"]
lines = ["| sets | " + " | ".join(f"{t} (s)" for t in tools)
         + " | pelvorn / floor uring | pelvorn / floor plain | pyshp / pelvorn | ogrinfo folder / pelvorn"
         + " | pelvorn CPU (s) | floor uring CPU (s) | pelvorn peak RSS (KiB) |",
         "|" + "---|" * (len(tools) + 8)]
def cell(m, t, fmt="{:.4f}"):
    return fmt.format(m[t]) if t in m else "-"


for n, m, cpu, rss in rows:
    p = m["pelvorn"]
    folder_ratio = f"{m['ogrinfo folder'] / p:.1f}" if "ogrinfo folder" in m else "-"
    lines.append(f"| {n} | " + " | ".join(cell(m, t) for t in tools)
                 + f" | {p / m['floor uring']:.2f} | {p / m['floor plain']:.2f} | {m['pyshp'] / p:.1f}"
                 + f" | {folder_ratio} | {cpu['pelvorn']:.4f} | {cpu['floor uring']:.4f} | {rss} |")
table = "\n".join(lines)
rss_growth = rows[-1][3] - rows[0][3]
by_size = {n: m for n, m, _, _ in rows}

cold_files = sorted(out.glob("cold-*.json"), key=lambda f: int(f.stem.split("-")[1]))
if cold_files:
    cold_lines = ["| sets | command | cold (s) | warm (s) | cold / warm |", "|---|---|---|---|---|"]
    for cold_file in cold_files:
        cold_n = int(cold_file.stem.split("-")[1])
        warm = dict(by_size.get(cold_n, {}))
        scale_warm = out / f"scale-{cold_n}.json"
        if not warm and scale_warm.exists():
            warm = {"pelvorn": results(scale_warm)["list"][0]}
        for name, (median, _) in results(cold_file).items():
            w = warm.get(name)
            cold_lines.append(f"| {cold_n} | {name} | {median:.4f} | "
                              + (f"{w:.4f} | {median / w:.1f} |" if w else "- | - |"))
    cold_text = ("With the page cache dropped before every run "
                 "(`echo 3 > /proc/sys/vm/drop_caches` as root), so that every file comes from the disk "
                 "(`bench/cold`; the million sets are bench/scale's hard links, named by a list file, "
                 "so their names come from the disk but their bytes from 1,000 distinct sets):\n\n"
                 + "\n".join(cold_lines))
else:
    cold_text = "This machine does not let the page cache be dropped, so there is no cold-cache series."

search_lines = ["| catalogue | index on srtext | pelvorn (s) | shell (s) | pelvorn / shell |", "|---|---|---|---|---|"]
search = {}
for db, shell in (("sqlite", "sqlite3 shell"), ("postgresql", "psql")):
    for index in ("without", "with"):
        path = out / f"search-{db}-{index}.json"
        if not path.exists():
            continue
        r = results(path)
        p, s = r["pelvorn"][0], r[shell][0]
        search[(db, index)] = (p, s)
        search_lines.append(f"| {'SQLite' if db == 'sqlite' else 'PostgreSQL'}, 1,000,000 rows | {index} | "
                            f"{p:.4f} | {s:.4f} ({shell}) | {p / s:.2f} |")
search_table = "\n".join(search_lines)

targets = []
for n in (10000, 100000):
    if n in by_size:
        r = by_size[n]["pelvorn"] / by_size[n]["floor uring"]
        targets.append((f"pelvorn within 1.15 x the io_uring floor at {n} sets", f"{r:.2f}", r <= 1.15))
big = rows[-1][1]
p = big["pelvorn"]
with_folder = [(n, m) for n, m, _, _ in rows if "ogrinfo folder" in m][-1]
targets += [
    (f"at least 3.5 x faster than pyshp at {rows[-1][0]} sets", f"{big['pyshp'] / p:.1f}", big["pyshp"] / p >= 3.5),
    (f"at least 10 x faster than one ogrinfo over the folder at {with_folder[0]} sets",
     f"{with_folder[1]['ogrinfo folder'] / with_folder[1]['pelvorn']:.1f}",
     with_folder[1]["ogrinfo folder"] / with_folder[1]["pelvorn"] >= 10),
    (f"peak memory at {rows[-1][0]} sets by list within 1024 KiB of {rows[0][0]} sets, beside the sets' "
     f"fingerprints (24 bytes a set at most)", f"{rss_growth} KiB",
     rss_growth <= 1024 + 24 * (rows[-1][0] - rows[0][0]) // 1024),
]
for (db, index), (ps, ss) in sorted(search.items()):
    name = "SQLite" if db == "sqlite" else "PostgreSQL"
    targets.append((f"check at most 1.2 x the {name} shell, index {index}", f"{ps / ss:.2f}", ps / ss <= 1.2))
    if index == "with":
        targets.append((f"check under 50 ms at 1,000,000 rows with the index, {name}", f"{ps * 1000:.1f} ms",
                        ps < 0.050))

scale_text = "No scale series in this run."
if (out / "scale-1000000.json").exists():
    small, large = results(out / "scale-10000.json"), results(out / "scale-1000000.json")
    scale_lines = ["| named by | 10,000 sets (s) | 1,000,000 sets (s) | time a set, 1,000,000 / 10,000 | peak RSS 10,000 (KiB) | peak RSS 1,000,000 (KiB) | growth (KiB) |",
                   "|---|---|---|---|---|---|---|"]
    for form in ("list", "folder"):
        t_small, t_large = small[form][0], large[form][0]
        per = (t_large / 1_000_000) / (t_small / 10_000)
        rss_small = int((out / f"scale-rss-{form}-10000.txt").read_text().split()[-1])
        rss_large = int((out / f"scale-rss-{form}-1000000.txt").read_text().split()[-1])
        scale_lines.append(f"| {form} | {t_small:.4f} | {t_large:.3f} | {per:.2f} | {rss_small} | {rss_large} | {rss_large - rss_small} |")
        targets.append((f"time a set at 1,000,000 sets by {form} within 1.2 x that at 10,000", f"{per:.2f}", per <= 1.2))
        # A list may name a set twice, so it keeps a fingerprint of each
        # set (24 bytes at most while the table grows); a folder's entries
        # are unique names, and keep none.
        allowance = 1024 + (24 * 990000 // 1024 if form == "list" else 0)
        beside = ", beside the sets' fingerprints" if form == "list" else ""
        targets.append((f"peak memory at 1,000,000 sets by {form} within 1024 KiB of 10,000{beside}",
                        f"{rss_large - rss_small} KiB", rss_large - rss_small <= allowance))
    js = results(out / "scale-json.json")
    ratio = js["json"][0] / js["text"][0]
    targets.append(("JSON output within 1.3 x the text reports at 10,000 sets", f"{ratio:.2f}", ratio <= 1.3))
    scale_text = ("`bench/scale`: `pelvorn -o info -y` over sets named by a list file (`-l`) and by their folder "
                  "(`-f FOLDER`); the sets are hard links to a pool of 1,000 generated sets, so both sizes read "
                  "from a warm page cache.\n\n" + "\n".join(scale_lines) +
                  f"\n\nJSON Lines (`-j`) against the text reports over the same 10,000 sets: "
                  f"{js['json'][0]:.4f} s against {js['text'][0]:.4f} s ({ratio:.2f} x).")
target_lines = "\n".join(f"| {name} | {value} | {'met' if ok else 'MISSED'} |" for name, value, ok in targets)

syscalls = (out / "strace-10000.txt").read_text().strip() if (out / "strace-10000.txt").exists() else ""

(out / "plot.dat").write_text("\n".join(
    f"{n} " + " ".join(f"{m[t]:.6f}" if t in m else "?" for t in tools) for n, m, _, _ in rows) + "\n")
plot = f"""set terminal pngcairo size 900,560
set output '{docs / "benchmarks.png"}'
set logscale xy
set datafile missing '?'
set xlabel 'shapefile sets'
set ylabel 'median seconds'
set key top left
set grid
plot """ + ", ".join(
    f"'{out / 'plot.dat'}' using 1:{i + 2} with linespoints title '{t}'" for i, t in enumerate(tools))
subprocess.run(["gnuplot"], input=plot, text=True, check=True)

cpu_name = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
doc = f"""# Benchmarks

Made by `bench/run` in one run on one machine ({cpu_name}, {platform.system()} {platform.release()},
2 cores); these machines are noisy, so read the ratios rather than the times.
Each tool reads the same generated sets (`bench/make_sets.cpp`: point sets of
1 to 5 records, 3 to 12 fields, nine in ten with a `.prj`); times are
hyperfine medians with the page cache warm unless said otherwise. Set names
reach every command through `bench/with_names.c`, which appends them from a
list file, so no command line is too long for the kernel; pelvorn's
standard input answers `y`, and `bench/run` checks that every measured
pelvorn command printed the aggregate box of all its sets.

- **pelvorn**: `pelvorn -o info -f SET...`, output to a file. From 4 sets on
  it reads the files of 64 sets at a time through io_uring.
- **floor uring**, **floor threads**, **floor plain** (`bench/floors.cpp`):
  the same first reads of the same four files a set and about as much text
  per set, formatted alike; they differ only in reading. *plain* opens,
  reads and closes file after file on one thread; *threads* reads the sets
  ahead on a second thread into a bounded queue; *uring* chains an open into
  a fixed slot, a read and a close per file, 64 sets a submission, on one
  thread, two batches in flight: a missing `.prj` is looked for as `.PRJ`
  in the submission of the next batch, as pelvorn looks for it. No checks:
  they bound what a reader of these files can reach.
- **pyshp**: `bench/pyshp_headers.py`, one Python process reading every set.
- **ogrinfo folder**: `ogrinfo -ro -so -al FOLDER`, one GDAL process.
- **ogrinfo per set**: one `ogrinfo -ro -so -al SET.shp` per set, as a shell loop.

{table}

{" ".join(scaled)}

Peak memory of pelvorn grows by {rss_growth} KiB from {rows[0][0]} to {rows[-1][0]} sets, measured
with the names read from a list file (`-l`), so that the argument list is no
part of it.

![time against sets](benchmarks.png)

## Targets

| target | measured | |
|---|---|---|
{target_lines}

## Cold page cache

{cold_text}

## A million sets in one run

{scale_text}

## Where pelvorn's time goes

System calls of one run over 10000 sets (`strace -c -f`):

```
{syscalls}
```

A set costs one entry into the kernel per batch of 64 sets for opening and
reading its four files, where reading one file at a time costs twelve
(open, read, close per file); entering the kernel is dear on this virtual
machine. The calls to `openat` that remain are the `.prj` files that do not
exist being looked for again on their own: a batch leaves every file it
could not read to a plain read, which alone decides how it fails, and a
missing file is taken from the batch only when the open said it does not
exist. What is left is the kernel's own work (path lookup, page-cache
copies) and the reports: boxes go through `std::to_chars` and field lines
are built directly (both checked byte for byte against printf in the
tests). The second thread of earlier versions is gone: on this 2-core
machine two threads reading one file at a time are slower than one thread
reading in batches, and the batches need no thread at all. libpq, which
costs about 15 ms to load, is loaded only by runs that connect to a server.

## Catalogue search

`pelvorn -o check` on the sample sets against a catalogue of 1,000,000 rows
of which 100 qualify, next to the `sqlite3` shell (`-line` output) and
`psql` running the statement pelvorn printed (`bench/search`). Only the
`srtext` equality of the statement can use an index; the shipped index
(`catalogue/srtext_index.sqlite.sql`, and a hash index on PostgreSQL,
`catalogue/srtext_index.postgresql.sql`) makes it a lookup.

{search_table}

On PostgreSQL most of a run is fixed cost that no catalogue size changes:
loading libpq and the libraries it pulls in, and the server starting a
backend for the connection.
"""
# What the other benches wrote below the marker is theirs: kept as it is.
marker = "<!-- Below: sections written by the other benches; bench/run keeps them. -->"
previous = (docs / "benchmarks.md").read_text() if (docs / "benchmarks.md").exists() else ""
if marker in previous:
    doc += "\n" + marker + previous.split(marker, 1)[1]
(docs / "benchmarks.md").write_text(doc)
print(table)
print()
print(search_table)
print(f"peak RSS growth {rss_growth} KiB")
print(target_lines)
