// The table a set loads into, shaped as shp2pgsql shapes it, and the text
// of its rows in COPY's text format: pure functions of the .dbf's field
// descriptors and of the geometries GDAL gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace load {

/// One field descriptor of a .dbf header.
struct dbf_field {
    char type = 'C';
    int width = 0;
    int decimals = 0;
    size_t offset = 0; // of its value in a record, past the deletion mark
};

/// A .dbf header's sizes.
struct dbf_layout {
    int64_t records = 0;
    size_t header_size = 0, record_size = 0;
};

/// The .dbf header's record count and field descriptors, from the header's
/// bytes (the first 32, then the whole header, whose size the first 32
/// give). False, with the reason in why, for a header that is cut short.
bool parse_dbf_header(const unsigned char *bytes, size_t size, dbf_layout &layout,
                      std::vector<dbf_field> &fields, std::string &why);

/// The size of the whole header that a .dbf's first 32 bytes give.
size_t dbf_header_size(const unsigned char *first32);

/// How a column's value is written: as GDAL gives it, or converted; a
/// numeric column's digits, more than a double holds, as the .dbf has them.
enum class column_kind { text, number, logical, date, digits };

struct column {
    std::string name; // as the table names it, unquoted
    std::string type; // its SQL type
    column_kind kind = column_kind::text;
    size_t offset = 0, width = 0; // its field's place in a .dbf record
};

/// The columns for the fields (their names as GDAL gives them, in order):
/// names lower-cased (ASCII letters only), spaces made underscores, gid
/// made __gid (the key's name), a name met before given __1, __2...;
/// types as shp2pgsql gives them.
std::vector<column> columns_for(const std::vector<std::string> &names, const std::vector<dbf_field> &fields);

/// The geometry column of a layer of GDAL's type (flattened) with the
/// dimensions it has: its type modifier ("MULTIPOLYGONZM"), the type that
/// geometry_columns lists ("MULTIPOLYGON"), and its coordinate dimension;
/// false for a type that no shapefile column takes (a multipatch).
struct geometry_column {
    std::string modifier, listed;
    int dimension = 2;
};
bool geometry_column_for(uint32_t flat_type, bool z, bool m, geometry_column &out);

/// Appends an ISO WKB geometry (little-endian, as asked of GDAL) as the hex
/// text of its EWKB form with srid on the outer geometry. False, with
/// nothing appended, for bytes that are no whole geometry.
bool append_ewkb_hex(std::string &out, const unsigned char *wkb, size_t size, int32_t srid);

/// Appends a value in COPY's text format: backslash, tab, newline and
/// carriage return escaped.
void append_copy_text(std::string &out, std::string_view value);

/// Appends a value as its column takes it, from GDAL's text of it: a date
/// (GDAL's YYYY/MM/DD) as YYYY-MM-DD, a logical as t or f, a number without
/// its padding. False for a value that stands for none (a logical '?').
bool append_value(std::string &out, column_kind kind, std::string_view value);

/// A name quoted as an SQL identifier.
std::string quoted(const std::string &name);

/// A text as an SQL literal.
std::string literal(const std::string &text);

} // namespace load
