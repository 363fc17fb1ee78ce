/*
 * Turns a shapefile's .dbf header, field names and WKB geometries into what a PostgreSQL table
 * load needs: column names and types, a geometry column's type, and the text of rows.
 * parse_dbf_header finds the fields and their offsets, columns_for pairs them with names by
 * position and picks a kind for each column, and that kind later decides how append_value writes
 * the column's values. Geometries take their own path through append_ewkb_hex. The append
 * functions add to the end of the caller's string, and nothing is remembered between calls.
 */
#include "shape.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace load {

namespace {

uint32_t little_u32(const unsigned char *p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t little_u16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The coordinates are most of a load's bytes: each is written in place,
// not appended a character at a time.
void append_hex(std::string &out, const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    size_t at = out.size();
    out.resize(at + 2 * n);
    // Taken after the resize, which may move the string's buffer.
    char *to = out.data() + at;
    for (size_t i = 0; i < n; i++) {
        to[2 * i] = digits[p[i] >> 4];
        to[2 * i + 1] = digits[p[i] & 15];
    }
}

void append_hex_u32(std::string &out, uint32_t v)
{
    // Lowest byte first, to agree with the "01" byte order mark that convert writes: 4326 (0x10E6)
    // becomes E6100000.
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    append_hex(out, b, 4);
}

// EWKB's flags on a geometry's type.
constexpr uint32_t ewkb_z = 0x80000000u, ewkb_m = 0x40000000u, ewkb_srid = 0x20000000u;

// Nested collections go no deeper than this in any shapefile's geometry.
constexpr int deepest = 8;

// Converts one ISO WKB geometry at wkb[at...] into EWKB hex; at moves past
// it. False for bytes that are no whole little-endian geometry.
bool convert(std::string &out, const unsigned char *wkb, size_t size, size_t &at, int32_t srid,
             bool outer, int depth)
{
    // at never passes size, so size - at cannot wrap below zero. The five bytes are the byte order
    // mark and the type; a mark other than 1 (little-endian) is refused, since counts and
    // coordinates are copied without swapping.
    if (depth > deepest || size - at < 5 || wkb[at] != 1)
        return false;
    uint32_t iso = little_u32(wkb + at + 1);
    at += 5;
    // ISO WKB puts the dimensions in the thousands: 3006 is base 6 (multipolygon) with dims 3,
    // both Z and M.
    uint32_t base = iso % 1000, dims = iso / 1000;
    if (dims > 3 || base < 1 || base > 7)
        return false;
    bool z = dims == 1 || dims == 3, m = dims == 2 || dims == 3;
    size_t point_bytes = 8 * (2 + (z ? 1 : 0) + (m ? 1 : 0));
    // EWKB uses high bits instead: an outer 3006 becomes 0xE0000006, written as 060000E0.
    uint32_t type = base | (z ? ewkb_z : 0) | (m ? ewkb_m : 0) | (outer ? ewkb_srid : 0);
    out += "01";
    append_hex_u32(out, type);
    if (outer)
        append_hex_u32(out, static_cast<uint32_t>(srid));
    auto points = [&](uint64_t n) {
        // Dividing the bytes left, rather than multiplying n, keeps a huge count from overflowing
        // past the check.
        if (n > (size - at) / point_bytes)
            return false;
        append_hex(out, wkb + at, static_cast<size_t>(n) * point_bytes);
        at += static_cast<size_t>(n) * point_bytes;
        return true;
    };
    auto count = [&](uint32_t &n) {
        if (size - at < 4)
            return false;
        n = little_u32(wkb + at);
        append_hex(out, wkb + at, 4);
        at += 4;
        return true;
    };
    uint32_t n = 0;
    switch (base) {
    case 1:
        return points(1);
    case 2:
        return count(n) && points(n);
    // A polygon is a count of rings, each a count of points followed by those points.
    case 3: {
        if (!count(n))
            return false;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t k = 0;
            if (!count(k) || !points(k))
                return false;
        }
        return true;
    }
    // Types 4 to 7 hold whole geometries, each with its own mark and type, so each goes through
    // convert again. Passing false for outer keeps the srid on the outermost one alone.
    default:
        if (!count(n))
            return false;
        for (uint32_t i = 0; i < n; i++)
            if (!convert(out, wkb, size, at, srid, false, depth + 1))
                return false;
        return true;
    }
}

} // namespace

size_t dbf_header_size(const unsigned char *first32)
{
    return little_u16(first32 + 8);
}

bool parse_dbf_header(const unsigned char *bytes, size_t size, dbf_layout &layout,
                      std::vector<dbf_field> &fields, std::string &why)
{
    fields.clear();
    // The first 32 bytes alone are enough to succeed, with the sizes set and no fields; the caller
    // can then read header_size bytes and call again.
    if (size < 32) {
        why = "the .dbf header is cut short";
        return false;
    }
    layout.records = little_u32(bytes + 4);
    layout.header_size = dbf_header_size(bytes);
    layout.record_size = little_u16(bytes + 10);
    // Offsets start at 1 because a record's first byte is its deletion mark: fields of widths 10
    // and 5 lie at 1 and 11.
    size_t header = std::min(size, layout.header_size), offset = 1;
    for (size_t at = 32; at + 32 <= header && bytes[at] != 0x0D; at += 32) {
        fields.push_back({static_cast<char>(bytes[at + 11]), bytes[at + 16], bytes[at + 17], offset});
        offset += bytes[at + 16];
    }
    return true;
}

