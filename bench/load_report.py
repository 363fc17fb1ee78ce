#!/usr/bin/python3
"""Turns bench/load's measurements into the tables of build/bench/load/load.md
(printed too) and the plot docs/benchmarks-load.png.
    load_report.py OUT ROWS HAS_LOAD CORES RUNS"""
import json
import pathlib
import subprocess
import sys

out = pathlib.Path(sys.argv[1])
rows, has_load, cores, runs = int(sys.argv[2]), sys.argv[3] == "1", int(sys.argv[4]), int(sys.argv[5])
docs = pathlib.Path(__file__).resolve().parent.parent / "docs"
phases = [("whole", f"whole machine ({cores} cores)"), ("two-cores", "server and loaders on two cores")]
loaders = [("pelvorn-pg", "pelvorn -o load", "PostGIS"),
           ("ogr2ogr-pg", "ogr2ogr over the folder", "PostGIS"),
           ("shp2pgsql-pg-1", "shp2pgsql -D -I one at a time", "PostGIS"),
           ("shp2pgsql-pg-8", "shp2pgsql -D -I 8 at a time", "PostGIS"),
           ("pelvorn-gpkg", "pelvorn -o load", "GeoPackage"),
           ("ogr2ogr-gpkg", "ogr2ogr over the folder", "GeoPackage")]


def measured(phase, label):
    """(median, min, max, exit statuses) of a loader's runs, one a round,
    and the check of its last, or None."""
    times = sorted(out.glob(f"time-{phase}-{label}-*.json"), key=lambda f: int(f.stem.rsplit("-", 1)[1]))
    if not times:
        return None
    results = [json.loads(t.read_text())["results"][0] for t in times]
    walls = sorted(r["times"][0] for r in results)
    statuses = " ".join(str(r["exit_codes"][0]) for r in results)
    check = json.loads((out / f"check-{phase}-{label}.json").read_text())
    return walls[(len(walls) - 1) // 2], walls[0], walls[-1], statuses, check


def load_average(phase):
    path = out / f"loadavg-{phase}.txt"
    return " and ".join(path.read_text().split("\n")[:2]) if path.exists() else "-"


lines = []
medians = {}
for phase, title in phases:
    lines += [f"### {title}", "", f"Load average (1, 5, 15 minutes) at its start and its end: {load_average(phase)}.", "",
              "| loader | into | median (s) | min to max (s) | rows/s | tables | rows right | srids right "
              "| srids invented | exit statuses |", "|---|---|---|---|---|---|---|---|---|---|"]
    for label, name, target in loaders:
        m = measured(phase, label)
        if m is None:
            lines.append(f"| {name} | {target} | not measured | | | | | | | |")
            continue
        median, low, high, statuses, c = m
        medians[(phase, label)] = median
        lines.append(f"| {name} | {target} | {median:.2f} | {low:.2f} to {high:.2f} | {rows / median:,.0f} "
                     f"| {c['tables']} of {c['sets']} | {c['rows_right']} | {c['srids_right']} | {c['invented']} "
                     f"| {statuses} |")
    lines.append("")


def ratio(phase, slower, faster):
    a, b = medians.get((phase, slower)), medians.get((phase, faster))
    return f"{a / b:.2f}" if a and b else "-"


lines += ["### Ratios (the other's median over pelvorn's)", "",
          "| | whole machine | two cores |", "|---|---|---|"]
for other, what in [("ogr2ogr-pg", "ogr2ogr over the folder, PostGIS"),
                    ("shp2pgsql-pg-1", "shp2pgsql one at a time, PostGIS"),
                    ("shp2pgsql-pg-8", "shp2pgsql 8 at a time, PostGIS")]:
    lines.append(f"| {what} | {ratio('whole', other, 'pelvorn-pg')} | {ratio('two-cores', other, 'pelvorn-pg')} |")
lines.append(f"| ogr2ogr over the folder, GeoPackage | {ratio('whole', 'ogr2ogr-gpkg', 'pelvorn-gpkg')} "
             f"| {ratio('two-cores', 'ogr2ogr-gpkg', 'pelvorn-gpkg')} |")
if not has_load:
    lines += ["", "This pelvorn has no `-o load`: its loads were not measured."]
text = "\n".join(lines) + "\n"
(out / "load.md").write_text(text)
print(text)

# Wall time of each loader, a bar for each phase.
data = out / "plot-load.dat"
data.write_text("".join(
    f'"{name} ({target})" ' + " ".join(f"{medians.get((p, label), 0):.3f}" for p, _ in phases) + "\n"
    for label, name, target in loaders))
plot = f"""set terminal pngcairo size 900,520
set output '{docs / "benchmarks-load.png"}'
set title 'The same inbox loaded ({rows:,} rows, {runs} runs each, medians; 0: not measured)'
set key left top
set offset 0, 0, graph 0.15, 0
set rmargin 14
set style data histogram
set style histogram cluster gap 1
set style fill solid border -1
set ylabel 'wall time (s)'
set xtics rotate by -25 font ',9'
set grid ytics
set bmargin 7
plot '{data}' using 2:xtic(1) title '{phases[0][1]}', '' using 3 title '{phases[1][1]}'
"""
subprocess.run(["gnuplot"], input=plot, text=True, check=True)
