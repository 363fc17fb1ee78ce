/*
 * Builds shapefile sets on disk for tests, either from header fields that may be deliberately
 * wrong or from real points. Field structs are turned into header bytes in a string by the small
 * byte-order helpers, and write_file then puts the string on disk. The header builders write what
 * they are given without checking it, so a test can break one field at a time. write_set pads the
 * files with zeros to their declared lengths, while write_point_set works out the box, lengths,
 * index and rows from its points.
 */
#include "fixture.h"

#include <sstream>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fixture {

const char *const utm33n_prj =
    "PROJCS[\"WGS_1984_UTM_Zone_33N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\","
    "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",15.0],PARAMETER[\"Scale_Factor\",0.9996],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";

const char *const lambert93_prj =
    "PROJCS[\"RGF_1993_Lambert_93\",GEOGCS[\"GCS_RGF_1993\",DATUM[\"D_RGF_1993\",SPHEROID[\"GRS_1980\","
    "6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Lambert_Conformal_Conic\"],PARAMETER[\"False_Easting\",700000.0],PARAMETER["
    "\"False_Northing\",6600000.0],PARAMETER[\"Central_Meridian\",3.0],PARAMETER[\"Standard_Parallel_1\","
    "44.0],PARAMETER[\"Standard_Parallel_2\",49.0],PARAMETER[\"Latitude_Of_Origin\",46.5],UNIT[\"Meter\","
    "1.0]]";

const char *const wgs84_prj = "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
                              "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

// The stream writes the meridian with its default six significant digits, so 15 gives 15 but
// 15.1234567 gives 15.1235.
std::string own_tm_prj(double central_meridian)
{
    std::ostringstream t;
    t << "PROJCS[\"Own_TM\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
         "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION["
         "\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],"
         "PARAMETER[\"Central_Meridian\","
      << central_meridian
      << "],PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";
    return t.str();
}

// Every value is written byte by byte in the order the format states, so the
// bytes are the same whatever the host order.
static void put_be32(std::string &out, int32_t v)
{
    // Shifting the unsigned form gives negative values their two's complement bytes. The high byte
    // goes first, so 50 becomes 00 00 00 32 in hex.
    auto u = static_cast<uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((u >> shift) & 0xFF));
}

