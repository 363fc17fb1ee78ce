#!/usr/bin/python3
"""How often a tool names the right registry entry for a .prj text.

Makes a collection of texts whose right entry is known, a shapefile set for
each (its box inside the entry's area of use, where real data would lie),
asks pelvorn (-o info -m -j, at its default confidence and at each step of
-a), GDAL (gdalsrsinfo -e, and the shapefile driver through ogrinfo) and
pyproj (CRS.to_epsg at 70 and 90) about every text, and counts right, wrong
and no answer in three groups:
  tests    the tests' own real texts (tests/data/prj-study.tsv, told by hand
           in bench/accuracy-study.tsv; tests/data/gdal-prj; examples/*.prj);
  written  the ESRI and OGC WKT1 texts PROJ and GDAL write for a sample of
           the registry's projected and geographic 2D systems (pelvorn's
           table of known meanings is made from such writings);
  field    variants of those texts as found in the field, made by rules.
An answer is right when it is the entry, or an entry PROJ reads as the same
system (see same_system). Writes the table into its section of
docs/benchmarks.md.
  accuracy.py --pelvorn PATH --out FOLDER [--codes N] [--variants N] ...
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import struct
import subprocess
import sys
import textwrap
import time
import warnings
from pathlib import Path

import pyproj
from osgeo import gdal, osr
from pyproj import CRS, Transformer
from pyproj.database import query_crs_info
from pyproj.enums import PJType

root = Path(__file__).resolve().parent.parent
osr.UseExceptions()
# pyproj warns where PROJ cannot write a system as WKT1: that writing is
# left out.
warnings.filterwarnings("ignore", category=FutureWarning, module=__name__)

# pelvorn's confidence without -a, as its manual says; the row "default"
# applies it to the run made without -a.
DEFAULT_CONFIDENCE = 70
STEPS = [100, 90, 80, 70, 60, 50]


# ---------------------------------------------------------------- the texts

def lonlat_to(crs):
    """Longitude and latitude in degrees into the system: from its own base
    where that is in degrees from Greenwich (no datum shift to look for,
    some fifty times faster), else from WGS 84."""
    base = crs.geodetic_crs
    if (crs.is_projected and base is not None and base.prime_meridian.longitude == 0
            and all(axis.unit_name == "degree" for axis in base.axis_info)):
        return Transformer.from_crs(base, crs, always_xy=True)
    return Transformer.from_crs(CRS("EPSG:4326"), crs, always_xy=True)


def data_box(crs):
    """A box a twentieth of the entry's area of use wide, about its middle,
    in the system's own coordinates; None where PROJ cannot give one."""
    area = crs.area_of_use
    if area is None:
        return None
    west, south, east, north = area.west, area.south, area.east, area.north
    if east < west:  # across the antimeridian
        east += 360
    cx, cy = (west + east) / 2, (south + north) / 2
    dx, dy = (east - west) / 40, (north - south) / 40
    try:
        to = lonlat_to(crs)
        xs, ys = [], []
        for lon in (cx - dx, cx, cx + dx):
            for lat in (cy - dy, cy, cy + dy):
                x, y = to.transform(((lon + 180) % 360) - 180, lat)
                xs.append(x)
                ys.append(y)
    except pyproj.exceptions.ProjError:
        return None
    box = (min(xs), min(ys), max(xs), max(ys))
    if not all(abs(v) < 1e15 for v in box):
        return None
    return box


def registry_writings(code):
    """(writer, dialect, text) for each writing PROJ and GDAL give of
    EPSG:code; a writing both give alike once, as PROJ+GDAL."""
    out = {}
    crs = CRS.from_epsg(code)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(code)
    for writer, dialect, make in (
        ("PROJ", "ESRI", lambda: crs.to_wkt("WKT1_ESRI")),
        ("PROJ", "WKT1", lambda: crs.to_wkt("WKT1_GDAL")),
        ("GDAL", "ESRI", lambda: srs.ExportToWkt(["FORMAT=WKT1_ESRI"])),
        ("GDAL", "WKT1", lambda: srs.ExportToWkt(["FORMAT=WKT1"])),
    ):
        try:
            text = make()
        except (RuntimeError, pyproj.exceptions.CRSError):
            text = None
        if not text:
            continue
        key = (dialect, text)
        out[key] = out[key] + "+" + writer if key in out else writer
    return [(w, d, t) for (d, t), w in out.items()]


