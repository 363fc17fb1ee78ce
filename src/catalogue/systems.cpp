// The catalogues spatial databases keep of their coordinate systems:
// PostGIS's spatial_ref_sys and GeoPackage's gpkg_spatial_ref_sys. They
// store coordinates as doubles, so any row of the data's system holds the
// data: check looks for the system's rows, and create adds a row for a
// system the catalogue lacks, as the database's own tools would.
#include "catalogue.h"
#include "session.h"

#include "front.h"
#include "sqlrt.h"

#include <cstring>
#include <vector>

namespace {

// The columns of each kind, in the order of system_row (GeoPackage's name
// column last: it is written, never reported).
struct kind_columns {
    const char *srid, *auth_name, *auth_srid, *srtext;
};

kind_columns columns_of(catalogue_kind k)
{
    if (k == catalogue_kind::geopackage)
        return {"srs_id", "organization", "organization_coordsys_id", "definition"};
    return {"srid", "auth_name", "auth_srid", "srtext"};
}

// Every column a table of the kind has, as its definition names them.
const char *all_columns(catalogue_kind k)
{
    return k == catalogue_kind::geopackage
               ? "srs_name, srs_id, organization, organization_coordsys_id, definition, description"
               : "srid, auth_name, auth_srid, srtext, proj4text";
}

// The most characters a text column of the kind holds: PostGIS declares
// varchar(2048); GeoPackage's TEXT has no bound, and the search reads as
// many as spatial_references does.
constexpr size_t text_size = 2048;

} // namespace

std::string quoted_system_name(const std::string &text)
{
    size_t open = text.find('"');
    size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    return close == std::string::npos ? text : text.substr(open + 1, close - open - 1);
}

catalogue_kind find_catalogue_kind(const options &opt)
{
    // Table names in SQLite match without regard to letter case.
    const std::string query =
        opt.server ? "SELECT CASE WHEN to_regclass('public.spatial_references') IS NOT NULL THEN 0 "
                     "WHEN to_regclass('public.spatial_ref_sys') IS NOT NULL THEN 1 ELSE 0 END"
                   : "SELECT CASE WHEN EXISTS (SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') "
                     "AND lower(name) = 'spatial_references') THEN 0 WHEN EXISTS (SELECT 1 FROM "
                     "sqlite_master WHERE type IN ('table', 'view') AND lower(name) = "
                     "'gpkg_spatial_ref_sys') THEN 2 ELSE 0 END";
    int32_t found = 0;
    bool null = false;
    sqlrt::select_integer(query, found, null);
    check_sql_status();
    catalogue_kind k = found == 1 ? catalogue_kind::postgis
                       : found == 2 ? catalogue_kind::geopackage
                                    : catalogue_kind::references;
    if (k == catalogue_kind::references)
        return k;
    std::string table = table_of(k, opt.server != nullptr);
    sqlrt::execute_immediate("SELECT " + std::string(all_columns(k)) + " FROM " + table + " WHERE 1 = 0");
    if (sqlrt::status() < 0)
        fatal_error("Catalogue table %s lacks columns a %s catalogue has (%s): nothing is read from it "
                    "or written to it.",
                    table.c_str(), k == catalogue_kind::postgis ? "PostGIS" : "GeoPackage",
                    all_columns(k));
    return k;
}

const char *catalogue_key(catalogue_kind k)
{
    return k == catalogue_kind::geopackage ? "geopackage" : "postgis";
}

const char *catalogue_title(catalogue_kind k)
{
    return k == catalogue_kind::geopackage ? "GeoPackage gpkg_spatial_ref_sys" : "PostGIS spatial_ref_sys";
}

std::string entry_condition(catalogue_kind k, const std::string &auth_name, const std::string &code)
{
    kind_columns c = columns_of(k);
    return "upper(" + std::string(c.auth_name) + ") = upper(" + sql_literal(auth_name) + ") AND " + c.auth_srid +
           " = " + code;
}

std::string system_search_statement(const options &opt, const std::string &projection,
                                    const std::string &auth_name, const std::string &auth_code)
{
    kind_columns c = columns_of(opt.catalogue);
    std::string where;
    if (!auth_name.empty()) {
        where = entry_condition(opt.catalogue, auth_name, auth_code);
    } else {
        if (fault f = utf8_refusal(projection))
            end_with(*f);
        where = std::string(c.srtext) + " = " + sql_literal(projection);
    }
    return "SELECT " + std::string(c.srid) + ", " + c.auth_name + ", " + c.auth_srid + ", " + c.srtext +
           " FROM " + catalogue_table(opt) + " WHERE " + where + " ORDER BY " + c.srid;
}

