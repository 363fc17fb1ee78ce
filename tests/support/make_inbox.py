#!/usr/bin/python3
"""Writes a mixed inbox of shapefile sets into a folder, as they arrive
from many sources: sets in several coordinate systems, a zip archive with
a subfolder, upper-case file names, a name starting with "-", two sets of
one name in different folders, a DOS Latin-1 attribute table named by a
textual .cpg, a polygon set mixing polygons and multipolygons, a set that
cannot be read, one without .prj, and one whose system PROJ matches at
60 % only; a record of -dash is marked deleted. It prints each loadable
set's path, srid and live records, one a line, tab-separated."""
import io
import os
import struct
import sys
import zipfile

import shapefile

folder = sys.argv[1]

LAMBERT93 = ('PROJCS["RGF_1993_Lambert_93",GEOGCS["GCS_RGF_1993",DATUM["D_RGF_1993",SPHEROID["GRS_1980",'
             '6378137.0,298.257222101]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],'
             'PROJECTION["Lambert_Conformal_Conic"],PARAMETER["False_Easting",700000.0],PARAMETER['
             '"False_Northing",6600000.0],PARAMETER["Central_Meridian",3.0],PARAMETER["Standard_Parallel_1",'
             '44.0],PARAMETER["Standard_Parallel_2",49.0],PARAMETER["Latitude_Of_Origin",46.5],UNIT["Meter",1.0]]')
UTM33N = ('PROJCS["WGS_1984_UTM_Zone_33N",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",'
          '6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION['
          '"Transverse_Mercator"],PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",0.0],'
          'PARAMETER["Central_Meridian",15.0],PARAMETER["Scale_Factor",0.9996],PARAMETER["Latitude_Of_Origin",'
          '0.0],UNIT["Meter",1.0]]')
WGS84 = ('GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],'
         'PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]')
# EPSG:32618 to PROJ at 60 %: the datum has no name it knows.
UTM18_LOCAL_DATUM = ('PROJCS["WGS_1984_UTM_Zone_18N",GEOGCS["GCS_WGS_1984",DATUM["D_Local_Survey",SPHEROID["WGS84",'
                     '6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["Degree",0.017453292519943295]],'
                     'PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER['
                     '"central_meridian",-75],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],'
                     'PARAMETER["false_northing",0],UNIT["Meter",1]]')

loadable = []


def write(base, kind, shapes, prj=None, names=None, encoding='utf-8', cpg=None, srid=None,
          suffixes=('shp', 'shx', 'dbf', 'prj', 'cpg')):
    """A set at base (a path without suffix); names are its NAME values."""
    os.makedirs(os.path.dirname(base) or '.', exist_ok=True)
    files = {s: io.BytesIO() for s in ('shp', 'shx', 'dbf')}
    w = shapefile.Writer(shp=files['shp'], shx=files['shx'], dbf=files['dbf'], shapeType=kind, encoding=encoding)
    w.field('NAME', 'C', 20)
    w.field('N', 'N', 9, 0)
    for i, shape in enumerate(shapes):
        if kind == shapefile.POINT:
            w.point(*shape)
        elif kind == shapefile.POLYLINE:
            w.line(shape)
        else:
            w.poly(shape)
        w.record((names or [])[i] if names else f'r{i + 1}', i + 1)
    w.close()
    contents = {s: f.getvalue() for s, f in files.items()}
    if prj is not None:
        contents['prj'] = prj.encode()
    if cpg is not None:
        contents['cpg'] = cpg.encode()
    for (suffix, data), spelled in zip(sorted(contents.items(), key=lambda kv: ('shp', 'shx', 'dbf', 'prj',
                                                                               'cpg').index(kv[0])), suffixes):
        with open(f'{base}.{spelled}', 'wb') as f:
            f.write(data)
    if srid is not None:
        loadable.append((f'{base}.{suffixes[0]}', srid, len(shapes)))


POINTS = [[650000, 6550000], [660000, 6560000], [670000, 6570000]]
SQUARE = [[0, 0], [0, 10], [10, 10], [10, 0], [0, 0]]
FAR = [[20, 20], [20, 30], [30, 30], [30, 20], [20, 20]]

write(f'{folder}/plain/places', shapefile.POINT, POINTS, LAMBERT93, srid=2154)
write(f'{folder}/other/places', shapefile.POINT, POINTS[:2], LAMBERT93, srid=2154)
write(f'{folder}/plain/rivers', shapefile.POLYLINE, [[[[500000, 0], [510000, 10]]], [[[520000, 5], [530000, 7]]]],
      UTM33N, srid=32633)
write(f'{folder}/UPPER/ROADS', shapefile.POLYLINE, [[[[500000, 0], [501000, 10]]]], UTM33N, srid=32633,
      suffixes=('SHP', 'SHX', 'DBF', 'PRJ', 'CPG'))
write(f'{folder}/-dash', shapefile.POINT, [[1, 2], [3, 4], [5, 6]], WGS84)
with open(f'{folder}/-dash.dbf', 'r+b') as f:  # its second record marked deleted
    header_length, record_length = struct.unpack('<HH', f.read(12)[8:12])
    f.seek(header_length + record_length)
    f.write(b'*')
loadable.append((f'{folder}/-dash.shp', 4326, 2))
write(f'{folder}/latin/latin', shapefile.POINT, [[5, 45], [6, 46]], WGS84, names=['Zürich', 'Genève'],
      encoding='cp850', cpg='CP850', srid=4326)
write(f'{folder}/mixed/mixed', shapefile.POLYGON, [[SQUARE], [SQUARE, FAR], [FAR]], LAMBERT93, srid=2154)
write(f'{folder}/noprj/noprj', shapefile.POINT, [[1, 1]])
write(f'{folder}/partial/partial', shapefile.POINT, [[500000, 4500000]], UTM18_LOCAL_DATUM)
write(f'{folder}/broken/broken', shapefile.POINT, [[1, 1]], WGS84)
os.remove(f'{folder}/broken/broken.dbf')

# A zip archive from a portal: the set in a subfolder.
write(f'{folder}/staging/zipped', shapefile.POINT, [[7, 47], [8, 48], [9, 49]], WGS84)
with zipfile.ZipFile(f'{folder}/portal.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for suffix in ('shp', 'shx', 'dbf', 'prj'):
        z.write(f'{folder}/staging/zipped.{suffix}', f'sub/zipped.{suffix}')
for suffix in ('shp', 'shx', 'dbf', 'prj'):
    os.remove(f'{folder}/staging/zipped.{suffix}')
os.rmdir(f'{folder}/staging')
loadable.append((f'{folder}/portal.zip/sub/zipped.shp', 4326, 3))

for path, srid, records in loadable:
    print(f'{path}\t{srid}\t{records}')