# The field's variants: each rule takes a text (and its entry) and gives its
# variant, or None where it does not apply. Names are as people and older writers put
# them; the right entry stays the source's.
def sub_once(pattern, repl, text, flags=0):
    new, n = re.subn(pattern, repl, text, count=0, flags=flags)
    return new if n and new != text else None


def esri_datum_without_d(t, _entry):
    return sub_once(r'DATUM\["D_', 'DATUM["', t)


def wkt1_datum_with_d(t, _entry):
    return None if 'DATUM["D_' in t else sub_once(r'DATUM\["', 'DATUM["D_', t)


def datum_in_words(t, _entry):
    return sub_once(r'DATUM\["([^"]*)"', lambda m: 'DATUM["' + m.group(1).replace("_", " ") + '"', t)


def datum_unknown(t, _entry):
    return sub_once(r'DATUM\["[^"]*"', 'DATUM["D_unknown"', t)


def towgs84_added(_text, entry):
    # PROJ's and GDAL 3's writings carry no TOWGS84: GDAL 2 put in the
    # registry's one shift to WGS 84, as GDAL 3 still does when asked.
    gdal.SetConfigOption("OSR_ADD_TOWGS84_ON_IMPORT_FROM_EPSG", "YES")
    try:
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(int(entry.split(":")[1]))
        text = srs.ExportToWkt(["FORMAT=WKT1"])
    except RuntimeError:
        text = None
    finally:
        gdal.SetConfigOption("OSR_ADD_TOWGS84_ON_IMPORT_FROM_EPSG", None)
    return text if text and "TOWGS84[" in text else None


def no_authority(t, _entry):
    return sub_once(r',AUTHORITY\["[^"]*","[^"]*"\]', '', t)


def no_axis(t, _entry):
    return sub_once(r',AXIS\["[^"]*",[A-Z]+\]', '', t)


def geographic_axis_lat_first(t, _entry):
    # EPSG's order written into a text that has none, as some writers do.
    if not t.startswith("GEOGCS[") or "AXIS[" in t:
        return None
    return t[:-1] + ',AXIS["Latitude",NORTH],AXIS["Longitude",EAST]]'


UNIT_WORDS = {'"Meter"': '"metre"', '"metre"': '"Meter"', '"Degree"': '"degree"', '"degree"': '"Degree"',
              '"Foot_US"': '"US survey foot"', '"US survey foot"': '"Foot_US"', '"foot"': '"Foot"',
              '"Foot"': '"foot"'}


def unit_spelling(t, _entry):
    new = re.sub(r'UNIT\[("[^"]*")', lambda m: "UNIT[" + UNIT_WORDS.get(m.group(1), m.group(1)), t)
    return new if new != t else None


def degree_digits(t, _entry):
    # The degree as a longer or a shorter double, both seen in real files.
    if "0.0174532925199433" in t:
        return t.replace("0.0174532925199433", "0.017453292519943295")
    if "0.017453292519943295" in t:
        return t.replace("0.017453292519943295", "0.0174532925199433")
    return None


def short_numbers(t, _entry):
    # Every number to at most 6 decimals, as hand-made and older files have.
    new = re.sub(r'(?<=[,\[])(-?\d+\.\d{7,})(?=[,\]])', lambda m: "%.6f" % float(m.group(1)), t)
    return new if new != t else None


def projection_unnamed(t, _entry):
    return sub_once(r'^PROJCS\["[^"]*"', 'PROJCS["unnamed"', t)


def names_unnamed(t, _entry):
    new = re.sub(r'^PROJCS\["[^"]*"', 'PROJCS["unnamed"', t)
    new = re.sub(r'GEOGCS\["[^"]*"', 'GEOGCS["unnamed"', new)
    return new if new != t else None


