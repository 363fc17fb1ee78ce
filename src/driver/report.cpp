// The reports of a set are built whole and written with one call; the text
// form frames each report as a message of its own, the JSON form writes a
// set as one line, so a script reads one object a set however many there
// are.
#include "report.h"

#include "front.h"

#include <charconv>

// Appends the start of one message of a report, as print_message frames it:
// a line end and the heading with the file's path. The report and a line
// end follow.
static void open_report(std::string &out, const char *heading, const std::string &path)
{
    out += '\n';
    out += heading;
    out += path;
    out += " ...\n\n";
}

void write_set_text(const file_read *files, const set_headers &h)
{
    static std::string out;
    out.clear();
    open_report(out, "Header info from ", files[file_dbf].path);
    append_dbf_report(out, h.dbf);
    out += '\n';
    open_report(out, "Header info from ", files[file_shp].path);
    append_shape_report(out, h.main);
    out += '\n';
    open_report(out, "Header info from ", files[file_shx].path);
    append_shape_report(out, h.index);
    out += '\n';
    if (h.have_prj) {
        open_report(out, "Coordinate system info from ", files[file_prj].path);
        out += h.prj_text;
        out += '\n';
        if (h.identified && h.meaning.found)
            out += string_format("\nCoordinate system identified as %s:%s with %d %% confidence.\n",
                                 h.meaning.auth_name.c_str(), h.meaning.code.c_str(),
                                 h.meaning.confidence);
        else if (h.identified)
            out += "\nCoordinate system not identified.\n";
    } else {
        out += "\nCoordinate system UNKNOWN ... file ";
        out += files[file_prj].path;
        out += " not found.\n";
    }
    write_output(out);
}

void write_set_json(int32_t number, const file_read *files, const set_headers &h)
{
    static std::string out;
    out.clear();
    out += "{\"set\":";
    append_decimal(out, number);
    const std::pair<const char *, int> paths[] = {{",\"files\":{\"dbf\":", file_dbf},
                                                  {",\"shp\":", file_shp},
                                                  {",\"shx\":", file_shx}};
    for (const auto &[key, file] : paths) {
        out += key;
        append_json_string(out, files[file].path);
    }
    out += ",\"prj\":";
    if (h.have_prj)
        append_json_string(out, files[file_prj].path);
    else
        out += "null";
    out += "},\"dbf\":";
    append_dbf_json(out, h.dbf);
    out += ",\"shp\":";
    append_shape_json(out, h.main);
    out += ",\"shx\":";
    append_shape_json(out, h.index);
    out += ",\"prj\":";
    if (h.have_prj)
        append_json_string(out, h.prj_text);
    else
        out += "null";
    if (h.identified) {
        out += ",\"identified\":";
        if (h.meaning.found) {
            out += "{\"auth_name\":";
            append_json_string(out, h.meaning.auth_name);
            out += ",\"code\":";
            append_json_string(out, h.meaning.code);
            out += ",\"confidence\":";
            append_decimal(out, h.meaning.confidence);
            out += '}';
        } else {
            out += "null";
        }
    }
    out += "}\n";
    write_output(out);
}

void append_row_text(std::string &out, const reference_row &r)
{
    append_format(out, "srid        = %d\n"
                       "description = %s\n"
                       "auth_name   = %s\n"
                       "auth_srid   = %s\n"
                       "falsex      = %lf\n"
                       "falsey      = %lf\n"
                       "xyunits     = %lf\n"
                       "falsez      = %lf\n"
                       "zunits      = %lf\n"
                       "falsem      = %lf\n"
                       "munits      = %lf\n"
                       "srtext      = %s\n",
                  r.srid, r.description.text.c_str(), r.auth_name.text.c_str(),
                  r.auth_srid.text.c_str(), r.falsex.value, r.falsey.value, r.xyunits.value,
                  r.falsez.value, r.zunits.value, r.falsem.value, r.munits.value,
                  r.srtext.text.c_str());
}

static void append_json_text(std::string &out, const text_column &c)
{
    if (c.null)
        out += "null";
    else
        append_json_string(out, c.text);
}

void append_system_row_text(std::string &out, catalogue_kind k, const system_row &r)
{
    if (k == catalogue_kind::geopackage)
        append_format(out, "srs_id                   = %lld\n"
                           "organization             = %s\n"
                           "organization_coordsys_id = %s\n"
                           "definition               = %s\n",
                      static_cast<long long>(r.srid), r.auth_name.text.c_str(), r.auth_srid.text.c_str(),
                      r.srtext.text.c_str());
    else
        append_format(out, "srid      = %lld\n"
                           "auth_name = %s\n"
                           "auth_srid = %s\n"
                           "srtext    = %s\n",
                      static_cast<long long>(r.srid), r.auth_name.text.c_str(), r.auth_srid.text.c_str(),
                      r.srtext.text.c_str());
}

// An integer column, as srid is: a number, unless the catalogue holds
// something else there (SQLite lets a column hold any text).
static void append_json_code(std::string &out, const text_column &c)
{
    long long code = 0;
    const std::string &t = c.text;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), code);
    if (!c.null && !t.empty() && ec == std::errc() && end == t.data() + t.size())
        append_decimal(out, code);
    else
        append_json_text(out, c);
}

void append_system_row_json(std::string &out, const system_row &r)
{
    out += "{\"srid\":";
    append_decimal(out, r.srid);
    out += ",\"auth_name\":";
    append_json_text(out, r.auth_name);
    out += ",\"auth_srid\":";
    append_json_code(out, r.auth_srid);
    out += ",\"srtext\":";
    append_json_text(out, r.srtext);
    out += '}';
}