std::vector<column> columns_for(const std::vector<std::string> &names, const std::vector<dbf_field> &fields)
{
    std::vector<column> out;
    std::map<std::string, int> seen;
    for (size_t i = 0; i < names.size() && i < fields.size(); i++) {
        column c;
        c.name = names[i];
        for (char &ch : c.name) {
            // Done by hand so that no locale matters and the bytes of non-ASCII letters stay as
            // they are.
            if (ch >= 'A' && ch <= 'Z')
                ch = static_cast<char>(ch - 'A' + 'a');
            else if (ch == ' ')
                ch = '_';
        }
        // Renamed before the count below, so a field already called __gid after it becomes
        // __gid__1.
        if (c.name == "gid")
            c.name = "__gid";
        // Counted under the name before any suffix: Name, NAME and name give name, name__1 and
        // name__2.
        int &times = seen[c.name];
        if (times++ > 0)
            c.name += "__" + std::to_string(times - 1);
        const dbf_field &f = fields[i];
        c.offset = f.offset;
        c.width = static_cast<size_t>(f.width);
        switch (f.type) {
        case 'N':
        case 'F':
            c.kind = column_kind::number;
            // shapelib's reading: a field with decimals, or ten digits or
            // more, holds doubles; numeric past what a double spells.
            if (f.decimals > 0 || f.width >= 10) {
                // Without decimals, width 4 gives int2 (at most 9999), 9 gives int4, 10 gives
                // float8 and 19 gives numeric.
                c.type = f.width > 18 ? "numeric" : "float8";
                if (f.width > 18)
                    c.kind = column_kind::digits;
            } else
                c.type = f.width < 5 ? "int2" : "int4";
            break;
        case 'L':
            c.kind = column_kind::logical;
            c.type = "boolean";
            break;
        case 'D':
            c.kind = column_kind::date;
            c.type = "date";
            break;
        default:
            // The kind stays text, the column's initial value.
            c.type = "varchar(" + std::to_string(f.width) + ")";
        }
        out.push_back(std::move(c));
    }
    return out;
}

bool geometry_column_for(uint32_t flat_type, bool z, bool m, geometry_column &out)
{
    switch (flat_type) {
    case 1:
        out.listed = "POINT";
        break;
    case 4:
        out.listed = "MULTIPOINT";
        break;
    case 2:
        out.listed = "MULTILINESTRING";
        break;
    case 3:
        out.listed = "MULTIPOLYGON";
        break;
    default:
        return false;
    }
    // Built before listed may gain its M, which would otherwise appear twice.
    out.modifier = out.listed + (z ? "Z" : "") + (m ? "M" : "");
    // XYZ and XYM both have dimension 3, so the listed name carries the M that tells them apart.
    if (m && !z)
        out.listed += "M";
    out.dimension = 2 + (z ? 1 : 0) + (m ? 1 : 0);
    return true;
}

bool append_ewkb_hex(std::string &out, const unsigned char *wkb, size_t size, int32_t srid)
{
    // convert appends as it reads, so a failure midway leaves part of a geometry behind; cutting
    // back to kept removes it and spares what the caller had. Bytes left over after a whole
    // geometry also count as failure.
    size_t kept = out.size(), at = 0;
    if (convert(out, wkb, size, at, srid, true, 0) && at == size)
        return true;
    out.resize(kept);
    return false;
}

void append_copy_text(std::string &out, std::string_view value)
{
    // In COPY text a tab ends a column, a newline ends a row and a backslash starts an escape, so
    // these cannot stand bare inside a value.
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

bool append_value(std::string &out, column_kind kind, std::string_view value)
{
    switch (kind) {
    case column_kind::text:
        append_copy_text(out, value);
        return true;
    case column_kind::digits:
    case column_kind::number: {
        // An empty or all-blank number is no value, and must be caught before substr, which throws
        // on npos. "  12.5 " is written as 12.5.
        size_t first = value.find_first_not_of(' ');
        if (first == std::string_view::npos)
            return false;
        value = value.substr(first, value.find_last_not_of(' ') - first + 1);
        append_copy_text(out, value);
        return true;
    }
    case column_kind::logical:
        // What GDAL gives for a logical: its letter, or 1 and 0.
        if (value.empty())
            return false;
        switch (value[0]) {
        case 'T': case 't': case 'Y': case 'y': case '1':
            out += 't';
            return true;
        case 'F': case 'f': case 'N': case 'n': case '0':
            out += 'f';
            return true;
        default:
            return false;
        }
    case column_kind::date:
        for (char c : value)
            out += c == '/' ? '-' : c;
        return true;
    }
    return false;
}

// The text between marks, each mark inside it doubled.
static std::string enclosed(const std::string &text, char mark)
{
    // With a single quote as mark, O'Brien becomes 'O''Brien'.
    std::string out(1, mark);
    for (char c : text) {
        out += c;
        if (c == mark)
            out += mark;
    }
    return out + mark;
}

std::string quoted(const std::string &name)
{
    return enclosed(name, '"');
}

std::string literal(const std::string &text)
{
    return enclosed(text, '\'');
}

} // namespace load
