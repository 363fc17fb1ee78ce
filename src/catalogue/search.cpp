// check: the catalogue rows that can hold the aggregate box, handed on one
// by one as they are fetched, so a catalogue of any size is never held whole
// and a failure part way leaves the rows before it handed on.
#include "catalogue.h"
#include "session.h"

#include "front.h"
#include "sqlrt.h"

#include <vector>

namespace {

// Host values in select order, with the text sizes the catalogue columns
// are read into (end mark included).
enum column { srid, description, auth_name, auth_srid, falsex, falsey, xyunits, falsez, zunits,
              falsem, munits, srtext, column_count };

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

std::string search_statement(const options &opt, const bounding_box &box,
                             const std::string &projection, const std::string &auth_name,
                             const std::string &auth_code)
{
    if (fault f = auth_name.empty() ? utf8_refusal(projection) : fault())
        end_with(*f);
    return build_search_statement(box, projection, catalogue_table(opt), auth_name, auth_code);
}

bool catalogue_holds(const options &opt, const std::string &auth_name, const std::string &code)
{
    int32_t rows = 0;
    bool null = false;
    std::string where = opt.catalogue == catalogue_kind::references
                            ? "auth_name = " + sql_literal(auth_name) + " AND auth_srid = " + code
                            : entry_condition(opt.catalogue, auth_name, code);
    sqlrt::select_integer("SELECT count(*) FROM " + catalogue_table(opt) + " WHERE " + where, rows, null);
    check_sql_status();
    return rows > 0;
}

int fetch_rows(const std::string &statement, std::vector<sqlrt::host_value> &v, const std::function<void()> &each)
{
    sqlrt::prepare("selstmt", statement);
    check_sql_status();
    sqlrt::declare_cursor("selcurs", "selstmt");
    check_sql_status();
    sqlrt::open_cursor("selcurs");
    check_sql_status();
    int found = 0;
    for (;;) {
        sqlrt::fetch("selcurs", v);
        check_sql_status();
        if (sqlrt::status() == sqlrt::no_more_rows)
            break;
        each();
        found++;
    }
    sqlrt::close_cursor("selcurs");
    check_sql_status();
    sqlrt::free_cursor("selcurs");
    check_sql_status();
    sqlrt::free_statement("selstmt");
    check_sql_status();
    return found;
}

int search_spatial_references(const std::string &statement,
                              const std::function<void(const reference_row &)> &row)
{
    std::vector<sqlrt::host_value> v = host_values();
    reference_row r;
    return fetch_rows(statement, v, [&] {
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