int search_system_rows(const std::string &statement, const std::function<void(const system_row &)> &row)
{
    std::vector<sqlrt::host_value> v(4);
    // A GeoPackage's srs_id is SQLite's 64-bit INTEGER.
    v[0].type = sqlrt::host_type::big;
    v[1].size = 257;
    v[2].size = 13;
    v[3].size = text_size + 1;
    system_row r;
    return fetch_rows(statement, v, [&] {
        r.srid = v[0].integer;
        r.auth_name = {v[1].text, v[1].null};
        r.auth_srid = {v[2].text, v[2].null};
        r.srtext = {v[3].text, v[3].null};
        row(r);
    });
}

std::pair<int32_t, int32_t> user_srids(catalogue_kind k)
{
    if (k == catalogue_kind::geopackage)
        return {100000, 2147483647};
    return {900000, 998999};
}

// A PROJ string that names a file: an init file, or a grid by its path.
// PostGIS hands proj4text to PROJ on the database server, so a .prj would
// choose a file the server opens (and the row would fail wherever the file
// is not). A grid named without a path is one of PROJ's own, looked for
// where PROJ keeps its data.
static fault named_file_refusal(const std::string &proj4text)
{
    size_t from = 0;
    while (from < proj4text.size()) {
        size_t end = proj4text.find(' ', from);
        std::string word = proj4text.substr(from, end == std::string::npos ? end : end - from);
        size_t equals = word.find('=');
        bool names_file = word.rfind("+init=", 0) == 0 ||
                          (equals != std::string::npos && word.find_first_of("/\\", equals) != std::string::npos);
        if (names_file)
            return failure{failure_kind::run,
                           "The PROJ string of the coordinate system names a file (" + word +
                               "): PostGIS would open it on the database server, so no row is made of it.",
                           {}, {}, false};
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    return {};
}

fault system_row_refusal(catalogue_kind k, const std::string &projection, const std::string &proj4text)
{
    if (projection.empty())
        return failure{failure_kind::run,
                       std::string("No set has a coordinate system: a row of a ") + catalogue_title(k) +
                           " catalogue is one.",
                       {}, {}, false};
    if (fault f = text_refusal(projection, text_size))
        return f;
    if (fault f = utf8_refusal(proj4text))
        return f;
    return named_file_refusal(proj4text);
}

// Whether the catalogue holds a row under srid.
static bool srid_taken(const options &opt, int64_t srid)
{
    int32_t rows = 0;
    bool null = false;
    sqlrt::select_integer("SELECT count(*) FROM " + catalogue_table(opt) + " WHERE " + columns_of(opt.catalogue).srid +
                              " = " + std::to_string(srid),
                          rows, null);
    check_sql_status();
    return rows > 0;
}

// The highest srid in [first, last], or first - 1 for none.
static int32_t highest_srid(const options &opt, int32_t first, int32_t last)
{
    kind_columns c = columns_of(opt.catalogue);
    int32_t highest = 0;
    bool none = false;
    sqlrt::select_integer("SELECT max(" + std::string(c.srid) + ") FROM " + catalogue_table(opt) + " WHERE " +
                              c.srid + " BETWEEN " + std::to_string(first) + " AND " + std::to_string(last),
                          highest, none);
    check_sql_status();
    return none || sqlrt::status() == sqlrt::no_more_rows ? first - 1 : highest;
}

// A registry's code that is a whole number a catalogue id holds.
static bool integer_code(const std::string &code, int32_t &value)
{
    if (code.empty() || code.size() > 9 || code.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(code);
    return true;
}

system_plan plan_system_row(const options &opt, const std::string &projection, const std::string &auth_name,
                            const std::string &auth_code, const std::string &proj4text, const bounding_box &box,
                            const entry_row_texts *entry)
{
    bool by_entry = entry && !auth_name.empty() && !entry->wkt1.empty();
    if (fault f = system_row_refusal(opt.catalogue, projection, ""))
        end_with(*f);
    auto [first, last] = user_srids(opt.catalogue);
    system_plan plan;
    plan.name = quoted_system_name(projection);
    plan.auth_name = auth_name;
    plan.auth_srid = auth_code;
    plan.srtext = projection;
    plan.proj4text = proj4text;
    // The middle of the data, where a usable system must give a place.
    plan.probe_x = box.xmin + (box.xmax - box.xmin) / 2;
    plan.probe_y = box.ymin + (box.ymax - box.ymin) / 2;
    int32_t code = 0;
    bool registry_row = by_entry && integer_code(auth_code, code);
    if (opt.catalogue == catalogue_kind::geopackage && registry_row) {
        // As GDAL writes the row of a registry's system: its code as the
        // srs_id when that is free (else the next after the highest, from
        // 100000), the entry's name, its WKT1 as GDAL writes it, and its
        // WKT2 where the table keeps one.
        plan.srid = code;
        if (srid_taken(opt, code)) {
            int32_t highest = highest_srid(opt, first, last);
            if (highest >= last)
                fatal_error("The %s catalogue has no srid left in the range it leaves to users (%d to %d).",
                            catalogue_title(opt.catalogue), first, last);
            plan.srid = highest + 1;
        }
        plan.name = entry->name;
        plan.srtext = entry->wkt1;
        std::string srid = std::to_string(plan.srid);
        sqlrt::execute_immediate("SELECT definition_12_063 FROM " + catalogue_table(opt) + " WHERE 1 = 0");
        bool wkt2 = sqlrt::status() >= 0 && !entry->wkt2.empty();
        plan.statement = "INSERT INTO " + catalogue_table(opt) + " (" + all_columns(opt.catalogue) +
                         (wkt2 ? ", definition_12_063" : "") + ") VALUES (" + sql_literal(plan.name) + ", " + srid +
                         ", " + sql_literal(auth_name) + ", " + auth_code + ", " + sql_literal(plan.srtext) +
                         ", NULL" + (wkt2 ? ", " + sql_literal(entry->wkt2) : std::string()) + ")";
        return plan;
    }
    // PostGIS ships the EPSG registry below 900000: a table trimmed of the
    // entry gets it back under its own code, with the registry's texts, as
    // PostGIS would have it.
    if (opt.catalogue == catalogue_kind::postgis && registry_row && auth_name == "EPSG" && code < first &&
        !srid_taken(opt, code)) {
        plan.srid = code;
        plan.srtext = entry->wkt1;
        plan.proj4text = entry->proj4;
    } else {
        int32_t highest = highest_srid(opt, first, last);
        if (highest >= last)
            fatal_error("The %s catalogue has no srid left in the range it leaves to users (%d to %d).",
                        catalogue_title(opt.catalogue), first, last);
        plan.srid = highest + 1;
    }
    if (fault f = system_row_refusal(opt.catalogue, projection, plan.proj4text))
        end_with(*f);
    std::string srid = std::to_string(plan.srid);
    if (opt.catalogue == catalogue_kind::geopackage) {
        // GDAL's own rows of systems without an entry of a registry with
        // whole-number codes: organization NONE, and the srs_id as its code.
        plan.auth_name.clear();
        plan.auth_srid.clear();
        plan.statement = "INSERT INTO " + catalogue_table(opt) + " (" + all_columns(opt.catalogue) + ") VALUES (" +
                         sql_literal(plan.name) + ", " + srid + ", 'NONE', " + srid + ", " + sql_literal(projection) +
                         ", NULL)";
    } else {
        plan.statement = "INSERT INTO " + catalogue_table(opt) + " (" + all_columns(opt.catalogue) + ") VALUES (" +
                         srid + ", " + (auth_name.empty() ? "NULL" : sql_literal(auth_name)) + ", " +
                         (auth_name.empty() ? "NULL" : auth_code) + ", " + sql_literal(plan.srtext) + ", " +
                         (plan.proj4text.empty() ? "NULL" : sql_literal(plan.proj4text)) + ")";
    }
    return plan;
}

void insert_system_row(const options &opt, const system_plan &plan)
{
    insert_checked(opt, plan.statement, plan.srid, columns_of(opt.catalogue).srid);
    if (opt.catalogue != catalogue_kind::postgis)
        return;
    // What loading under the new srid will ask of PostGIS, asked now: a row
    // whose system PROJ cannot set up on the server (a file or grid it
    // lacks) fails here, and is not kept.
    // PostGIS's functions stand in the schema of its table, named here, and
    // look up spatial_ref_sys by the search path, which the session keeps
    // to the system catalogue: for this one statement public comes after it.
    sqlrt::execute_immediate("SET LOCAL search_path = pg_catalog, public, pg_temp");
    check_sql_status();
    std::string probe = "SELECT public.ST_AsText(public.ST_Transform(public.ST_SetSRID(public.ST_MakePoint(" +
                        string_format("%.17g::float8, %.17g::float8", plan.probe_x, plan.probe_y) + "), " +
                        std::to_string(plan.srid) + "), '+proj=longlat +datum=WGS84 +no_defs'::text))";
    sqlrt::execute_immediate(probe);
    if (sqlrt::status() >= 0) {
        sqlrt::execute_immediate("SET LOCAL search_path = pg_catalog, pg_temp");
        check_sql_status();
        return;
    }
    std::string report = format_sql_error();
    int code = sqlrt::status();
    rollback_insert();
    fatal_error("EXEC SQL error ...\n\n%s\n\n%6d: PostGIS cannot use the new row: ST_Transform from srid %d "
                "fails, so the row is not kept",
                report.c_str(), code, plan.srid);
}
