// The reports of a set are built whole and written with one call; the text
// form frames each report as a message of its own, the JSON form writes a
// set as one line, so a script reads one object a set however many there
// are.
#include "report.h"

#include "front.h"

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

std::string final_json_start(const run_state &st)
{
    std::string out = "{\"sets\":";
    append_decimal(out, st.set_count);
    out += ",\"aggregate\":";
    append_box_json(out, st.aggregate);
    out += ",\"coordinate_systems\":";
    out += st.projection_differs                        ? "\"differ\""
           : st.projection_count == 0                   ? "\"unknown\""
           : st.projection_count < st.set_count         ? "\"partly unknown\""
                                                        : "\"same\"";
    out += ",\"text\":";
    if (st.projection_seen)
        append_json_string(out, st.first_projection_text);
    else
        out += "null";
    return out;
}

void write_final_json(const run_state &st, const char *outcome)
{
    std::string out = final_json_start(st);
    out += ",\"outcome\":\"";
    out += outcome;
    out += "\"}\n";
    write_output(out);
}
