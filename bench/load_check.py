#!/usr/bin/python3
"""Checks a loaded target against bench/load's manifest and prints one JSON
object: the sets with a table of their name, the tables whose rows are the
set's records, the srids right (the set's EPSG code), the systems the
loader invented (rows it added to the target's catalogue of systems, or a
GeoPackage's rows of no registry) and the rows loaded.
    load_check.py pg DATABASE MANIFEST SYSTEMS_BEFORE
    load_check.py gpkg FILE MANIFEST 0"""
import json
import sqlite3
import subprocess
import sys

kind, target, manifest, before = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
sets = [line.rstrip("\n").split("\t") for line in open(manifest)]


def pg(sql):
    run = subprocess.run(["psql", "-X", "-At", "-F", "\t", "-d", target, "-c", sql], check=True,
                         capture_output=True, text=True)
    return [row.split("\t") for row in run.stdout.splitlines()]


if kind == "pg":
    # PostGIS's srid of a registry's system is its code.
    code = {name: int(srid) for name, srid in
            pg("SELECT f_table_name, srid FROM geometry_columns WHERE f_table_schema = 'public'")}
    invented = int(pg("SELECT count(*) FROM spatial_ref_sys")[0][0]) - before

    def count(tables):
        return pg(" UNION ALL ".join(f"SELECT '{t}', count(*) FROM public.\"{t}\"" for t in tables))
else:
    db = sqlite3.connect(target)
    code = {t: (int(c) if (o or "").upper() == "EPSG" else None) for t, o, c in db.execute(
        "SELECT g.table_name, s.organization, s.organization_coordsys_id FROM gpkg_geometry_columns g "
        "JOIN gpkg_spatial_ref_sys s ON s.srs_id = g.srs_id")}
    invented = db.execute("SELECT count(*) FROM gpkg_spatial_ref_sys WHERE srs_id > 0 AND "
                          "upper(organization) <> 'EPSG'").fetchone()[0]

    def count(tables):
        return [(t, db.execute(f'SELECT count(*) FROM "{t}"').fetchone()[0]) for t in tables]

names = [s[0] for s in sets if s[0] in code]
counts = {t: int(n) for t, n in count(names)} if names else {}
print(json.dumps({
    "sets": len(sets),
    "tables": len(names),
    "rows_right": sum(1 for s in sets if counts.get(s[0]) == int(s[3])),
    "srids_right": sum(1 for s in sets if code.get(s[0]) == int(s[2])),
    "invented": invented,
    "rows": sum(counts.values()),
}))