RULES = {
    "datum without D_": ("ESRI", esri_datum_without_d, "an ESRI text's datum names without their D_"),
    "datum with D_": ("WKT1", wkt1_datum_with_d, "an OGC text's datum names with ESRI's D_ before them"),
    "datum in words": (None, datum_in_words, "datum names with blanks for their underscores"),
    "datum unknown": (None, datum_unknown, "every datum named D_unknown"),
    "TOWGS84 added": ("WKT1", towgs84_added, "the OGC text GDAL writes with the registry's one shift to "
                      "WGS 84 as TOWGS84, as GDAL 2 wrote it (PROJ's and GDAL 3's writings carry none, so "
                      "the texts missing a TOWGS84 are the written ones)"),
    "no AUTHORITY": ("WKT1", no_authority, "an OGC text without its AUTHORITY codes"),
    "no AXIS": ("WKT1", no_axis, "an OGC text without its AXIS"),
    "latitude-first AXIS": ("ESRI", geographic_axis_lat_first, "an ESRI geographic text with "
                            "AXIS[\"Latitude\",NORTH],AXIS[\"Longitude\",EAST] added"),
    "unit spelling": (None, unit_spelling, "units spelled the other way: Meter and metre, Degree and degree, "
                      "Foot_US and US survey foot, Foot and foot"),
    "degree digits": ("ESRI", degree_digits, "the degree as 0.017453292519943295 for 0.0174532925199433 "
                      "or the other way"),
    "6 decimals": (None, short_numbers, "every number of more than 6 decimals rounded to 6"),
    "projection unnamed": (None, projection_unnamed, "the projected system named unnamed"),
    "all names unnamed": (None, names_unnamed, "the projected and the geographic system named unnamed"),
}


def shp_box(path):
    with open(path, "rb") as f:
        head = f.read(100)
    return struct.unpack("<4d", head[36:68])


def read_tests_texts():
    """(kind, text, entry, box) for the tests' own texts with a known entry."""
    labels = {}
    for line in (root / "bench/accuracy-study.tsv").read_text().splitlines():
        if line and not line.startswith("#"):
            code, text = line.split("\t", 1)
            labels[text] = code
    out = []
    for line in (root / "tests/data/prj-study.tsv").read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        fields = line.split("\t")
        text = fields[6]
        if text in labels:
            out.append(("Debian packages' files", text, labels[text], tuple(float(v) for v in fields[1:5])))
    for prj in sorted((root / "tests/data/gdal-prj").glob("epsg-*.prj")):
        code = "EPSG:" + prj.stem.split("-")[1]
        out.append(("GDAL's files in tests", prj.read_text().strip(), code, data_box(CRS(code))))
    for prj in sorted((root / "examples").glob("*.prj")):
        text = prj.read_text().strip()
        code = labels.get(text) or {"gauges": "EPSG:27700"}.get(prj.stem)
        out.append(("examples", text, code, shp_box(prj.with_suffix(".shp"))))
    return out


def make_collection(codes, variants_per_rule, seed):
    """The records: dicts of id, group, kind, text, entry, box."""
    rng = random.Random(seed)
    records = []

    def add(group, kind, text, entry, box):
        records.append({"id": "s%05d" % (len(records) + 1), "group": group, "kind": kind, "text": text,
                        "entry": entry, "box": box})

    for kind, text, entry, box in read_tests_texts():
        add("tests", kind, text, entry, box)
    tests_sources = [(r["text"], r["entry"], r["box"]) for r in records]

    infos = query_crs_info(auth_name="EPSG", pj_types=[PJType.PROJECTED_CRS, PJType.GEOGRAPHIC_2D_CRS],
                           allow_deprecated=False)
    every = sorted(int(i.code) for i in infos)
    chosen = sorted(rng.sample(every, min(codes, len(every)))) if codes else every
    sources = {"ESRI": [], "WKT1": []}
    no_box = 0
    for code in chosen:
        box = data_box(CRS.from_epsg(code))
        if box is None:
            no_box += 1
            continue
        for writer, dialect, text in registry_writings(code):
            add("written", writer + " " + dialect, text, "EPSG:%d" % code, box)
            sources[dialect].append((text, "EPSG:%d" % code, box))

    written = {r["text"] for r in records}
    unreadable = 0
    for rule, (dialect, make, _) in RULES.items():
        pool = (sources["ESRI"] + sources["WKT1"]) if dialect is None else sources[dialect]
        made = []
        for text, entry, box in tests_sources + rng.sample(pool, len(pool)):
            if len(made) >= variants_per_rule:
                break
            variant = make(text, entry)
            if variant is None or variant in written:
                continue
            try:
                CRS.from_wkt(variant)
            except pyproj.exceptions.CRSError:
                unreadable += 1
                continue
            written.add(variant)
            made.append((variant, entry, box))
        for variant, entry, box in made:
            add("field", rule, variant, entry, box)
    return records, {"codes": len(every), "sampled": len(chosen), "no_box": no_box, "unreadable": unreadable}


