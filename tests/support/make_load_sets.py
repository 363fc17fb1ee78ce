#!/usr/bin/python3
"""Writes the load tests' sets into a folder: one set of each shape type
(points, multipoints, lines, polygons, and their Z and M variants), each
with a field of every .dbf type, a record with no values and, for the
points, a record marked deleted.

    make_load_sets.py FOLDER            the sets of every shape type
    make_load_sets.py FOLDER large N    one set of N polygons, large.shp,
                                        for loads that take a while"""
import datetime
import struct
import sys

import shapefile

folder = sys.argv[1]

if len(sys.argv) == 4 and sys.argv[2] == 'large':
    w = shapefile.Writer(f'{folder}/large', shapeType=shapefile.POLYGON, encoding='utf-8')
    w.field('NAME', 'C', 40)
    w.field('N', 'N', 9, 0)
    for n in range(int(sys.argv[3])):
        x, y = n % 1000, n // 1000
        w.poly([[[x, y], [x, y + 1], [x + 1, y + 1], [x + 1, y], [x, y]]])
        w.record(f'square {n}', n)
    w.close()
    sys.exit(0)

# Outer rings clockwise, holes counter-clockwise, as a shapefile has them.
SQUARE = [[0, 0], [0, 10], [10, 10], [10, 0], [0, 0]]
HOLE = [[2, 2], [4, 2], [4, 4], [2, 4], [2, 2]]
FAR = [[20, 20], [20, 30], [30, 30], [30, 20], [20, 20]]
FAR_HOLE = [[22, 22], [24, 22], [24, 24], [22, 24], [22, 22]]
SMALL = [[50, 50], [50, 51], [51, 51], [50, 50]]
SHAPES = {
    'points': [[1, 2], [-3.5, 4.25], [5, 6], [7, 8]],
    'multipoints': [[[1, 2], [3, 4], [5, 6]], [[7, 8]], [[9, 10], [11, 12]], [[0, 0]]],
    'lines': [[[[0, 0], [1, 1], [2, 0]], [[5, 5], [6, 7]]], [[[10, 10], [11, 12]]],
              [[[0, 1], [1, 2], [2, 3], [3, 5]]], [[[8, 8], [9, 9]]]],
    'polygons': [[SQUARE, HOLE, FAR], [FAR, FAR_HOLE, SQUARE, HOLE], [SMALL], [SQUARE]],
}
# pyshp's writers of each shape type and of its Z and M variants.
WRITERS = {
    'points': ('point', shapefile.POINT, shapefile.POINTZ, shapefile.POINTM),
    'multipoints': ('multipoint', shapefile.MULTIPOINT, shapefile.MULTIPOINTZ, shapefile.MULTIPOINTM),
    'lines': ('line', shapefile.POLYLINE, shapefile.POLYLINEZ, shapefile.POLYLINEM),
    'polygons': ('poly', shapefile.POLYGON, shapefile.POLYGONZ, shapefile.POLYGONM),
}
RECORDS = [
    ['Zürich \\ "q" \'s\'', 12, 123456789, 9876543210, 1234567890123456789, -1.5, 2.25, True,
     datetime.date(2020, 1, 2), 7, 'two'],
    [None, None, None, None, None, None, None, False, None, None, None],
    ['  padded  ', -9, -42, 0, 5, 1234.125, -0.00001, True, datetime.date(1999, 12, 31), 0, ''],
    ['last', 1, 2, 3, 4, 5.5, 6.5, False, datetime.date(2024, 2, 29), 1, 'x'],
]


def lift(shape, kind, variant, n):
    """The shape with a z and m (variant z), a z and no measure (variant zn:
    pyshp writes the no-data value) or an m (variant m) per point."""
    if variant == '':
        return shape
    def point(p, i):
        z, m = 100 + i + n, 1000 + i * 2 + n
        return p + {'z': [z, m], 'zn': [z], 'm': [m]}[variant]
    if kind == 'points':
        return point(shape, 0)
    if kind == 'multipoints':
        return [point(p, i) for i, p in enumerate(shape)]
    return [[point(p, i) for i, p in enumerate(part)] for part in shape]


for kind, (writer, *types) in WRITERS.items():
    for variant, shape_type in zip(['', 'z', 'm', 'zn'], types + [types[1]]):
        name = f'{folder}/{kind}{variant}'
        w = shapefile.Writer(name, shapeType=shape_type, encoding='utf-8')
        w.field('NAME', 'C', 24)
        w.field('SMALL', 'N', 4, 0)
        w.field('COUNT', 'N', 9, 0)
        w.field('WIDE', 'N', 12, 0)
        w.field('HUGE', 'N', 19, 0)
        w.field('RATIO', 'N', 12, 3)
        w.field('FLOATING', 'F', 15, 5)
        w.field('FLAG', 'L', 1)
        w.field('DAY', 'D', 8)
        w.field('gid', 'N', 5, 0)
        w.field('Name Two', 'C', 4)
        for n, (shape, record) in enumerate(zip(SHAPES[kind], RECORDS)):
            if kind == 'polygons' and n == 1 and variant == '':
                w.null()
            else:
                lifted = lift(shape, kind, variant, n)
                write = getattr(w, writer + variant[:1])
                write(*lifted) if kind == 'points' else write(lifted)
            w.record(*record)
        w.close()
        if kind == 'points':
            # The third record marked deleted: neither loader loads it.
            with open(name + '.dbf', 'r+b') as dbf:
                head = dbf.read(12)
                header_size, record_size = struct.unpack('<HH', head[8:12])
                dbf.seek(header_size + 2 * record_size)
                dbf.write(b'*')

# A .dbf in Windows' code page, its text telling it from Latin-1.
w = shapefile.Writer(f'{folder}/cp1252', shapeType=shapefile.POINT, encoding='cp1252')
w.field('NAME', 'C', 24)
for n, name in enumerate(['€uro œuvre', 'Genève', 'plain']):
    w.point(n, n)
    w.record(name)
w.close()

# The points set again, inside a folder of a zip archive.
import zipfile
with zipfile.ZipFile(f'{folder}/inbox.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for ext in ('shp', 'shx', 'dbf'):
        z.write(f'{folder}/points.{ext}', f'sub/points.{ext}')
