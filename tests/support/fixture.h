// Builds shapefile sets for tests: headers from a record of field values, so
// a case overrides only the field it breaks, and optionally a few point
// records so that other readers can open the set.
#pragma once

#include "bounding_box.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixture {

/// The coordinate-system text of WGS 84 / UTM zone 33N as GIS software
/// writes it into a .prj file.
extern const char *const utm33n_prj;

/// Lambert-93 as ESRI writes it: -m identifies it as EPSG:2154.
extern const char *const lambert93_prj;

/// WGS 84 in longitude and latitude as ESRI writes it.
extern const char *const wgs84_prj;

/// A Transverse Mercator of one's own, in no registry, on the central
/// meridian given.
std::string own_tm_prj(double central_meridian);

struct shape_fields {
    int32_t file_code = 9994;
    int32_t file_length = 64; // 16-bit words: one point record (50 is a header alone, no shapes)
    int32_t version = 1000;
    int32_t shape_type = 1;
    bounding_box box;
};

struct dbf_field {
    std::string name; // written into the 11-byte name area, cut at 11
    char type = 'C';
    uint8_t length = 10;
    uint8_t decimals = 0;
};

struct dbf_fields {
    uint8_t file_code = 3;
    uint8_t year = 126;
    uint8_t month = 12;
    uint8_t day = 14;
    int32_t record_count = 0;
    std::optional<int16_t> header_length; // default: 32 * fields + 33
    int16_t record_length = 1;
    std::vector<dbf_field> fields;
    bool terminator = true; // the 0x0D after the descriptors
};

/// Returns the 100-byte main/index header.
std::string shape_header_bytes(const shape_fields &f);

/// Returns the attribute table header: 32 bytes, the descriptors, and the
/// terminator when asked for.
std::string dbf_header_bytes(const dbf_fields &f);

/// Appends the bytes lowest bytes of u, the least significant first.
void put_le(std::string &out, uint64_t u, int bytes);

/// Writes bytes to path, replacing it.
void write_file(const std::string &path, const std::string &bytes);

/// Returns every byte of the file at path; empty when it cannot be read.
std::string read_file(const std::string &path);

/// A set whose files are written by write_set; each file can be replaced.
struct shape_set {
    shape_fields shp;
    std::optional<shape_fields> shx; // default: same as shp
    dbf_fields dbf;
    std::optional<std::string> prj; // no .prj file when empty
};

/// Returns a set of the fields given (one text field when none are) whose
/// box runs from x to x + 10 and 1 to 11, with prj as its .prj text (none
/// when null).
shape_set set_at(double x, const char *prj, std::vector<dbf_field> fields = {{"NAME", 'C', 20, 0}});

/// Writes base.shp, base.shx, base.dbf and (when given) base.prj, each as
/// long as its header says (records of zeros) unless that is negative or
/// more than 4 MiB.
void write_set(const std::string &base, const shape_set &s);

/// A point with its attribute values, for sets that other readers can open.
struct point_record {
    double x = 0;
    double y = 0;
    std::vector<std::string> values; // one per field, padded or cut to its length
};

/// Writes a complete point set: headers with the true box and lengths, the
/// records, the index and the attribute rows. Writes base.prj when prj is
/// not empty.
void write_point_set(const std::string &base, const std::vector<dbf_field> &fields,
                     const std::vector<point_record> &points, const std::string &prj);

} // namespace fixture