# ------------------------------------------------------------ the sets

def write_set(stem, box, text):
    """A point set of two points at the box's corners, with the text."""
    xmin, ymin, xmax, ymax = box
    points = [(xmin, ymin), (xmax, ymax)]

    def header(length):
        return (struct.pack(">7i", 9994, 0, 0, 0, 0, 0, length // 2) + struct.pack("<2i", 1000, 1)
                + struct.pack("<8d", xmin, ymin, xmax, ymax, 0, 0, 0, 0))

    shp = header(100 + 28 * len(points)) + b"".join(
        struct.pack(">2i", i + 1, 10) + struct.pack("<i2d", 1, x, y) for i, (x, y) in enumerate(points))
    shx = header(100 + 8 * len(points)) + b"".join(
        struct.pack(">2i", (100 + 28 * i) // 2, 10) for i in range(len(points)))
    dbf = (struct.pack("<4BIHH20x", 3, 126, 12, 31, len(points), 65, 7)
           + struct.pack("<11sc4xBB14x", b"ID", b"N", 6, 0) + b"\r"
           + b"".join(b" " + b"%6d" % (i + 1) for i in range(len(points))) + b"\x1a")
    for ext, data in (("shp", shp), ("shx", shx), ("dbf", dbf), ("prj", text.encode())):
        with open(f"{stem}.{ext}", "wb") as f:
            f.write(data)


# ------------------------------------------------------------ the answers

def pelvorn_answers(pelvorn, sets, names, confidence):
    """id -> the entry taken, or None, from one run."""
    env = {k: v for k, v in os.environ.items() if k not in ("PELVORN_CACHE_DIR", "PELVORN_MEANINGS")}
    command = [pelvorn, "-o", "info", "-m", "-j", "-y", "-k", "-l", str(names)]
    if confidence is not None:
        command[1:1] = ["-a", str(confidence)]
    started = time.monotonic()
    run = subprocess.run(command, cwd=sets, env=env, capture_output=True, text=True)
    seconds = time.monotonic() - started
    taken = DEFAULT_CONFIDENCE if confidence is None else confidence
    answers = {}
    for line in run.stdout.splitlines():
        obj = json.loads(line)
        if "set" not in obj or "files" not in obj:
            continue
        id_ = Path(obj["files"]["prj"] or obj["files"]["shp"]).stem
        found = obj.get("identified")
        if found and found["confidence"] >= taken:
            answers[id_] = found["auth_name"] + ":" + found["code"]
        else:
            answers[id_] = None
    return answers, seconds, run


def gdalsrsinfo_answer(prj):
    """gdalsrsinfo -e: the entry when it prints one alone (EPSG:-1 is none);
    a list of several candidates is no single answer."""
    run = subprocess.run(["gdalsrsinfo", "-e", "-o", "epsg", str(prj)], capture_output=True, text=True,
                         errors="replace")
    codes = re.findall(r"^EPSG:(-?\d+)$", run.stdout, re.M)
    if run.returncode < 0 or len(codes) != 1 or codes[0] == "-1":
        return None, run.returncode < 0
    return registry_code(codes[0]), False


def registry_code(number):
    # gdalsrsinfo writes EPSG: before an ESRI code too.
    try:
        CRS.from_epsg(int(number))
        return "EPSG:" + number
    except pyproj.exceptions.CRSError:
        return "ESRI:" + number


def ogrinfo_answers(folder, layers, crashed):
    """id -> the authority of the layer's system as ogrinfo reports it, 500
    layers a process; the layers of a process that ends by a signal are run
    again in halves, down to the layer it ends on, which goes into crashed
    (no answer)."""
    answers = {}

    def run(names):
        done = subprocess.run(["ogrinfo", "-ro", "-so", "-nomd", "-wkt_format", "WKT1", str(folder)] + names,
                              capture_output=True, text=True, errors="replace")
        layer = None
        for line in done.stdout.splitlines():
            if line.startswith("Layer name: "):
                layer = line[len("Layer name: "):]
                answers[layer] = None
            m = re.match(r'^    AUTHORITY\["([^"]+)","([^"]+)"\]\]$', line)
            if m and layer is not None:
                answers[layer] = m.group(1) + ":" + m.group(2)
        return done.returncode

    def halves(names):
        if run(names) >= 0:
            return
        if len(names) == 1:
            answers[names[0]] = None
            crashed.append(names[0])
            return
        halves(names[:len(names) // 2])
        halves(names[len(names) // 2:])

    for i in range(0, len(layers), 500):
        halves(layers[i:i + 500])
    return answers


def pyproj_answers(text):
    try:
        crs = CRS.from_wkt(text)
    except pyproj.exceptions.CRSError:
        return None, None
    out = []
    for least in (70, 90):
        code = crs.to_epsg(min_confidence=least)
        out.append(None if code is None else "EPSG:%d" % code)
    return tuple(out)


# ------------------------------------------------------------ the judging

def east_north(crs):
    """The system with a projected system's axes put east first, or None
    where they are already: ESRI texts carry no axis order, so an entry
    whose registry order is north, east is still the same system."""
    d = crs.to_json_dict()
    if d.get("type") != "ProjectedCRS":
        return None
    axes = d.get("coordinate_system", {}).get("axis", [])
    if len(axes) < 2 or axes[0]["direction"] not in ("north", "south") or axes[1]["direction"] not in ("east", "west"):
        return None
    axes[0], axes[1] = axes[1], axes[0]
    return CRS.from_json_dict(d)


same_cache = {}


def equivalent(a, b):
    # PROJ looks up the aliases of one side's datum name only (ESRI:104009
    # and EPSG:7686 are the same one way round): either way round will do.
    return a.equals(b, ignore_axis_order=True) or b.equals(a, ignore_axis_order=True)


def same_system(answer, entry):
    """Whether the answer is the entry, or an entry that PROJ reads as the
    same system but for the axis order: proj_is_equivalent_to with
    PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS (pyproj's
    CRS.equals(ignore_axis_order=True)), either way round, and again with
    a projected system's axes east first."""
    if answer == entry:
        return True
    key = (answer, entry)
    if key not in same_cache:
        try:
            a, b = CRS(answer), CRS(entry)
            same = equivalent(a, b)
            if not same:
                turned_a, turned_b = east_north(a), east_north(b)
                if turned_a is not None or turned_b is not None:
                    same = equivalent(turned_a or a, turned_b or b)
        except pyproj.exceptions.CRSError:
            same = False
        same_cache[key] = same
    return same_cache[key]


def verdict(answer, entry):
    if answer is None:
        return "none"
    return "right" if same_system(answer, entry) else "wrong"


# ------------------------------------------------------------ the report

GROUPS = [("tests", "the tests' real texts"), ("written ESRI", "written by PROJ and GDAL, ESRI"),
          ("written WKT1", "written by PROJ and GDAL, OGC WKT1"), ("field", "field variants")]


def group_of(r):
    if r["group"] == "written":
        return "written " + r["kind"].split(" ")[1]
    return r["group"]


def count(records, answers):
    table = {}
    for r in records:
        g = table.setdefault(group_of(r), {"right": 0, "wrong": 0, "none": 0})
        g[verdict(answers.get(r["id"]), r["entry"])] += 1
    return table


def cells(table, groups):
    out = []
    for g in groups:
        c = table.get(g, {"right": 0, "wrong": 0, "none": 0})
        out.append(f"{c['right']} / {c['wrong']} / {c['none']}")
    return out


def fill(paragraph, indent=""):
    return textwrap.fill(paragraph, width=76, subsequent_indent=indent, break_long_words=False,
                         break_on_hyphens=False)


def section(records, tools, meta):
    sizes = {g: sum(1 for r in records if group_of(r) == g) for g, _ in GROUPS}
    rules = list(RULES)
    lines = ["## Identifying coordinate systems: accuracy", ""]
    lines += [fill(p) if p else p for p in meta["intro"]]
    lines += ["", "| tool | " + " | ".join(f"{title} ({sizes[g]})" for g, title in GROUPS) + " |",
              "|---" * (len(GROUPS) + 1) + "|"]
    for name, answers in tools:
        lines.append(f"| {name} | " + " | ".join(cells(count(records, answers), [g for g, _ in GROUPS])) + " |")
    lines += ["", "Field variants by rule (right / wrong / no answer):", "",
              "| tool | " + " | ".join(f"{rule} ({sum(1 for r in records if r['kind'] == rule and r['group'] == 'field')})"
                                        for rule in rules) + " |",
              "|---" * (len(rules) + 1) + "|"]
    for name, answers in tools:
        by_rule = {}
        for r in records:
            if r["group"] == "field":
                c = by_rule.setdefault(r["kind"], {"right": 0, "wrong": 0, "none": 0})
                c[verdict(answers.get(r["id"]), r["entry"])] += 1
        lines.append(f"| {name} | " + " | ".join(cells(by_rule, rules)) + " |")
    lines += ["", fill("The rules, each applied to a random choice of the texts it can change "
                       "(the tests' first):"), ""]
    lines += [fill(f"- *{rule}*: {words}", "  ") for rule, (_, _, words) in RULES.items()]
    lines += [""] + [fill(p) if p else p for p in meta["outro"]]
    return "\n".join(lines) + "\n"


def write_section(doc, text):
    """Puts the section in place of its earlier self, or at the end."""
    old = doc.read_text() if doc.exists() else ""
    heading = "## Identifying coordinate systems: accuracy"
    start = old.find(heading)
    if start < 0:
        new = old.rstrip("\n") + "\n\n" + text
    else:
        end = old.find("\n## ", start + len(heading))
        rest = "" if end < 0 else old[end + 1:]
        new = old[:start] + text + ("\n" + rest if rest else "")
    doc.write_text(new)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pelvorn", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--codes", type=int, default=2400, help="registry systems sampled (0: all)")
    p.add_argument("--variants", type=int, default=300, help="field variants a rule at most")
    p.add_argument("--seed", type=int, default=47)
    p.add_argument("--jobs", type=int, default=4)
    p.add_argument("--doc", help="the benchmarks page to write the section into")
    p.add_argument("--measured", default="", help="what the pelvorn binary was built from")
    args = p.parse_args()
    out = Path(args.out)
    sets = out / "sets"
    started = time.monotonic()

    # The judge must tell systems apart and see through axis order, or
    # every count below means nothing.
    for answer, entry, same in (("EPSG:4258", "EPSG:4326", False), ("EPSG:25833", "EPSG:32633", False),
                                ("OGC:CRS84", "EPSG:4326", True), ("ESRI:102140", "EPSG:2326", True),
                                ("ESRI:102100", "EPSG:3857", True), ("ESRI:104009", "EPSG:7686", True)):
        if same_system(answer, entry) != same:
            sys.exit(f"the judge says {answer} is {'not ' * same}the same system as {entry}")

    print("== the collection", flush=True)
    records, facts = make_collection(args.codes, args.variants, args.seed)
    if sets.exists():
        subprocess.run(["rm", "-rf", str(sets)], check=True)
    for g in ("tests", "written", "field"):
        (sets / g).mkdir(parents=True)
    for r in records:
        write_set(sets / r["group"] / r["id"], r["box"], r["text"])
    names = out / "names.txt"
    names.write_text("".join(f"{r['group']}/{r['id']}\n" for r in records))
    with open(out / "collection.jsonl", "w") as f:
        for r in records:
            f.write(json.dumps(r) + "\n")
    print(f"{len(records)} texts ({time.monotonic() - started:.0f} s)", flush=True)

    tools, seconds = [], {}
    for confidence in [None] + STEPS:
        name = f"pelvorn, default ({DEFAULT_CONFIDENCE} %)" if confidence is None else f"pelvorn -a {confidence}"
        answers, s, run = pelvorn_answers(args.pelvorn, sets, names.resolve(), confidence)
        # A measured run must report every set.
        if len(answers) != len(records):
            sys.exit(f"{name} reported {len(answers)} of {len(records)} sets (status {run.returncode}): "
                     f"{run.stderr[:2000]}")
        tools.append((name, answers))
        seconds[name] = s
        print(f"{name}: {s:.1f} s", flush=True)

    t = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        found = pool.map(gdalsrsinfo_answer, [sets / r["group"] / (r["id"] + ".prj") for r in records])
        found = list(found)
        gdal_e = {r["id"]: a for r, (a, _) in zip(records, found)}
        gdal_crashed = [r["id"] for r, (_, crash) in zip(records, found) if crash]
    seconds["gdalsrsinfo -e"] = time.monotonic() - t
    tools.append(("GDAL `gdalsrsinfo -e`", gdal_e))
    print(f"gdalsrsinfo -e: {seconds['gdalsrsinfo -e']:.1f} s", flush=True)

    t = time.monotonic()
    driver, crashed = {}, []
    for g in ("tests", "written", "field"):
        driver.update(ogrinfo_answers(sets / g, [r["id"] for r in records if r["group"] == g], crashed))
    seconds["ogrinfo"] = time.monotonic() - t
    tools.append(("GDAL shapefile driver (`ogrinfo`)", driver))
    print(f"ogrinfo: {seconds['ogrinfo']:.1f} s", flush=True)

    t = time.monotonic()
    with concurrent.futures.ProcessPoolExecutor(args.jobs) as pool:
        found = list(pool.map(pyproj_answers, [r["text"] for r in records], chunksize=64))
    seconds["pyproj"] = time.monotonic() - t
    tools.append(("pyproj `to_epsg(min_confidence=70)`", {r["id"]: a[0] for r, a in zip(records, found)}))
    tools.append(("pyproj `to_epsg(min_confidence=90)`", {r["id"]: a[1] for r, a in zip(records, found)}))
    print(f"pyproj: {seconds['pyproj']:.1f} s", flush=True)

    t = time.monotonic()
    for name, answers in tools:
        for r in records:
            verdict(answers.get(r["id"]), r["entry"])
    seconds["judging"] = time.monotonic() - t

    # Every wrong answer, for reading.
    with open(out / "wrong.tsv", "w") as f:
        for name, answers in tools:
            for r in records:
                if verdict(answers.get(r["id"]), r["entry"]) == "wrong":
                    f.write(f"{name}\t{r['id']}\t{r['group']}\t{r['kind']}\t{r['entry']}\t{answers[r['id']]}\t{r['text']}\n")

    with open(out / "crashed.tsv", "w") as f:
        texts = {r["id"]: r["text"] for r in records}
        for tool, ids in (("gdalsrsinfo", gdal_crashed), ("ogrinfo", crashed)):
            for id_ in ids:
                f.write(f"{tool}\t{id_}\t{texts[id_]}\n")

    total = time.monotonic() - started
    counts = {g: sum(1 for r in records if group_of(r) == g) for g, _ in GROUPS}
    kinds = {}
    for r in records:
        if r["group"] == "written":
            kinds[r["kind"]] = kinds.get(r["kind"], 0) + 1
    sampled = (f"every one of the registry's {facts['codes'] - facts['no_box']} current EPSG projected and "
               "geographic 2D systems" if facts["sampled"] == facts["codes"] else
               f"{facts['sampled'] - facts['no_box']} of the registry's {facts['codes']} current EPSG projected "
               f"and geographic 2D systems, sampled with seed {args.seed}")
    meta = {
        "intro": [
            f"`bench/accuracy` ({args.measured}): how often each tool names the right registry entry for a "
            f"`.prj` text. {len(records)} texts in all, each the `.prj` of a point set whose box lies in "
            "the middle of the entry's area of use, where its data would lie. Cells are right / wrong / "
            "no answer. *The tests' real texts*: the texts of `tests/data/prj-study.tsv` (Debian packages' "
            "files, their real boxes; their entries told by hand in `bench/accuracy-study.tsv`), "
            "`tests/data/gdal-prj` and `examples`. *Written by PROJ and GDAL*: the ESRI and OGC WKT1 "
            f"texts PROJ {pyproj.proj_version_str} (through pyproj {pyproj.__version__}) and GDAL "
            f"{gdal.__version__} write for " + sampled + f" ({facts['no_box']} more left out: PROJ gives "
            "their area of use no box in their coordinates); a text both write alike is there once ("
            + ", ".join(f"{k} {v}" for k, v in sorted(kinds.items())) + "). "
            "pelvorn's table of known meanings is made from such writings, so these prove little about "
            "pelvorn. *Field variants*: those texts and the tests' changed by one rule each, as texts "
            f"are found in the field, at most {args.variants} a rule; a variant PROJ cannot read is left "
            f"out ({facts['unreadable']} were), and so is one that is a writing itself.",
            "",
            "Right means the answer is the entry or one PROJ reads as the same system but for the axis "
            "order: `proj_is_equivalent_to` with `PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS` "
            "(pyproj's `CRS.equals(ignore_axis_order=True)`), asked either way round (PROJ looks up the "
            "aliases of one side's datum name only), and again with a projected system's axes put east "
            "first where its registry has them north first (ESRI texts carry no axis order; some codes "
            "share one text). pelvorn: `pelvorn -o info -m -j -y -k -l NAMES`, once without `-a` and "
            "once with each `-a` step; a set's answer is its `identified` entry where its confidence "
            f"reaches the run's ({DEFAULT_CONFIDENCE} without `-a`, as the manual says). "
            "`gdalsrsinfo -e -o epsg PRJ`: its answer where it prints one entry (a list of candidates is "
            "no answer; a number it prints as EPSG that the EPSG registry lacks is read as ESRI's). The "
            "shapefile driver: the authority of the layer's system as "
            "`ogrinfo -ro -so -nomd -wkt_format WKT1 FOLDER LAYER...` prints it, 500 layers a process. "
            "pyproj: "
            "`CRS.from_wkt(text).to_epsg(min_confidence=...)`.",
        ],
        "outro": [
            f"Made with `{meta_command(args)}` in {total / 60:.1f} minutes on this machine "
            f"({os.cpu_count()} processors, {args.jobs} jobs for GDAL and pyproj); pelvorn's runs took "
            + ", ".join(f"{seconds[n]:.0f} s" for n, _ in tools if n in seconds and n.startswith("pelvorn"))
            + f" (default first); gdalsrsinfo {seconds['gdalsrsinfo -e']:.0f} s, ogrinfo "
            f"{seconds['ogrinfo']:.0f} s, pyproj {seconds['pyproj']:.0f} s. Every wrong answer is listed "
            "in `build/bench/accuracy/wrong.tsv`. A process ended by a signal is no answer: "
            f"gdalsrsinfo ended so on {len(gdal_crashed)} texts, ogrinfo on {len(crashed)} (they are listed in "
            "`build/bench/accuracy/crashed.tsv`).",
        ],
    }
    text = section(records, tools, meta)
    (out / "section.md").write_text(text)
    print(text)
    if args.doc:
        write_section(Path(args.doc), text)


def meta_command(args):
    extra = []
    if args.codes != 2400:
        extra.append(f"--codes {args.codes}")
    if args.variants != 300:
        extra.append(f"--variants {args.variants}")
    return " ".join(["bench/accuracy"] + extra)


if __name__ == "__main__":
    main()
