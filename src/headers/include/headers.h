// Readers and report texts for the fixed headers of a shapefile set: the
// 100-byte header the main and index files share, and the attribute table's
// header with its field descriptors. Shapefile headers mix big- and
// little-endian fields, so every multi-byte value goes through one swap
// decision that depends on the host order found at start-up. The readers
// work on bytes already read; they never touch a file.
#pragma once

#include "bounding_box.h"
#include "failure.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

/// Header shared by the main (.shp) and index (.shx) files.
struct shape_header {
    int32_t file_code = 0;   // offset 0, big-endian
    int32_t file_length = 0; // offset 24, big-endian, in 16-bit words
    int32_t version = 0;     // offset 28, little-endian
    int32_t shape_type = 0;  // offset 32, little-endian
    bounding_box box;        // offsets 36..99, little-endian doubles
};

/// The bytes of a main or index header.
inline constexpr size_t shape_header_size = 100;

/// The most bytes of a .prj file that count towards its text.
inline constexpr size_t projection_read_size = 2049;

/// Attribute table (.dbf) header with its field list.
struct dbf_header {
    int file_code = 0;         // offset 0, version byte
    int year = 0;              // offset 1, as stored (years since 1900)
    int month = 0;             // offset 2
    int day = 0;               // offset 3
    int32_t record_count = 0;  // offset 4, little-endian
    int16_t header_length = 0; // offset 8, little-endian, bytes
    int16_t record_length = 0; // offset 10, little-endian, bytes
    int32_t field_count = 0;   // derived from header_length, never stored
    std::vector<std::string> fnam; // descriptor offset 0, up to 11 bytes
    std::vector<char> ftyp;        // descriptor offset 11
    std::vector<int32_t> flen;     // descriptor offset 16, unsigned byte
    std::vector<int32_t> fdec;     // descriptor offset 17, unsigned byte
};

/// The first bytes of a file, as far as they were read, and a reading
/// position. Bytes past the end read as zero.
struct byte_source {
    std::span<const unsigned char> bytes; // the file's bytes from offset 0
    size_t pos = 0;                       // reading position, may pass the end
};

/// Copies n bytes from the position into out, zeros past the end, and moves
/// the position on by n.
void take_bytes(byte_source &s, unsigned char *out, size_t n);

/// Copies up to n bytes from the position into out and moves on by as many
/// as there are; returns that count.
size_t take_up_to(byte_source &s, unsigned char *out, size_t n);

/// Moves the position n bytes forward.
void skip_bytes(byte_source &s, size_t n);

/// Returns true when the host stores the least significant byte first.
bool host_is_little_endian();

/// Returns a raw value loaded from memory on a host of order host_le as the
/// value of a field stored in order file_le.
uint16_t to_host_u16(uint16_t raw, bool file_le, bool host_le);
uint32_t to_host_u32(uint32_t raw, bool file_le, bool host_le);
uint64_t to_host_u64(uint64_t raw, bool file_le, bool host_le);

/// Each takes its field at the source's position and returns it in host
/// order. Bytes past the end read as zero.
int16_t read_le16(byte_source &f, bool host_le);
int32_t read_le32(byte_source &f, bool host_le);
int32_t read_be32(byte_source &f, bool host_le);
double read_le_double(byte_source &f, bool host_le);

/// Returns the header of a main or index file from its first bytes.
shape_header read_shape_header(byte_source &f, bool host_le);

/// Returns the eight box lines shared by the header and aggregate reports,
/// in file order (xmin, ymin, xmax, ymax, zmin, zmax, mmin, mmax).
std::string format_bounding_box(const bounding_box &b);

/// Appends the eight box lines to out.
void append_bounding_box(std::string &out, const bounding_box &b);

/// Returns the bytes a main or index file holds by its header: twice its
/// length field, which counts 16-bit words (negative where the field is).
inline int64_t shape_file_size(const shape_header &h)
{
    return int64_t{h.file_length} * 2;
}

/// Returns the main/index header report text.
std::string format_shape_header(const shape_header &h);

/// Appends the main/index header report text to out.
void append_shape_report(std::string &out, const shape_header &h);

/// The bytes of an attribute table's fixed header, before its descriptors.
inline constexpr size_t dbf_fixed_header_size = 32;

/// Returns how many bytes from the start of an attribute table its header
/// reader may look at, given the file's first bytes (at least 12 of them
/// when the file has them): the descriptors the header length announces and
/// the terminator after them.
size_t dbf_header_extent(std::span<const unsigned char> first);

/// Returns the bytes an attribute table holds by its header, from its first
/// bytes: the header length and its records (count times record length);
/// missing bytes count as zero. A table may hold one byte more, its
/// end-of-file mark (0x1A).
uint64_t dbf_table_size(std::span<const unsigned char> first);

/// An attribute table's end-of-file mark, which many writers add after the
/// last record.
inline constexpr int dbf_end_of_file = 0x1A;

/// Returns the attribute table header and its field list, from the file's
/// first bytes; or, for a negative field count, arrays that cannot be had or
/// a missing terminator byte, the failure, whose message names no file.
result<dbf_header> read_dbf_header(byte_source &f, bool host_le);

/// Appends one field line of the attribute table report: the bytes printf
/// writes for " %5i %15s %7c %7i %7d\n" with these values, built without
/// printf because a table has up to 1022.
void append_field_line(std::string &text, int index, const std::string &name, char type,
                       int32_t length, int32_t decimals);

/// Returns the attribute table report text, field list included.
std::string format_dbf_header(const dbf_header &h);

/// Appends the attribute table report text, field list included, to out.
void append_dbf_report(std::string &out, const dbf_header &h);

class json_writer;

/// Writes the box as a JSON object with exact numbers.
void append_box_json(json_writer &w, const bounding_box &b);

/// Writes the main/index header as a JSON object.
void append_shape_json(json_writer &w, const shape_header &h);

/// Writes the attribute table header and its fields as a JSON object.
void append_dbf_json(json_writer &w, const dbf_header &h);
