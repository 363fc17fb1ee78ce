// check: the catalogue rows that can hold the aggregate box (or, in a
// spatial database's own catalogue, the rows of the sets' system), handed
// on one by one as they are fetched, so a catalogue of any size is never
// held whole and a failure part way leaves the rows before it handed on.
#include "catalogue.h"
#include "session.h"

#include "front.h"
#include "sqlrt.h"

#include <vector>

namespace {

// Host values in select order, with the text sizes the catalogue columns
// are read into (end mark included).
enum column { srid, description, auth_name, auth_srid, falsex, falsey, xyunits, falsez, zunits,
              // The enumerators index the host values, so their order must be that of the
              // statement's select list. As the last one, column_count equals the number of
              // columns, 12.
              falsem, munits, srtext, column_count };

// Each text size is one more than the characters reference_row allows, for the end mark: 65 for a
// description of 64, 2049 for an srtext of 2048.
std::vector<sqlrt::host_value> host_values()
{
    using sqlrt::host_type;
    std::vector<sqlrt::host_value> v(column_count);
    v[srid].type = host_type::integer;
    v[description].size = 65;
    v[auth_name].size = 256;
    v[auth_srid].size = 13;
    for (int c : {falsex, falsey, xyunits, falsez, zunits, falsem, munits})
        v[static_cast<size_t>(c)].type = host_type::real;
    v[srtext].size = 2049;
    return v;
}

text_column text_of(const sqlrt::host_value &v)
{
    return {v.text, v.null};
}

real_column real_of(const sqlrt::host_value &v)
{
    return {v.real, v.null};
}

} // namespace

result<std::string> search_statement(const session &s, const bounding_box &box, const std::string &projection,
                                     const std::string &auth_name, const std::string &auth_code)
{
    // With a registry entry the rows are chosen by that entry, so the projection text is checked
    // only when there is no auth_name.
    if (fault f = auth_name.empty() ? utf8_refusal(projection) : fault())
        return *f;
    return build_search_statement(box, projection, s.table, auth_name, auth_code);
}

// The name matches in any letter case because both sides go through upper. The code is inserted
// without quotes, so callers must pass a number: epsg and 4326 in PostGIS give upper(auth_name) =
// upper('epsg') AND auth_srid = 4326.
std::string entry_condition(const kind_traits &t, const std::string &auth_name, const std::string &code)
{
    return "upper(" + std::string(t.auth_name) + ") = upper(" + sql_literal(auth_name) + ") AND " + t.auth_srid +
           " = " + code;
}

result<bool> catalogue_holds(session &s, const std::string &auth_name, const std::string &code)
{
    // The program's own table is compared with the name exactly as given, while the spatial
    // databases' tables ignore its letter case.
    std::string where = s.kind == catalogue_kind::references
                            ? "auth_name = " + sql_literal(auth_name) + " AND auth_srid = " + code
                            : entry_condition(*s.traits, auth_name, code);
    bool none = false;
    // A count gives one row even when nothing matches, so none needs no test here.
    result<int32_t> rows = select_one(s, "SELECT count(*) FROM " + s.table + " WHERE " + where, none);
    if (!rows)
        return rows.error();
    return *rows > 0;
}

// A single reference_row is refilled for every fetched row, and the callback gets a reference to
// it. A callback that keeps a row must copy it.
result<int> search_spatial_references(session &s, const std::string &statement,
                                      const std::function<void(const reference_row &)> &row)
{
    std::vector<sqlrt::host_value> v = host_values();
    reference_row r;
    return fetch_rows(s, statement, v, [&] {
        r.srid = static_cast<int32_t>(v[srid].integer);
        r.description = text_of(v[description]);
        r.auth_name = text_of(v[auth_name]);
        r.auth_srid = text_of(v[auth_srid]);
        r.falsex = real_of(v[falsex]);
        r.falsey = real_of(v[falsey]);
        r.xyunits = real_of(v[xyunits]);
        r.falsez = real_of(v[falsez]);
        r.zunits = real_of(v[zunits]);
        r.falsem = real_of(v[falsem]);
        r.munits = real_of(v[munits]);
        r.srtext = text_of(v[srtext]);
        row(r);
    });
}

result<std::string> system_search_statement(const session &s, const std::string &projection,
                                            const std::string &auth_name, const std::string &auth_code,
                                            const std::string &gdal_form)
{
    const kind_traits &t = *s.traits;
    std::string where;
    if (!auth_name.empty()) {
        where = entry_condition(t, auth_name, auth_code);
    } else {
        if (fault f = utf8_refusal(projection))
            return *f;
        where = std::string(t.srtext) + " = " + sql_literal(projection);
        if (!gdal_form.empty() && gdal_form != projection && !utf8_refusal(gdal_form))
            where = std::string(t.srtext) + " IN (" + sql_literal(projection) + ", " + sql_literal(gdal_form) + ")";
    }
    return "SELECT " + std::string(t.srid) + ", " + t.auth_name + ", " + t.auth_srid + ", " + t.srtext + " FROM " +
           s.table + " WHERE " + where + " ORDER BY " + t.srid;
}

std::string system_srid_statement(const session &s, int64_t srid)
{
    const kind_traits &t = *s.traits;
    return "SELECT " + std::string(t.srid) + ", " + t.auth_name + ", " + t.auth_srid + ", " + t.srtext + " FROM " +
           s.table + " WHERE " + t.srid + " = " + std::to_string(srid);
}

result<int> search_system_rows(session &s, const std::string &statement,
                               const std::function<void(const system_row &)> &row)
{
    std::vector<sqlrt::host_value> v(4);
    // A GeoPackage's srs_id is SQLite's 64-bit INTEGER.
    v[0].type = sqlrt::host_type::big;
    // These sizes include the end mark as well, so a definition can fill all 2048 characters of
    // srtext_size.
    v[1].size = 257;
    v[2].size = 13;
    v[3].size = srtext_size + 1;
    system_row r;
    return fetch_rows(s, statement, v, [&] {
        r.srid = v[0].integer;
        r.auth_name = {v[1].text, v[1].null};
        r.auth_srid = {v[2].text, v[2].null};
        r.srtext = {v[3].text, v[3].null};
        row(r);
    });
}

result<std::vector<std::string>> names_taken_by_loads(session &s)
{
    // A table, a view, a sequence or an index of the name stops a CREATE
    // TABLE; a trigger, whose names are apart, does not.
    std::string statement =
        s.kind == catalogue_kind::postgis
            ? "SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
              "WHERE n.nspname IN ('public', current_schema())"
            : "SELECT name FROM sqlite_master WHERE type <> 'trigger'";
    std::vector<sqlrt::host_value> v(1);
    // A longer name is cut, and so still longer than any a load line gives.
    v[0].size = 256;
    std::vector<std::string> names;
    result<int> found = fetch_rows(s, statement, v, [&] { names.push_back(v[0].text); });
    if (!found)
        return found.error();
    return names;
}
