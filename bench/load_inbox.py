#!/usr/bin/python3
"""Writes bench/load's inbox into a folder: SMALL small sets (10 to 300
records) spread over eight coordinate systems and three shape types, three
large sets (300,000 points, 200,000 lines, 200,000 polygons), and a zip of
sixteen more small sets in a subfolder with a document beside them. Lines
and polygons mix single and multi-part records. Each .prj is the system's
ESRI text as PROJ writes it. Also writes the manifest (set, path, srid,
rows), which the loaders are given and the checks read.
    load_inbox.py FOLDER MANIFEST [SMALL]"""
import os
import random
import struct
import subprocess
import sys
import zipfile

folder, manifest = sys.argv[1], sys.argv[2]
small = int(sys.argv[3]) if len(sys.argv) > 3 else 400
rng = random.Random(46)

# The eight systems: EPSG code, and the middle of an area each lies in
# (degrees for the geographic one, metres otherwise).
SYSTEMS = [
    (32633, 450000, 5330000), (2154, 650000, 6860000), (27700, 530000, 180000), (4326, 2.35, 48.85),
    (25832, 500000, 5700000), (3857, 1000000, 6000000), (28992, 155000, 463000), (3035, 4300000, 3000000),
]
PRJ = {code: subprocess.run(["projinfo", "-o", "WKT1_ESRI", "--single-line", f"EPSG:{code}"], check=True,
                            capture_output=True, text=True).stdout.splitlines()[1].strip()
       for code, _, _ in SYSTEMS}
POINT, POLYLINE, POLYGON = 1, 3, 5


def square(x, y, r):
    """A closed ring, clockwise as a shapefile's outer ring is."""
    return [(x - r, y - r), (x - r, y + r), (x + r, y + r), (x + r, y - r), (x - r, y - r)]


def shape(kind, x, y, r, multi):
    """The parts of one record: lists of points."""
    if kind == POINT:
        return [[(x, y)]]
    if kind == POLYLINE:
        parts = [[(x, y), (x + r, y + r / 2), (x + 2 * r, y)]]
        if multi:
            parts.append([(x, y + 3 * r), (x + r, y + 4 * r)])
        return parts
    parts = [square(x, y, r)]
    if multi:
        parts.append(square(x + 4 * r, y, r / 2))
    return parts


def content(kind, parts):
    """A record's content, as its type gives it."""
    if kind == POINT:
        return struct.pack("<i2d", POINT, *parts[0][0])
    points = [p for part in parts for p in part]
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    out = struct.pack("<i4d2i", kind, min(xs), min(ys), max(xs), max(ys), len(parts), len(points))
    start = 0
    for part in parts:
        out += struct.pack("<i", start)
        start += len(part)
    return out + b"".join(struct.pack("<2d", *p) for p in points)


FIELDS = [(b"ID", b"N", 9, 0), (b"NAME", b"C", 20, 0), (b"VALUE", b"N", 12, 3), (b"DAY", b"D", 8, 0)]


def write_set(base, kind, code, n):
    """Writes base.shp, .shx, .dbf and .prj: n records of kind around the
    system's middle."""
    _, cx, cy = next(s for s in SYSTEMS if s[0] == code)
    span, r = (0.2, 0.001) if code == 4326 else (20000.0, 20.0)
    records, index = [], []
    box = [float("inf"), float("inf"), float("-inf"), float("-inf")]
    offset = 50
    for i in range(n):
        x, y = cx + rng.uniform(-span, span), cy + rng.uniform(-span, span)
        parts = shape(kind, x, y, r, kind != POINT and i % 3 == 0)
        body = content(kind, parts)
        for px, py in (p for part in parts for p in part):
            box = [min(box[0], px), min(box[1], py), max(box[2], px), max(box[3], py)]
        records.append(struct.pack(">2i", i + 1, len(body) // 2) + body)
        index.append(struct.pack(">2i", offset, len(body) // 2))
        offset += 4 + len(body) // 2

    def header(words):
        return struct.pack(">7i", 9994, 0, 0, 0, 0, 0, words) + struct.pack("<2i4d4d", 1000, kind, *box, 0, 0, 0, 0)

    shp = b"".join(records)
    with open(base + ".shp", "wb") as f:
        f.write(header(50 + len(shp) // 2) + shp)
    with open(base + ".shx", "wb") as f:
        f.write(header(50 + 4 * n) + b"".join(index))
    record_length = 1 + sum(f[2] for f in FIELDS)
    dbf = struct.pack("<B3BIHH20x", 3, 126, 12, 31, n, 32 + 32 * len(FIELDS) + 1, record_length)
    for name, kind_, size, decimals in FIELDS:
        dbf += name.ljust(11, b"\0") + kind_ + b"\0" * 4 + bytes([size, decimals]) + b"\0" * 14
    rows = [b" " + str(i + 1).rjust(9).encode() + (f"item {rng.randrange(10**6)}").ljust(20).encode()
            + f"{rng.uniform(0, 10000):12.3f}".encode() + b"2026%02d%02d" % (1 + i % 12, 1 + i % 28)
            for i in range(n)]
    with open(base + ".dbf", "wb") as f:
        f.write(dbf + b"\r" + b"".join(rows) + b"\x1a")
    with open(base + ".prj", "w") as f:
        f.write(PRJ[code])


os.makedirs(folder, exist_ok=True)
sets = []
kinds = [POINT, POLYLINE, POLYGON]
for i in range(small):
    code = SYSTEMS[i % len(SYSTEMS)][0]
    n = rng.randint(10, 300)
    name = f"s{i:04d}"
    write_set(os.path.join(folder, name), kinds[(i // len(SYSTEMS)) % 3], code, n)
    sets.append((name, name + ".shp", code, n))
for name, kind, code, n in [("big_points", POINT, 32633, 300000), ("big_lines", POLYLINE, 2154, 200000),
                            ("big_polygons", POLYGON, 25832, 200000)]:
    write_set(os.path.join(folder, name), kind, code, n)
    sets.append((name, name + ".shp", code, n))

# A portal's download: sets in a folder of the archive, a document beside.
staging = os.path.join(folder, ".staging")
os.makedirs(staging, exist_ok=True)
with zipfile.ZipFile(os.path.join(folder, "portal.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("README.txt", "Data from the portal.\n")
    for i in range(16):
        code = SYSTEMS[i % len(SYSTEMS)][0]
        n = rng.randint(10, 300)
        name = f"z{i:02d}"
        write_set(os.path.join(staging, name), kinds[i % 3], code, n)
        for ext in ("shp", "shx", "dbf", "prj"):
            z.write(os.path.join(staging, f"{name}.{ext}"), f"data/{name}.{ext}")
            os.remove(os.path.join(staging, f"{name}.{ext}"))
        sets.append((name, f"portal.zip/data/{name}.shp", code, n))
os.rmdir(staging)

with open(manifest, "w") as f:
    for name, path, code, n in sets:
        f.write(f"{name}\t{path}\t{code}\t{n}\n")
print(f"{len(sets)} sets, {sum(s[3] for s in sets)} records")
