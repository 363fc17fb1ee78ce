// Statement texts of the catalogue operations. Numbers are written with six
// decimals, as the catalogue stores them; the coordinate-system text goes in
// as a standard SQL literal, which the session guarantees the server reads
// as written.
#include "catalogue.h"

#include "front.h"

#include <cmath>
#include <utility>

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

// Returns the data's range on an axis named by unheld_axis.
static std::pair<double, double> axis_range(const bounding_box &b, const char *axis)
{
    switch (axis[0]) {
    case 'x':
        return {b.xmin, b.xmax};
    case 'y':
        return {b.ymin, b.ymax};
    case 'z':
        return {b.zmin, b.zmax};
    default:
        return {b.mmin, b.mmax};
    }
}

// Whether the byte sequence of n bytes (0: not UTF-8) at the start of
// text is one a terminal shows as itself: not a control character, raw or
// as UTF-8, and not a byte outside UTF-8.
static bool shows_as_itself(std::string_view text, size_t n)
{
    auto c = static_cast<unsigned char>(text[0]);
    return n != 0 && c >= 0x20 && c != 0x7F && !(n == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0);
}

std::string shell_word(const std::string &text)
{
    if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                "0123456789._/-+,:@") == std::string::npos)
        return text;
    bool plain = true;
    for (std::string_view rest = text; plain && !rest.empty();) {
        size_t n = utf8_sequence(rest);
        plain = shows_as_itself(rest, n);
        rest.remove_prefix(n ? n : 1);
    }
    if (plain) {
        std::string word = "'";
        for (char c : text)
            word += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return word + "'";
    }
    // Single quotes would carry a line end, a tab or a control byte as it
    // stands: a pasted line would break, complete or act on the terminal.
    // bash's $'...' spells each such byte instead (the quote too, as \x27,
    // which no reader of the line can take for the quoting's end).
    static const char hex[] = "0123456789abcdef";
    std::string word = "$'";
    for (std::string_view rest = text; !rest.empty();) {
        size_t n = utf8_sequence(rest);
        auto c = static_cast<unsigned char>(rest[0]);
        if (c == '\\') {
            word += "\\\\";
        } else if (c == '\n') {
            word += "\\n";
        } else if (c == '\t') {
            word += "\\t";
        } else if (c == '\'' || !shows_as_itself(rest, n)) {
            n = n ? n : 1;
            for (size_t i = 0; i < n; i++) {
                auto b = static_cast<unsigned char>(rest[i]);
                word += "\\x";
                word += hex[b >> 4];
                word += hex[b & 15];
            }
        } else {
            word.append(rest.data(), n);
        }
        rest.remove_prefix(n ? n : 1);
    }
    return word + "'";
}

static failure refusal(std::string message)
{
    return failure{failure_kind::run, std::move(message), {}, {}, false};
}

// What the catalogue cannot hold is refused before anything is asked of
// it, rather than left for it to refuse in its own words.
fault reference_refusal(const bounding_box &box, const std::string &projection)
{
    // A box whose minimum lies above its maximum is no range at all; say so
    // rather than call it too wide.
    for (const char *axis : {"x", "y", "z", "m"}) {
        auto [low, high] = axis_range(box, axis);
        if (low > high)
            return refusal(string_format("Bounding box %s range from %f to %f is reversed: its minimum is above "
                                         "its maximum.",
                                         axis, low, high));
    }
    new_reference reference = compute_reference(box);
    if (const char *axis = unheld_axis(box, reference)) {
        auto [low, high] = axis_range(box, axis);
        return refusal(string_format("Bounding box %s range from %f to %f is too wide for a spatial reference.",
                                     axis, low, high));
    }
    return text_refusal(projection, srtext_size);
}

fault text_refusal(const std::string &projection, size_t size)
{
    size_t characters = text_characters(projection);
    if (characters > size)
        return refusal(string_format("Coordinate system text of %zu characters is longer than the %zu the "
                                     "catalogue holds.",
                                     characters, size));
    return utf8_refusal(projection);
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
                       std::string("No set has a coordinate system: a row of a ") + traits_of(k).title +
                           " catalogue is one.",
                       {}, {}, false};
    if (fault f = text_refusal(projection, srtext_size))
        return f;
    if (fault f = utf8_refusal(proj4text))
        return f;
    return named_file_refusal(proj4text);
}
