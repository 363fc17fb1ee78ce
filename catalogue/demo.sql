-- A small demo catalogue of real reference systems. Each false origin lies
-- below the system's area of use and each scale keeps its far corner within
-- 2^53 - 1, so data anywhere in that area qualifies: 1e9 units a degree
-- (about 0.1 mm) for geographic systems, 1e4 units a metre for projected
-- ones, 1e4 units a metre for z and m.
INSERT INTO spatial_references VALUES (4326, 'WGS 84', 'EPSG', 4326,
  -400, -400, 1000000000, -100000, 10000, -100000, 10000,
  'GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]');
INSERT INTO spatial_references VALUES (4258, 'ETRS89', 'EPSG', 4258,
  -400, -400, 1000000000, -100000, 10000, -100000, 10000,
  'GEOGCS["GCS_ETRS_1989",DATUM["D_ETRS_1989",SPHEROID["GRS_1980",6378137.0,298.257222101]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]');
INSERT INTO spatial_references VALUES (3857, 'WGS 84 / Pseudo-Mercator', 'EPSG', 3857,
  -20037700, -30241100, 10000, -100000, 10000, -100000, 10000,
  'PROJCS["WGS_1984_Web_Mercator_Auxiliary_Sphere",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Mercator_Auxiliary_Sphere"],PARAMETER["False_Easting",0.0],PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",0.0],PARAMETER["Standard_Parallel_1",0.0],PARAMETER["Auxiliary_Sphere_Type",0.0],UNIT["Meter",1.0]]');
INSERT INTO spatial_references VALUES (32632, 'WGS 84 / UTM zone 32N', 'EPSG', 32632,
  -5120900, -9998100, 10000, -100000, 10000, -100000, 10000,
  'PROJCS["WGS_1984_UTM_Zone_32N",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",9.0],PARAMETER["Scale_Factor",0.9996],PARAMETER["Latitude_Of_Origin",0.0],UNIT["Meter",1.0]]');
INSERT INTO spatial_references VALUES (32633, 'WGS 84 / UTM zone 33N', 'EPSG', 32633,
  -5120900, -9998100, 10000, -100000, 10000, -100000, 10000,
  'PROJCS["WGS_1984_UTM_Zone_33N",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",15.0],PARAMETER["Scale_Factor",0.9996],PARAMETER["Latitude_Of_Origin",0.0],UNIT["Meter",1.0]]');
-- The same system at micrometre resolution for a local survey grid: its
-- false origin starts at the zone's central easting, so data west of it
-- does not qualify.
INSERT INTO spatial_references VALUES (1000001, 'UTM 33N survey grid, 1 um', NULL, NULL,
  500000, 5000000, 1000000, -1000, 1000000, -1000, 1000000,
  'PROJCS["WGS_1984_UTM_Zone_33N",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",15.0],PARAMETER["Scale_Factor",0.9996],PARAMETER["Latitude_Of_Origin",0.0],UNIT["Meter",1.0]]');