// Writes the low byte first, so 1 in four bytes is 01 00 00 00. The count must not exceed 8, as
// shifting a 64-bit value by 64 or more is undefined.
void put_le(std::string &out, uint64_t u, int bytes)
{
    for (int i = 0; i < bytes; i++)
        out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

static void put_le_double(std::string &out, double d)
{
    uint64_t u;
    // Copies the bit pattern; a cast would convert the number instead.
    std::memcpy(&u, &d, sizeof u);
    put_le(out, u, 8);
}

// The header is 100 bytes and mixes byte orders: the file code and length are big-endian,
// everything after them little-endian. The length counts 16-bit words, not bytes.
std::string shape_header_bytes(const shape_fields &f)
{
    std::string out;
    put_be32(out, f.file_code);
    out.append(20, '\0');
    put_be32(out, f.file_length);
    put_le(out, static_cast<uint32_t>(f.version), 4);
    put_le(out, static_cast<uint32_t>(f.shape_type), 4);
    for (double d : {f.box.xmin, f.box.ymin, f.box.xmax, f.box.ymax, f.box.zmin, f.box.zmax,
                     f.box.mmin, f.box.mmax})
        put_le_double(out, d);
    return out;
}

std::string dbf_header_bytes(const dbf_fields &f)
{
    std::string out;
    out.push_back(static_cast<char>(f.file_code));
    out.push_back(static_cast<char>(f.year));
    out.push_back(static_cast<char>(f.month));
    out.push_back(static_cast<char>(f.day));
    put_le(out, static_cast<uint32_t>(f.record_count), 4);
    // The default covers the 32 opening bytes, 32 for each field and one terminator, so two fields
    // give 97. It counts the terminator even when that is switched off.
    int16_t header_length =
        f.header_length.value_or(static_cast<int16_t>(32 * f.fields.size() + 33));
    put_le(out, static_cast<uint16_t>(header_length), 2);
    put_le(out, static_cast<uint16_t>(f.record_length), 2);
    out.append(20, '\0');
    for (const dbf_field &d : f.fields) {
        // The name must fill exactly 11 bytes, or the type and all that follows it shift within
        // the 32-byte descriptor. A name of 11 or more characters leaves no room for a closing
        // zero.
        std::string name = d.name.substr(0, 11);
        name.resize(11, '\0');
        out += name;
        out.push_back(d.type);
        out.append(4, '\0');
        out.push_back(static_cast<char>(d.length));
        out.push_back(static_cast<char>(d.decimals));
        out.append(14, '\0');
    }
    if (f.terminator)
        out.push_back('\x0D');
    return out;
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

shape_set set_at(double x, const char *prj, std::vector<dbf_field> fields)
{
    shape_set s;
    s.shp.box = {.xmin = x, .ymin = 1, .xmax = x + 10, .ymax = 11};
    s.dbf.fields = std::move(fields);
    // A null prj leaves the member unset, and write_set then writes no .prj file.
    if (prj)
        s.prj = prj;
    return s;
}

// Each file as long as its header says, its records zeros: only a case
// that breaks a length shows a file cut short or too long. Lengths beyond a
// few MiB (or negative) are left with the header's bytes alone.
static std::string whole(std::string bytes, int64_t declared)
{
    // Bytes are only added, never cut. The size is cast to signed because a negative length would
    // otherwise compare as a huge unsigned number, pass both tests and ask for an enormous resize.
    if (declared > static_cast<int64_t>(bytes.size()) && declared <= (int64_t{4} << 20))
        bytes.resize(static_cast<size_t>(declared), '\0');
    return bytes;
}

static int64_t dbf_declared(const dbf_fields &f)
{
    // The fields are reread as unsigned, matching the bytes written: a header length of -1 counts
    // as 65535. The product is formed in 64 bits so that extreme counts do not overflow.
    auto header = static_cast<uint16_t>(f.header_length.value_or(static_cast<int16_t>(32 * f.fields.size() + 33)));
    return int64_t{header} + int64_t{static_cast<uint32_t>(f.record_count)} * static_cast<uint16_t>(f.record_length);
}

void write_set(const std::string &base, const shape_set &s)
{
    // Without an index header of its own, the .shx gets the .shp header, declared length included.
    const shape_fields &index = s.shx.value_or(s.shp);
    // Lengths are in 16-bit words, and widening before doubling avoids 32-bit overflow.
    write_file(base + ".shp", whole(shape_header_bytes(s.shp), int64_t{s.shp.file_length} * 2));
    write_file(base + ".shx", whole(shape_header_bytes(index), int64_t{index.file_length} * 2));
    write_file(base + ".dbf", whole(dbf_header_bytes(s.dbf), dbf_declared(s.dbf)));
    if (s.prj)
        write_file(base + ".prj", *s.prj);
}

void write_point_set(const std::string &base, const std::vector<dbf_field> &fields,
                     const std::vector<point_record> &points, const std::string &prj)
{
    shape_fields h;
    // Starting from the first point keeps the default box from stretching the result, for example
    // down to 0 when all points lie near 500000.
    if (!points.empty()) {
        h.box.xmin = h.box.xmax = points[0].x;
        h.box.ymin = h.box.ymax = points[0].y;
    }
    for (const point_record &p : points) {
        h.box.xmin = std::min(h.box.xmin, p.x);
        h.box.xmax = std::max(h.box.xmax, p.x);
        h.box.ymin = std::min(h.box.ymin, p.y);
        h.box.ymax = std::max(h.box.ymax, p.y);
    }

    // A point record is an 8-byte record header and 20 bytes of content.
    std::string records;
    std::string index;
    // Offsets count words: the header takes 50 and each record 14, so the second record starts at
    // 64. After the loop the value is the whole file's length, 92 for three points.
    int32_t offset_words = 50;
    for (size_t i = 0; i < points.size(); i++) {
        put_be32(records, static_cast<int32_t>(i + 1));
        put_be32(records, 10);
        // Inside a record the header is big-endian but the content, starting with shape type 1 for
        // a point, is little-endian.
        put_le(records, 1, 4);
        put_le_double(records, points[i].x);
        put_le_double(records, points[i].y);
        put_be32(index, offset_words);
        put_be32(index, 10);
        offset_words += 14;
    }
    shape_fields shx = h;
    h.file_length = offset_words;
    // An index entry is 8 bytes, or 4 words, so three points give 62.
    shx.file_length = static_cast<int32_t>(50 + 4 * points.size());
    write_file(base + ".shp", shape_header_bytes(h) + records);
    write_file(base + ".shx", shape_header_bytes(shx) + index);

    dbf_fields d;
    d.fields = fields;
    d.record_count = static_cast<int32_t>(points.size());
    // Starts at 1 for the deletion flag, written as a space before each row. Fields of 10 and 5
    // make a record of 16.
    int record_length = 1;
    for (const dbf_field &f : fields)
        record_length += f.length;
    d.record_length = static_cast<int16_t>(record_length);
    std::string rows;
    for (const point_record &p : points) {
        rows.push_back(' ');
        for (size_t i = 0; i < fields.size(); i++) {
            // A missing value becomes blanks and an overlong one is cut to the field width, so
            // every row keeps the declared record length. A number 7 in a field of 5 gets four
            // spaces before it.
            std::string v = i < p.values.size() ? p.values[i] : std::string();
            v.resize(fields[i].length, ' ');
            // Numbers are right-aligned in their field, text left-aligned.
            if (fields[i].type == 'N' && i < p.values.size() && p.values[i].size() < v.size())
                v = std::string(fields[i].length - p.values[i].size(), ' ') + p.values[i];
            rows += v;
        }
    }
    // This byte is the customary dBASE end-of-file mark and belongs to no record.
    rows.push_back('\x1A');
    write_file(base + ".dbf", dbf_header_bytes(d) + rows);
    if (!prj.empty())
        write_file(base + ".prj", prj);
}

} // namespace fixture