static void append_json_real(std::string &out, const real_column &c)
{
    if (c.null)
        out += "null";
    else
        append_json_number(out, c.value);
}

void append_row_json(std::string &out, const reference_row &r)
{
    out += "{\"srid\":";
    append_decimal(out, r.srid);
    const std::pair<const char *, const text_column *> texts[] = {
        {",\"description\":", &r.description}, {",\"auth_name\":", &r.auth_name}};
    append_labelled(out, texts, [](std::string &o, const text_column *c) { append_json_text(o, *c); });
    out += ",\"auth_srid\":";
    append_json_code(out, r.auth_srid);
    const std::pair<const char *, const real_column *> numbers[] = {
        {",\"falsex\":", &r.falsex}, {",\"falsey\":", &r.falsey}, {",\"xyunits\":", &r.xyunits},
        {",\"falsez\":", &r.falsez}, {",\"zunits\":", &r.zunits}, {",\"falsem\":", &r.falsem},
        {",\"munits\":", &r.munits}};
    append_labelled(out, numbers, [](std::string &o, const real_column *c) { append_json_real(o, *c); });
    out += ",\"srtext\":";
    append_json_text(out, r.srtext);
    out += '}';
}

// The new reference as computed (the catalogue stores the statement's
// six-decimal values).
static void append_reference_json(std::string &out, const reference_plan &p)
{
    out += "{\"srid\":";
    append_decimal(out, p.srid);
    const new_reference &r = p.values;
    const std::pair<const char *, double> values[] = {
        {",\"falsex\":", r.falsex}, {",\"falsey\":", r.falsey}, {",\"xyunits\":", r.xyunits},
        {",\"falsez\":", r.falsez}, {",\"zunits\":", r.zunits}, {",\"falsem\":", r.falsem},
        {",\"munits\":", r.munits}};
    append_labelled(out, values, append_json_number);
    out += ",\"srtext\":";
    append_json_string(out, p.srtext);
    out += '}';
}

void write_final_json(const run_record &rec, const char *outcome, const final_parts &parts)
{
    std::string out = "{";
    if (parts.set_numbers) {
        out += "\"group\":";
        append_decimal(out, parts.group);
        out += ",\"set_numbers\":[";
        for (size_t i = 0; i < parts.set_numbers->size(); i++) {
            if (i)
                out += ',';
            append_decimal(out, (*parts.set_numbers)[i]);
        }
        out += "],";
    }
    out += "\"sets\":";
    append_decimal(out, rec.set_count);
    out += ",\"aggregate\":";
    append_box_json(out, rec.aggregate);
    out += ",\"coordinate_systems\":";
    out += rec.projection_differs                         ? "\"differ\""
           : rec.projection_count == 0                    ? "\"unknown\""
           : rec.projection_count < rec.set_count         ? "\"partly unknown\""
                                                          : "\"same\"";
    out += ",\"text\":";
    if (rec.projection_seen)
        append_json_string(out, rec.first_projection_text);
    else
        out += "null";
    if (parts.catalogue) {
        out += ",\"catalogue\":\"";
        out += parts.catalogue;
        out += '"';
    }
    if (parts.statement) {
        out += ",\"statement\":";
        append_json_string(out, *parts.statement);
    }
    if (parts.references) {
        // The rows go out as they are fetched, so the object is written in
        // parts around them.
        out += ",\"references\":[";
        write_output(out);
        int found = parts.references();
        // Cleared and appended to: GCC 12 warns falsely (its bug 105329) on
        // assigning a literal here.
        out.clear();
        out += ']';
        if (!outcome)
            outcome = found ? "found" : "none found";
        // By registry entry the rows are one system: the srid to use.
        if (parts.system_srid && found) {
            out += ",\"srid\":";
            append_decimal(out, *parts.system_srid);
        }
    }
    if (parts.reference) {
        out += ",\"reference\":";
        append_reference_json(out, *parts.reference);
        out += parts.inserted ? ",\"inserted\":true" : ",\"inserted\":false";
    }
    if (parts.system) {
        const system_plan &p = *parts.system;
        out += ",\"reference\":{\"srid\":";
        append_decimal(out, p.srid);
        out += ",\"srtext\":";
        append_json_string(out, p.srtext);
        if (!p.proj4text.empty()) {
            out += ",\"proj4text\":";
            append_json_string(out, p.proj4text);
        }
        out += parts.inserted ? "},\"inserted\":true" : "},\"inserted\":false";
    }
    if (parts.unreadable) {
        out += ",\"unreadable\":";
        append_decimal(out, *parts.unreadable);
    }
    out += ",\"outcome\":\"";
    out += outcome;
    out += "\"}\n";
    write_output(out);
}

void write_unreadable_json(int32_t number, const failure &why)
{
    std::string out = "{\"set\":";
    append_decimal(out, number);
    out += ",\"file\":";
    append_json_string(out, why.file);
    out += ",\"error\":";
    append_json_string(out, why.message);
    out += ",\"reason\":";
    if (why.reason.empty())
        out += "null";
    else
        append_json_string(out, why.reason);
    out += "}\n";
    write_output(out);
}

void write_not_kept_json(const final_parts &parts, int32_t srid, const std::string &why)
{
    std::string out = "{";
    if (parts.set_numbers) {
        out += "\"group\":";
        append_decimal(out, parts.group);
        out += ',';
    }
    out += "\"srid\":";
    append_decimal(out, srid);
    out += ",\"reason\":";
    append_json_string(out, why);
    out += ",\"outcome\":\"not kept\"}\n";
    write_output(out);
}
