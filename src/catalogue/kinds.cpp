// The kinds of catalogue a database may hold, in one table: the program's
// own spatial_references, PostGIS's spatial_ref_sys, and a GeoPackage's
// gpkg_spatial_ref_sys. Spatial databases store coordinates as doubles, so
// any row of the data's system holds the data; the program's own table
// holds a reference of false origin and scales.
#include "catalogue.h"

#include "sqlrt.h"

namespace {

// PostGIS keeps 999000 and above to itself and ships the registries' codes
// below 900000 (and 900913); GDAL numbers the systems it adds to a
// GeoPackage from 100000.
const kind_traits kinds[] = {
    {catalogue_kind::references, "spatial_references", nullptr, "public.spatial_references", "spatial_references",
     "srid", "auth_name", "auth_srid", "srtext",
     "srid, description, auth_name, auth_srid, falsex, falsey, xyunits, falsez, zunits, falsem, munits, srtext", 1,
     2147483647},
    {catalogue_kind::postgis, "PostGIS spatial_ref_sys", "postgis", "public.spatial_ref_sys", "public.spatial_ref_sys",
     "srid", "auth_name", "auth_srid", "srtext", "srid, auth_name, auth_srid, srtext, proj4text", 900000, 998999},
    {catalogue_kind::geopackage, "GeoPackage gpkg_spatial_ref_sys", "geopackage", "gpkg_spatial_ref_sys",
     "gpkg_spatial_ref_sys", "srs_id", "organization", "organization_coordsys_id", "definition",
     "srs_name, srs_id, organization, organization_coordsys_id, definition, description", 100000, 2147483647},
};

} // namespace

const kind_traits &traits_of(catalogue_kind k)
{
    for (const kind_traits &t : kinds)
        if (t.kind == k)
            return t;
    return kinds[0];
}

std::string quoted_system_name(const std::string &text)
{
    size_t open = text.find('"');
    size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    return close == std::string::npos ? text : text.substr(open + 1, close - open - 1);
}

result<catalogue_kind> find_catalogue_kind(sqlrt::connection &c, bool on_server)
{
    // Table names in SQLite match without regard to letter case.
    const std::string query =
        on_server ? "SELECT CASE WHEN to_regclass('public.spatial_references') IS NOT NULL THEN 0 "
                    "WHEN to_regclass('public.spatial_ref_sys') IS NOT NULL THEN 1 ELSE 0 END"
                  : "SELECT CASE WHEN EXISTS (SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') "
                    "AND lower(name) = 'spatial_references') THEN 0 WHEN EXISTS (SELECT 1 FROM "
                    "sqlite_master WHERE type IN ('table', 'view') AND lower(name) = "
                    "'gpkg_spatial_ref_sys') THEN 2 ELSE 0 END";
    int32_t found = 0;
    bool null = false;
    sqlrt::outcome o = c.select_integer(query, found, null);
    if (o.failed())
        return sql_failure(o);
    catalogue_kind k = found == 1 ? catalogue_kind::postgis
                       : found == 2 ? catalogue_kind::geopackage
                                    : catalogue_kind::references;
    if (k == catalogue_kind::references)
        return k;
    const kind_traits &t = traits_of(k);
    std::string table = on_server ? t.server_table : t.file_table;
    if (c.execute_immediate("SELECT " + std::string(t.all_columns) + " FROM " + table + " WHERE 1 = 0").failed())
        return failure{failure_kind::run,
                       "Catalogue table " + table + " lacks columns a " +
                           (k == catalogue_kind::postgis ? "PostGIS" : "GeoPackage") + " catalogue has (" +
                           t.all_columns + "): nothing is read from it or written to it.",
                       {}, {}, false};
    return k;
}
