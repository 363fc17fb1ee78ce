// Statement texts of the catalogue operations. Numbers are written with six
// decimals, as the catalogue stores them; the coordinate-system text goes in
// as a standard SQL literal, which the session guarantees the server reads
// as written.
#include "catalogue.h"
#include "session.h"

#include "front.h"

#include <cmath>

std::string sql_literal(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    out += '\'';
    return out;
}

static const char *const column_lines = "        srid,\n"
                                        "        description,\n"
                                        "        auth_name,\n"
                                        "        auth_srid,\n"
                                        "        falsex,\n"
                                        "        falsey,\n"
                                        "        xyunits,\n"
                                        "        falsez,\n"
                                        "        zunits,\n"
                                        "        falsem,\n"
                                        "        munits,\n"
                                        "        srtext\n";

std::string build_search_statement(const bounding_box &b, const std::string &projection,
                                   const std::string &table, const std::string &auth_name,
                                   const std::string &auth_code)
{
    std::string text = "SELECT\n";
    text += column_lines;
    text += "FROM\n        " + table + "\nWHERE\n";
    append_format(text,
                  "        falsex <= %lf AND\n"
                  "        falsey <= %lf AND\n"
                  "        falsez <= %lf AND\n"
                  "        falsem <= %lf AND\n"
                  "        (%lf - falsex) * xyunits <= 9007199254740991 AND\n"
                  "        (%lf - falsey) * xyunits <= 9007199254740991 AND\n"
                  "        (%lf - falsez) * zunits <= 9007199254740991 AND\n"
                  "        (%lf - falsem) * munits <= 9007199254740991",
                  b.xmin, b.ymin, b.zmin, b.mmin, b.xmax, b.ymax, b.zmax, b.mmax);
    if (!auth_name.empty())
        text += " AND\n        auth_name = " + sql_literal(auth_name) + " AND\n        auth_srid = " +
                auth_code;
    else if (!projection.empty())
        text += " AND\n        srtext = " + sql_literal(projection);
    text += "\nORDER BY srid;\n";
    return text;
}

new_reference compute_reference(const bounding_box &b)
{
    new_reference r;
    r.falsex = b.xmin - 0.1 * (b.xmax - b.xmin);
    r.falsey = b.ymin - 0.1 * (b.ymax - b.ymin);
    r.falsez = b.zmin - 0.1 * (b.zmax - b.zmin);
    r.falsem = b.mmin - 0.1 * (b.mmax - b.mmin);
    // One factor serves x and y, sized for the larger span; a tie or a NaN
    // goes to y.
    if (b.xmax - r.falsex > b.ymax - r.falsey)
        r.xyunits = COORD_LIMIT / ((b.xmax - r.falsex) + 1.0);
    else
        r.xyunits = COORD_LIMIT / ((b.ymax - r.falsey) + 1.0);
    r.zunits = COORD_LIMIT / ((b.zmax - r.falsez) + 1.0);
    r.munits = COORD_LIMIT / ((b.mmax - r.falsem) + 1.0);
    return r;
}

// The smallest scale that the statement's six decimals do not write as 0.
static constexpr double least_stored_scale = 0.0000005;

static bool holds(double origin, double scale)
{
    return std::isfinite(origin) && std::isfinite(scale) && scale >= least_stored_scale;
}

const char *unheld_axis(const bounding_box &b, const new_reference &r)
{
    bool x_sized = b.xmax - r.falsex > b.ymax - r.falsey;
    if (!holds(r.falsex, r.xyunits) || !holds(r.falsey, r.xyunits))
        return !std::isfinite(r.falsex) || (std::isfinite(r.falsey) && x_sized) ? "x" : "y";
    if (!holds(r.falsez, r.zunits))
        return "z";
    if (!holds(r.falsem, r.munits))
        return "m";
    return nullptr;
}

size_t text_characters(const std::string &text)
{
    size_t characters = 0;
    for (std::string_view rest = text; !rest.empty(); characters++) {
        size_t n = utf8_sequence(rest);
        if (n == 0)
            return text.size();
        rest.remove_prefix(n);
    }
    return characters;
}

size_t invalid_utf8_at(const std::string &text)
{
    size_t at = 0;
    for (std::string_view rest = text; !rest.empty(); at += utf8_sequence(rest),
                                                      rest.remove_prefix(utf8_sequence(rest)))
        if (utf8_sequence(rest) == 0)
            return at;
    return std::string::npos;
}

fault utf8_refusal(const std::string &text)
{
    size_t at = invalid_utf8_at(text);
    if (at == std::string::npos)
        return {};
    return failure{failure_kind::run,
                   string_format("Coordinate system text is not valid UTF-8 (byte %zu is 0x%02X): the catalogue "
                                 "holds UTF-8 texts only.",
                                 at + 1, static_cast<unsigned>(static_cast<unsigned char>(text[at]))),
                   {}, {}, false};
}

std::string build_insert_statement(int32_t srid, const new_reference &r,
                                   const std::string &projection, const std::string &table)
{
    std::string text = "INSERT INTO " + table + "\n(\n";
    text += column_lines;
    text += ")\nVALUES\n(\n";
    append_format(text,
                  "        %d,\n"
                  "        NULL,\n"
                  "        NULL,\n"
                  "        NULL,\n"
                  "        %lf,\n"
                  "        %lf,\n"
                  "        %lf,\n"
                  "        %lf,\n"
                  "        %lf,\n"
                  "        %lf,\n"
                  "        %lf,\n",
                  srid, r.falsex, r.falsey, r.xyunits, r.falsez, r.zunits, r.falsem, r.munits);
    text += "        " + sql_literal(projection.empty() ? "UNKNOWN" : projection) + "\n);\n";
    return text;
}
