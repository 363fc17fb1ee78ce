#!/usr/bin/python3
"""What a user might write instead with pyshp: one Python process that opens
every set named and prints its header facts (record count, field list, shape
type, bounding box with z and m ranges, coordinate-system text)."""
import sys

import shapefile

out = []
for base in sys.argv[1:]:
    r = shapefile.Reader(base)
    out.append(f"{base}: {r.numRecords} records, fields {r.fields[1:]}")
    out.append(f"type {r.shapeType} bbox {r.bbox} z {getattr(r, 'zbox', None)} m {getattr(r, 'mbox', None)}")
    try:
        with open(base + ".prj") as f:
            out.append(f.read())
    except OSError:
        out.append("no .prj")
    r.close()
sys.stdout.write("\n".join(out) + "\n")
